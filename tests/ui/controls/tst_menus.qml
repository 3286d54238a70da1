import QtQuick
import QtTest
import Velmo

// MenuButton opens its menu under itself; the current item is marked; keys choose; Esc closes.
// DropDown lists its model with the current entry marked and reports the choice.
TestCase {
    id: tc
    name: "Menus"
    width: 640
    height: 480
    visible: true
    when: windowShown

    property var chosen: []

    MenuButton {
        id: button
        x: 20
        y: 20
        icon.name: "more"
        tooltip: "Ящик"
        AppMenuItem { text: "Все ящики"; current: true; onTriggered: tc.chosen.push("all") }
        AppMenuItem { text: "anna@example.ru"; onTriggered: tc.chosen.push("anna") }
        AppMenuItem { text: "work@example.ru"; enabled: false; onTriggered: tc.chosen.push("work") }
    }
    DropDown {
        id: dropDown
        x: 20
        y: 200
        width: 260
        model: ["anna@example.ru", "work@example.ru"]
    }
    SignalSpy { id: activated; target: dropDown; signalName: "activated" }

    function init() {
        chosen = []
        activated.clear()
        dropDown.currentIndex = 0
    }
    function cleanup() {
        button.menu.close()
        dropDown.popup.close()
        tryCompare(button.menu, "visible", false)
        tryCompare(dropDown.popup, "visible", false)
    }

    function test_menu_opens_under_the_button() {
        mouseClick(button)
        const menu = button.menu
        tryCompare(menu, "opened", true)
        const origin = button.mapToItem(tc, 0, button.height)
        const top = menu.contentItem.mapToItem(tc, 0, 0)
        verify(top.y >= origin.y)
        compare(menu.itemAt(0).height, 48)
        verify(menu.itemAt(0).current)
        mouseClick(menu.itemAt(1))
        tryCompare(menu, "visible", false)
        compare(chosen, ["anna"])
    }

    function test_keys_choose_and_escape_closes() {
        button.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        const menu = button.menu
        tryCompare(menu, "opened", true)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Return)
        tryCompare(menu, "visible", false)
        compare(chosen, ["anna"])

        keyClick(Qt.Key_Return)
        tryCompare(menu, "opened", true)
        keyClick(Qt.Key_Escape)
        tryCompare(menu, "visible", false)
        compare(chosen, ["anna"])
    }

    function test_disabled_item_does_nothing() {
        mouseClick(button)
        tryCompare(button.menu, "opened", true)
        mouseClick(button.menu.itemAt(2))
        compare(chosen, [])
    }

    function test_drop_down_choice() {
        mouseClick(dropDown)
        tryCompare(dropDown.popup, "opened", true)
        const list = dropDown.popup.contentItem
        const second = list.itemAtIndex(1)
        verify(second)
        verify(list.itemAtIndex(0).current)
        mouseClick(second)
        tryCompare(dropDown.popup, "visible", false)
        compare(activated.count, 1)
        compare(activated.signalArguments[0][0], 1)
        compare(dropDown.currentIndex, 1)
        compare(dropDown.displayText, "work@example.ru")
    }

    function test_drop_down_keys() {
        dropDown.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Down)
        compare(dropDown.currentIndex, 1)
        compare(activated.count, 1)
        keyClick(Qt.Key_Return)
        tryCompare(dropDown.popup, "opened", true)
        keyClick(Qt.Key_Escape)
        tryCompare(dropDown.popup, "visible", false)
        compare(dropDown.currentIndex, 1)
    }
}
