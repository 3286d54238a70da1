import QtQuick
import Velmo

// Another message of the conversation: avatar, "Вы" or the sender, the date and the preview; a click
// (Enter, Space) expands it to its text and attachments, loaded for it alone. The expanded flag is
// the screen model's, by the message's key, so it survives the list changing.
// Inside `viewport` a card is made only once it comes near the visible part (a conversation of fifty
// opens at once); until then it stands in at the height of a collapsed card, its preview's lines
// estimated, and takes the Tab focus for the card it makes. Once made, a card stays.
//   screenModel, key, message, name, date, summary; viewport (the page's Flickable, or none: made at
//   once), passes (the page column's layout passes: a new card sits at 0 until one has placed it),
//   cardTop (its top in the viewport's content), ahead
Item {
    id: card

    property MessageScreenModel screenModel
    property string key
    property var message
    property string name
    property string date
    property string summary
    property Flickable viewport: null
    property int passes: 0
    property real cardTop: y
    readonly property bool expanded: screenModel !== null && screenModel.expandedKeys.indexOf(key) >= 0
    // The header that takes the focus (tests), once made.
    readonly property Item header: content.item ? content.item.header : null

    // How far beyond the visible part cards are made ahead (the page gives 0 until its first frame
    // is shown: what is off screen is made a frame later).
    property real ahead: 400
    readonly property real _margin: ahead
    property int _born: -1
    readonly property bool _near: !viewport
        || (_born >= 0 && passes > _born && cardTop < viewport.contentY + viewport.height + _margin
            && cardTop + _estimate > viewport.contentY - _margin)
    // A collapsed card: the 44 px avatar or the name and one or two preview lines, 8 px above and
    // below. The preview's width is guessed from its length: shaping it for each of fifty cards
    // cost the page's first frame a few milliseconds, and a card corrects its height once made.
    readonly property real _estimate: Math.max(44, 22 + 20 * (summary.length * summaryMetrics.averageCharacterWidth > width - 64 ? 2 : 1)) + 16
    property real _height: 0

    // Scrolls the page so that the focused header is in view.
    function _reveal() {
        if (!viewport || !header)
            return
        const end = Math.max(0, viewport.contentHeight - viewport.height)
        if (cardTop < viewport.contentY)
            viewport.contentY = Math.max(0, cardTop - 8)
        else if (cardTop + header.height > viewport.contentY + viewport.height)
            viewport.contentY = Math.min(end, cardTop + header.height + 8 - viewport.height)
    }
    function _make() {
        if (_near && !content.active)
            content.active = true
    }

    implicitHeight: content.item ? content.item.implicitHeight : _estimate
    activeFocusOnTab: !content.item
    onActiveFocusChanged: {
        if (!activeFocus || content.item)
            return
        content.active = true
        content.item.header.forceActiveFocus(Qt.TabFocusReason)
    }
    on_NearChanged: _make()
    Component.onCompleted: {
        _born = passes
        _height = height
        _make()
    }
    // A card above the visible part that differs from its estimate once made moves the page by as
    // much, so what is shown stays where it was.
    onHeightChanged: {
        const delta = height - _height
        if (viewport && delta !== 0 && content.item && cardTop + _height <= viewport.contentY)
            viewport.contentY += delta
        _height = height
    }

    FontMetrics {
        id: summaryMetrics
        font.family: SorelTheme.fontFamily
        font.pixelSize: SorelTheme.text.bodyMedium.pixelSize
        font.weight: SorelTheme.text.bodyMedium.weight
        font.letterSpacing: SorelTheme.text.bodyMedium.letterSpacing
    }

    Loader {
        id: content
        active: false
        width: card.width
        sourceComponent: Column {
            readonly property alias header: header
            width: card.width
            spacing: 8

            Item {
                id: header
                objectName: "threadCard"
                width: card.width
                height: Math.max(44, texts.implicitHeight) + 16
                activeFocusOnTab: true
                onActiveFocusChanged: if (activeFocus) card._reveal()

                Accessible.role: Accessible.Button
                Accessible.name: card.name + ", " + card.summary
                Accessible.onPressAction: card.screenModel.toggleExpanded(card.key)
                Keys.onReturnPressed: card.screenModel.toggleExpanded(card.key)
                Keys.onEnterPressed: card.screenModel.toggleExpanded(card.key)
                Keys.onSpacePressed: card.screenModel.toggleExpanded(card.key)

                StateLayer {
                    radius: 12
                    active: area.containsMouse || area.pressed
                }
                FocusRing {
                    visible: header.activeFocus
                }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: card.screenModel.toggleExpanded(card.key)
                }
                SenderAvatar {
                    id: avatar
                    x: 4
                    anchors.verticalCenter: parent.verticalCenter
                    diameter: 44
                    name: card.message ? card.message.senderName : ""
                    address: card.message ? card.message.senderEmail : ""
                }
                Column {
                    id: texts
                    anchors.left: avatar.right
                    anchors.leftMargin: 12
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Item {
                        width: parent.width
                        height: nameText.implicitHeight
                        AppText {
                            id: nameText
                            anchors.left: parent.left
                            anchors.right: dateText.left
                            anchors.rightMargin: 8
                            text: card.name
                            textStyle: SorelTheme.text.titleSmall
                            maximumLineCount: 1
                        }
                        AppText {
                            id: dateText
                            anchors.right: parent.right
                            text: card.date
                            textStyle: SorelTheme.text.bodySmall
                            color: SorelTheme.tokens.textMuted
                        }
                    }
                    AppText {
                        width: parent.width
                        text: card.summary
                        color: SorelTheme.tokens.textMuted
                        wrapMode: Text.Wrap
                        maximumLineCount: card.expanded ? 1 : 2
                    }
                }
            }

            Loader {
                active: card.expanded
                visible: active
                width: card.width
                sourceComponent: Item {
                    implicitHeight: body.loading ? 48 : (body.failed ? failure.implicitHeight : section.implicitHeight)
                    MessageBodyValue {
                        id: body
                        messageKey: card.key
                    }
                    CircularProgress {
                        visible: body.loading && !body.failed
                        anchors.horizontalCenter: parent.horizontalCenter
                        indeterminate: true
                        size: 28
                    }
                    AppText {
                        id: failure
                        visible: body.failed
                        width: parent.width
                        text: body.error
                        wrapMode: Text.Wrap
                        color: SorelTheme.colors.error
                    }
                    MessageBodySection {
                        id: section
                        visible: body.ready
                        width: parent.width
                        screenModel: card.screenModel
                        messageKey: card.key
                        message: card.message
                        hasText: body.ready && card.screenModel.hasTextOf(body)
                        text: body.ready ? card.screenModel.textOf(body) : ""
                        attachments: body.attachments
                    }
                }
            }
        }
    }
}
