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
    readonly property bool markRead: offers.seen === MessageAction.MarkRead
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
                readonly property bool more: modelData === "more"
                // The slot's action (none for "Ещё").
                readonly property int messageAction: modelData === "seen" ? (bar.markRead ? MessageAction.MarkRead : MessageAction.MarkUnread)
                                              : modelData === "archive" ? (bar.restores ? MessageAction.ToInbox : MessageAction.Archive)
                                              : modelData === "trash" ? MessageAction.Trash
                                              : -1
                readonly property string verb: more ? modelData : MessageActions.name(messageAction)
                readonly property string caption: more ? "Ещё" : MessageActions.label(messageAction)
                readonly property string iconName: more ? "more" : MessageActions.icon(messageAction)
                objectName: "selection:" + verb
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                radius: 16
                minHeight: 56
                text: caption
                // Delete in the list trashes the selection too.
                shortcutText: modelData === "trash" ? "Delete" : ""
                contentSlot: "onSurfaceVariant"
                contentItem: Column {
                    spacing: 4
                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: button.iconName
                        size: 24
                        tint.slot: button._contentTone
                    }
                    AppText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: button.text
                        textStyle: SorelTheme.text.labelMedium
                        tone: button._contentTone
                        maximumLineCount: 1
                    }
                }
                topPadding: 8
                bottomPadding: 8
                onClicked: {
                    if (more)
                        MessageActions.showMessageActions(bar, bar.selection.items, () => bar.selection.clearAll())
                    else
                        bar.act(messageAction)
                }
            }
        }
    }
}
