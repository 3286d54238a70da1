import QtQuick
import Velmo

// The actions of a list row as a menu at the pointer (a right click): the entries of the actions
// sheet, from its model (MessageActionsSheetModel), the actions first, then the categories to file
// the messages under. Choosing calls `onAction`, then starts the action on the model's runner
// (made with the menu: it outlives the menu and the list). It destroys itself once closed.
//   messages: messageItem values; onAction(): optional function
AppMenu {
    id: menu

    property var messages: []
    property var onAction: null

    readonly property MessageActionsSheetModel actions: MessageActionsSheetModel {
        messages: menu.messages
    }

    function _chosen() {
        if (typeof onAction === "function")
            onAction()
    }

    onClosed: destroy()

    Repeater {
        model: menu.actions.tiles
        AppMenuItem {
            required property var modelData
            objectName: "menu-" + modelData.name
            text: modelData.label
            icon.name: modelData.icon
            danger: modelData.destructive
            onTriggered: {
                menu._chosen()
                menu.actions.runAction(modelData.action)
            }
        }
    }
    Repeater {
        model: menu.actions.categories
        AppMenuItem {
            required property int modelData
            objectName: "menu-category-" + MailCategories.wireName(modelData)
            text: "Переложить в «" + MailCategories.label(modelData) + "»"
            icon.name: MailCategories.icon(modelData)
            onTriggered: {
                menu._chosen()
                menu.actions.moveToCategory(modelData)
            }
        }
    }
}
