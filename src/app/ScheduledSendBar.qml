import QtQuick
import Velmo

// The content of the outbox's waiting bar: "Отправим через N с", under it whom the message goes to
// (and that the agent wrote it), then "Ещё N" (the next waiting message in this bar) while more
// wait, "Отменить" and "Отправить". Narrow bars put the buttons under the text.
Item {
    id: bar

    // A ScheduledSendCountdown (set by the snack-bar host from the bar's properties).
    property QtObject countdown: null
    // What the bar says (also its accessible name).
    readonly property string text: countdown ? countdown.spoken : ""
    // Where F6 takes the keyboard.
    readonly property Item actionItem: cancelButton

    readonly property bool _stacked: width < 480
    // What a screen reader speaks: the seconds the bar came with, not every second after.
    property string announcement: ""
    onCountdownChanged: announcement = countdown ? countdown.spoken : ""

    implicitWidth: 600
    implicitHeight: _stacked ? texts.implicitHeight + row.implicitHeight + 14
                             : Math.max(48, Math.max(texts.implicitHeight + 20, row.implicitHeight + 8))

    Column {
        id: texts
        x: 20
        y: bar._stacked ? 10 : (bar.height - height) / 2
        width: bar._stacked ? bar.width - 40 : row.x - x - 8
        AppText {
            width: parent.width
            text: bar.countdown ? bar.countdown.text : ""
            textStyle: SorelTheme.text.bodyMedium
            color: SorelTheme.colors.onInverseSurface
            elide: Text.ElideRight
        }
        AppText {
            objectName: "sendDetail"
            visible: text !== ""
            width: parent.width
            text: bar.countdown ? bar.countdown.detail : ""
            textStyle: SorelTheme.text.bodySmall
            color: SorelTheme.colors.onInverseSurface
            opacity: 0.8
            elide: Text.ElideRight
        }
    }
    Row {
        id: row
        x: bar.width - width - 8
        y: bar._stacked ? texts.y + texts.height : (bar.height - height) / 2
        spacing: 0

        TextButton {
            objectName: "nextWaiting"
            visible: bar.countdown !== null && bar.countdown.othersWaiting > 0
            minHeight: 40
            text: bar.countdown ? "Ещё " + bar.countdown.othersWaiting : ""
            contentSlot: "onInverseSurface"
            overlaySlot: "onInverseSurface"
            onClicked: {
                if (bar.countdown)
                    bar.countdown.showNext()
            }
        }
        TextButton {
            id: cancelButton
            objectName: "cancelSend"
            minHeight: 40
            text: "Отменить"
            contentSlot: "onInverseSurface"
            overlaySlot: "onInverseSurface"
            onClicked: {
                if (bar.countdown)
                    bar.countdown.cancel()
            }
        }
        TextButton {
            objectName: "sendNow"
            minHeight: 40
            text: "Отправить"
            contentSlot: "inversePrimary"
            overlaySlot: "onInverseSurface"
            onClicked: {
                if (bar.countdown)
                    bar.countdown.sendNow()
            }
        }
    }
}
