import QtQuick
import Velmo

// The shared interface elements in their states.
Column {
    id: root

    spacing: 40

    component Caption: GalleryLabel {}

    component MessageLine: Rectangle {
        property string name
        property string address
        property string subject
        implicitHeight: 72
        color: "transparent"
        SenderAvatar {
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            name: parent.name
            address: parent.address
            diameter: 44
        }
        Column {
            x: 76
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 92
            Text {
                width: parent.width
                text: parent.parent.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: SorelTheme.text.titleSmall.font
                color: SorelTheme.colors.onSurface
            }
            Text {
                width: parent.width
                text: parent.parent.subject
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: SorelTheme.text.bodyMedium.font
                color: SorelTheme.tokens.textMuted
            }
        }
    }

    GallerySection {
        width: root.width
        title: "AppCard"

        Column {
            spacing: 6
            AppCard {
                width: 250
                height: 110
                inset: 16
                Column {
                    spacing: 4
                    Text { text: "Карточка"; textFormat: Text.PlainText; font: SorelTheme.text.titleMedium.font; color: SorelTheme.colors.onSurface }
                    Text { text: "Без действия, отступ 16"; textFormat: Text.PlainText; font: SorelTheme.text.bodyMedium.font; color: SorelTheme.tokens.textMuted }
                }
            }
            Caption { text: "обычная" }
        }
        Column {
            spacing: 6
            AppCard {
                width: 250
                height: 110
                inset: 16
                color: SorelTheme.tokens.codes.container
                Column {
                    spacing: 4
                    Text { text: "Код подтверждения"; textFormat: Text.PlainText; font: SorelTheme.text.labelMedium.font; color: SorelTheme.tokens.codes.onContainer }
                    Text { text: "482 913"; textFormat: Text.PlainText; font: SorelTheme.text.code.font; color: SorelTheme.tokens.codes.onContainer }
                }
            }
            Caption { text: "свой цвет" }
        }
        Column {
            spacing: 6
            AppCard {
                width: 250
                height: 110
                inset: 16
                tappable: true
                accessibleName: "Войти с телефона"
                Row {
                    spacing: 12
                    Icon { name: "mail"; size: 24; color: SorelTheme.tokens.accent }
                    Text { width: 150; text: "Нажимается: подсветка, курсор, Enter и пробел"; wrapMode: Text.Wrap; textFormat: Text.PlainText; font: SorelTheme.text.bodyMedium.font; color: SorelTheme.colors.onSurface }
                    Icon { name: "chevron-right"; size: 20; color: SorelTheme.tokens.textMuted }
                }
            }
            Caption { text: "с действием" }
        }
        Column {
            spacing: 6
            AppCard {
                id: focusedCard
                width: 250
                height: 110
                inset: 16
                tappable: true
                Text { text: "В фокусе с клавиатуры"; textFormat: Text.PlainText; font: SorelTheme.text.bodyMedium.font; color: SorelTheme.colors.onSurface }
                Component.onCompleted: forceActiveFocus(Qt.TabFocusReason)
            }
            Caption { text: "фокус" }
        }
        Column {
            spacing: 6
            Item {
                width: 160
                height: 110
                ShadowFrame { kind: "soft"; anchors.fill: softPlate }
                Rectangle {
                    id: softPlate
                    anchors.fill: parent
                    radius: 14
                    color: SorelTheme.colors.surfaceContainerLow
                }
            }
            Caption { text: "мягкая тень, радиус 14" }
        }
    }

    GallerySection {
        width: root.width
        title: "CategoryBadge и категории"

        Repeater {
            model: MailCategories.count
            CategoryBadge { category: index }
        }
        Column {
            width: root.width
            spacing: 0
            Repeater {
                model: MailCategories.all
                Row {
                    height: 56
                    spacing: 16
                    CategoryPalette {
                        id: palette
                        category: modelData.index
                    }
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: modelData.icon
                        size: 24
                        color: palette.accent
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        Text { text: modelData.label; textFormat: Text.PlainText; font: SorelTheme.text.bodyLarge.font; color: SorelTheme.colors.onSurface }
                        Text { text: modelData.description; textFormat: Text.PlainText; font: SorelTheme.text.bodySmall.font; color: SorelTheme.tokens.textMuted }
                    }
                }
            }
        }
    }

    GallerySection {
        width: root.width
        title: "SenderAvatar"

        Repeater {
            model: [
                { name: "Анна-Мария Петрова", address: "anna@example.ru", size: 44 },
                { name: "", address: "ivan.petrov@example.ru", size: 44 },
                { name: "!!! ???", address: "noreply@shop.example", size: 44 },
                { name: "Ёлка Щукина", address: "yolka@example.ru", size: 44 },
                { name: "John Smith", address: "john@example.com", size: 44 },
                { name: "Служба доставки", address: "delivery@example.ru", size: 44 },
                { name: "Борис", address: "boris@example.ru", size: 44 },
                { name: "Цой Виктор", address: "tsoy@example.ru", size: 44 },
                { name: "Анна-Мария Петрова", address: "anna@example.ru", size: 32 },
                { name: "Анна-Мария Петрова", address: "anna@example.ru", size: 28 },
                { name: "Анна-Мария Петрова", address: "anna@example.ru", size: 22 }
            ]
            Column {
                spacing: 6
                width: 72
                SenderAvatar {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: modelData.name
                    address: modelData.address
                    diameter: modelData.size
                }
                Caption {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    text: modelData.size + " · " + (modelData.name || modelData.address)
                }
            }
        }
    }

    GallerySection {
        width: root.width
        title: "ProviderMark"

        Repeater {
            model: ["gmail", "mailru", "yandex", "icloud", "rambler", "custom"]
            Column {
                spacing: 6
                width: 150
                Row {
                    spacing: 12
                    ProviderMark { provider: modelData; size: 48 }
                    ProviderMark { anchors.bottom: parent.bottom; provider: modelData; size: 36 }
                    ProviderMark { anchors.bottom: parent.bottom; provider: modelData; size: 32 }
                }
                Caption { text: modelData }
            }
        }
    }

    GallerySection {
        width: root.width
        title: "EmptyView"

        Rectangle {
            width: 360
            height: 340
            color: SorelTheme.colors.surfaceContainerLowest
            border.color: SorelTheme.colors.outlineVariant
            EmptyView {
                anchors.fill: parent
                icon: "inbox"
                title: "Здесь пусто"
                message: "Письма из этой категории появятся здесь."
            }
        }
        Rectangle {
            width: 360
            height: 340
            color: SorelTheme.colors.surfaceContainerLowest
            border.color: SorelTheme.colors.outlineVariant
            EmptyView {
                anchors.fill: parent
                icon: "error"
                iconColor: SorelTheme.colors.error
                circleColor: SorelTheme.colors.errorContainer
                title: "Не удалось открыть почту"
                message: "Нет соединения с сервером. Проверьте интернет и попробуйте ещё раз."
                action: Rectangle {
                    implicitWidth: retry.implicitWidth + 48
                    implicitHeight: 48
                    radius: 24
                    color: SorelTheme.colors.primary
                    Text {
                        id: retry
                        anchors.centerIn: parent
                        text: "Повторить"
                        textFormat: Text.PlainText
                        font: SorelTheme.text.labelLarge.font
                        color: SorelTheme.colors.onPrimary
                    }
                }
            }
        }
        Rectangle {
            width: 360
            height: 340
            color: SorelTheme.colors.surfaceContainerLowest
            border.color: SorelTheme.colors.outlineVariant
            EmptyView {
                anchors.fill: parent
                icon: "search"
                title: "Что ищем?"
                message: "Имя, адрес, тема или слово из письма."
                scrollable: true
            }
        }
    }

    GallerySection {
        width: root.width
        title: "SwipeActionRow"
        bodySpacing: 8

        Repeater {
            model: [
                { hold: 0, caption: "покой" },
                { hold: 60, caption: "вправо 60: не взведено" },
                { hold: 100, caption: "вправо 100 → 87: взведено" },
                { hold: -60, caption: "влево 60: не взведено" },
                { hold: -250, caption: "влево 250 → 128: взведено" }
            ]
            Column {
                width: Math.min(560, root.width)
                spacing: 4
                SwipeActionRow {
                    id: swipe
                    width: parent.width
                    startAction: SwipeAction { icon: "mark-read"; label: "Прочитано"; color: SorelTheme.tokens.swipeRead }
                    endAction: SwipeAction { icon: "archive"; label: "В архив"; color: SorelTheme.tokens.swipeArchive; collapses: true }
                    MessageLine {
                        name: "Анна-Мария Петрова"
                        address: "anna@example.ru"
                        subject: "Билеты на субботу и план поездки"
                    }
                    Component.onCompleted: if (modelData.hold !== 0) swipe._hold(modelData.hold)
                }
                Caption { text: modelData.caption }
            }
        }
        Column {
            width: Math.min(560, root.width)
            spacing: 4
            SwipeActionRow {
                id: dangerRow
                width: parent.width
                endAction: SwipeAction { icon: "trash"; label: "Удалить"; color: SorelTheme.tokens.swipeDanger; collapses: true }
                MessageLine { name: "Магазин"; address: "shop@example.ru"; subject: "Скидки недели" }
                Component.onCompleted: dangerRow._hold(-110)
            }
            Caption { text: "удаление, взведено" }
        }
    }

    GallerySection {
        width: root.width
        title: "BottomBarFrame, SheetHandle, VelmoLogo, ReadableWidth"

        Column {
            spacing: 6
            Rectangle {
                width: Math.min(420, root.width)
                height: 140
                color: SorelTheme.colors.surface
                border.color: SorelTheme.colors.outlineVariant
                BottomBarFrame {
                    anchors.bottom: parent.bottom
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.margins: 1
                    Item {
                        implicitHeight: 64
                        Row {
                        anchors.fill: parent
                        Repeater {
                            model: [["inbox", "Почта", true], ["folders", "Ящики", false], ["settings", "Настройки", false]]
                            Column {
                                width: 418 / 3
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 4
                                Icon {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    name: modelData[0]
                                    color: modelData[2] ? SorelTheme.tokens.accent : SorelTheme.tokens.textMuted
                                }
                                Text {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: modelData[1]
                                    textFormat: Text.PlainText
                                    font.family: SorelTheme.text.labelMedium.font.family
                                    font.pixelSize: 13
                                    font.weight: modelData[2] ? Font.Bold : Font.DemiBold
                                    color: modelData[2] ? SorelTheme.tokens.accent : SorelTheme.tokens.textMuted
                                }
                            }
                        }
                        }
                    }
                }
            }
            Caption { text: "нижняя панель: 64 + 20 снизу" }
        }
        Column {
            spacing: 6
            Rectangle {
                width: 240
                height: 140
                color: SorelTheme.colors.scrim
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 110
                    radius: 28
                    color: SorelTheme.colors.surfaceContainerLow
                    Column {
                        width: parent.width
                        SheetHandle { width: parent.width }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: "Добавить ящик"
                            textFormat: Text.PlainText
                            font: SorelTheme.text.titleLarge.font
                            color: SorelTheme.colors.onSurface
                        }
                    }
                }
            }
            Caption { text: "ручка листа" }
        }
        Column {
            spacing: 6
            Item {
                width: 140
                height: 140
                VelmoLogo { anchors.centerIn: parent; size: 64 }
            }
            Caption { text: "логотип 64" }
        }
        Column {
            spacing: 6
            Rectangle {
                width: 300
                height: 140
                color: SorelTheme.tokens.textFaint
                ReadableWidth {
                    anchors.fill: parent
                    anchors.margins: 1
                    maximumWidth: 200
                    Rectangle {
                        color: SorelTheme.colors.primaryContainer
                        Text {
                            anchors.centerIn: parent
                            text: "не шире 200"
                            textFormat: Text.PlainText
                            font: SorelTheme.text.bodyMedium.font
                            color: SorelTheme.colors.onPrimaryContainer
                        }
                    }
                }
            }
            Caption { text: "ReadableWidth (в приложении 760)" }
        }
    }
}
