import QtQuick
import QtQuick.Templates as T
import Velmo

// What every push button of the app shares (FilledButton, TonalButton, TextButton, IconButton, Fab,
// ExtendedFab build on it): a stadium by default, the hover and press tint, the keyboard focus ring,
// Enter, Space and the screen reader's press, a pointing hand, and a busy state.
//   text; icon.name (an Icon name), icon.color (default the content's colour), iconSize (18)
//   containerSlot, contentSlot: the theme colours when enabled ("" container: none; contentSlot
//   onSurface), straight from the theme at every step of a fade
//   containerColor, contentColor: own colours instead of the slots (unset by default)
//   busy: a 20 px spinner replaces the content (the width stays) and clicks are ignored
//   radius: corner radius (default: half the height); minHeight
//   overlaySlot: the hover and press tint's theme colour at 6 % (onSurface); overlayColor: an own one
//   instead (transparent, the default: the slot's)
//   shortcutText: the keys that do the same ("Ctrl+R"), shown after the name in the hover tooltip
//   (the screen declares the keys themselves)
T.Button {
    id: control

    property string containerSlot: ""
    property string contentSlot: "onSurface"
    property color containerColor
    property color contentColor
    property bool busy: false
    property real radius: height / 2
    property real iconSize: 18
    property real minHeight: 48
    property real ringOffset: 4
    property string overlaySlot: "onSurface"
    property color overlayColor: "transparent"
    property string shortcutText: ""
    // The tooltip's name: an icon button's tooltip, else the text; with the shortcut, if any. A text
    // button without a shortcut has none.
    property string _tipName: ""
    readonly property string _tip: shortcutText === "" ? _tipName
                                   : (_tipName !== "" ? _tipName : text) + " (" + shortcutText + ")"

    readonly property bool _hasIcon: icon.name !== ""
    // An own colour is a binding of the caller's; the slots are written from C++ with none.
    readonly property bool _ownContent: contentColor.valid
    readonly property bool _ownContainer: containerColor.valid
    readonly property bool _ownIcon: icon.color.a > 0 || _ownContent
    readonly property string _contentTone: !enabled ? "disabledContent" : contentSlot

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
                id: glyph
                objectName: "buttonIcon"
                anchors.verticalCenter: parent.verticalCenter
                visible: control._hasIcon
                name: control.icon.name
                size: control.iconSize
                tint.slot: control._ownIcon ? "" : control._contentTone
            }
            Binding {
                target: glyph
                property: "color"
                when: control._ownIcon
                value: !control._ownIcon ? "transparent"
                     : control.enabled && control.icon.color.a > 0 ? control.icon.color
                     : control.enabled ? control.contentColor : SorelTheme.colors.disabledContent
            }
            AppText {
                id: label
                objectName: "buttonLabel"
                Accessible.ignored: true
                anchors.verticalCenter: parent.verticalCenter
                x: group.parent.iconPart
                width: Math.max(0, group.width - x)
                visible: group.parent.hasText
                text: control.text
                textStyle: SorelTheme.text.labelLarge
                tone: control._ownContent ? "" : control._contentTone
            }
            Binding {
                target: label
                property: "color"
                when: control._ownContent
                value: !control._ownContent ? "transparent"
                     : control.enabled ? control.contentColor : SorelTheme.colors.disabledContent
            }
        }
        CircularProgress {
            id: spinner
            anchors.centerIn: parent
            visible: control.busy
            indeterminate: true
            size: 20
            strokeWidth: 2
            colorSlot: control._ownContent ? "" : control._contentTone
            trackSlot: ""
        }
        Binding {
            target: spinner
            property: "color"
            when: control._ownContent
            value: !control._ownContent ? "transparent"
                 : control.enabled ? control.contentColor : SorelTheme.colors.disabledContent
        }
    }

    background: Rectangle {
        implicitHeight: control.minHeight
        radius: control.radius
        color: "transparent"
        Rectangle {
            id: fill
            objectName: "buttonFill"
            anchors.fill: parent
            radius: parent.radius
            visible: control._ownContainer ? control.containerColor.a > 0 : control.containerSlot !== ""
            ThemeColor on color {
                slot: control._ownContainer ? "" : control.enabled ? control.containerSlot : "disabledContainer"
            }
        }
        Binding {
            target: fill
            property: "color"
            when: control._ownContainer
            value: !control._ownContainer ? "transparent"
                 : control.enabled ? control.containerColor : SorelTheme.colors.disabledContainer
        }
        Rectangle {
            id: overlay
            anchors.fill: parent
            radius: parent.radius
            opacity: 0.06
            visible: control.enabled && !control.busy && (control.hovered || control.down)
            ThemeColor on color { slot: control.overlayColor.a > 0 ? "" : control.overlaySlot }
        }
        Binding {
            target: overlay
            property: "color"
            when: control.overlayColor.a > 0
            value: control.overlayColor
        }
        FocusRing {
            shown: control.visualFocus
            baseRadius: parent.radius
            offset: control.ringOffset
        }
    }

    Loader {
        active: control._tip !== "" && control.hovered
        // Placed from the button itself: the loader is an empty item at the button's corner.
        sourceComponent: AppToolTip {
            parent: control
            text: control._tip
            visible: true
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
