import QtQuick
import QtQuick.Templates as T
import Velmo

// Read-only text the user can select and copy (mail text, addresses): always plain, wrapped.
//   text, textStyle (bodyLarge), color; right click or the menu key: "Копировать", "Выделить всё"
// Focused, it keeps only the keys it uses (copy, select all, moving): the window's shortcuts work.
TextEdit {
    id: root

    property var textStyle: SorelTheme.text.bodyLarge

    function _openMenu(x, y) {
        _menuOpening = true
        menu.popup(root, x, y)
        _menuOpening = false
    }
    property bool _menuOpening: false

    readOnly: true
    selectByMouse: true
    selectByKeyboard: true
    persistentSelection: true
    activeFocusOnTab: false
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    font: textStyle.font
    ThemeColor on color { slot: "onSurface" }
    ThemeColor on selectionColor { slot: "primary" }
    ThemeColor on selectedTextColor { slot: "onPrimary" }
    onActiveFocusChanged: {
        if (!activeFocus && !menu.visible && !_menuOpening)
            deselect()
    }
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
            const r = cursorRectangle
            _openMenu(r.x, r.y + r.height)
            event.accepted = true
        }
    }

    ReadOnlyTextKeys {
        target: root
    }

    HoverHandler {
        cursorShape: Qt.IBeamCursor
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: point => root._openMenu(point.position.x, point.position.y)
    }

    AppMenu {
        id: menu
        AppMenuItem {
            text: "Копировать"
            enabled: root.selectedText !== ""
            onTriggered: root.copy()
        }
        AppMenuItem {
            text: "Выделить всё"
            enabled: root.text !== ""
            onTriggered: root.selectAll()
        }
    }

    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.selectableText: true
    Accessible.readOnly: true
}
