import QtQuick
import QtTest
import Velmo

// Push buttons: mouse, Enter, Space; busy and disabled ignore all of them; the focus ring shows on
// keyboard focus only; icon buttons are named by their tooltip, which shows on hover.
TestCase {
    id: tc
    name: "Buttons"
    width: 480
    height: 320
    visible: true
    when: windowShown

    property int clicks: 0

    Component { id: filled; FilledButton { x: 20; y: 20; text: "Подключить"; onClicked: tc.clicks++ } }
    Component { id: tonal; TonalButton { x: 20; y: 20; text: "Удалить сохранённые письма"; icon.name: "close"; onClicked: tc.clicks++ } }
    Component { id: textButton; TextButton { x: 20; y: 20; text: "Настроить серверы вручную"; onClicked: tc.clicks++ } }
    Component { id: iconButton; IconButton { x: 20; y: 20; icon.name: "search"; tooltip: "Поиск"; onClicked: tc.clicks++ } }
    Component { id: fab; Fab { x: 20; y: 20; icon.name: "compose"; tooltip: "Написать"; onClicked: tc.clicks++ } }
    Component { id: extended; ExtendedFab { x: 20; y: 20; icon.name: "compose"; text: "Написать"; onClicked: tc.clicks++ } }

    function init() {
        clicks = 0
    }

    function test_activation_data() {
        return [
            { tag: "filled", component: filled, minHeight: 48 },
            { tag: "tonal", component: tonal, minHeight: 48 },
            { tag: "text", component: textButton, minHeight: 44 },
            { tag: "icon", component: iconButton, minHeight: 44 },
            { tag: "fab", component: fab, minHeight: 56 },
            { tag: "extended fab", component: extended, minHeight: 56 },
        ]
    }

    function test_activation(data) {
        const b = createTemporaryObject(data.component, tc)
        verify(b.height >= data.minHeight)
        mouseClick(b)
        b.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Enter)
        compare(clicks, 4)

        b.busy = true
        mouseClick(b)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Return)
        compare(clicks, 4)

        b.busy = false
        b.enabled = false
        mouseClick(b)
        compare(clicks, 4)
    }

    function test_busy_keeps_width_and_shows_spinner() {
        const b = createTemporaryObject(filled, tc)
        const w = b.width
        b.busy = true
        compare(b.width, w)
        const spinner = b.contentItem.children[1]
        verify(spinner.visible)
        compare(spinner.width, 20)
    }

    function test_focus_ring_on_keyboard_focus_only() {
        const b = createTemporaryObject(filled, tc)
        const ring = findChild(b, "focusRing")
        verify(ring)
        mouseClick(b)
        verify(b.activeFocus)
        verify(!ring.visible)
        b.focus = false
        b.forceActiveFocus(Qt.TabFocusReason)
        verify(ring.visible)
        compare(ring.border.width, 2)
        compare(String(ring.border.color), String(SorelTheme.tokens.focusRing))
    }

    function test_icon_button_named_by_tooltip() {
        const b = createTemporaryObject(iconButton, tc)
        compare(b.width, 44)
        compare(b.height, 44)
        compare(b.Accessible.name, "Поиск")
        mouseMove(b, 22, 22)
        tryVerify(() => {
            for (let i = 0; i < b.children.length; ++i) {
                const tip = b.children[i].item
                if (tip && tip.visible && tip.text === "Поиск")
                    return true
            }
            return false
        }, 5000)
    }

    function test_text_button_colours() {
        const b = createTemporaryObject(textButton, tc)
        compare(String(b.contentColor), String(SorelTheme.tokens.accent))
        b.danger = true
        compare(String(b.contentColor), String(SorelTheme.colors.error))
    }
}
