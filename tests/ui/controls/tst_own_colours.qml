import QtQuick
import QtTest
import Velmo

// The controls write the theme's colours into their parts from C++, with no binding; a caller's own
// colour is a binding of its own and must win over them, also across a theme fade. Each row: a
// control with an own colour, the part that shows it, and the colour it must show (read again after
// every switch: the theme's colours change, the own binding follows).
TestCase {
    id: tc
    name: "OwnColours"
    width: 480
    height: 400
    visible: true
    when: windowShown

    Component { id: chip; AppChip { text: "Коды"; containerColor: SorelTheme.colors.error; contentColor: SorelTheme.colors.onError } }
    Component { id: themeChip; AppChip { text: "Важное"; selected: true } }
    Component { id: badge; CountBadge { count: 7; color: SorelTheme.colors.outline; textColor: SorelTheme.colors.onSurface } }
    Component { id: progress; CircularProgress { value: 0.5; color: SorelTheme.colors.error } }
    Component { id: row; ListRow { width: 300; title: "Ящик"; subtitle: "Не удалось обновить"; subtitleColor: SorelTheme.colors.error } }
    Component { id: themeRow; ListRow { width: 300; title: "Ящик"; subtitle: "Обновлено" } }
    Component { id: empty; EmptyView { width: 300; height: 300; icon: "error"; iconColor: SorelTheme.colors.onError; circleColor: SorelTheme.colors.error } }
    Component { id: bar; AppBar { width: 300; title: "Настройки"; color: SorelTheme.colors.errorContainer } }
    Component { id: card; AppCard { width: 200; height: 100; color: SorelTheme.tokens.codes.container } }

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
    function switchTheme() {
        const dark = !SorelTheme.dark
        SorelTheme.mode = dark ? 2 : 1
        compare(SorelTheme.dark, dark)
        tryCompare(SorelTheme, "animating", false, 2000)
    }

    function test_own_colour_wins_data() {
        return [
            { tag: "chip container", component: chip, part: "chipContainer", property: "color", want: () => SorelTheme.colors.error },
            { tag: "chip label", component: chip, part: "chipLabel", property: "color", want: () => SorelTheme.colors.onError },
            { tag: "chip, theme", component: themeChip, part: "chipContainer", property: "color", want: () => SorelTheme.colors.primaryContainer },
            { tag: "badge", component: badge, part: "", property: "color", want: () => SorelTheme.colors.outline },
            { tag: "badge text", component: badge, part: "badgeLabel", property: "color", want: () => SorelTheme.colors.onSurface },
            { tag: "progress", component: progress, part: "progressArc", property: "strokeColor", want: () => SorelTheme.colors.error },
            { tag: "row subtitle", component: row, part: "rowSubtitle", property: "color", want: () => SorelTheme.colors.error },
            { tag: "row subtitle, theme", component: themeRow, part: "rowSubtitle", property: "color", want: () => SorelTheme.tokens.textMuted },
            { tag: "empty circle", component: empty, part: "emptyCircle", property: "color", want: () => SorelTheme.colors.error },
            { tag: "empty icon", component: empty, part: "emptyIcon", property: "color", want: () => SorelTheme.colors.onError },
            { tag: "bar", component: bar, part: "barFill", property: "color", want: () => SorelTheme.colors.errorContainer },
            { tag: "card", component: card, part: "cardSurface", property: "color", want: () => SorelTheme.tokens.codes.container },
        ]
    }

    function test_own_colour_wins(data) {
        const control = createTemporaryObject(data.component, tc)
        const part = data.part === "" ? control : findChild(control, data.part)
        verify(part, data.part)
        for (let round = 0; round < 3; ++round) {
            compare(String(part[data.property]), String(data.want()), "after " + round + " switches")
            switchTheme()
        }
    }

    // A disabled row still greys its own subtitle colour, and gets it back when enabled again.
    function test_disabled_row_greys_an_own_subtitle() {
        const r = createTemporaryObject(row, tc)
        const subtitle = findChild(r, "rowSubtitle")
        r.enabled = false
        compare(String(subtitle.color), String(SorelTheme.colors.disabledContent))
        switchTheme()
        compare(String(subtitle.color), String(SorelTheme.colors.disabledContent))
        r.enabled = true
        compare(String(subtitle.color), String(SorelTheme.colors.error))
    }
}
