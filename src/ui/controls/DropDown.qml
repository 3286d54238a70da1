import QtQuick
import QtQuick.Templates as T
import Velmo

// A choice from a list, shown like a text field (filled, 14 px rounded outline) with a chevron; the
// list opens under it with the current entry marked. Up and Down change it while closed, Space opens.
//   model, textRole, valueRole, currentIndex, currentValue, displayText, activated(int index)
//   (as Qt's ComboBox: choosing sets currentIndex); label (a caption over the value);
//   borderless: the value and chevron alone (an inline choice)
T.ComboBox {
    id: control

    property string label
    property bool borderless: false

    readonly property string _outlineTone: !enabled ? "disabledInputBorder"
                                         : visualFocus || popup.visible ? "focusRing" : "outline"

    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    leftPadding: borderless ? 8 : 16
    rightPadding: (borderless ? 8 : 12) + 20 + 8
    topPadding: 0
    bottomPadding: 0
    implicitWidth: Math.max(200, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: label !== "" ? 56 : 48

    delegate: T.ItemDelegate {
        id: row

        required property int index
        required property var model
        readonly property bool current: control.currentIndex === index

        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: 48
        leftPadding: 12
        rightPadding: 12
        hoverEnabled: true
        highlighted: control.highlightedIndex === index
        text: control.textAt(index)

        contentItem: Item {
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - (check.visible ? check.width + 12 : 0)
                text: row.text
                textStyle: SorelTheme.text.bodyLarge
                weight: row.current ? Font.DemiBold : textStyle.weight
                tone: row.current ? "accent" : "onSurface"
            }
            Icon {
                id: check
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: row.current
                name: "check"
                size: 20
                tint.slot: "accent"
            }
        }
        background: Item {
            StateLayer {
                active: row.highlighted || row.hovered || row.down
            }
        }
        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }

        Accessible.role: Accessible.ListItem
        Accessible.name: text
        Accessible.selected: current
        Accessible.onPressAction: row.clicked()
    }

    contentItem: Item {
        implicitWidth: valueText.implicitWidth
        AppText {
            visible: control.label !== ""
            y: 8
            width: parent.width
            text: control.label
            textStyle: SorelTheme.text.bodySmall
            tone: "onSurfaceVariant"
        }
        AppText {
            id: valueText
            anchors.verticalCenter: control.label !== "" ? undefined : parent.verticalCenter
            y: control.label !== "" ? 26 : 0
            width: parent.width
            text: control.displayText
            textStyle: SorelTheme.text.bodyLarge
            tone: control.enabled ? "onSurface" : "disabledContent"
        }
    }

    indicator: Icon {
        x: control.width - width - (control.borderless ? 8 : 12)
        anchors.verticalCenter: parent.verticalCenter
        name: "chevron-down"
        size: 20
        rotation: control.popup.visible ? 180 : 0
        Behavior on rotation { NumberAnimation { duration: 150 } }
    }

    background: Rectangle {
        radius: 14
        // Borderless: the fill at alpha 0, which draws nothing.
        ThemeColor on color {
            slot: "surfaceContainerLow"
            alpha: control.borderless ? 0 : 1
        }
        border.width: control.borderless ? 0 : (control.visualFocus || control.popup.visible ? 2 : 1)
        ThemeColor on border.color { slot: control._outlineTone }
        StateLayer {
            radius: parent.radius
            active: control.enabled && (control.hovered || control.pressed)
        }
        FocusRing {
            shown: control.borderless && control.visualFocus
            baseRadius: parent.radius
        }
    }

    popup: T.Popup {
        y: control.height + 4
        width: Math.max(control.width, 200)
        implicitHeight: Math.min(list.contentHeight + topPadding + bottomPadding, 48 * 6 + 16)
        topPadding: 8
        bottomPadding: 8
        padding: 0
        margins: 8

        contentItem: ListView {
            id: list
            clip: true
            implicitHeight: contentHeight
            model: control.delegateModel
            currentIndex: control.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
        }
        background: Rectangle {
            radius: 14
            ThemeColor on color { slot: SorelTheme.dark ? "surfaceContainerHigh" : "surfaceContainerLow" }
            border.width: 1
            ThemeColor on border.color { slot: "outlineVariant" }
        }
        enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 } }
        exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 100 } }
    }

    HoverHandler {
        enabled: control.enabled
        cursorShape: Qt.PointingHandCursor
    }
    // Enter opens the list too (Qt's combo box only closes it on Enter); the release that follows
    // must not close it again.
    property bool _openedByEnter: false
    Keys.onPressed: event => {
        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && !popup.visible) {
            _openedByEnter = true
            popup.open()
            event.accepted = true
        }
    }
    Keys.onReleased: event => {
        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && _openedByEnter) {
            _openedByEnter = false
            event.accepted = true
        }
    }

    Accessible.role: Accessible.ComboBox
    Accessible.name: label !== "" ? label : displayText
    Accessible.description: displayText
    Accessible.onPressAction: popup.visible ? popup.close() : popup.open()
}
