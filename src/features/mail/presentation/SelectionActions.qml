import QtQuick
import QtQuick.Layouts
import Velmo

// The bottom bar of bulk actions on the selected messages, in place of the navigation while anything
// is selected: read or unread, archive or bring back, delete, and "Ещё" (the actions sheet). The
// first three clear the selection and then act; the runner reports and offers "Отменить".
Item {
    id: bar

    readonly property MessageSelection selection: MailScreenState.selection
    readonly property var items: selection ? selection.items : []
    readonly property var offers: MessageActions.actionsFor(items)
    readonly property bool markRead: offers.seen === "markRead"
    readonly property bool restores: offers.onlyRestore === true

    function act(action) {
        const chosen = bar.selection.items
        if (chosen.length === 0)
            return
        bar.selection.clearAll()
        MessageActions.run(chosen, action)
    }

    implicitWidth: 360
    implicitHeight: 64

    Accessible.role: Accessible.ToolBar
    Accessible.name: "Действия с письмами"

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 0

        Repeater {
            model: [
                { action: bar.markRead ? "markRead" : "markUnread", label: bar.markRead ? "Прочитано" : "Новое",
                  icon: bar.markRead ? "mark-read" : "mark-unread" },
                { action: bar.restores ? "toInbox" : "archive", label: bar.restores ? "Вернуть" : "В архив",
                  icon: bar.restores ? "inbox" : "archive" },
                { action: "trash", label: "Удалить", icon: "trash" },
                { action: "more", label: "Ещё", icon: "more" }
            ]
            // _ActionButton
            delegate: ButtonBase {
                id: button
                required property var modelData
                objectName: "selection:" + modelData.action
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                radius: 16
                minHeight: 56
                text: modelData.label
                contentColor: SorelTheme.colors.onSurfaceVariant
                contentItem: Column {
                    spacing: 4
                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: button.modelData.icon
                        size: 24
                        color: button._content
                    }
                    AppText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: button.text
                        textStyle: SorelTheme.text.labelMedium
                        color: button._content
                        maximumLineCount: 1
                    }
                }
                topPadding: 8
                bottomPadding: 8
                onClicked: {
                    if (modelData.action === "more")
                        MessageActions.showMessageActions(bar, bar.selection.items, () => bar.selection.clearAll())
                    else
                        bar.act(modelData.action)
                }
            }
        }
    }
}
