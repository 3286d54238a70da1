import QtQuick
import Velmo

// A question with two answers: "Отмена" (or cancelText) and the confirm button, which is in the error
// colour when destructive. The focus starts on the cancel button; Esc or the scrim dismisses.
//   title, text, confirmText, cancelText ("Отмена"), destructive
//   confirmed(), cancelled() (the cancel button), dismissed() (Esc, the scrim)
AppDialog {
    id: control

    property string confirmText
    property string cancelText: "Отмена"
    property bool destructive: false

    signal confirmed()
    signal cancelled()

    safeButton: cancelButton
    actions: [
        TextButton {
            id: cancelButton
            text: control.cancelText
            onClicked: {
                control.finish()
                control.cancelled()
            }
        },
        TextButton {
            id: confirmButton
            text: control.confirmText
            danger: control.destructive
            onClicked: {
                control.finish()
                control.confirmed()
            }
        }
    ]
}
