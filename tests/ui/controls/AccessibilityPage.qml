import QtQuick
import Velmo

// Clickable controls with names, each counting what it was asked to do, for the screen-reader test.
Item {
    id: page

    property var log: []

    function note(what) {
        log = log.concat([what])
    }

    Flow {
        width: parent.width
        spacing: 8

        FilledButton { objectName: "filled"; text: "Подключить"; onClicked: page.note("filled") }
        TonalButton { objectName: "tonal"; text: "Добавить ящик"; onClicked: page.note("tonal") }
        TextButton { objectName: "text"; text: "Войти"; onClicked: page.note("text") }
        TextButton { objectName: "busy"; text: "Войти"; busy: true; onClicked: page.note("busy") }
        IconButton { objectName: "icon"; icon.name: "search"; tooltip: "Поиск"; onClicked: page.note("icon") }
        Fab { objectName: "fab"; icon.name: "compose"; tooltip: "Написать"; onClicked: page.note("fab") }
        ExtendedFab { objectName: "extendedFab"; icon.name: "compose"; text: "Написать"; onClicked: page.note("extendedFab") }
        AppSwitch { objectName: "switch"; text: "Загружать картинки"; checked: true; onToggleRequested: wanted => page.note("switch " + wanted) }
        SwitchRow { objectName: "switchRow"; width: 300; title: "Уведомления"; onToggleRequested: wanted => page.note("switchRow " + wanted) }
        ListRow { objectName: "row"; width: 300; title: "Правила сортировки"; onClicked: page.note("row") }
        AppChip { objectName: "chip"; text: "Рассылки · 3"; deletable: true; onClicked: page.note("chip"); onDeleteRequested: page.note("chip delete") }
        SegmentedChoice { objectName: "segments"; width: 240; model: ["SSL/TLS", "STARTTLS"]; currentIndex: 0; onActivated: index => page.note("segment " + index) }
        NavigationBar {
            width: 300
            model: [{ text: "Почта", icon: "inbox" }, { text: "Ящики", icon: "folders" }]
            onActivated: index => page.note("bar " + index)
        }
        NavigationRail {
            height: 200
            currentIndex: 1
            model: [{ text: "Почта", icon: "inbox" }, { text: "Ящики", icon: "folders" }]
            onActivated: index => page.note("rail " + index)
        }
        AppBar { width: 300; title: "Ящик"; leading: "back"; onLeadingClicked: page.note("back") }
        AppBar { width: 300; title: "Новое письмо"; leading: "close"; onLeadingClicked: page.note("close") }
        MenuButton {
            objectName: "menuButton"
            icon.name: "more"
            tooltip: "Ящик"
            AppMenuItem { objectName: "menuItem"; text: "Все ящики"; current: true; onTriggered: page.note("menuItem") }
        }
        AppTextField { objectName: "passwordField"; width: 240; label: "Пароль"; password: true }
        AppTextField { objectName: "hintedField"; width: 240; hint: "Поиск по почте" }
        AppTextField { objectName: "namedField"; width: 240; borderless: true; accessibleName: "Кому" }
        ListRow { objectName: "paragraph"; width: 300; interactive: false; title: "Уведомляем о важном"; subtitle: "Текст зашифрован" }
        AppCard {
            objectName: "section"
            width: 300
            accessibleName: "Уведомления"
            AppText { text: "Сервер не ответил" }
        }
        CountBadge { objectName: "badge"; count: 3 }
        AppBar { width: 300; title: ""; leading: "close" }
        DropDown { objectName: "dropDown"; width: 240; label: "От"; model: ["anna@example.ru", "work@example.ru"] }
    }
}
