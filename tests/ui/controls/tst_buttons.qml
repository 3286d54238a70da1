import QtQuick
import QtTest
import Velmo

// Push buttons: mouse, Enter, Space; busy and disabled ignore all of them; the focus ring shows on
// keyboard focus only; icon buttons are named by their tooltip, which shows on hover, with the keys
// that do the same when the button has any (a text button shows a tooltip only then).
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

    function shownTip(b) {
        for (let i = 0; i < b.children.length; ++i) {
            const tip = b.children[i].item
            if (tip && tip.visible)
                return tip.text
        }
        return ""
    }

    Component { id: keyedIcon; IconButton { x: 20; y: 20; icon.name: "search"; tooltip: "Поиск"; shortcutText: "Ctrl+F" } }
    Component { id: keyedFab; Fab { x: 20; y: 20; icon.name: "compose"; tooltip: "Написать"; shortcutText: "Ctrl+N" } }
    Component { id: keyedText; TonalButton { x: 20; y: 20; text: "Ответить"; icon.name: "reply"; shortcutText: "Ctrl+R" } }

    function test_tooltip_names_the_keys_data() {
        return [
            { tag: "icon button", component: keyedIcon, tip: "Поиск (Ctrl+F)", name: "Поиск" },
            { tag: "fab", component: keyedFab, tip: "Написать (Ctrl+N)", name: "Написать" },
            { tag: "text button", component: keyedText, tip: "Ответить (Ctrl+R)", name: "Ответить" },
            { tag: "text button without keys", component: textButton, tip: "", name: "Настроить серверы вручную" },
        ]
    }

    function test_tooltip_names_the_keys(data) {
        const b = createTemporaryObject(data.component, tc)
        mouseMove(b, b.width / 2, b.height / 2)
        if (data.tip === "") {
            tryVerify(() => b.hovered, 5000)
            compare(shownTip(b), "")
        } else {
            tryVerify(() => shownTip(b) === data.tip, 5000, shownTip(b))
        }
        // The keys are for the eye: the name a screen reader reads stays the button's own.
        compare(b.Accessible.name, data.name)
        mouseMove(tc, 470, 310)
        tryVerify(() => shownTip(b) === "", 5000)
    }

    function test_text_button_colours() {
        const b = createTemporaryObject(textButton, tc)
        const label = findChild(b, "buttonLabel")
        compare(b.contentSlot, "accent")
        compare(String(label.color), String(SorelTheme.tokens.accent))
        b.danger = true
        compare(b.contentSlot, "error")
        compare(String(label.color), String(SorelTheme.colors.error))
        b.enabled = false
        compare(String(label.color), String(SorelTheme.colors.disabledContent))
    }

    // The theme's colours are written into the parts from C++; a caller's own colours are bindings of
    // its own and must keep winning, also across a theme fade, with the disabled look still on top.
    Component { id: ownFilled; FilledButton { x: 20; y: 20; text: "Копировать"; icon.name: "check"
            containerColor: SorelTheme.tokens.codes.accent; contentColor: SorelTheme.colors.error } }
    Component { id: ownIcon; IconButton { x: 20; y: 20; icon.name: "unflag"; icon.color: SorelTheme.colors.error } }
    Component { id: ownText; TextButton { x: 20; y: 20; text: "Отменить"; contentColor: SorelTheme.colors.inversePrimary } }

    function switchTheme() {
        const dark = !SorelTheme.dark
        SorelTheme.mode = dark ? 2 : 1
        compare(SorelTheme.dark, dark)
        tryCompare(SorelTheme, "animating", false, 2000)
    }

    property int startMode: 0
    function initTestCase() {
        startMode = SorelTheme.mode
    }
    function cleanup() {
        if (SorelTheme.mode === startMode)
            return
        SorelTheme.mode = startMode
        tryCompare(SorelTheme, "animating", false, 2000)
    }

    function test_own_colours_survive_a_theme_switch_data() {
        return [
            { tag: "filled, own", component: ownFilled, label: () => SorelTheme.colors.error,
              icon: () => SorelTheme.colors.error, fill: () => SorelTheme.tokens.codes.accent },
            { tag: "filled, theme", component: filled, label: () => SorelTheme.colors.onPrimary,
              icon: null, fill: () => SorelTheme.colors.primary },
            { tag: "icon, own icon colour", component: ownIcon, label: null,
              icon: () => SorelTheme.colors.error, fill: null },
            { tag: "icon, theme", component: iconButton, label: null,
              icon: () => SorelTheme.colors.onSurfaceVariant, fill: null },
            { tag: "text, own", component: ownText, label: () => SorelTheme.colors.inversePrimary,
              icon: null, fill: null },
        ]
    }

    function test_own_colours_survive_a_theme_switch(data) {
        const b = createTemporaryObject(data.component, tc)
        const label = findChild(b, "buttonLabel")
        const icon = findChild(b, "buttonIcon")
        const fill = findChild(b, "buttonFill")
        for (let round = 0; round < 2; ++round) {
            if (data.label)
                compare(String(label.color), String(data.label()))
            if (data.icon)
                compare(String(icon.color), String(data.icon()))
            if (data.fill)
                compare(String(fill.color), String(data.fill()))
            else
                verify(!fill.visible)
            switchTheme()
        }
        b.enabled = false
        if (data.label)
            compare(String(label.color), String(SorelTheme.colors.disabledContent))
        if (data.icon)
            compare(String(icon.color), String(SorelTheme.colors.disabledContent))
        if (data.fill)
            compare(String(fill.color), String(SorelTheme.colors.disabledContainer))
    }
}
