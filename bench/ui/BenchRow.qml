import QtQuick
import Velmo

// A message-like row as the message list draws one: swipe row, avatar, two lines, category badge
// and a mark. Compiled with the benchmark (as screens are with the app), so its bindings run as C++;
// its colours come through ThemeColor and tints, as a row's should (src/app/README.md, "Look").
SwipeActionRow {
    id: row

    property int number: 0

    startAction: SwipeAction { icon: "mark-read"; label: "Прочитано"; tone: "swipeRead" }
    endAction: SwipeAction { icon: "archive"; label: "В архив"; collapses: true; tone: "swipeArchive" }

    Rectangle {
        implicitHeight: 72
        color: "transparent"
        SenderAvatar {
            x: 16
            y: 14
            diameter: 44
            name: "Отправитель " + row.number
            address: "user" + row.number + "@example.ru"
        }
        Column {
            x: 76
            y: 12
            width: 360
            Text {
                text: "Отправитель " + row.number
                textFormat: Text.PlainText
                font: SorelTheme.text.titleSmall.font
                ThemeColor on color { slot: "onSurface" }
            }
            Text {
                text: "Тема письма номер " + row.number
                textFormat: Text.PlainText
                font: SorelTheme.text.bodyMedium.font
                ThemeColor on color { slot: "textMuted" }
            }
        }
        CategoryBadge {
            x: 440
            y: 22
            category: row.number % 5
        }
        Icon {
            x: 530
            y: 26
            size: 20
            name: "important"
            tint.slot: "amber"
        }
    }
}
