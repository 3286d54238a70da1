import QtQuick
import QtQuick.Layouts
import Velmo

// The "Ещё" sheet of one message or a selection: its heading, the categories to file them under, and
// every action that applies. Choosing closes the sheet, calls `onAction`, then starts the action on
// a runner made when the sheet was (it outlives the sheet and the screen under it). Tab, Up and
// Down move between the choices, Enter and Space choose, Esc closes.
//   messages: messageItem values; onAction(), onRemoved(): optional functions (see MessageActions)
//   destroyOnClose: set when MessageActions.showMessageActions made it
BottomSheet {
    id: sheet

    property var messages: []
    property var onAction: null
    property var onRemoved: null
    property bool destroyOnClose: false
    accessibleName: actions.title

    function _chosen() {
        close()
        if (typeof onAction === "function")
            onAction()
    }
    function chooseAction(action) {
        _chosen()
        actions.runAction(action, typeof onRemoved === "function" ? onRemoved : undefined)
    }
    function chooseCategory(category) {
        _chosen()
        actions.moveToCategory(category)
    }

    onClosed: {
        if (destroyOnClose)
            destroy()
    }

    MessageActionsSheetModel {
        id: actions
        messages: sheet.messages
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
            text: actions.title
            textStyle: SorelTheme.text.titleMedium
            wrapMode: Text.Wrap
            maximumLineCount: 2
        }
        AppText {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            visible: text !== ""
            text: actions.senderEmail
            textStyle: SorelTheme.text.bodySmall
            color: SorelTheme.tokens.textMuted
        }
        AppText {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.bottomMargin: 8
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: "Переложить в"
            textStyle: SorelTheme.text.labelMedium
            color: SorelTheme.tokens.textMuted
        }
        Flow {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 8
            Repeater {
                model: actions.categories
                AppChip {
                    required property int modelData
                    objectName: "category-" + MailCategories.wireName(modelData)
                    text: MailCategories.label(modelData)
                    icon.name: MailCategories.icon(modelData)
                    containerColor: tint.container
                    contentColor: tint.onContainer
                    iconColor: tint.accent
                    minHeight: 36
                    onClicked: sheet.chooseCategory(modelData)
                    CategoryPalette {
                        id: tint
                        category: modelData
                    }
                }
            }
        }
        AppText {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 12
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: actions.note
            textStyle: SorelTheme.text.bodySmall
            color: SorelTheme.tokens.textMuted
            wrapMode: Text.Wrap
        }
        Divider {
            Layout.fillWidth: true
        }
        Repeater {
            model: actions.tiles
            ListRow {
                id: tile
                required property var modelData
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                objectName: "action-" + modelData.name
                leftPadding: 8
                rightPadding: 8
                title: modelData.label
                error: modelData.destructive
                leading: Component {
                    Icon {
                        name: tile.modelData.icon
                        size: 20
                        color: tile.modelData.destructive ? SorelTheme.colors.error : SorelTheme.colors.onSurfaceVariant
                    }
                }
                onClicked: sheet.chooseAction(modelData.action)
            }
        }
    }
}
