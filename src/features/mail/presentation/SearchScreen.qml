import QtQuick
import Velmo

// The search ("/search"): the cached mail of every mailbox and folder matching the typed text,
// 200 ms after the last key, and on request the servers' inboxes for older mail, in one list with
// swipes, selection and bulk actions; the open message beside it from 840 px. It covers the shell,
// so it shows its own selection actions. Keys: the field has the focus on open, Enter searches the
// servers at once, Down goes into the results, which keep the inbox's keys.
MailTwoPane {
    id: twoPane
    messageList: list

    // While selecting, the back action clears the selection instead of leaving.
    property bool canPop: !page.selecting
    function popRefused() { page.selection.clearAll() }

    FocusScope {
        id: page
        objectName: "searchPage"

        readonly property SearchViewModel vm: SearchViewModel {
            rows.readerPane: twoPane.readerPane
        }
        readonly property MessageListModel rows: vm.rows
        readonly property MessageSelection selection: MailScreenState.selection
        readonly property bool selecting: selection.nonEmpty

        focus: true

        // Ctrl+F, as on the pages that open the search, goes back to the field.
        Shortcut {
            sequences: [StandardKey.Find]
            enabled: page.visible && field.visible
            onActivated: {
                field.editor.forceActiveFocus(Qt.ShortcutFocusReason)
                field.editor.selectAll()
            }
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

        // The mouse's back button clears a selection first.
        MouseArea {
            anchors.fill: parent
            enabled: page.selecting
            acceptedButtons: Qt.BackButton
            onClicked: page.selection.clearAll()
        }

        EmptyView {
            id: askView
            objectName: "searchAsk"
            anchors.fill: parent
            anchors.topMargin: bar.height
            anchors.bottomMargin: actionsFrame.visible ? actionsFrame.height : 0
            visible: page.vm.query === ""
            scrollable: true
            icon: "search"
            title: "Что ищем?"
            message: "Имя, адрес, тема или слово из письма."
        }

        MessageSliverList {
            id: list
            objectName: "searchList"
            anchors.fill: parent
            anchors.bottomMargin: actionsFrame.visible ? actionsFrame.height : 0
            visible: page.vm.query !== ""
            // The previous query's rows, dimmed until the new ones are in.
            opacity: page.vm.loading && page.rows.count > 0 ? 0.45 : 1
            rows: page.rows
            topMargin: bar.height
            cacheBuffer: 800
            boundsBehavior: Flickable.DragAndOvershootBounds

            header: Item {
                width: list.width
                readonly property bool holdsState: page.rows.count === 0
                height: holdsState ? Math.max(200, list.height - list.topMargin - 140) : 0
                visible: holdsState

                CircularProgress {
                    objectName: "resultsSpinner"
                    anchors.centerIn: parent
                    visible: page.vm.error === "" && !page.vm.noResults
                    indeterminate: true
                }
                AppText {
                    objectName: "resultsText"
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 64, 520)
                    visible: page.vm.error !== "" || page.vm.noResults
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: page.vm.error !== "" ? page.vm.error : "Среди загруженных писем ничего нет."
                    color: SorelTheme.tokens.textMuted
                }
            }

            footer: Item {
                width: list.width
                height: 96

                CircularProgress {
                    objectName: "serverSpinner"
                    anchors.centerIn: parent
                    visible: page.vm.searching
                    indeterminate: true
                    size: 24
                    strokeWidth: 2.5
                }
                AppText {
                    objectName: "serverDone"
                    anchors.centerIn: parent
                    visible: !page.vm.searching && page.vm.serverDone
                    text: "Поиск на серверах выполнен."
                    textStyle: SorelTheme.text.bodySmall
                    color: SorelTheme.tokens.textMuted
                }
                TonalButton {
                    objectName: "searchServers"
                    anchors.centerIn: parent
                    visible: !page.vm.searching && !page.vm.serverDone
                    text: "Искать и в старых письмах"
                    icon.name: "search"
                    onClicked: page.vm.searchServers()
                }
            }
        }

        AppScrollbar {
            flickable: list
            visible: list.visible
            extraTopInset: bar.height
        }

        // The field as the bar's title.
        AppBar {
            id: bar
            objectName: "searchBar"
            width: parent.width
            leading: "back"
            onLeadingClicked: AppNavigation.maybePop()

            IconButton {
                objectName: "clearSearch"
                visible: page.vm.text !== ""
                icon.name: "close"
                tooltip: "Очистить"
                onClicked: {
                    page.vm.clear()
                    field.forceActiveFocus()
                }
            }
        }

        AppTextField {
            id: field
            objectName: "searchField"
            x: 56
            width: bar.width - x - (page.vm.text !== "" ? 56 : 8)
            anchors.verticalCenter: bar.verticalCenter
            visible: !page.selecting
            borderless: true
            hint: "Поиск по почте"
            focus: true
            text: page.vm.text
            Accessible.name: "Поиск по почте"
            onTextChanged: page.vm.text = text
            onAccepted: page.vm.searchServers()
            Keys.onDownPressed: (event) => {
                if (page.rows.count === 0) {
                    event.accepted = false
                    return
                }
                const first = page.rows.nextConversation(-1, 1)
                if (first >= 0)
                    list.currentIndex = first
                list.forceActiveFocus()
                event.accepted = true
            }
        }

        SelectionAppBar {
            objectName: "selectionBar"
            visible: page.selecting
            width: parent.width
            height: bar.height
            messages: page.selecting ? page.rows.allMessages : []
        }

        BottomBarFrame {
            id: actionsFrame
            objectName: "searchSelectionActions"
            visible: page.selecting
            width: parent.width
            anchors.bottom: parent.bottom
            SelectionActions { width: actionsFrame.width }
        }

        Component.onCompleted: field.forceActiveFocus()
    }
}
