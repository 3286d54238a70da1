import QtQuick
import QtQuick.Layouts
import Velmo

// The settings branch: mailboxes, adding from a phone, notifications, sorting, images, agents,
// storage and the theme, with the version at the foot. Every switch is controlled: it shows what the
// view model reads and a click only asks.
FocusScope {
    id: page

    property RouteEntry routeEntry: null
    readonly property SettingsViewModel model: vm

    // The notification lines of the categories, in MailCategory order.
    readonly property var categoryLines: [
        "Письма от людей и ответы в переписке",
        "Коды подтверждения, сброс пароля, входы в аккаунт",
        "Заказы, доставка, банки, билеты, соцсети",
        "Акции, дайджесты и новостные рассылки",
        "То, что отметил спам-фильтр или вы сами"
    ]

    SettingsViewModel {
        id: vm
    }
    // Back from reading mail: what the storage holds now.
    onVisibleChanged: {
        if (visible)
            vm.refreshStorage()
    }

    AddAccountSheet {
        id: addSheet
        objectName: "addAccountSheet"
    }

    // Keeps what the keyboard focuses in view.
    function reveal(item) {
        if (!item || !content.contains(content.mapFromItem(item, 0, 0)))
            return
        const top = item.mapToItem(content, 0, 0).y - 16
        const bottom = top + item.height + 32
        const view = flick.height - flick.topMargin
        if (top < flick.contentY + flick.topMargin)
            flick.contentY = Math.max(-flick.topMargin, top - flick.topMargin)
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

    Flickable {
        id: flick
        objectName: "settingsList"
        anchors.fill: parent
        topMargin: bar.expandedHeight
        contentWidth: width
        // Scrolls even when the content fits.
        contentHeight: Math.max(content.implicitHeight + 112, height - topMargin + 1)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: content
            x: 16
            width: flick.width - 32
            spacing: 0

            // Ящики
            SettingsSectionTitle { text: "Ящики" }
            AppCard {
                objectName: "accountsCard"
                Layout.fillWidth: true
                accessibleName: "Ящики"
                // A Column, not a layout: the rows are remade whenever an account's state changes,
                // and a layout may still rearrange over a row being destroyed.
                Column {
                    id: accountRows
                    spacing: 0
                    Repeater {
                        model: vm.accounts
                        ListRow {
                            id: accountRow
                            required property var modelData
                            width: accountRows.width
                            objectName: "account-" + modelData.id
                            title: modelData.email
                            subtitle: modelData.failed ? "Не удалось обновить" : modelData.providerTitle
                            subtitleColor: modelData.failed ? SorelTheme.colors.error : SorelTheme.tokens.textMuted
                            subtitleMaxLines: 1
                            chevron: true
                            leading: Component {
                                ProviderMark {
                                    provider: accountRow.modelData.provider
                                    size: 36
                                }
                            }
                            onClicked: vm.openAccount(modelData.id)
                        }
                    }
                    ListRow {
                        objectName: "addAccount"
                        width: accountRows.width
                        title: "Добавить ящик"
                        // As wide as the provider marks above, so that its title lines up with the
                        // addresses.
                        leading: Component {
                            Item {
                                implicitWidth: 36
                                implicitHeight: 36
                                Icon {
                                    anchors.centerIn: parent
                                    name: "add"
                                    size: 24
                                    color: SorelTheme.tokens.accent
                                }
                            }
                        }
                        onClicked: addSheet.open()
                    }
                }
            }

            // Ящики с телефона
            SettingsSectionTitle { text: "Ящики с телефона" }
            AppCard {
                Layout.fillWidth: true
                accessibleName: "Ящики с телефона"
                ListRow {
                    objectName: "phonePairing"
                    title: "Добавить ящики с телефона"
                    subtitle: "По QR-коду, без паролей. Выйти можно с телефона: Настройки → «Где открыта почта»"
                    icon.name: "phone"
                    chevron: true
                    onClicked: AppNavigation.push("/welcome/phone")
                }
            }

            // Уведомления
            SettingsSectionTitle { text: "Уведомления" }
            AppCard {
                objectName: "notificationsCard"
                Layout.fillWidth: true
                accessibleName: "Уведомления"
                ColumnLayout {
                    spacing: 0
                    ListRow {
                        objectName: "notificationHint"
                        Layout.fillWidth: true
                        interactive: false
                        titleMaxLines: 4
                        title: vm.notificationsForbidden
                               ? "Уведомления запрещены в настройках телефона."
                               : "Уведомляем, когда приходит письмо из отмеченных категорий. Текст уведомлений зашифрован — Google и Apple его не видят."
                        icon.name: vm.notificationsForbidden ? "notify-off" : "notify-on"
                        icon.color: vm.notificationsForbidden ? SorelTheme.colors.error : SorelTheme.tokens.success
                    }
                    Repeater {
                        model: MailCategories.count
                        SwitchRow {
                            id: categoryRow
                            required property int index
                            Layout.fillWidth: true
                            objectName: "notify-" + MailCategories.wireName(index)
                            title: MailCategories.label(index)
                            subtitle: page.categoryLines[index]
                            icon.name: MailCategories.icon(index)
                            icon.color: tint.accent
                            checked: vm.notifiedCategories.indexOf(index) >= 0
                            onToggleRequested: (wanted) => vm.setNotified(index, wanted)
                            CategoryPalette {
                                id: tint
                                category: categoryRow.index
                            }
                        }
                    }
                    Divider { Layout.fillWidth: true }
                    SwitchRow {
                        objectName: "hidePreview"
                        Layout.fillWidth: true
                        title: "Скрывать текст письма"
                        subtitle: "Только от кого письмо — без темы, начала и кодов"
                        checked: vm.previewHidden
                        onToggleRequested: (wanted) => vm.setPreviewHidden(wanted)
                    }
                }
            }

            // Сортировка
            SettingsSectionTitle { text: "Сортировка" }
            AppCard {
                Layout.fillWidth: true
                accessibleName: "Сортировка"
                ListRow {
                    objectName: "rulesRow"
                    title: "Правила сортировки"
                    subtitle: vm.rulesText
                    icon.name: "sorting"
                    chevron: true
                    onClicked: AppNavigation.push("/settings/rules")
                }
            }

            // Чтение
            SettingsSectionTitle { text: "Чтение" }
            AppCard {
                Layout.fillWidth: true
                accessibleName: "Чтение"
                SwitchRow {
                    objectName: "remoteImages"
                    title: "Загружать картинки"
                    subtitle: "Выключите, чтобы отправители не узнавали о прочтении по картинкам-маячкам."
                    icon.name: "image"
                    checked: vm.remoteImages
                    onToggleRequested: (wanted) => vm.setRemoteImages(wanted)
                }
            }

            // ИИ-агенты
            SettingsSectionTitle { text: "ИИ-агенты" }
            AppCard {
                Layout.fillWidth: true
                accessibleName: "ИИ-агенты"
                ListRow {
                    objectName: "agentRow"
                    title: "Доступ для ИИ-агентов"
                    subtitle: vm.agentText
                    icon.name: "agent"
                    chevron: true
                    onClicked: AppNavigation.push("/settings/agent")
                }
            }

            // Память
            SettingsSectionTitle { text: "Память" }
            AppCard {
                Layout.fillWidth: true
                accessibleName: "Память"
                ListRow {
                    objectName: "storageRow"
                    title: "Письма на устройстве"
                    subtitle: vm.storageText
                    icon.name: "storage"
                    chevron: true
                    onClicked: AppNavigation.push("/settings/storage")
                }
            }

            // Оформление
            SettingsSectionTitle { text: "Оформление" }
            AppCard {
                Layout.fillWidth: true
                inset: 12
                accessibleName: "Оформление"
                RowLayout {
                    spacing: 8
                    Repeater {
                        model: [
                            { text: "Системная", icon: "theme-system" },
                            { text: "Светлая", icon: "theme-light" },
                            { text: "Тёмная", icon: "theme-dark" }
                        ]
                        ThemeOptionTile {
                            required property var modelData
                            required property int index
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            objectName: "theme-" + index
                            text: modelData.text
                            iconName: modelData.icon
                            selected: vm.themeMode === index
                            onActivated: vm.setThemeMode(index)
                        }
                    }
                }
            }

            AppText {
                objectName: "version"
                Layout.fillWidth: true
                Layout.topMargin: 24
                horizontalAlignment: Text.AlignHCenter
                text: vm.versionText
                textStyle: SorelTheme.text.bodySmall
                color: SorelTheme.tokens.textMuted
            }
        }
    }

    AppScrollbar {
        flickable: flick
        extraTopInset: bar.height
        extraBottomInset: 112
    }

    MediumAppBar {
        id: bar
        width: parent.width
        title: "Настройки"
        flickable: flick
    }
}
