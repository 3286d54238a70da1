import QtQuick
import Velmo

// The "/folders" branch page: one card per mailbox with its folders by role, then name, and their
// unread counts; "Добавить ящик" after the cards; pull-to-refresh and F5 refresh every mailbox. A row
// opens its folder (Tab, the arrows and Enter move and open). Ctrl+F opens the search.
FocusScope {
    id: page
    objectName: "foldersPage"

    readonly property FoldersViewModel vm: FoldersViewModel {}

    // Made for each showing: the settings page keeps its own sheet.
    Component {
        id: addSheet
        AddAccountSheet {
            objectName: "addAccountSheet"
            destroyOnClose: true
        }
    }

    focus: true

    // The search from anywhere in the page, as from the inbox.
    Shortcut {
        sequences: [StandardKey.Find]
        enabled: page.visible
        onActivated: AppNavigation.push("/search")
    }

    Rectangle {
        anchors.fill: parent
        color: SorelTheme.colors.surface
    }

    Flickable {
        id: flick
        objectName: "foldersList"
        anchors.fill: parent
        topMargin: bar.expandedHeight
        contentWidth: width
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.DragAndOvershootBounds
        focus: true

        Column {
                id: column
                width: flick.width
                spacing: 12
                topPadding: 8
                bottomPadding: 120

                Repeater {
                    model: page.vm.accounts
                    // _AccountFolders
                    delegate: AppCard {
                        id: card
                        required property var modelData
                        required property int index
                        objectName: "account:" + modelData.id
                        x: 16
                        width: column.width - 32
                        height: implicitHeight
                        verticalInset: 8

                        Column {
                            id: cardColumn
                            spacing: 0

                            Row {
                                x: 16
                                width: card.width - 32
                                height: 48
                                spacing: 12
                                ProviderMark {
                                    anchors.verticalCenter: parent.verticalCenter
                                    provider: card.modelData.provider
                                    size: 32
                                }
                                AppText {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: parent.width - 44
                                    text: card.modelData.email
                                    textStyle: SorelTheme.text.titleSmall
                                    maximumLineCount: 1
                                    elide: Text.ElideRight
                                }
                            }

                            AppText {
                                objectName: "noFolders"
                                visible: card.modelData.folders.length === 0
                                x: 16
                                width: card.width - 32
                                topPadding: 4
                                bottomPadding: 12
                                text: "Папки появятся после первой синхронизации."
                                textStyle: SorelTheme.text.bodySmall
                                color: SorelTheme.tokens.textMuted
                                wrapMode: Text.Wrap
                            }

                            Repeater {
                                model: card.modelData.folders
                                // _FolderRow
                                delegate: ListRow {
                                    id: row
                                    required property var modelData
                                    required property int index
                                    objectName: "folder:" + modelData.accountId + ":" + modelData.path
                                    width: card.width
                                    dense: true
                                    title: modelData.title
                                    activeFocusOnTab: true
                                    Accessible.name: modelData.unread > 0
                                                     ? modelData.title + ", " + unreadWords.spoken : modelData.title
                                    CountBadge {
                                        id: unreadWords
                                        visible: false
                                        count: row.modelData.unread
                                    }
                                    leading: Component {
                                        Icon {
                                            name: row.modelData.icon
                                            size: 20
                                            color: SorelTheme.colors.onSurfaceVariant
                                        }
                                    }
                                    trailing: row.modelData.unread > 0 ? unreadCount : null
                                    Component {
                                        id: unreadCount
                                        AppText {
                                            objectName: "unread"
                                            text: String(row.modelData.unread)
                                            textStyle: SorelTheme.text.labelMedium
                                            color: SorelTheme.tokens.accent
                                            Accessible.ignored: true
                                        }
                                    }
                                    onClicked: page.vm.open(modelData.accountId, modelData.path)
                                    Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                                    Keys.onUpPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                                    onActiveFocusChanged: {
                                        if (activeFocus) {
                                            const p = mapToItem(flick.contentItem, 0, 0)
                                            if (p.y < flick.contentY + bar.height)
                                                flick.contentY = Math.max(-flick.topMargin, p.y - bar.height - 8)
                                            else if (p.y + height > flick.contentY + flick.height)
                                                flick.contentY = p.y + height - flick.height + 8
                                        }
                                    }
                                }
                            }
                        }
                    }
                }

                Item {
                    width: column.width
                    height: addButton.implicitHeight + 8
                    TonalButton {
                        id: addButton
                        objectName: "addAccount"
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 8
                        text: "Добавить ящик"
                        icon.name: "plus"
                        onClicked: addSheet.createObject(page).open()
                    }
                }
            }
    }

    PullToRefresh {
        flickable: flick
        refreshing: page.vm.refreshing
        edgeOffset: 120
        onRefreshRequested: page.vm.refresh()
    }

    AppScrollbar {
        flickable: flick
        extraTopInset: 124
    }

    MediumAppBar {
        id: bar
        width: parent.width
        title: "Ящики"
        flickable: flick
    }
}
