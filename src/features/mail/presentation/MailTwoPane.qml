import QtQuick
import Velmo

// A mail list page with, on wide layouts (its own width at least 840), the open message beside it:
// the list in a column that grows with the window (45 %, from 420 to 800), a divider, and the
// message route's page in the rest ("Выберите письмо" while none is open). The list page is one item
// for the whole life of the two-pane; a layout change only moves it, so it keeps its scroll position
// and state. Narrow, the list fills everything and messages open on their own page; a message open
// in the pane then continues there, and comes back into the pane when the window widens again.
//   the list page is its child; readerPane: the scope to open messages in, null while narrow
Item {
    id: twoPane

    default property Item listPage
    // The page's message list: the focus goes back to it (its current row) when the pane closes.
    property Item messageList: null
    readonly property ReaderPaneScope readerPane: paneScope.wide ? paneScope : null
    // The scope in both layouts (tests, and pages that look at what is open).
    readonly property ReaderPaneScope paneState: paneScope
    readonly property bool wide: paneScope.wide

    onListPageChanged: {
        if (listPage)
            listPage.parent = listHolder
    }

    ReaderPaneScope {
        id: paneScope
        layoutWidth: twoPane.width
    }

    FocusScope {
        id: listHolder
        objectName: "twoPaneList"
        x: 0
        width: paneScope.wide ? paneScope.listWidth : twoPane.width
        height: twoPane.height
        focus: true

        // Esc (or Alt+Left) from the list closes the message beside it, as from the message itself:
        // a click on a tile leaves the focus in the list.
        Keys.onPressed: (event) => {
            const back = (event.key === Qt.Key_Escape && event.modifiers === Qt.NoModifier)
                || (event.key === Qt.Key_Left && event.modifiers === Qt.AltModifier)
            if (back && paneScope.wide && paneScope.entry !== null) {
                paneScope.close()
                event.accepted = true
            }
        }

        // The page fills whatever column it is given.
        Binding { target: twoPane.listPage; property: "width"; value: listHolder.width; when: twoPane.listPage !== null }
        Binding { target: twoPane.listPage; property: "height"; value: listHolder.height; when: twoPane.listPage !== null }
    }

    // A message closed (Esc, "Закрыть", archived or deleted) while the focus was in the pane: it
    // goes back to the list, to the row that was open or the one that took its place (whose
    // message the pane then shows), so the reader hears which message is now open.
    Connections {
        target: paneScope
        function onOpenChanged() {
            if (paneScope.entry === null && pane.activeFocus)
                twoPane._focusList()
        }
        function onAboutToReplaceRemoved() { twoPane._refocus = pane.activeFocus }
        function onRemovedReplaced() {
            if (twoPane._refocus)
                focusListLater.restart()
            twoPane._refocus = false
        }
    }
    property bool _refocus: false
    // The list may tell of the replacement while it takes the removed row away: the row to focus
    // is its current one once that is done. A timer of the page's own, so it goes with the page.
    Timer {
        id: focusListLater
        interval: 0
        onTriggered: twoPane._focusList()
    }

    function _focusList() {
        if (twoPane.messageList)
            twoPane.messageList.focusRow()
        else
            listHolder.forceActiveFocus(Qt.OtherFocusReason)
    }

    Divider {
        visible: paneScope.wide
        vertical: true
        x: listHolder.width
        height: twoPane.height
    }

    FocusScope {
        id: pane
        objectName: "readerPane"
        visible: paneScope.wide
        x: listHolder.width + 1
        width: Math.max(0, twoPane.width - x)
        height: twoPane.height

        Repeater {
            // A fresh page for every message opened.
            model: paneScope.wide && paneScope.entry ? [paneScope.entry] : []
            delegate: RoutePage {
                required property var modelData
                entry: modelData
                width: pane.width
                height: pane.height
                focus: true
            }
        }

        // _NothingOpen
        Column {
            anchors.centerIn: parent
            visible: paneScope.entry === null
            spacing: 12
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "mail"
                size: 40
                color: SorelTheme.tokens.textMuted
            }
            AppText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Выберите письмо"
                textStyle: SorelTheme.text.titleMedium
                color: SorelTheme.tokens.textMuted
            }
        }
    }
}
