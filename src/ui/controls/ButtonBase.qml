import QtQuick
import QtQuick.Templates as T
import Velmo

// What every push button of the app shares (FilledButton, TonalButton, TextButton, IconButton, Fab,
// ExtendedFab build on it): a stadium by default, the hover and press tint, the keyboard focus ring,
// Enter, Space and the screen reader's press, a pointing hand, and a busy state.
//   text; icon.name (an Icon name), icon.color (default contentColor), iconSize (18)
//   containerColor, contentColor: the colours when enabled
//   busy: a 20 px spinner replaces the content (the width stays) and clicks are ignored
//   radius: corner radius (default: half the height); minHeight
//   overlayColor: the hover and press tint's colour at 6 % (transparent, the default: onSurface)
T.Button {
    id: control

    property color containerColor: "transparent"
    property color contentColor: SorelTheme.colors.onSurface
    property bool busy: false
    property real radius: height / 2
    property real iconSize: 18
    property real minHeight: 48
    property real ringOffset: 4
    property color overlayColor: "transparent"

    readonly property color _content: enabled ? contentColor : SorelTheme.colors.disabledContent
    readonly property bool _hasIcon: icon.name !== ""

    function _activate() {
        if (enabled && !busy)
            clicked()
    }

    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    spacing: 8
    font: SorelTheme.text.labelLarge.font
    topPadding: 0
    bottomPadding: 0
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(minHeight, implicitContentHeight + topPadding + bottomPadding)

    contentItem: Item {
        readonly property bool hasText: control.text !== ""
        readonly property real iconPart: control._hasIcon ? control.iconSize + (hasText ? control.spacing : 0) : 0

        implicitWidth: iconPart + (hasText ? label.implicitWidth : 0)
        implicitHeight: Math.max(control._hasIcon ? control.iconSize : 0, hasText ? label.implicitHeight : 0,
                                 control.busy ? 20 : 0)

        Item {
            id: group
            anchors.centerIn: parent
            width: Math.min(parent.implicitWidth, parent.width)
            height: parent.height
            opacity: control.busy ? 0 : 1

            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: control._hasIcon
                name: control.icon.name
                size: control.iconSize
                color: !visible ? "transparent" : control.enabled && control.icon.color.a > 0 ? control.icon.color : control._content
            }
            AppText {
                id: label
                Accessible.ignored: true
                anchors.verticalCenter: parent.verticalCenter
                x: group.parent.iconPart
                width: Math.max(0, group.width - x)
                visible: group.parent.hasText
                text: control.text
                textStyle: SorelTheme.text.labelLarge
                color: visible ? control._content : "transparent"
            }
        }
        CircularProgress {
            anchors.centerIn: parent
            visible: control.busy
            indeterminate: true
            size: 20
            strokeWidth: 2
            color: control.busy ? control._content : "transparent"
            trackColor: "transparent"
        }
    }

    background: Rectangle {
        implicitHeight: control.minHeight
        radius: control.radius
        color: control.enabled || control.containerColor.a === 0 ? control.containerColor
                                                                   : SorelTheme.colors.disabledContainer
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            opacity: 0.06
            visible: control.enabled && !control.busy && (control.hovered || control.down)
            color: !visible ? "transparent" : control.overlayColor.a > 0 ? control.overlayColor : SorelTheme.colors.onSurface
        }
        FocusRing {
            shown: control.visualFocus
            baseRadius: parent.radius
            offset: control.ringOffset
        }
    }

    // While busy, presses land here instead of on the button.
    MouseArea {
        anchors.fill: parent
        visible: control.busy
        acceptedButtons: Qt.AllButtons
    }
    HoverHandler {
        enabled: control.enabled && !control.busy
        cursorShape: Qt.PointingHandCursor
    }
    Keys.onPressed: event => {
        if (control.busy && event.key === Qt.Key_Space)
            event.accepted = true
    }
    Keys.onReleased: event => {
        if (control.busy && event.key === Qt.Key_Space)
            event.accepted = true
    }
    Keys.onReturnPressed: control._activate()
    Keys.onEnterPressed: control._activate()

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: control._activate()
}
