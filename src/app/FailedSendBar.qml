import QtQuick
import Velmo

// The content of the outbox's failed bar: "Не отправлено. <reason>" with "Изменить" (the message back
// in compose) and "Повторить". Narrow bars put the buttons under the text.
Item {
    id: bar

    // A FailedSendActions (set by the snack-bar host from the bar's properties).
    property QtObject failure: null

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

        TextButton {
            objectName: "editFailed"
            minHeight: 40
            text: "Изменить"
            contentSlot: "onInverseSurface"
            overlaySlot: "onInverseSurface"
            onClicked: {
                if (bar.failure)
                    bar.failure.edit()
            }
        }
        TextButton {
            objectName: "retryFailed"
            minHeight: 40
            text: "Повторить"
            contentSlot: "inversePrimary"
            overlaySlot: "onInverseSurface"
            onClicked: {
                if (bar.failure)
                    bar.failure.retry()
            }
        }
    }
}
