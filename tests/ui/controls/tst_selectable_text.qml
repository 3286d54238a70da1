import QtQuick
import QtTest
import Velmo

// SelectableText with the focus: the window's shortcuts still run (a click into a message's text
// must not silence the page's keys), while copying and selecting all stay the text's own.
TestCase {
    id: tc
    name: "SelectableText"
    width: 480
    height: 320
    visible: true
    when: windowShown

    property var ran: []

    Component {
        id: page
        Item {
            width: 480
            height: 320
            property alias text: text
            Shortcut { sequences: [StandardKey.Find]; onActivated: tc.ran.push("find") }
            Shortcut { sequence: "Ctrl+R"; onActivated: tc.ran.push("reply") }
            Shortcut { sequence: "Delete"; onActivated: tc.ran.push("delete") }
            Shortcut { sequence: "F5"; onActivated: tc.ran.push("refresh") }
            Shortcut { sequences: [StandardKey.Copy]; onActivated: tc.ran.push("copy") }
            Shortcut { sequences: [StandardKey.SelectAll]; onActivated: tc.ran.push("select all") }
            SelectableText {
                id: text
                x: 20
                y: 20
                width: 400
                text: "Договор аренды на следующий год"
            }
        }
    }

    function test_shortcuts_pass_copy_stays_data() {
        return [
            { tag: "Ctrl+F", key: Qt.Key_F, modifiers: Qt.ControlModifier, ran: ["find"] },
            { tag: "Ctrl+R", key: Qt.Key_R, modifiers: Qt.ControlModifier, ran: ["reply"] },
            { tag: "Delete", key: Qt.Key_Delete, modifiers: Qt.NoModifier, ran: ["delete"] },
            { tag: "F5", key: Qt.Key_F5, modifiers: Qt.NoModifier, ran: ["refresh"] },
            { tag: "Ctrl+C", key: Qt.Key_C, modifiers: Qt.ControlModifier, ran: [] },
            { tag: "Ctrl+A", key: Qt.Key_A, modifiers: Qt.ControlModifier, ran: [] },
        ]
    }

    function test_shortcuts_pass_copy_stays(data) {
        const p = createTemporaryObject(page, tc)
        mouseClick(p.text, 10, 10)
        verify(p.text.activeFocus)
        ran = []
        keyClick(data.key, data.modifiers)
        compare(ran, data.ran)
        if (data.tag === "Ctrl+A")
            compare(p.text.selectedText, p.text.text)
    }
}
