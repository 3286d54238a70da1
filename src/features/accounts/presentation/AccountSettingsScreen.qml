import QtQuick
import QtQuick.Layouts
import Velmo

// One mailbox: its sync status, "Войти снова" after a refused login, the sender name and signature,
// the notification switch, its servers and its removal. The name and signature are saved when the
// page goes (its view model saves as it ends) and on Enter in the name.
FocusScope {
    id: page

    property string accountId: ""
    property RouteEntry routeEntry: null

    readonly property AccountSettingsViewModel model: vm

    AccountSettingsViewModel {
        id: vm
        accountId: page.accountId
    }

    // Esc in a field first leaves the field (what was typed is saved as the page goes); the next
    // one is the back action.
    Keys.onEscapePressed: (event) => {
        const focused = page.Window.window ? page.Window.window.activeFocusItem : null
        if (focused && focused !== page && focused.cursorPosition !== undefined) {
            // Up to the page, so that the page itself holds the focus (not the field's own scope).
            for (let item = focused; item && item !== page; item = item.parent)
                item.focus = false
            page.forceActiveFocus()
            event.accepted = true
        } else {
            event.accepted = false
        }
    }

    // Keeps what the keyboard focuses in view.
    function reveal(item) {
        if (!item || !content.contains(content.mapFromItem(item, 0, 0)))
            return
        const top = item.mapToItem(content, 0, 0).y + content.y - 16
        const bottom = top + item.height + 32
        if (top < flick.contentY)
            flick.contentY = Math.max(0, top)
        else if (bottom > flick.contentY + flick.height)
            flick.contentY = Math.min(flick.contentHeight - flick.height, bottom - flick.height)
    }

    Connections {
        target: page.Window.window
        function onActiveFocusItemChanged() {
            if (page.visible && page.Window.window)
                page.reveal(page.Window.window.activeFocusItem)
        }
    }

    AppBar {
        id: bar
        width: parent.width
        title: vm.found ? "Ящик" : ""
        leading: "back"
        onLeadingClicked: AppNavigation.maybePop()
    }

    Flickable {
        id: flick
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: vm.found
        contentWidth: width
        contentHeight: content.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: content
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 16

            RowLayout {
                Layout.fillWidth: true
                spacing: 16
                ProviderMark {
                    Layout.alignment: Qt.AlignTop
                    provider: vm.providerId
                    size: 48
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    AppText {
                        objectName: "address"
                        Layout.fillWidth: true
                        // An address is the user's own text: plain, never markup.
                        text: vm.email
                        textStyle: SorelTheme.text.titleMedium
                    }
                    AppText {
                        objectName: "status"
                        Layout.fillWidth: true
                        text: vm.statusText
                        textStyle: SorelTheme.text.bodySmall
                        color: vm.statusIsError ? SorelTheme.colors.error : SorelTheme.tokens.textMuted
                        wrapMode: Text.Wrap
                        Accessible.description: text
                    }
                }
            }

            FilledButton {
                objectName: "signInAgain"
                visible: vm.canSignInAgain
                text: "Войти снова"
                icon.name: "sign-in"
                onClicked: vm.signInAgain()
            }

            AppTextField {
                id: nameField
                objectName: "name"
                Layout.fillWidth: true
                label: "Имя в письмах"
                helperText: "Получатели увидят его в поле «От кого»"
                text: vm.name
                inputMethodHints: Qt.ImhPreferUppercase
                onTextChanged: vm.name = text
                onAccepted: vm.save()
            }

            AppTextField {
                objectName: "signature"
                Layout.fillWidth: true
                label: "Подпись"
                helperText: "Стоит в новых письмах и ответах. Сотрите — и её не будет"
                helperMaxLines: 2
                multiLine: true
                minLines: 2
                maxLines: 6
                text: vm.signature
                onTextChanged: vm.signature = text
            }

            AppCard {
                objectName: "notificationsCard"
                Layout.fillWidth: true
                visible: vm.showNotifications
                SwitchRow {
                    objectName: "notifications"
                    title: "Уведомления"
                    subtitle: "О новых письмах этого ящика"
                    icon.name: "bell"
                    checked: vm.notificationsEnabled
                    onToggleRequested: (wanted) => vm.setNotifications(wanted)
                }
            }

            AppCard {
                Layout.fillWidth: true
                horizontalInset: 16
                verticalInset: 14
                accessibleName: "Серверы"

                RowLayout {
                    spacing: 16
                    Icon {
                        name: "servers"
                        size: 24
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        AppText {
                            Layout.fillWidth: true
                            text: "Серверы"
                            textStyle: SorelTheme.text.bodyLarge
                        }
                        AppText {
                            objectName: "servers"
                            Layout.fillWidth: true
                            text: vm.serversText
                            textStyle: SorelTheme.text.bodySmall
                            color: SorelTheme.tokens.textMuted
                            wrapMode: Text.WrapAnywhere
                            Accessible.description: text
                        }
                    }
                }
            }

            TextButton {
                objectName: "remove"
                Layout.leftMargin: -4
                danger: true
                text: "Удалить ящик из Velmo"
                icon.name: "trash"
                onClicked: confirm.open()
            }

            AppText {
                Layout.fillWidth: true
                text: "Письма на сервере останутся — удалится только их копия в приложении и пароль."
                textStyle: SorelTheme.text.bodySmall
                color: SorelTheme.tokens.textMuted
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }
    }

    AppScrollbar {
        flickable: flick
    }

    ConfirmDialog {
        id: confirm
        objectName: "removeDialog"
        title: "Удалить ящик?"
        text: vm.email + " пропадёт из Velmo, уведомления о нём прекратятся. Письма на сервере останутся."
        confirmText: "Удалить"
        destructive: true
        // Only "Удалить" removes: "Отмена", Esc and a click outside change nothing.
        onConfirmed: vm.remove()
    }
}
