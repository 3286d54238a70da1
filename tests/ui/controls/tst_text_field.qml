import QtQuick
import QtTest
import Velmo

// AppTextField with real mouse and keys: the floating label, the hint, password echo, multi-line
// growth, bindings that survive typing, Enter, and the context menu.
TestCase {
    id: tc
    name: "AppTextField"
    width: 480
    height: 480
    visible: true
    when: windowShown

    Item {
        id: elsewhere
        activeFocusOnTab: true
        width: 10
        height: 10
    }

    Component {
        id: fieldComponent
        AppTextField {
            x: 40
            y: 60
            width: 320
        }
    }

    Component {
        id: boundComponent
        Item {
            property string source: "993"
            property alias field: field
            AppTextField {
                id: field
                x: 40
                y: 60
                width: 320
                text: parent.source
            }
        }
    }

    function make(props) {
        const f = createTemporaryObject(fieldComponent, tc, props)
        verify(f)
        return f
    }
    function part(f, name) {
        const item = findChild(f, name)
        verify(item, name)
        return item
    }
    function typeKeys(text) {
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
    }
    function settle() {
        wait(250)
    }

    function test_label_floats_into_the_outline() {
        const f = make({ label: "Адрес", hint: "name@mail.ru" })
        const label = part(f, "label")
        const box = part(f, "box")
        const hint = part(f, "hint")

        // At rest the label sits inside, in the middle, at full size, and the hint is hidden.
        compare(label.scale, 1)
        fuzzyCompare(label.y + label.height / 2, box.height / 2, 1)
        verify(!hint.visible)

        mouseClick(box, 60, box.height / 2)
        verify(f.editor.activeFocus)
        settle()
        // Focused: the label is smaller and centred on the top edge of the outline; the hint shows.
        fuzzyCompare(label.scale, 12 / 14, 0.01)
        fuzzyCompare(label.y + label.height * label.scale / 2, 0, 1)
        verify(hint.visible)

        typeKeys("ab")
        compare(f.text, "ab")
        verify(!hint.visible)

        // Focus leaves with text: the label stays up.
        elsewhere.forceActiveFocus()
        settle()
        fuzzyCompare(label.scale, 12 / 14, 0.01)

        // Emptied and unfocused: back inside.
        f.clear()
        settle()
        compare(label.scale, 1)
        fuzzyCompare(label.y + label.height / 2, box.height / 2, 1)
    }

    function test_error_line_replaces_helper() {
        const f = make({ label: "Адрес", helperText: "Обычно это адрес почты целиком" })
        const line = part(f, "supporting")
        compare(line.text, "Обычно это адрес почты целиком")
        compare(String(line.color), String(SorelTheme.tokens.textMuted))
        f.errorText = "Введите адрес почты"
        compare(line.text, "Введите адрес почты")
        compare(String(line.color), String(SorelTheme.colors.error))
        compare(String(part(f, "label").color), String(SorelTheme.colors.error))
        compare(f.editor.Accessible.description, "Введите адрес почты")
    }

    function test_password_echo() {
        const f = make({ label: "Пароль", password: true })
        mouseClick(part(f, "box"), 60, 24)
        verify(f.editor.activeFocus)
        typeKeys("s3cr t")
        compare(f.text, "s3cr t")
        compare(f.editor.echoMode, TextInput.Password)
        compare(f.editor.displayText, "••••••")
        // The item holding the clear text is not shown.
        verify(!part(f, "plainEditor").visible)
        // The context menu offers no copy or cut of a password.
        f.openContextMenu(10, 10)
        tryCompare(f.contextMenu, "opened", true)
        verify(!f.contextMenu.itemAt(0).enabled)
        verify(!f.contextMenu.itemAt(1).enabled)
        f.contextMenu.close()
        tryCompare(f.contextMenu, "visible", false)

        // Shown: the same text in clear, editable where it was.
        f.password = false
        compare(f.editor.text, "s3cr t")
        verify(f.editor.visible)
    }

    function test_password_keeps_cursor_when_editing_inside() {
        const f = make({ password: true })
        mouseClick(part(f, "box"), 60, 24)
        typeKeys("abcd")
        keyClick(Qt.Key_Left)
        keyClick(Qt.Key_Left)
        typeKeys("X")
        compare(f.text, "abXcd")
        compare(f.editor.cursorPosition, 3)
    }

    function test_multi_line_grows_between_min_and_max() {
        const f = make({ multiLine: true, minLines: 2, maxLines: 4 })
        const scroller = part(f, "scroller")
        const lineHeight = f._lineHeight
        const base = f.height
        mouseClick(part(f, "box"), 60, 20)
        typeKeys("one")
        keyClick(Qt.Key_Return)
        typeKeys("two")
        compare(f.height, base)                      // two lines fit the minimum
        keyClick(Qt.Key_Return)
        typeKeys("three")
        fuzzyCompare(f.height, base + lineHeight, 1)
        keyClick(Qt.Key_Return)
        typeKeys("four")
        fuzzyCompare(f.height, base + 2 * lineHeight, 1)
        keyClick(Qt.Key_Return)
        typeKeys("five")
        fuzzyCompare(f.height, base + 2 * lineHeight, 1)   // stops at four lines, then scrolls
        verify(scroller.contentY > 0)
        compare(f.text, "one\ntwo\nthree\nfour\nfive")
    }

    function test_multi_line_without_limit_keeps_growing() {
        const f = make({ multiLine: true, minLines: 1 })
        compare(f.height, 48)
        mouseClick(part(f, "box"), 60, 20)
        for (let i = 0; i < 6; ++i) {
            typeKeys("x")
            keyClick(Qt.Key_Return)
        }
        compare(f.height, 7 * f._lineHeight + 24)
    }

    function test_single_line_enter_accepts_and_stays_one_line() {
        const f = make({ label: "Тема" })
        const accepted = createTemporaryObject(spyComponent, tc, { target: f, signalName: "accepted" })
        mouseClick(part(f, "box"), 60, 24)
        typeKeys("hi")
        keyClick(Qt.Key_Return)
        compare(accepted.count, 1)
        compare(f.text, "hi")
        // A pasted line break becomes a blank.
        f.editor.insert(2, "\nthere")
        compare(f.text, "hi there")
    }

    // Tab and Shift+Tab leave a field (plain and password, single and multi-line) instead of typing.
    function test_tab_moves_the_focus_data() {
        return [
            { tag: "plain", props: { label: "Адрес" } },
            { tag: "password", props: { label: "Пароль", password: true } },
            { tag: "multi-line", props: { label: "Текст", multiLine: true } },
        ]
    }
    function test_tab_moves_the_focus(data) {
        const first = make(data.props)
        const second = createTemporaryObject(fieldComponent, tc, { y: 160, label: "Второе" })
        mouseClick(part(first, "box"), 60, 24)
        typeKeys("ab")
        verify(first.editor.activeFocus)
        keyClick(Qt.Key_Tab)
        verify(second.editor.activeFocus, "Tab reached the next field")
        compare(first.text, "ab")
        keyClick(Qt.Key_Tab, Qt.ShiftModifier)
        verify(first.editor.activeFocus, "Shift+Tab came back")
        compare(second.text, "")
        compare(first.text, "ab")
    }

    function test_binding_survives_typing() {
        const page = createTemporaryObject(boundComponent, tc)
        const f = page.field
        compare(f.text, "993")
        mouseClick(part(f, "box"), 300, 24)
        keyClick(Qt.Key_End)
        typeKeys("1")
        compare(f.text, "9931")
        // The owner's value still reaches the field (a port replaced by a choice of security).
        page.source = "143"
        compare(f.text, "143")
    }

    function test_context_menu() {
        const f = make({ text: "Привет, мир" })
        mouseClick(f.editor, 10, 5, Qt.RightButton)
        const menu = f.contextMenu
        tryCompare(menu, "opened", true)
        compare(menu.count, 4)
        const texts = [menu.itemAt(0).text, menu.itemAt(1).text, menu.itemAt(2).text, menu.itemAt(3).text]
        compare(texts, ["Вырезать", "Копировать", "Вставить", "Выделить всё"])
        verify(!menu.itemAt(0).enabled)       // nothing selected yet
        mouseClick(menu.itemAt(3))
        tryCompare(menu, "visible", false)
        compare(f.editor.selectedText, "Привет, мир")
        verify(f.editor.activeFocus)

        // Copy, then paste at the end.
        f.openContextMenu(10, 10)
        tryCompare(menu, "opened", true)
        verify(menu.itemAt(1).enabled)
        mouseClick(menu.itemAt(1))
        tryCompare(menu, "visible", false)
        f.editor.cursorPosition = f.text.length
        f.openContextMenu(10, 10)
        tryCompare(menu, "opened", true)
        verify(menu.itemAt(2).enabled)
        mouseClick(menu.itemAt(2))
        tryCompare(menu, "visible", false)
        compare(f.text, "Привет, мирПривет, мир")
    }

    function test_typing_any_script() {
        const f = make({ label: "Имя" })
        mouseClick(part(f, "box"), 60, 24)
        Setup.typeText(f.Window.window, "Анна Ёлкина")
        compare(f.text, "Анна Ёлкина")
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }
}
