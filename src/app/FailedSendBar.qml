import QtQuick
import Velmo

// The content of the outbox's failed bar: "Не отправлено. <reason>" with "Изменить" (the message back
// in compose) and "Повторить"; the one that can help leads (drawn as the bar's action, at the end,
// and F6 goes there): "Изменить" after a refusal, "Повторить" after a lost connection. Narrow bars
// put the buttons under the text.
Item {
    id: bar

    // A FailedSendActions (set by the snack-bar host from the bar's properties).
    property QtObject failure: null
    readonly property bool _editFirst: failure !== null && failure.editFirst
    // What the bar says (also its accessible name).
    readonly property string text: failure ? failure.text : ""
    // Where F6 takes the keyboard.
    readonly property Item actionItem: leading

    function _run(edit) {
        if (!failure)
            return
        if (edit)
            failure.edit()
        else
            failure.retry()
    }

    readonly property bool _stacked: width < 480

    implicitWidth: 600
    implicitHeight: _stacked ? label.implicitHeight + row.implicitHeight + 20
                             : Math.max(48, Math.max(label.implicitHeight + 28, row.implicitHeight + 8))

    AppText {
        id: label
        x: 20
        y: bar._stacked ? 14 : (bar.height - height) / 2
        width: bar._stacked ? bar.width - 40 : row.x - x - 8
        text: bar.failure ? bar.failure.text : ""
        textStyle: SorelTheme.text.bodyMedium
        color: SorelTheme.colors.onInverseSurface
        wrapMode: Text.Wrap
        maximumLineCount: 4
    }
    Row {
        id: row
        x: bar.width - width - 8
        y: bar._stacked ? label.y + label.height + 2 : (bar.height - height) / 2
        spacing: 0

        // The other action first, the leading one last, as a snack bar's action stands.
        TextButton {
            objectName: bar._editFirst ? "retryFailed" : "editFailed"
            minHeight: 40
            text: bar._editFirst ? "Повторить" : "Изменить"
            contentSlot: "onInverseSurface"
            overlaySlot: "onInverseSurface"
            onClicked: bar._run(!bar._editFirst)
        }
        TextButton {
            id: leading
            objectName: bar._editFirst ? "editFailed" : "retryFailed"
            minHeight: 40
            text: bar._editFirst ? "Изменить" : "Повторить"
            contentSlot: "inversePrimary"
            overlaySlot: "onInverseSurface"
            onClicked: bar._run(bar._editFirst)
        }
    }
}
