import QtQuick
import Velmo

// One folder ("/folders/folder"): its cached messages, synced when the page opens and on pull (F5),
// older mail paged in while scrolling (from the cache first, then from the server), the last failure
// of a sync or fetch above the list, and the open message beside it from 840 px. Keys as the inbox
// (Ctrl+F the search).
MailTwoPane {
    id: twoPane
    messageList: list

    property string accountId
    property string path
    property string title: "Папка"

    // While selecting, the back action clears the selection instead of leaving.
    property bool canPop: !page.selecting
    function popRefused() { page.selection.clearAll() }

    FocusScope {
        id: page
        objectName: "folderPage"

        readonly property FolderViewModel vm: FolderViewModel {
            accountId: twoPane.accountId
            path: twoPane.path
            title: twoPane.title
            rows.readerPane: twoPane.readerPane
        }
        readonly property MessageListModel rows: vm.rows
        readonly property MessageSelection selection: MailScreenState.selection
        readonly property bool selecting: selection.nonEmpty

        focus: true

        // The search from anywhere in the page, as from the inbox.
        Shortcut {
            sequences: [StandardKey.Find]
            enabled: page.visible
            onActivated: AppNavigation.push("/search")
        }

        Keys.onPressed: (event) => {
            if (page.selecting && (event.key === Qt.Key_Escape
                                   || (event.key === Qt.Key_Left && (event.modifiers & Qt.AltModifier)))) {
                page.selection.clearAll()
                event.accepted = true
            }
        }

        Rectangle {
            anchors.fill: parent
            color: SorelTheme.colors.surface
        }

        MouseArea {
            anchors.fill: parent
            enabled: page.selecting
            acceptedButtons: Qt.BackButton
            onClicked: page.selection.clearAll()
        }

        MessageSliverList {
            id: list
            objectName: "folderList"
            anchors.fill: parent
            rows: page.rows
            focus: true
            topMargin: bar.height
            cacheBuffer: 800
            boundsBehavior: Flickable.DragAndOvershootBounds

            readonly property real remaining: Math.max(0, contentHeight + originY - contentY - height)
            // Once the rows are laid out: rows just in stand in the content's height only after
            // the layout, and what remains before it would page a list that fills the view.
            function reportRemaining() {
                forceLayout()
                page.vm.scrolled(remaining)
            }
            // A timer of the list's own rather than Qt.callLater, which could run after the page
            // had gone.
            onContentYChanged: reportLater.restart()
            onContentHeightChanged: reportLater.restart()
            Timer {
                id: reportLater
                interval: 0
                // Not before the folder's sync has started: paging would fetch the newest mail twice.
                onTriggered: if (!startLater.running) list.reportRemaining()
            }

            header: Column {
                width: list.width

                AppText {
                    id: folderError
                    objectName: "folderError"
                    visible: page.vm.error !== ""
                    x: 16
                    width: parent.width - 32
                    topPadding: 12
                    bottomPadding: 12
                    text: page.vm.error
                    wrapMode: Text.Wrap
                    color: SorelTheme.colors.error
                    // Spoken as it shows and as it changes, like the inbox's banners.
                    Accessible.role: Accessible.Notification
                    Accessible.name: text
                    AccessibleAnnouncer {
                        target: folderError
                        text: folderError.text
                    }
                }

                Item {
                    id: emptyArea
                    visible: page.rows.count === 0
                    width: parent.width
                    height: visible ? Math.max(280, list.height - list.topMargin - 24) : 0

                    CircularProgress {
                        objectName: "folderSpinner"
                        anchors.centerIn: parent
                        visible: !page.vm.loaded
                        indeterminate: true
                    }
                    EmptyView {
                        objectName: "folderEmpty"
                        anchors.fill: parent
                        visible: page.vm.loaded
                        icon: page.vm.emptyIcon
                        title: "Здесь пусто"
                    }
                }
            }

            footer: Column {
                width: list.width
                LoadMoreFooter {
                    objectName: "folderFooter"
                    width: parent.width
                    visible: page.rows.count > 0
                    loading: page.vm.loadingMore
                    hasMore: page.vm.hasMore
                    onLoadMore: page.vm.loadMore()
                }
                Item { width: 1; height: 24 }
            }
        }

        PullToRefresh {
            flickable: list
            refreshing: page.vm.refreshing
            edgeOffset: bar.height
            onRefreshRequested: page.vm.refresh()
        }

        AppScrollbar {
            flickable: list
        }

        AppBar {
            id: bar
            width: parent.width
            title: page.vm.title
            leading: "back"
            onLeadingClicked: AppNavigation.maybePop()
        }

        SelectionAppBar {
            objectName: "selectionBar"
            visible: page.selecting
            width: parent.width
            height: bar.height
            messages: page.selecting ? page.rows.allMessages : []
        }

        // After the first frame, then what remains below; a timer of the page's own, which goes
        // with it.
        Timer {
            id: startLater
            interval: 0
            onTriggered: {
                page.vm.start()
                list.reportRemaining()
            }
        }
        Component.onCompleted: startLater.start()
    }
}
