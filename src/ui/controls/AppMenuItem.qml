import QtQuick
import QtQuick.Templates as T
import Velmo

// One 48 px row of an AppMenu (or a DropDown's list).
//   text, icon.name (a 20 px leading icon)
//   current: the present choice, marked with a check and the accent colour
//   danger: icon and text in the error colour
//   triggered() when chosen (click, Enter, Space or the screen reader's press)
T.MenuItem {
    id: control

    property bool current: false
    property bool danger: false

    readonly property string _tone: !enabled ? "disabledContent" : danger ? "error" : current ? "accent" : "onSurface"

    function _activate() {
        if (enabled)
            clicked()
    }

    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: 48
    leftPadding: 12
    rightPadding: 12
    spacing: 12

    contentItem: Item {
        implicitWidth: (control.icon.name !== "" ? 20 + control.spacing : 0) + label.implicitWidth
                       + (control.current ? control.spacing + 20 : 0)
        implicitHeight: 24

        Icon {
            id: leading
            anchors.verticalCenter: parent.verticalCenter
            visible: control.icon.name !== ""
            name: control.icon.name
            size: 20
            tint.slot: control.danger || control.current ? control._tone : "onSurfaceVariant"
        }
        AppText {
            id: label
            Accessible.ignored: true
            anchors.verticalCenter: parent.verticalCenter
            x: leading.visible ? leading.width + control.spacing : 0
            width: parent.width - x - (check.visible ? check.width + control.spacing : 0)
            text: control.text
            textStyle: SorelTheme.text.bodyLarge
            tone: control._tone
            weight: control.current ? Font.DemiBold : textStyle.weight
        }
        Icon {
            id: check
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: control.current
            name: "check"
            size: 20
            tint.slot: "accent"
        }
    }

    background: Item {
        implicitHeight: 48
        StateLayer {
            active: control.enabled && (control.highlighted || control.hovered || control.down)
        }
        FocusRing {
            shown: control.visualFocus
            offset: 0
        }
    }

    HoverHandler {
        enabled: control.enabled
        cursorShape: Qt.PointingHandCursor
    }
    Keys.onReturnPressed: control._activate()
    Keys.onEnterPressed: control._activate()

    Accessible.role: Accessible.MenuItem
    Accessible.name: text
    Accessible.checkable: current
    Accessible.checked: current
    Accessible.onPressAction: control._activate()
}
