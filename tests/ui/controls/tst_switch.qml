import QtQuick
import QtTest
import Velmo

// Switches only ask: a click, Space or Enter emits toggleRequested with the wanted value, and what
// shows is the owner's value, through a binding that stays alive.
TestCase {
    id: tc
    name: "ControlledSwitch"
    width: 480
    height: 300
    visible: true
    when: windowShown

    Component {
        id: pageComponent
        Column {
            property bool on: false
            property var requests: []
            property alias plain: plain
            property alias row: row
            AppSwitch {
                id: plain
                text: "Загружать картинки"
                checked: parent.on
                onToggleRequested: wanted => parent.requests.push(["switch", wanted])
            }
            SwitchRow {
                id: row
                width: 400
                title: "Уведомления"
                subtitle: "О новых письмах этого ящика"
                checked: parent.on
                onToggleRequested: wanted => parent.requests.push(["row", wanted])
            }
        }
    }

    function test_click_and_keys_only_ask_data() {
        return [
            { tag: "switch", item: "plain" },
            { tag: "switch row", item: "row" },
        ]
    }

    function test_click_and_keys_only_ask(data) {
        const page = createTemporaryObject(pageComponent, tc)
        const control = page[data.item]
        const kind = data.item === "plain" ? "switch" : "row"

        mouseClick(control)
        compare(page.requests, [[kind, true]])
        verify(!control.checked)                 // nothing changed by itself

        page.on = true                           // the owner agrees: the binding still works
        verify(control.checked)

        control.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Return)
        compare(page.requests, [[kind, true], [kind, false], [kind, false]])
        verify(control.checked)

        page.on = false
        verify(!control.checked)
        compare(control.Accessible.checked, false)
        compare(control.Accessible.role, Accessible.CheckBox)
    }

    function test_row_switch_itself_asks_once() {
        const page = createTemporaryObject(pageComponent, tc)
        // A click on the row's own switch knob asks once, not twice.
        const knob = page.row.contentItem.children[page.row.contentItem.children.length - 1]
        mouseClick(knob)
        compare(page.requests, [["row", true]])
    }

    function test_disabled_asks_nothing() {
        const page = createTemporaryObject(pageComponent, tc)
        page.plain.enabled = false
        page.row.enabled = false
        mouseClick(page.plain)
        mouseClick(page.row)
        compare(page.requests, [])
    }
}
