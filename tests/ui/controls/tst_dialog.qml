import QtQuick
import QtTest
import Velmo

// ConfirmDialog: the focus starts on the safe button; Esc and the scrim dismiss without an answer;
// Enter answers with the focused button.
TestCase {
    id: tc
    name: "ConfirmDialog"
    width: 640
    height: 480
    visible: true
    when: windowShown

    TextButton {
        id: opener
        x: 20
        y: 20
        text: "Удалить ящик из Velmo"
        danger: true
        onClicked: dialog.open()
    }
    ConfirmDialog {
        id: dialog
        title: "Удалить ящик?"
        text: "anna@example.ru пропадёт из Velmo, уведомления о нём прекратятся. Письма на сервере останутся."
        confirmText: "Удалить"
        destructive: true
    }
    SignalSpy { id: confirmed; target: dialog; signalName: "confirmed" }
    SignalSpy { id: cancelled; target: dialog; signalName: "cancelled" }
    SignalSpy { id: dismissed; target: dialog; signalName: "dismissed" }

    function init() {
        confirmed.clear()
        cancelled.clear()
        dismissed.clear()
    }
    function cleanup() {
        if (dialog.visible) {
            dialog.close()
            tryCompare(dialog, "visible", false)
        }
    }
    function openDialog() {
        dialog.open()
        tryCompare(dialog, "opened", true)
    }
    function answers() {
        return [confirmed.count, cancelled.count, dismissed.count]
    }

    function test_focus_starts_on_cancel() {
        openDialog()
        const cancel = dialog.safeButton
        compare(cancel.text, "Отмена")
        verify(cancel.activeFocus)
        verify(cancel.visualFocus)             // with its ring, also on a second opening
        dialog.close()
        tryCompare(dialog, "visible", false)
        openDialog()
        verify(cancel.activeFocus)
        verify(cancel.visualFocus)
        init()
        compare(String(findChild(dialog.actions[1], "buttonLabel").color), String(SorelTheme.colors.error))
        keyClick(Qt.Key_Return)
        tryCompare(dialog, "visible", false)
        compare(answers(), [0, 1, 0])
    }

    function test_tab_then_enter_confirms() {
        openDialog()
        keyClick(Qt.Key_Tab)
        verify(dialog.actions[1].activeFocus)
        keyClick(Qt.Key_Enter)
        tryCompare(dialog, "visible", false)
        compare(answers(), [1, 0, 0])
    }

    function test_escape_dismisses() {
        openDialog()
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        compare(answers(), [0, 0, 1])
    }

    function test_focus_returns_to_the_opener() {
        opener.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        tryCompare(dialog, "opened", true)
        verify(dialog.safeButton.activeFocus)
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        verify(opener.activeFocus)
        compare(answers(), [0, 0, 1])
    }

    function test_scrim_dismisses() {
        openDialog()
        mouseClick(tc, 10, 10)
        tryCompare(dialog, "visible", false)
        compare(answers(), [0, 0, 1])
    }

    function test_click_on_dialog_keeps_it_open() {
        openDialog()
        mouseClick(dialog.contentItem, 5, 5)
        wait(50)
        verify(dialog.visible)
        mouseClick(dialog.actions[1])
        tryCompare(dialog, "visible", false)
        compare(answers(), [1, 0, 0])
    }
}
