import QtQuick
import Velmo

// The content of the outbox's waiting bar: "Отправим через N с" with "Отменить" and "Отправить".
Item {
    id: bar

    // A ScheduledSendCountdown (set by the snack-bar host from the bar's properties).
    property QtObject countdown: null
    // What the bar shows now (also its accessible name).
    readonly property string text: countdown ? countdown.text : ""
    // What a screen reader speaks: the seconds the bar came with, not every second after.
    property string announcement: ""
    onCountdownChanged: announcement = countdown ? countdown.text : ""

    implicitWidth: 600
    implicitHeight: Math.max(48, row.implicitHeight + 8)

    AppText {
        anchors.left: parent.left
        anchors.leftMargin: 20
        anchors.right: row.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: bar.text
        textStyle: SorelTheme.text.bodyMedium
        color: SorelTheme.colors.onInverseSurface
    }
    Row {
        id: row
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0

        TextButton {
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
