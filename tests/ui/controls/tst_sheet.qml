import QtQuick
import QtTest
import Velmo

// BottomSheet: at most 640 wide and centred; Esc, a press on the scrim and a drag down close it, a
// short drag does not; its first item takes the focus and the keys move inside it.
TestCase {
    id: tc
    name: "BottomSheet"
    width: 800
    height: 600
    visible: true
    when: windowShown

    property var chosen: []

    BottomSheet {
        id: sheet
        Column {
            width: sheet.availableWidth
            Repeater {
                model: ["Фото из галереи", "Снять на камеру", "Файл"]
                ListRow {
                    required property string modelData
                    width: parent.width
                    title: modelData
                    onClicked: tc.chosen.push(modelData)
                }
            }
        }
    }
    SignalSpy { id: closed; target: sheet; signalName: "closed" }

    function init() {
        chosen = []
        closed.clear()
        sheet.open()
        tryCompare(sheet, "opened", true)
        tryCompare(sheet, "_offset", 0)
    }
    function cleanup() {
        if (sheet.visible) {
            sheet.close()
            tryCompare(sheet, "visible", false)
        }
    }
    function row(i) {
        return sheet.contentItem.children[0].children[i]
    }

    function test_geometry() {
        compare(sheet.width, 640)
        compare(sheet.x, 80)
        compare(sheet.y + sheet.height, tc.height)
    }

    function test_escape_closes() {
        keyClick(Qt.Key_Escape)
        tryCompare(sheet, "visible", false)
        compare(closed.count, 1)
    }

    function test_scrim_press_closes() {
        mouseClick(tc, 400, 20)
        tryCompare(sheet, "visible", false)
        compare(chosen, [])
    }

    // Drags from the middle of row `i` by `dy`, in window coordinates (the row moves with the sheet),
    // with event times `delay` ms apart.
    function dragRow(i, dy, delay) {
        const r = row(i)
        const p = r.mapToItem(tc, r.width / 2, r.height / 2)
        mousePress(tc, p.x, p.y)
        const steps = 10
        for (let k = 1; k <= steps; ++k)
            mouseMove(tc, p.x, p.y + dy * k / steps, delay)
        mouseRelease(tc, p.x, p.y + dy, Qt.LeftButton, Qt.NoModifier, delay)
    }

    function test_drag_down_closes() {
        dragRow(1, 200, 16)
        tryCompare(sheet, "visible", false)
        compare(chosen, [])                     // the drag was no click on the row
    }

    function test_fling_closes() {
        dragRow(0, 30, 1)
        tryCompare(sheet, "visible", false)
    }

    function test_short_slow_drag_springs_back() {
        dragRow(0, 30, 40)
        tryCompare(sheet, "_offset", 0)
        verify(sheet.opened)
        compare(chosen, [])
    }

    function test_keyboard_inside() {
        verify(row(0).activeFocus)
        keyClick(Qt.Key_Down)
        verify(row(1).activeFocus)
        keyClick(Qt.Key_Tab)
        verify(row(2).activeFocus)
        keyClick(Qt.Key_Up)
        verify(row(1).activeFocus)
        keyClick(Qt.Key_Return)
        compare(chosen, ["Снять на камеру"])
        keyClick(Qt.Key_Space)
        compare(chosen, ["Снять на камеру", "Снять на камеру"])
    }

    function test_tab_stays_inside() {
        for (let i = 0; i < 5; ++i)
            keyClick(Qt.Key_Tab)
        verify(row(0).activeFocus || row(1).activeFocus || row(2).activeFocus)
    }

    function test_click_chooses() {
        mouseClick(row(2))
        compare(chosen, ["Файл"])
    }
}
