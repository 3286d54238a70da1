import QtQuick
import QtQuick.Layouts
import Velmo

// Access for AI agents: the endpoint switch, the changes switch and, while on with a key, the
// address, the key (masked until shown), the two client set-ups and a new key.
FocusScope {
    id: page

    property RouteEntry routeEntry: null
    readonly property AgentViewModel model: vm

    AgentViewModel {
        id: vm
    }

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
        title: "Доступ для ИИ-агентов"
        leading: "back"
        onLeadingClicked: AppNavigation.maybePop()
    }

    Flickable {
        id: flick
        objectName: "agentList"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: content.implicitHeight + 16 + 112
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: content
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 0

            AppText {
                Layout.fillWidth: true
                Layout.bottomMargin: 16
                leftPadding: 4
                rightPadding: 4
                text: "Агент — Claude, Cursor или другой клиент MCP на этом компьютере — сможет читать и искать письма, а если разрешить, то и отвечать, архивировать и удалять. Работает, пока Velmo открыта."
                textStyle: SorelTheme.text.bodyMedium
                wrapMode: Text.Wrap
            }

            AppCard {
                Layout.fillWidth: true
                accessibleName: "Доступ"
                ColumnLayout {
                    spacing: 0
                    SwitchRow {
                        objectName: "accessSwitch"
                        Layout.fillWidth: true
                        title: "Разрешить доступ"
                        icon.name: "agent"
                        checked: vm.enabled
                        onToggleRequested: (wanted) => vm.setEnabled(wanted)
                    }
                    AppText {
                        objectName: "accessStatus"
                        Layout.fillWidth: true
                        Layout.topMargin: -8
                        Layout.bottomMargin: 8
                        leftPadding: 56
                        rightPadding: 16
                        text: vm.statusText
                        textStyle: SorelTheme.text.bodySmall
                        color: vm.statusIsError ? SorelTheme.colors.error : SorelTheme.tokens.textMuted
                        wrapMode: Text.Wrap
                    }
                    Divider { Layout.fillWidth: true }
                    SwitchRow {
                        objectName: "changesSwitch"
                        Layout.fillWidth: true
                        enabled: vm.enabled
                        title: "Отправка и изменения"
                        subtitle: vm.changesText
                        icon.name: "send"
                        checked: vm.allowChanges
                        onToggleRequested: (wanted) => vm.setAllowChanges(wanted)
                    }
                }
            }

            ColumnLayout {
                objectName: "connection"
                Layout.fillWidth: true
                spacing: 0
                visible: vm.showConnection

                SettingsSectionTitle { text: "Подключение" }
                AppCard {
                    Layout.fillWidth: true
                    accessibleName: "Подключение"
                    ColumnLayout {
                        spacing: 0
                        ListRow {
                            Layout.fillWidth: true
                            interactive: false
                            title: "Адрес"
                            leading: null
                            trailing: Component {
                                RowLayout {
                                    spacing: 4
                                    SelectableText {
                                        objectName: "addressText"
                                        text: vm.address
                                        textStyle: SorelTheme.text.bodyMedium
                                        wrapMode: Text.NoWrap
                                    }
                                    AgentCopyButton {
                                        objectName: "copyAddress"
                                        model: vm
                                        what: "address"
                                    }
                                }
                            }
                        }
                        Divider { Layout.fillWidth: true }
                        ListRow {
                            Layout.fillWidth: true
                            interactive: false
                            title: "Ключ"
                            trailing: Component {
                                RowLayout {
                                    spacing: 4
                                    AppText {
                                        objectName: "keyText"
                                        text: vm.keyText
                                        textStyle: SorelTheme.text.bodyMedium
                                        font: Qt.font({ family: "monospace", pixelSize: SorelTheme.text.bodyMedium.font.pixelSize })
                                        elide: Text.ElideMiddle
                                        Layout.maximumWidth: Math.max(120, content.width - 260)
                                    }
                                    IconButton {
                                        objectName: "showKey"
                                        icon.name: vm.keyShown ? "eye-slash" : "eye"
                                        tooltip: vm.keyShown ? "Скрыть" : "Показать"
                                        onClicked: vm.toggleKeyShown()
                                    }
                                    AgentCopyButton {
                                        objectName: "copyKey"
                                        model: vm
                                        what: "key"
                                    }
                                }
                            }
                        }
                    }
                }

                SettingsSectionTitle { text: "Claude Code" }
                AgentSnippet {
                    objectName: "commandSnippet"
                    Layout.fillWidth: true
                    text: vm.commandText
                    model: vm
                    what: "command"
                }

                SettingsSectionTitle { text: "Claude Desktop, Cursor и другие" }
                AgentSnippet {
                    objectName: "configSnippet"
                    Layout.fillWidth: true
                    text: vm.configText
                    model: vm
                    what: "config"
                }

                AppText {
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    leftPadding: 4
                    rightPadding: 4
                    text: "Ключ даёт доступ к почте — не публикуйте его. Если он утёк, выпустите новый: старый сразу перестанет работать."
                    textStyle: SorelTheme.text.bodySmall
                    color: SorelTheme.tokens.textMuted
                    wrapMode: Text.Wrap
                }

                TonalButton {
                    objectName: "newKey"
                    Layout.topMargin: 16
                    Layout.alignment: Qt.AlignLeft
                    text: "Выпустить новый ключ"
                    icon.name: "new-key"
                    busy: vm.busy
                    onClicked: vm.regenerateToken()
                }
            }
        }
    }

    AppScrollbar {
        flickable: flick
        extraBottomInset: 112
    }
}
