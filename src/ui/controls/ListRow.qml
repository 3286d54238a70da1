import QtQuick
import QtQuick.Templates as T
import Velmo

// One row of a list or card: leading icon or item, a title, an optional line under it, an optional
// trailing item; corner radius 14, 16 to the sides, at least 12 above and below.
//   title (titleMaxLines 1), subtitle (subtitleMaxLines 2; textMuted, or an own subtitleColor)
//   icon.name / icon.color: a 24 px leading icon (onSurfaceVariant); leading: a Component in its place
//   trailing: a Component at the end; chevron: a "next" chevron at the end
//   selected: title and icon in the accent colour; dense: 8 above and below; error: title and icon in
//   the error colour; interactive (true): false makes a plain, unclickable row
//   clicked() (mouse, Enter, Space, the screen reader's press)
T.AbstractButton {
    id: control

    property string title
    property string subtitle
    property int titleMaxLines: 1
    property int subtitleMaxLines: 2
    property color subtitleColor
    property Component leading
    property Component trailing
    property bool chevron: false
    property bool selected: false
    property bool dense: false
    property bool error: false
    property bool interactive: true

    // Theme colours by name, written from C++ with no binding; "" for none.
    readonly property string _accentTone: !enabled ? "disabledContent" : error ? "error" : selected ? "accent" : ""
    readonly property bool _hasLeading: leading !== null || icon.name !== ""

    function _activate() {
        if (enabled && interactive)
            clicked()
    }

    hoverEnabled: interactive
    focusPolicy: interactive ? Qt.StrongFocus : Qt.NoFocus
    leftPadding: 16
    rightPadding: 16
    topPadding: dense ? 8 : 12
    bottomPadding: dense ? 8 : 12
    spacing: 16
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(dense ? 48 : 56, implicitContentHeight + topPadding + bottomPadding)

    contentItem: Item {
        implicitWidth: (control._hasLeading ? lead.implicitWidth + control.spacing : 0) + texts.implicitWidth
                       + (end.visible ? control.spacing + end.implicitWidth : 0)
        implicitHeight: Math.max(texts.implicitHeight, lead.implicitHeight, end.implicitHeight)

        Loader {
            id: lead
            anchors.verticalCenter: parent.verticalCenter
            active: control._hasLeading
            sourceComponent: control.leading !== null ? control.leading : leadingIcon
        }
        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            x: control._hasLeading ? lead.width + control.spacing : 0
            width: parent.width - x - (end.visible ? end.width + control.spacing : 0)
            spacing: 2
            AppText {
                width: parent.width
                Accessible.ignored: control.interactive
                text: control.title
                textStyle: SorelTheme.text.bodyLarge
                tone: control._accentTone !== "" ? control._accentTone : "onSurface"
                wrapMode: control.titleMaxLines > 1 ? Text.Wrap : Text.NoWrap
                maximumLineCount: control.titleMaxLines
            }
            AppText {
                id: subtitleText
                objectName: "rowSubtitle"
                width: parent.width
                Accessible.ignored: control.interactive
                visible: text !== ""
                text: control.subtitle
                textStyle: SorelTheme.text.bodySmall
                tone: control.subtitleColor.valid ? "" : control.enabled ? "textMuted" : "disabledContent"
                Binding {
                    target: subtitleText
                    property: "color"
                    when: control.subtitleColor.valid
                    value: !control.subtitleColor.valid ? "transparent"
                         : control.enabled ? control.subtitleColor : SorelTheme.colors.disabledContent
                }
                wrapMode: Text.Wrap
                maximumLineCount: control.subtitleMaxLines
            }
        }
        Loader {
            id: end
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: active
            active: control.trailing !== null || control.chevron
            sourceComponent: control.trailing !== null ? control.trailing : chevronIcon
        }
    }

    Component {
        id: leadingIcon
        Icon {
            id: leadIcon
            readonly property bool own: control.icon.color.a > 0
            name: control.icon.name
            size: 24
            tint.slot: own ? "" : control._accentTone !== "" ? control._accentTone : "onSurfaceVariant"
            Binding {
                target: leadIcon
                property: "color"
                when: leadIcon.own
                value: !leadIcon.own ? "transparent"
                     : !control.enabled ? SorelTheme.colors.disabledContent
                     : control.error ? SorelTheme.colors.error
                     : control.selected ? SorelTheme.tokens.accent : control.icon.color
            }
        }
    }
    Component {
        id: chevronIcon
        Icon {
            name: "chevron-right"
            size: 20
        }
    }

    background: Rectangle {
        radius: 14
        color: "transparent"
        StateLayer {
            radius: parent.radius
            active: control.interactive && control.enabled && (control.hovered || control.down)
        }
        FocusRing {
            shown: control.visualFocus
            baseRadius: parent.radius
            offset: 0
        }
    }

    HoverHandler {
        enabled: control.interactive && control.enabled
        cursorShape: Qt.PointingHandCursor
    }
    Keys.onReturnPressed: control._activate()
    Keys.onEnterPressed: control._activate()

    // A plain row is a paragraph: no button of its own, its texts read as labels.
    Accessible.ignored: !interactive
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: subtitle
    Accessible.selectable: selected
    Accessible.selected: selected
    Accessible.onPressAction: control._activate()
}
