import QtQuick
import QtQuick.Layouts
import Velmo

// Mailboxes of a phone on this computer: the pairing link as a QR code for the phone to scan, three
// steps, and the error card. The view model polls the pairing and opens the inbox once the phone
// approved it.
FocusScope {
    id: page

    property RouteEntry routeEntry: null

    readonly property WebPairingViewModel model: vm

    WebPairingViewModel {
        id: vm
    }

    // On arrival the focus is on the first control the page shows (the way back while the code loads).
    Component.onCompleted: {
        const first = [renewButton, retryButton, openInboxButton].find(b => b.visible)
        ;(first ? first : bar.leadingItem).forceActiveFocus(Qt.OtherFocusReason)
    }

    // One numbered step: the number in a small filled circle, then its text.
    component Step: RowLayout {
        id: step

        property int number
        property string text

        spacing: 12

        Rectangle {
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
            Layout.alignment: Qt.AlignTop
            radius: 14
            color: SorelTheme.colors.primary
            AppText {
                anchors.centerIn: parent
                text: step.number
                textStyle: SorelTheme.text.labelLarge
                color: SorelTheme.colors.onPrimary
                // Read with the step's text, not as a bare number.
                Accessible.ignored: true
            }
        }
        AppText {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: step.text
            textStyle: SorelTheme.text.bodyLarge
            wrapMode: Text.Wrap
            Accessible.name: "Шаг " + step.number + ". " + step.text
        }
    }

    AppBar {
        id: bar
        width: parent.width
        title: "Вход с телефона"
        leading: "back"
        onLeadingClicked: AppNavigation.maybePop()
    }

    Flickable {
        id: flick
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: content.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: content
            x: 24
            y: 8
            width: flick.width - 48
            spacing: 0

            AppText {
                Layout.fillWidth: true
                text: "Откройте почту с телефона"
                textStyle: SorelTheme.text.headlineSmall
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
            }
            AppText {
                Layout.topMargin: 8
                Layout.fillWidth: true
                text: "Ящики, подключённые в Velmo на телефоне, откроются здесь — без паролей."
                textStyle: SorelTheme.text.bodyLarge
                color: SorelTheme.tokens.textMuted
                wrapMode: Text.Wrap
            }

            Rectangle {
                id: card
                objectName: "qrCard"
                Layout.topMargin: 28
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 272
                Layout.preferredHeight: 272
                radius: 28
                color: SorelTheme.tokens.qrPlate
                border.width: 1
                border.color: SorelTheme.tokens.qrPlateBorder

                Item {
                    id: square
                    anchors.fill: parent
                    anchors.margins: 16

                    CircularProgress {
                        objectName: "qrProgress"
                        anchors.centerIn: parent
                        visible: vm.state === "asking" || vm.state === "finishing"
                        indeterminate: visible
                        Accessible.name: "Загрузка"
                    }

                    ColumnLayout {
                        objectName: "qrExpired"
                        anchors.centerIn: parent
                        width: parent.width
                        visible: vm.state === "expired" || vm.state === "spent"
                        spacing: 16
                        AppText {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            text: "Код устарел"
                            textStyle: SorelTheme.text.titleMedium
                            // The plate is white in both themes.
                            color: "#1E2333"
                        }
                        FilledButton {
                            id: renewButton
                            objectName: "renewButton"
                            Layout.alignment: Qt.AlignHCenter
                            text: "Новый код"
                            icon.name: "refresh"
                            onClicked: vm.renew()
                        }
                    }

                    ColumnLayout {
                        objectName: "qrFailed"
                        anchors.centerIn: parent
                        width: parent.width
                        visible: vm.state === "failed"
                        spacing: 16
                        AppText {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            text: "Код не получен"
                            textStyle: SorelTheme.text.titleMedium
                            color: "#1E2333"
                        }
                        FilledButton {
                            id: retryButton
                            objectName: "retryButton"
                            Layout.alignment: Qt.AlignHCenter
                            text: "Повторить"
                            icon.name: "refresh"
                            onClicked: vm.renew()
                        }
                    }

                    ColumnLayout {
                        objectName: "qrPresent"
                        anchors.centerIn: parent
                        width: parent.width
                        visible: vm.state === "present"
                        spacing: 16
                        AppText {
                            objectName: "presentText"
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            text: "Все ящики с этого телефона уже открыты здесь."
                            textStyle: SorelTheme.text.titleMedium
                            wrapMode: Text.Wrap
                            color: "#1E2333"
                        }
                        FilledButton {
                            id: openInboxButton
                            objectName: "openInboxButton"
                            Layout.alignment: Qt.AlignHCenter
                            text: "Открыть почту"
                            onClicked: vm.openInbox()
                        }
                    }

                    QrCodeItem {
                        id: code
                        objectName: "qrCode"
                        anchors.fill: parent
                        visible: vm.state === "showing"
                        text: visible ? vm.link : ""
                        Accessible.role: Accessible.Graphic
                        Accessible.name: "QR-код для входа с телефона"
                    }
                }
            }

            ColumnLayout {
                Layout.topMargin: 28
                Layout.fillWidth: true
                spacing: 14
                Step {
                    Layout.fillWidth: true
                    number: 1
                    text: "Откройте Velmo на телефоне"
                }
                Step {
                    Layout.fillWidth: true
                    number: 2
                    text: "Настройки → «Компьютер и браузер»"
                }
                Step {
                    Layout.fillWidth: true
                    number: 3
                    text: "Наведите камеру на код и подтвердите"
                }
            }

            AppCard {
                id: errorCard
                objectName: "errorCard"
                Layout.topMargin: 24
                Layout.fillWidth: true
                visible: vm.error !== ""
                color: SorelTheme.colors.errorContainer
                horizontalInset: 16
                verticalInset: 14
                accessibleName: vm.error

                AppText {
                    objectName: "errorText"
                    text: vm.error
                    textFormat: Text.PlainText
                    textStyle: SorelTheme.text.bodyMedium
                    color: SorelTheme.colors.onErrorContainer
                    wrapMode: Text.Wrap
                    maximumLineCount: 4
                    elide: Text.ElideRight
                    // Announced as it appears.
                    Accessible.role: Accessible.AlertMessage
                }
            }
        }
    }

    AppScrollbar {
        flickable: flick
    }
}
