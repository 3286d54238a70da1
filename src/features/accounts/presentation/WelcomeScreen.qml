import QtQuick
import QtQuick.Layouts
import Velmo

// The first screen while no mailbox is configured: what the app does, the mailboxes of a phone by
// QR code, and the providers for connecting a mailbox with a password. Both ways push, so going back
// returns here.
FocusScope {
    id: page

    property RouteEntry routeEntry: null

    // On arrival the focus is on the first choice, so the keyboard and a screen reader start there.
    Component.onCompleted: phoneCard.forceActiveFocus(Qt.OtherFocusReason)

    // One feature line: a 40 px tile in a category's colours, a title and a line under it.
    component Feature: RowLayout {
        id: feature

        property int category: 0
        property string iconName
        property string title
        property string description

        spacing: 16

        CategoryPalette {
            id: colors
            category: feature.category
        }
        Rectangle {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            radius: 14
            color: colors.container
            Icon {
                anchors.centerIn: parent
                name: feature.iconName
                size: 20
                color: colors.accent
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            AppText {
                Layout.fillWidth: true
                text: feature.title
                textStyle: SorelTheme.text.titleMedium
                wrapMode: Text.Wrap
            }
            AppText {
                Layout.fillWidth: true
                text: feature.description
                textStyle: SorelTheme.text.bodyMedium
                color: SorelTheme.tokens.textMuted
                wrapMode: Text.Wrap
            }
        }
    }

    // Keeps what the keyboard focuses in view.
    function reveal(item) {
        if (!item || !content.contains(content.mapFromItem(item, 0, 0)))
            return
        const top = item.mapToItem(content, 0, 0).y - 16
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

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: content
            x: 24
            y: 24
            width: flick.width - 48
            spacing: 0

            VelmoLogo {
                Layout.alignment: Qt.AlignLeft
                size: 56
            }
            AppText {
                Layout.topMargin: 16
                Layout.fillWidth: true
                text: "Velmo"
                textStyle: SorelTheme.text.displaySmall
                Accessible.role: Accessible.Heading
            }
            AppText {
                Layout.topMargin: 8
                Layout.fillWidth: true
                text: "Все ящики в одном месте. Важное — сверху, коды — сразу в уведомлении, рассылки не мешают."
                textStyle: SorelTheme.text.bodyLarge
                color: SorelTheme.colors.onSurfaceVariant
                wrapMode: Text.Wrap
            }

            ColumnLayout {
                Layout.topMargin: 28
                Layout.fillWidth: true
                spacing: 20
                Feature {
                    Layout.fillWidth: true
                    category: 0
                    iconName: "sorting"
                    title: "Сортирует сама"
                    description: "Письма людей, коды, уведомления сервисов и рассылки — по разным вкладкам. Перенесли письмо — Velmo запомнит."
                }
                Feature {
                    Layout.fillWidth: true
                    category: 1
                    iconName: "codes"
                    title: "Коды в одно касание"
                    description: "Код подтверждения виден прямо в уведомлении и копируется одной кнопкой."
                }
                Feature {
                    Layout.fillWidth: true
                    category: 2
                    iconName: "bell"
                    title: "Уведомляет только о важном"
                    description: "Мгновенные уведомления о важном, а рассылки — молча."
                }
            }

            CategoryPalette {
                id: phoneColors
                category: 0
            }
            AppCard {
                id: phoneCard
                objectName: "phoneCard"
                Layout.topMargin: 28
                Layout.fillWidth: true
                color: phoneColors.container
                tappable: true
                horizontalInset: 16
                verticalInset: 16
                accessibleName: "Войти с телефона"
                onTapped: AppNavigation.push("/welcome/phone")

                RowLayout {
                    spacing: 16
                    Icon {
                        name: "phone"
                        size: 24
                        color: phoneColors.accent
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        AppText {
                            Layout.fillWidth: true
                            text: "Войти с телефона"
                            textStyle: SorelTheme.text.titleMedium
                            color: phoneColors.onContainer
                            wrapMode: Text.Wrap
                        }
                        AppText {
                            Layout.fillWidth: true
                            text: "Ящики из Velmo на телефоне — по QR-коду, без паролей"
                            textStyle: SorelTheme.text.bodyMedium
                            color: phoneColors.onContainer
                            wrapMode: Text.Wrap
                        }
                    }
                    Icon {
                        name: "chevron-right"
                        size: 20
                        color: phoneColors.onContainer
                    }
                }
            }

            AppText {
                Layout.topMargin: 32
                Layout.fillWidth: true
                text: "Или подключите ящик здесь"
                textStyle: SorelTheme.text.titleLarge
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
            }

            GridLayout {
                id: grid
                objectName: "providerGrid"
                Layout.topMargin: 16
                Layout.fillWidth: true
                columns: 2
                columnSpacing: 12
                rowSpacing: 12

                Repeater {
                    model: ProviderTexts.providers

                    AppCard {
                        required property var modelData
                        objectName: "provider-" + modelData.id
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 72
                        tappable: true
                        horizontalInset: 16
                        accessibleName: modelData.title
                        onTapped: AppNavigation.push(AppNavigation.addAccountLocation(modelData.id))

                        RowLayout {
                            spacing: 12
                            ProviderMark {
                                provider: modelData.id
                                size: 36
                            }
                            AppText {
                                Layout.fillWidth: true
                                text: modelData.title
                                textStyle: SorelTheme.text.titleSmall
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                            }
                        }
                    }
                }
            }
        }
    }

    AppScrollbar {
        flickable: flick
    }
}
