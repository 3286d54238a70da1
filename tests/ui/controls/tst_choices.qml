import QtQuick
import QtTest
import Velmo

// Segmented choice, navigation bar and rail are controlled: a click or Enter asks with activated(index)
// and the bound currentIndex shows; arrows move the focus; Tab stops once, on the current entry.
TestCase {
    id: tc
    name: "Choices"
    width: 640
    height: 480
    visible: true
    when: windowShown

    property var asked: []

    Component {
        id: segmented
        SegmentedChoice { x: 20; y: 20; width: 300; model: ["SSL/TLS", "STARTTLS"]; currentIndex: 0; onActivated: index => tc.asked.push(index) }
    }
    Component {
        id: bar
        NavigationBar {
            x: 20; y: 20; width: 420
            currentIndex: 0
            model: [{ text: "Почта", icon: "inbox" }, { text: "Ящики", icon: "folders" }, { text: "Настройки", icon: "settings" }]
            onActivated: index => tc.asked.push(index)
        }
    }
    Component {
        id: rail
        NavigationRail {
            x: 20; y: 20; height: 400
            currentIndex: 0
            model: [{ text: "Почта", icon: "inbox" }, { text: "Ящики", icon: "folders" }, { text: "Настройки", icon: "settings" }]
            onActivated: index => tc.asked.push(index)
        }
    }
    Item {
        id: before
        activeFocusOnTab: true
        width: 1
        height: 1
    }

    function init() {
        asked = []
    }
    // The entries of a control: its buttons that carry text, in order.
    function entries(control) {
        const out = []
        function walk(item) {
            for (let i = 0; i < item.children.length; ++i) {
                const c = item.children[i]
                if (c.checkable !== undefined && c.text !== undefined && c.text !== "")
                    out.push(c)
                else
                    walk(c)
            }
        }
        walk(control)
        return out
    }

    function test_controlled_data() {
        return [
            // A radio group: the arrows choose as they move.
            { tag: "segmented choice", component: segmented, next: Qt.Key_Right, previous: Qt.Key_Left, choosing: true },
            { tag: "navigation bar", component: bar, next: Qt.Key_Right, previous: Qt.Key_Left, choosing: false },
            { tag: "navigation rail", component: rail, next: Qt.Key_Down, previous: Qt.Key_Up, choosing: false },
        ]
    }

    function test_controlled(data) {
        const control = createTemporaryObject(data.component, tc)
        const items = entries(control)
        verify(items.length >= 2)
        mouseClick(items[1])
        compare(asked, [1])
        compare(control.currentIndex, 0)           // nothing moved by itself
        verify(items[0].checked)
        verify(!items[1].checked)

        control.currentIndex = 1                   // the owner agrees
        verify(items[1].checked)
        verify(!items[0].checked)

        // Tab lands on the current entry only; arrows move; Enter and Space ask.
        before.forceActiveFocus()
        keyClick(Qt.Key_Tab)
        verify(items[1].activeFocus)
        keyClick(data.previous)
        verify(items[0].activeFocus)
        compare(asked, data.choosing ? [1, 0] : [1])
        keyClick(Qt.Key_Return)
        keyClick(data.next)
        keyClick(Qt.Key_Space)
        // A choosing arrow back to the current entry (the owner still shows 1) asks nothing.
        compare(asked, data.choosing ? [1, 0, 0, 1] : [1, 0, 1])
        keyClick(Qt.Key_Tab)
        verify(!items[0].activeFocus && !items[1].activeFocus && !(items[2] && items[2].activeFocus))
    }
}
