import QtQuick
import QtQuick.Layouts
import Velmo

// "Куда положить письмо?": the categories of one message, its own checked. Choosing another closes
// the sheet and files the message there (the runner learns the sender and tells the outcome);
// choosing its own, or closing, does nothing. Tab, Up and Down move, Enter and Space choose, Esc
// closes.
//   message: a messageItem; picked(category): the choice, before the move starts
//   destroyOnClose: set when MessageActions.showCategoryPicker made it
BottomSheet {
    id: sheet
    accessibleName: "Куда положить письмо?"

    property var message
    property bool destroyOnClose: false

    signal picked(int category)

    function choose(category) {
        close()
        picked(category)
        if (message && message.valid && category !== message.category)
            MessageActions.moveToCategory([message], category)
    }

    onClosed: {
        if (destroyOnClose)
            destroy()
    }

    SheetColumn {
        width: sheet.availableWidth
        height: sheet.availableHeight

        SheetHandle {
            Layout.alignment: Qt.AlignHCenter
        }
        AppText {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: "Куда положить письмо?"
            textStyle: SorelTheme.text.titleLarge
            wrapMode: Text.Wrap
        }
        AppText {
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 8
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: "Velmo запомнит " + (sheet.message ? sheet.message.senderEmail : "")
                  + " и будет раскладывать его письма так же."
            textStyle: SorelTheme.text.bodySmall
            color: SorelTheme.tokens.textMuted
            wrapMode: Text.Wrap
        }
        Repeater {
            model: MailCategories.count
            ListRow {
                id: row
                required property int index
                readonly property bool current: sheet.message ? sheet.message.category === index : false
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                objectName: "category-" + MailCategories.wireName(index)
                leftPadding: 8
                rightPadding: 8
                title: MailCategories.label(index)
                subtitle: MailCategories.description(index)
                Accessible.selectable: true
                Accessible.selected: current
                leading: Component {
                    Icon {
                        name: MailCategories.icon(row.index)
                        size: 24
                        color: tint.accent
                        CategoryPalette {
                            id: tint
                            category: row.index
                        }
                    }
                }
                trailing: current ? checkMark : null
                onClicked: sheet.choose(index)
            }
        }
    }

    Component {
        id: checkMark
        Icon {
            name: "check"
            size: 20
            color: SorelTheme.tokens.accent
        }
    }
}
