import QtQuick
import QtQuick.Templates as T
import Velmo

// A row with a title, an optional line under it, an optional leading icon and a switch at the end;
// the whole row is the switch. Controlled like AppSwitch: a click emits toggleRequested(wanted) and
// the bound `checked` shows.
//   title, subtitle (wraps), icon.name and icon.color (24 px, onSurfaceVariant by default), checked,
//   toggleRequested(bool wanted)
T.CheckBox {
    id: control

    property string title
    property string subtitle

    signal toggleRequested(bool wanted)

    function _activate() {
        if (enabled)
            toggleRequested(!checked)
    }

    // A click must never change `checked` itself: the next state is always the present one.
    tristate: false
    nextCheckState: function() { return checkState }
    text: title
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    leftPadding: 16
    rightPadding: 16
    topPadding: 12
    bottomPadding: 12
    spacing: 16
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(56, implicitContentHeight + topPadding + bottomPadding)
    onClicked: toggleRequested(!checked)

    contentItem: Item {
        implicitWidth: (lead.visible ? lead.width + control.spacing : 0) + 160 + control.spacing + toggle.width
        implicitHeight: Math.max(texts.implicitHeight, toggle.height)
        opacity: control.enabled ? 1 : 0.38

        Icon {
            id: lead
            visible: control.icon.name !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: control.icon.name
            size: 24
            // onSurfaceVariant by default (Icon's); an own icon.color is the caller's binding.
            Binding {
                target: lead
                property: "color"
                when: control.icon.color.a > 0
                value: control.icon.color
            }
        }
        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            x: lead.visible ? lead.width + control.spacing : 0
            width: parent.width - x - control.spacing - toggle.width
            spacing: 2
            AppText {
                width: parent.width
                Accessible.ignored: true
                text: control.title
                textStyle: SorelTheme.text.bodyLarge
                wrapMode: Text.Wrap
                maximumLineCount: 2
            }
            AppText {
                width: parent.width
                Accessible.ignored: true
                visible: text !== ""
                text: control.subtitle
                textStyle: SorelTheme.text.bodySmall
                tone: "textMuted"
                wrapMode: Text.Wrap
            }
        }
        AppSwitch {
            id: toggle
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            checked: control.checked
            enabled: control.enabled
            focusPolicy: Qt.NoFocus
            Accessible.ignored: true
            onToggleRequested: wanted => control.toggleRequested(wanted)
        }
    }

    background: Rectangle {
        radius: 14
        color: "transparent"
        StateLayer {
            radius: parent.radius
            active: control.enabled && (control.hovered || control.down)
        }
        FocusRing {
            shown: control.visualFocus
            baseRadius: parent.radius
            offset: 0
        }
    }

    HoverHandler {
        enabled: control.enabled
        cursorShape: Qt.PointingHandCursor
    }
    Keys.onReturnPressed: control._activate()
    Keys.onEnterPressed: control._activate()

    Accessible.role: Accessible.CheckBox
    Accessible.name: title
    Accessible.description: subtitle
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: control._activate()
    Accessible.onToggleAction: control._activate()
}
