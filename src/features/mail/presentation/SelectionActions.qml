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

        // The slots stay put while their labels follow the selection: a model rebuilt on every
        // flip would replace the buttons under the pointer (and under keyboard focus) with new,
        // not yet laid out ones.
        Repeater {
            model: ["seen", "archive", "trash", "more"]
            // _ActionButton
            delegate: ButtonBase {
                id: button
                required property string modelData
                readonly property string verb: modelData === "seen" ? (bar.markRead ? "markRead" : "markUnread")
                                                 : modelData === "archive" ? (bar.restores ? "toInbox" : "archive")
                                                 : modelData
                readonly property string caption: {
                    switch (verb) {
                    case "markRead": return "Прочитано"
                    case "markUnread": return "Новое"
                    case "toInbox": return "Вернуть"
                    case "archive": return "В архив"
                    case "trash": return "Удалить"
                    default: return "Ещё"
                    }
                }
                readonly property string iconName: {
                    switch (verb) {
                    case "markRead": return "mark-read"
                    case "markUnread": return "mark-unread"
                    case "toInbox": return "inbox"
                    default: return verb
                    }
                }
                objectName: "selection:" + verb
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                radius: 16
                minHeight: 56
                text: caption
                contentColor: SorelTheme.colors.onSurfaceVariant
                contentItem: Column {
                    spacing: 4
                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: button.iconName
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
                    if (verb === "more")
                        MessageActions.showMessageActions(bar, bar.selection.items, () => bar.selection.clearAll())
                    else
                        bar.act(verb)
                }
            }
        }
    }
}
