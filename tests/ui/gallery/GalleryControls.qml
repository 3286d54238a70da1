import QtQuick
import Velmo

// Every control of the app in each of its states, section by section, for the gallery (Gallery.qml)
// and the controls' gallery test. Pop-ups are shown open in frames of their own.
Column {
    id: gallery

    // A pop-up's close policy that never closes it by itself.
    readonly property int stayOpen: 0
    // Pop-ups open once the gallery is in a window.
    readonly property bool shown: Window.window !== null
    onShownChanged: {
        if (shown)
            focusedButton.forceActiveFocus(Qt.TabFocusReason)
    }

    width: 1100
    padding: 24
    // The width a section has; wide items shrink to it in a narrow gallery.
    readonly property real room: width - leftPadding - rightPadding
    readonly property real field: Math.min(320, room)
    spacing: 28

    component Section: Column {
        property alias title: heading.text
        default property alias content: flow.data
        width: gallery.room
        spacing: 12
        AppText {
            id: heading
            textStyle: SorelTheme.text.titleMedium
            color: SorelTheme.tokens.textMuted
        }
        Flow {
            id: flow
            width: parent.width
            spacing: 16
        }
    }

    component Frame: Rectangle {
        property alias caption: label.text
        width: 340
        height: 260
        radius: 14
        color: SorelTheme.colors.surface
        border.width: 1
        border.color: SorelTheme.colors.outlineVariant
        clip: true
        AppText {
            id: label
            x: 12
            y: 8
            textStyle: SorelTheme.text.labelSmall
            color: SorelTheme.tokens.textFaint
        }
    }

    Section {
        title: "Текст"
        Column {
            spacing: 4
            AppText { text: "Velmo"; textStyle: SorelTheme.text.displaySmall }
            AppText { text: "Входящие"; textStyle: SorelTheme.text.headlineMedium }
            AppText { text: "Настройки"; textStyle: SorelTheme.text.headlineSmall }
            AppText { text: "Правила сортировки"; textStyle: SorelTheme.text.titleLarge }
            AppText { text: "anna.petrova@example.ru"; textStyle: SorelTheme.text.titleMedium }
            AppText { text: "Код от Госуслуг"; textStyle: SorelTheme.text.titleSmall }
        }
        Column {
            spacing: 4
            AppText { text: "Все ящики в одном месте (bodyLarge)"; textStyle: SorelTheme.text.bodyLarge }
            AppText { text: "Новые письма появятся здесь (bodyMedium)" }
            AppText { text: "Обычно это адрес почты целиком (bodySmall)"; textStyle: SorelTheme.text.bodySmall; color: SorelTheme.tokens.textMuted }
            AppText { text: "Подключить (labelLarge)"; textStyle: SorelTheme.text.labelLarge }
            AppText { text: "Рассылки · 12 (labelMedium)"; textStyle: SorelTheme.text.labelMedium }
            AppText { text: "99+ (labelSmall)"; textStyle: SorelTheme.text.labelSmall }
            AppText { text: "4721 8830"; textStyle: SorelTheme.text.code; color: SorelTheme.tokens.codes.onContainer }
        }
        AppText {
            width: 220
            text: "Длинная строка, которая не помещается в отведённую ширину и обрезается многоточием"
        }
        SelectableText {
            width: 300
            text: "Здравствуйте! Это текст письма, его можно выделить и скопировать. <b>Разметка</b> видна как есть."
        }
    }

    Section {
        title: "Кнопки"
        FilledButton { id: focusedButton; text: "Подключить" }
        FilledButton { text: "Войти снова"; icon.name: "back" }
        FilledButton { text: "Подключить"; busy: true }
        FilledButton { text: "Подключить"; enabled: false }
        FilledButton { text: "Копировать"; icon.name: "check"; containerColor: SorelTheme.tokens.codes.accent; contentColor: SorelTheme.tokens.ink }
        FilledButton { text: "Удалить"; danger: true }
        TonalButton { text: "Удалить сохранённые письма"; icon.name: "close"; danger: true }
        TonalButton { text: "Добавить ящик" }
        TonalButton { text: "Добавить ящик"; busy: true }
        TonalButton { text: "Добавить ящик"; enabled: false }
        TextButton { text: "Настроить серверы вручную" }
        TextButton { text: "Удалить ящик из Velmo"; icon.name: "close"; danger: true }
        TextButton { text: "Войти"; enabled: false }
        TextButton { text: "Войти"; busy: true }
        IconButton { icon.name: "search"; tooltip: "Поиск" }
        IconButton { icon.name: "settings"; tooltip: "Настройки"; variant: "tonal" }
        IconButton { icon.name: "compose"; tooltip: "Отправить"; variant: "filled" }
        IconButton { icon.name: "more"; tooltip: "Ещё"; enabled: false }
        IconButton { icon.name: "more"; tooltip: "Ещё"; busy: true }
        Fab { icon.name: "compose"; tooltip: "Написать" }
        ExtendedFab { icon.name: "compose"; text: "Написать" }
    }

    Section {
        title: "Поля"
        AppTextField { width: gallery.field; label: "Адрес"; hint: "name@mail.ru" }
        AppTextField { width: gallery.field; label: "Адрес"; text: "anna.petrova@example.ru" }
        AppTextField { width: gallery.field; label: "Имя в письмах"; text: "Анна Петрова"; helperText: "Получатели увидят его в поле «От кого»" }
        AppTextField { width: gallery.field; label: "Адрес"; text: "anna@"; errorText: "Введите адрес почты" }
        AppTextField { width: gallery.field; label: "Пароль приложения"; text: "abcd efgh"; password: true; trailingIcon: "eye"; trailingTooltip: "Показать" }
        AppTextField { width: gallery.field; label: "Порт"; text: "993"; enabled: false }
        AppTextField {
            width: gallery.field
            label: "Подпись"
            multiLine: true
            minLines: 2
            maxLines: 6
            text: "С уважением,\nАнна Петрова\n\nОтправлено из Velmo"
            helperText: "Стоит в новых письмах и ответах. Сотрите — и её не будет"
        }
        AppTextField { width: gallery.field; hint: "Тема"; borderless: true }
        AppTextField { width: gallery.field; hint: "Текст письма"; borderless: true; multiLine: true; minLines: 3 }
        AppTextField { width: gallery.field; label: "Сервер"; text: "imap.example.ru"; readOnly: true }
    }

    Section {
        title: "Переключатели и выбор"
        AppSwitch { checked: true; text: "вкл" }
        AppSwitch { checked: false; text: "выкл" }
        AppSwitch { checked: true; enabled: false; text: "вкл, недоступен" }
        AppSwitch { checked: false; enabled: false; text: "выкл, недоступен" }
        SwitchRow {
            width: 360
            title: "Важное"
            subtitle: "Письма от людей и ответы в переписке"
            icon.name: "inbox"
            icon.color: SorelTheme.tokens.important.accent
            checked: true
        }
        SwitchRow {
            width: 360
            title: "Скрывать текст письма"
            subtitle: "Только от кого письмо — без темы, начала и кодов"
            checked: false
        }
        SegmentedChoice { width: 280; model: ["SSL/TLS", "STARTTLS"]; currentIndex: 0 }
        SegmentedChoice { width: 360; model: ["Системная", "Светлая", "Тёмная"]; currentIndex: 2 }
        SegmentedChoice { width: 280; model: ["SSL/TLS", "STARTTLS"]; currentIndex: 1; enabled: false }
    }

    Section {
        title: "Строки списка"
        Rectangle {
            width: Math.min(380, gallery.room)
            height: rows.height
            radius: 20
            color: SorelTheme.colors.surfaceContainerLow
            border.width: SorelTheme.dark ? 1 : 0
            border.color: SorelTheme.colors.outlineVariant
            Column {
                id: rows
                width: parent.width
                ListRow { width: parent.width; icon.name: "folder"; title: "Письма на устройстве"; subtitle: "1,2 МБ из 250 МБ"; chevron: true }
                Divider { width: parent.width; inset: 56 }
                ListRow { width: parent.width; title: "250 МБ"; selected: true; trailing: Component { Icon { name: "check"; size: 20; color: SorelTheme.tokens.accent } } }
                Divider { width: parent.width; inset: 16 }
                ListRow { width: parent.width; title: "anna@example.ru"; subtitle: "Не удалось обновить"; subtitleColor: SorelTheme.colors.error; chevron: true }
                ListRow { width: parent.width; icon.name: "close"; title: "Удалить"; error: true; dense: true }
                ListRow { width: parent.width; title: "Недоступно"; subtitle: "Строка выключена"; enabled: false }
                ListRow { width: parent.width; title: "Просто строка"; subtitle: "Без нажатия"; interactive: false }
            }
        }
        Column {
            width: 240
            spacing: 12
            AppText { text: "Разделители"; color: SorelTheme.tokens.textMuted }
            Divider { width: parent.width }
            Row {
                height: 40
                spacing: 12
                AppText { text: "слева"; anchors.verticalCenter: parent.verticalCenter }
                Divider { vertical: true; height: parent.height }
                AppText { text: "справа"; anchors.verticalCenter: parent.verticalCenter }
            }
        }
    }

    Section {
        title: "Чипы и счётчики"
        AppChip { text: "Рассылки · 3" }
        AppChip { text: "Важное"; icon.name: "inbox"; selected: true }
        AppChip {
            text: "Анна Петрова"
            deletable: true
            avatar: Component { Rectangle { width: 22; height: 22; radius: 11; color: SorelTheme.avatarFor("anna@example.ru").background } }
        }
        AppChip { text: "отчёт.pdf · 1,2 МБ"; icon.name: "folder"; deletable: true; interactive: false }
        AppChip { text: "Загружаем вложения…"; busy: true; interactive: false }
        AppChip {
            text: "Коды"
            icon.name: "check"
            containerColor: SorelTheme.tokens.codes.container
            contentColor: SorelTheme.tokens.codes.onContainer
            iconColor: SorelTheme.tokens.codes.accent
        }
        AppChip { text: "Недоступен"; enabled: false }
        CountBadge { count: 1 }
        CountBadge { count: 12 }
        CountBadge { count: 99 }
        CountBadge { count: 100 }
        CountBadge { count: 7; color: SorelTheme.colors.outline; textColor: SorelTheme.colors.onSurface }
    }

    Section {
        title: "Ход работы"
        CircularProgress { value: 0.3 }
        CircularProgress { value: 0.75 }
        CircularProgress { indeterminate: true }
        CircularProgress { indeterminate: true; size: 20; strokeWidth: 2; trackColor: "transparent" }
        Column {
            spacing: 16
            LinearProgress { width: 260; value: 0.4 }
            LinearProgress { width: 260; indeterminate: true }
            LinearProgress { width: 260; value: 0.8; height: 6; radius: 10 }
            LinearProgress { width: 260; indeterminate: true; height: 2 }
        }
    }

    Section {
        title: "Панели"
        Column {
            spacing: 12
            AppBar { width: Math.min(420, gallery.room); title: "Правила сортировки"; leading: "back" }
            AppBar {
                width: Math.min(420, gallery.room)
                title: "Новое письмо"
                leading: "close"
                IconButton { icon.name: "folder"; tooltip: "Вложить" }
                IconButton { icon.name: "compose"; tooltip: "Отправить"; variant: "filled" }
            }
            Flow {
                width: Math.min(420, gallery.room)
                spacing: 12
                Frame {
                    width: 204
                    height: 160
                    Flickable {
                        id: expanded
                        anchors.fill: parent
                        topMargin: 112
                        contentHeight: 400
                    }
                    MediumAppBar { width: parent.width; title: "Настройки"; flickable: expanded }
                }
                Frame {
                    width: 204
                    height: 160
                    Flickable {
                        id: collapsed
                        anchors.fill: parent
                        topMargin: 112
                        contentHeight: 400
                        Component.onCompleted: contentY = 200
                    }
                    MediumAppBar {
                        width: parent.width
                        title: "Входящие"
                        flickable: collapsed
                        IconButton { icon.name: "search"; tooltip: "Поиск" }
                    }
                }
            }
            NavigationBar {
                width: Math.min(420, gallery.room)
                currentIndex: 0
                model: [{ text: "Почта", icon: "inbox" }, { text: "Ящики", icon: "folders" }, { text: "Настройки", icon: "settings" }]
            }
        }
        NavigationRail {
            height: 360
            currentIndex: 1
            leading: Component { Fab { icon.name: "compose"; tooltip: "Написать" } }
            model: [{ text: "Почта", icon: "inbox" }, { text: "Ящики", icon: "folders" }, { text: "Настройки", icon: "settings" }]
        }
    }

    Section {
        title: "Меню и списки выбора"
        MenuButton {
            icon.name: "more"
            tooltip: "Ящик"
            AppMenuItem { text: "Все ящики"; current: true }
            AppMenuItem { text: "anna@example.ru" }
        }
        DropDown { width: 260; label: "От"; model: ["anna@example.ru", "work@example.ru"] }
        DropDown { width: 260; model: ["anna@example.ru", "work@example.ru"]; currentIndex: 1 }
        DropDown { width: 220; borderless: true; model: ["anna@example.ru", "work@example.ru"] }
        DropDown { width: 260; model: ["anna@example.ru"]; enabled: false }
        Frame {
            id: menuFrame
            caption: "AppMenu"
            height: 240
            AppMenu {
                x: 12
                y: 28
                focus: false
                closePolicy: gallery.stayOpen
                visible: gallery.shown
                AppMenuItem { text: "Все ящики"; current: true }
                AppMenuItem { text: "anna@example.ru"; icon.name: "inbox" }
                AppMenuItem { text: "Удалить"; icon.name: "close"; danger: true }
                AppMenuItem { text: "Недоступно"; enabled: false }
            }
        }
        Frame {
            caption: "AppToolTip"
            height: 100
            Item {
                x: 40
                y: 28
                width: 100
                height: 20
                AppToolTip { text: "Показать"; delay: 0; visible: gallery.shown; closePolicy: gallery.stayOpen }
            }
        }
    }

    Section {
        title: "Окна поверх"
        Frame {
            id: sheetFrame
            caption: "BottomSheet"
            width: Math.min(420, gallery.room)
            height: 300
            BottomSheet {
                parent: sheetFrame
                modal: false
                dim: false
                focus: false
                dismissible: false
                visible: gallery.shown
                Column {
                    width: parent.width
                    Item {
                        width: parent.width
                        height: 28
                        Rectangle { anchors.centerIn: parent; width: 36; height: 4; radius: 2; color: SorelTheme.colors.outline }
                    }
                    AppText { x: 16; text: "Добавить ящик"; textStyle: SorelTheme.text.titleLarge }
                    ListRow { width: parent.width; title: "Фото из галереи" }
                    ListRow { width: parent.width; title: "Файл" }
                }
            }
        }
        Frame {
            id: dialogFrame
            caption: "ConfirmDialog"
            width: Math.min(460, gallery.room)
            height: 300
            ConfirmDialog {
                parent: dialogFrame
                modal: false
                dim: false
                focus: false
                closePolicy: gallery.stayOpen
                title: "Удалить ящик?"
                text: "anna@example.ru пропадёт из Velmo, уведомления о нём прекратятся. Письма на сервере останутся."
                confirmText: "Удалить"
                destructive: true
                visible: gallery.shown
            }
        }
        Frame {
            caption: "SnackBar"
            width: Math.min(640, gallery.room)
            height: 200
            Column {
                x: 20
                y: 32
                spacing: 12
                SnackBar { width: parent.parent.width - 40; text: "Код 4721 скопирован" }
                SnackBar { width: parent.parent.width - 40; text: "Перенесено в архив: 4"; actionText: "Отменить" }
            }
        }
    }

    Section {
        title: "Прокрутка и обновление"
        Frame {
            caption: "AppScrollbar"
            width: 260
            height: 220
            ListView {
                id: scrolled
                anchors.fill: parent
                anchors.topMargin: 24
                model: 30
                clip: true
                delegate: AppText { x: 12; height: 28; verticalAlignment: Text.AlignVCenter; text: "Строка " + (index + 1) }
                Component.onCompleted: contentY = 200
            }
            AppScrollbar { flickable: scrolled }
        }
        Frame {
            caption: "PullToRefresh"
            width: 260
            height: 220
            ListView {
                id: refreshed
                anchors.fill: parent
                anchors.topMargin: 24
                model: 5
                clip: true
                delegate: AppText { x: 12; height: 28; verticalAlignment: Text.AlignVCenter; text: "Письмо " + (index + 1) }
            }
            PullToRefresh { flickable: refreshed; refreshing: true }
        }
    }
}
