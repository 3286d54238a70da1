import QtQuick
import Velmo

// An icon button that opens its menu under itself.
//   icon.name, tooltip (also the accessible name), variant: as IconButton
//   content: a Component shown in place of the icon (e.g. a 28 px SenderAvatar)
//   the menu's AppMenuItems are its children; menu: the AppMenu itself
IconButton {
    id: control

    property Component content
    default property alias items: popupMenu.contentData
    readonly property AppMenu menu: popupMenu

    // The focus comes back here when the menu closes, with the ring when it left by keyboard.
    property bool _byKeyboard: false

    onClicked: {
        if (popupMenu.visible) {
            popupMenu.close()
            return
        }
        _byKeyboard = visualFocus
        popupMenu.popup(control, 0, control.height)
    }

    contentItem: Item {
        implicitWidth: 24
        implicitHeight: 24
        Icon {
            id: glyph
            anchors.centerIn: parent
            visible: control.content === null && control.icon.name !== ""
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
        Loader {
            anchors.centerIn: parent
            active: control.content !== null
            sourceComponent: control.content
        }
    }

    property AppMenu _menu: AppMenu {
        id: popupMenu
        parent: control
        onClosed: {
            // Cleared first: a button that keeps its focus would keep its old focus reason.
            control.focus = false
            control.forceActiveFocus(control._byKeyboard ? Qt.TabFocusReason : Qt.PopupFocusReason)
        }
    }

    Accessible.description: "меню"
}
