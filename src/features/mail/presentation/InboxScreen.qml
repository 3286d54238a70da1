import QtQuick
import Velmo

// The inbox ("/inbox"): the merged inbox of every mailbox, or of the one chosen in the app bar, in
// six category tabs; banners for mailboxes whose last sync failed; the fresh code on the important
// tab; older mail paged in while scrolling; pull-to-refresh and F5. On wide windows the open
// message stands beside the list (MailTwoPane). Ctrl+F opens the search from anywhere in it.
MailTwoPane {
    id: twoPane
    messageList: list

    FocusScope {
        id: page
        objectName: "inboxPage"

        readonly property InboxViewModel vm: InboxViewModel {
            rows.readerPane: twoPane.readerPane
        }
        readonly property MessageListModel rows: vm.rows
        readonly property MessageSelection selection: MailScreenState.selection
        readonly property bool selecting: selection.nonEmpty
        readonly property bool listLoaded: !vm.messages.loading
        readonly property CategoryPalette tabColors: CategoryPalette { category: page.vm.category < 0 ? 0 : page.vm.category }
        // While a selection exists the back action clears it instead of leaving.
        property bool canPop: !selecting
        function popRefused() { selection.clearAll() }
        Component.onCompleted: vm.watchFirstRows(page)

        focus: true

        // The search from anywhere in the page, the message beside the list included.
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

        // The mouse's back button clears a selection first.
        MouseArea {
            anchors.fill: parent
            enabled: page.selecting
            acceptedButtons: Qt.BackButton
            onClicked: page.selection.clearAll()
        }

        // Declared before the list, so that Tab goes top to bottom (the bar, the tabs, then the list);
        // drawn over it.
        MediumAppBar {
            id: bar
            z: 1
            width: parent.width
            title: "Входящие"
            flickable: list

            // _AccountFilterButton
            MenuButton {
                id: accountMenu
                objectName: "accountFilter"
                visible: page.vm.showAccountMenu
                tooltip: "Ящик"
                icon.name: "mailboxes"
                content: page.vm.filteredAccount.id !== undefined ? filteredAvatar : null

                AppMenuItem {
                    text: "Все ящики"
                    icon.name: "mailboxes"
                    current: page.vm.accountFilter === ""
                    onTriggered: page.vm.accountFilter = ""
                }
                Repeater {
                    model: page.vm.accounts
                    delegate: AppMenuItem {
                        required property var modelData
                        text: modelData.email
                        current: page.vm.accountFilter === modelData.id
                        onTriggered: page.vm.accountFilter = modelData.id
                    }
                }
            }
            IconButton {
                objectName: "search"
                icon.name: "search"
                tooltip: "Поиск"
                shortcutText: "Ctrl+F"
                onClicked: AppNavigation.push("/search")
            }
            Item { width: 8; height: 1 }
        }

        Component {
            id: filteredAvatar
            SenderAvatar {
                diameter: 28
                name: page.vm.filteredAccount.name || ""
                address: page.vm.filteredAccount.email || ""
            }
        }

        // _TabsHeader: pinned under the bar. Beside a reading pane the tabs wrap onto as many rows as
        // they need, so every one shows whole in the list's column; alone in the window they stay one
        // row that scrolls sideways.
        Rectangle {
            id: tabsHeader
            z: 1
            y: bar.height
            width: parent.width
            height: tabs.wrap ? Math.max(60, tabFlow.implicitHeight + 16) : 60
            color: SorelTheme.colors.surface

            Flickable {
                id: tabs
                objectName: "categoryTabs"
                anchors.fill: parent
                readonly property bool wrap: twoPane.wide
                readonly property int count: tabRepeater.count
                contentWidth: wrap ? width : tabFlow.implicitWidth + 32
                contentHeight: height
                flickableDirection: Flickable.HorizontalFlick
                interactive: !wrap && contentWidth > width
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Accessible.role: Accessible.PageTabList
                Accessible.name: "Категории"

                readonly property real minX: 0
                readonly property real maxX: Math.max(minX, contentWidth - width)
                readonly property int selectedIndex: {
                    const list = page.vm.tabs
                    for (let i = 0; i < list.length; ++i)
                        if (list[i].category === page.vm.category)
                            return i
                    return -1
                }
                // The row never stays scrolled once it wraps.
                onWrapChanged: contentX = minX
                function scrollBy(dx) {
                    contentX = Math.max(minX, Math.min(maxX, contentX + dx))
                }
                // Brings tab `i` in view, clear of the fades at the edges.
                function showTab(i) {
                    const item = tabRepeater.itemAt(i)
                    if (!item)
                        return
                    const pad = 32
                    const left = tabFlow.x + item.x
                    let x = contentX
                    if (left - pad < x)
                        x = left - pad
                    else if (left + item.width + pad > x + width)
                        x = left + item.width + pad - width
                    contentX = Math.max(minX, Math.min(maxX, x))
                }
                // The chosen tab stays in view, chosen by a click, a key or an elsewhere chip.
                function showSelected() {
                    if (selectedIndex >= 0)
                        showTab(selectedIndex)
                }
                // Timers of the page's own rather than Qt.callLater, which could run after the page
                // had gone.
                Timer {
                    id: showSelectedLater
                    interval: 0
                    onTriggered: tabs.showSelected()
                }
                onSelectedIndexChanged: showSelectedLater.restart()
                onWidthChanged: showSelectedLater.restart()
                // Left and Right choose the tab beside, which takes the focus (the row is one Tab stop).
                function step(from, by) {
                    const to = from + by
                    if (to < 0 || to >= count)
                        return
                    showTab(to)
                    const item = tabRepeater.itemAt(to)
                    if (item)
                        item.forceActiveFocus(by > 0 ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                    page.vm.category = page.vm.tabs[to].category
                }

                Flow {
                    id: tabFlow
                    x: 16
                    y: 8
                    // Unwrapped, the row is as long as its tabs.
                    width: tabs.wrap ? tabs.width - 32 : 100000
                    spacing: 8

                    Repeater {
                        id: tabRepeater
                        model: page.vm.tabs

                        // _CategoryTab
                        delegate: Item {
                            id: tab
                            required property var modelData
                            required property int index
                            readonly property bool selected: page.vm.category === modelData.category
                            readonly property CategoryPalette colors: CategoryPalette { category: modelData.category < 0 ? 0 : modelData.category }
                            readonly property color labelColor: selected ? colors.onContainer : SorelTheme.colors.onSurfaceVariant
                            objectName: "tab:" + modelData.category
                            width: tabRow.implicitWidth + 24
                            height: 44
                            // One Tab stop for the row: the chosen tab; the arrows go between them.
                            activeFocusOnTab: selected || activeFocus

                            function choose() { page.vm.category = modelData.category }
                            // A chosen tab's label grows bolder: still in view after.
                            onWidthChanged: if (selected) showSelectedLater.restart()

                            Accessible.role: Accessible.PageTab
                            Accessible.name: modelData.unread > 0 ? modelData.label + ", " + badge.spoken : modelData.label
                            Accessible.selectable: true
                            Accessible.selected: selected
                            Accessible.focusable: true
                            Accessible.onPressAction: choose()
                            Keys.onReturnPressed: choose()
                            Keys.onEnterPressed: choose()
                            Keys.onSpacePressed: choose()
                            Keys.onLeftPressed: tabs.step(tab.index, -1)
                            Keys.onRightPressed: tabs.step(tab.index, 1)

                            Rectangle {
                                anchors.fill: parent
                                radius: height / 2
                                color: tab.selected ? tab.colors.container : SorelTheme.colors.surfaceContainerHigh
                                Behavior on color {
                                    enabled: !SorelTheme.animating
                                    ColorAnimation { duration: 200 }
                                }
                            }
                            StateLayer {
                                radius: height / 2
                                active: tabArea.containsMouse || tabArea.pressed
                            }
                            Row {
                                id: tabRow
                                anchors.centerIn: parent
                                spacing: 6
                                Icon {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: tab.modelData.icon
                                    size: 16
                                    color: tab.selected ? tab.colors.accent : SorelTheme.colors.onSurfaceVariant
                                }
                                AppText {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: tab.modelData.label
                                    textStyle: SorelTheme.text.labelLarge
                                    weight: tab.selected ? 700 : 600
                                    color: tab.labelColor
                                    elide: Text.ElideNone
                                    Behavior on color {
                                        enabled: !SorelTheme.animating
                                        ColorAnimation { duration: 200 }
                                    }
                                }
                                CountBadge {
                                    id: badge
                                    objectName: "badge:" + tab.modelData.category
                                    anchors.verticalCenter: parent.verticalCenter
                                    count: tab.modelData.unread
                                    color: tab.selected ? tab.colors.accent : SorelTheme.colors.outline
                                    textColor: tab.selected ? SorelTheme.tokens.ink : SorelTheme.colors.surface
                                }
                            }
                            MouseArea {
                                id: tabArea
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: tab.choose()
                            }
                            FocusRing {
                                shown: tab.activeFocus
                                baseRadius: tab.height / 2
                            }
                        }
                    }
                }
            }

            // The wheel over the row moves it sideways (a vertical wheel too) instead of scrolling the
            // list underneath; clicks go through to the tabs. Wrapped, the wheel scrolls the list.
            MouseArea {
                anchors.fill: tabs
                enabled: !tabs.wrap
                acceptedButtons: Qt.NoButton
                onWheel: (wheel) => {
                    const delta = wheel.pixelDelta.x !== 0 || wheel.pixelDelta.y !== 0
                        ? (Math.abs(wheel.pixelDelta.y) > Math.abs(wheel.pixelDelta.x) ? wheel.pixelDelta.y : wheel.pixelDelta.x)
                        : (Math.abs(wheel.angleDelta.y) > Math.abs(wheel.angleDelta.x) ? wheel.angleDelta.y : wheel.angleDelta.x)
                    tabs.scrollBy(-delta)
                    wheel.accepted = true
                }
            }

            // _TabsFade: the row goes on past a cut edge.
            Rectangle {
                objectName: "tabsFadeStart"
                visible: tabs.contentX > tabs.minX + 1
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                width: 32
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: tabsHeader.color }
                    GradientStop { position: 1; color: SorelTheme.alpha(tabsHeader.color, 0) }
                }
            }
            Rectangle {
                objectName: "tabsFadeEnd"
                visible: tabs.contentX < tabs.maxX - 1
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                width: 32
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: SorelTheme.alpha(tabsHeader.color, 0) }
                    GradientStop { position: 1; color: tabsHeader.color }
                }
            }

            LinearProgress {
                objectName: "syncProgress"
                visible: page.vm.syncing
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 2
                indeterminate: true
            }
        }

        // _AccountProblems: pinned under the tabs, above the list (never scrolled away), each banner
        // whole. A screen reader speaks a banner as it appears and again when its text changes.
        Rectangle {
            z: 1
            y: problems.y
            width: problems.width
            height: problems.height
            visible: problems.visible
            color: SorelTheme.colors.surface
        }
        Column {
            id: problems
            objectName: "accountProblems"
            z: 1
            y: tabsHeader.y + tabsHeader.height
            width: parent.width
            height: visible ? implicitHeight : 0
            visible: page.vm.problems.length > 0
            topPadding: 0
            bottomPadding: 8
            spacing: 8
            Repeater {
                model: page.vm.problems
                // _ProblemBanner
                delegate: Item {
                    required property var modelData
                    width: problems.width
                    height: banner.height
                    Rectangle {
                        id: banner
                        objectName: "problem:" + modelData.accountId
                        x: 16
                        width: parent.width - 32
                        implicitHeight: Math.max(56, bannerRow.implicitHeight + 24)
                        height: implicitHeight
                        radius: 14
                        color: SorelTheme.colors.errorContainer
                        Accessible.role: Accessible.Notification
                        Accessible.name: modelData.text

                        AccessibleAnnouncer {
                            target: banner
                            text: modelData.text
                        }
                        Icon {
                            id: bannerIcon
                            x: 16
                            anchors.verticalCenter: parent.verticalCenter
                            name: modelData.signIn ? "login-error" : "sync-error"
                            size: 22
                            color: SorelTheme.colors.onErrorContainer
                        }
                        Item {
                            id: bannerRow
                            x: bannerIcon.x + bannerIcon.width + 12
                            width: parent.width - x - 8
                            anchors.verticalCenter: parent.verticalCenter
                            implicitHeight: Math.max(bannerText.implicitHeight, signIn.visible ? signIn.implicitHeight : 0)
                            height: implicitHeight
                            AppText {
                                id: bannerText
                                anchors.left: parent.left
                                anchors.right: signIn.visible ? signIn.left : parent.right
                                anchors.rightMargin: 8
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData.text
                                wrapMode: Text.Wrap
                                elide: Text.ElideNone
                                color: SorelTheme.colors.onErrorContainer
                                Accessible.description: text
                            }
                            TextButton {
                                id: signIn
                                visible: modelData.signIn
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Войти"
                                contentSlot: "onErrorContainer"
                                onClicked: page.vm.signIn(modelData.accountId)
                            }
                        }
                    }
                }
            }
        }

        MessageSliverList {
            id: list
            objectName: "inboxList"
            anchors.fill: parent
            rows: page.rows
            focus: true
            topMargin: bar.expandedHeight + tabsHeader.height + problems.height
            cacheBuffer: 100

            // Another tab starts at its top, once its mail is in.
            property bool _toTop: false
            Connections {
                target: page.vm
                function onCategoryChanged() {
                    list.toTop()
                    // A tab shown or prepared before has its rows in already: they are laid out first.
                    list._toTop = page.rows.count === 0
                    if (!list._toTop)
                        toTopLater.restart()
                }
            }
            Connections {
                target: page.rows
                function onMessagesChanged() {
                    if (!list._toTop || page.rows.count === 0)
                        return
                    list._toTop = false
                    // After the list has laid out the new rows.
                    toTopLater.restart()
                }
            }

            readonly property real remaining: Math.max(0, contentHeight + originY - contentY - height)
            // Once the rows are laid out: rows just in count in the content's height only after the
            // layout, and what remains before it would page a list that fills the view.
            function reportRemaining() {
                forceLayout()
                page.vm.scrolled(remaining)
            }
            onContentYChanged: reportLater.restart()
            onContentHeightChanged: reportLater.restart()
            Timer {
                id: reportLater
                interval: 0
                onTriggered: list.reportRemaining()
            }
            Timer {
                id: toTopLater
                interval: 0
                onTriggered: list.toTop()
            }

            header: Column {
                width: list.width
                topPadding: freshCard.visible ? 8 : 0

                // _FreshCodes
                Item {
                    id: freshCard
                    visible: page.vm.category === 0 && page.vm.freshCode.valid
                    width: parent.width
                    height: visible ? card.height + 8 : 0
                    readonly property CategoryPalette colors: CategoryPalette { category: 1 }

                    AppCard {
                        id: card
                        objectName: "freshCode"
                        x: 16
                        width: parent.width - 32
                        height: implicitHeight
                        inset: 16
                        color: freshCard.colors.container
                        tappable: true
                        accessibleName: codeFrom.text
                        onTapped: list.openMessage(page.vm.freshCode)

                        Item {
                            implicitHeight: Math.max(codeColumn.implicitHeight, copyButton.implicitHeight)
                            Column {
                                id: codeColumn
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.rightMargin: copyButton.width + 12
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 4
                                AppText {
                                    id: codeFrom
                                    width: parent.width
                                    text: "Код от " + page.vm.freshCodeSender
                                    color: freshCard.colors.onContainer
                                    maximumLineCount: 1
                                }
                                AppText {
                                    width: parent.width
                                    text: page.vm.freshCode.valid ? page.vm.freshCode.code : ""
                                    textStyle: SorelTheme.text.code
                                    color: freshCard.colors.onContainer
                                    Accessible.description: text
                                }
                            }
                        }
                    }
                    // Beside the card, not inside it: a screen reader reads a button within a button
                    // as one.
                    FilledButton {
                        id: copyButton
                        objectName: "freshCodeCopy"
                        anchors.right: card.right
                        anchors.rightMargin: card.horizontalInset
                        anchors.verticalCenter: card.verticalCenter
                        text: "Копировать"
                        icon.name: "copy"
                        containerColor: freshCard.colors.accent
                        contentColor: SorelTheme.tokens.ink
                        onClicked: CodeCopy.copyCode(page.vm.freshCode.code)
                    }
                }

                // A query that failed after rows were shown: the rows stay, the failure above them.
                AppText {
                    id: inboxError
                    objectName: "inboxError"
                    visible: page.vm.messages.failed && page.rows.count > 0
                    x: 16
                    width: parent.width - 32
                    topPadding: 12
                    bottomPadding: 12
                    text: visible ? page.vm.messages.error : ""
                    wrapMode: Text.Wrap
                    color: SorelTheme.colors.error
                    Accessible.role: Accessible.Notification
                    Accessible.name: text
                    AccessibleAnnouncer {
                        target: inboxError
                        text: inboxError.text
                    }
                }

                // What the list shows when it has no rows.
                Item {
                    id: emptyArea
                    visible: page.rows.count === 0
                    width: parent.width
                    height: visible ? Math.max(320, list.height - list.topMargin - freshCard.height - 112) : 0

                    CircularProgress {
                        anchors.centerIn: parent
                        visible: !page.listLoaded
                        indeterminate: true
                    }
                    EmptyView {
                        anchors.fill: parent
                        visible: page.listLoaded && page.vm.messages.failed
                        icon: "error"
                        title: "Не удалось открыть почту"
                        message: page.vm.messages.error
                        iconSlot: "error"
                        circleSlot: "errorContainer"
                    }
                    // _EmptyCategory
                    EmptyView {
                        anchors.fill: parent
                        visible: page.listLoaded && !page.vm.messages.failed && page.vm.syncing
                        icon: "cloud"
                        title: "Загружаем почту"
                        message: "Первая загрузка занимает несколько секунд."
                    }
                    EmptyView {
                        id: emptyTab
                        anchors.fill: parent
                        visible: page.listLoaded && !page.vm.messages.failed && !page.vm.syncing
                        icon: page.vm.emptyIcon
                        title: page.vm.emptyTitle
                        message: page.vm.emptyMessage
                        iconColor: page.vm.category < 0 ? SorelTheme.colors.primary : page.tabColors.accent
                        circleColor: page.vm.category < 0 ? SorelTheme.colors.primaryContainer : page.tabColors.container
                        // _ElsewhereHint
                        action: Column {
                            visible: page.vm.elsewhere.length > 0
                            spacing: 8
                            width: Math.min(emptyTab.width - 64, 420)
                            AppText {
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                text: "Письма есть в других вкладках:"
                                color: SorelTheme.tokens.textMuted
                                wrapMode: Text.Wrap
                            }
                            Flow {
                                id: chips
                                spacing: 8
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: Math.min(parent.width, childrenWidth)
                                readonly property real childrenWidth: {
                                    let w = 0
                                    for (let i = 0; i < repeater.count; ++i) {
                                        const c = repeater.itemAt(i)
                                        if (c)
                                            w += c.implicitWidth + (i > 0 ? spacing : 0)
                                    }
                                    return w
                                }
                                Repeater {
                                    id: repeater
                                    model: page.vm.elsewhere
                                    // _ElsewhereChip
                                    delegate: AppChip {
                                        required property var modelData
                                        readonly property CategoryPalette colors: CategoryPalette { category: modelData.category }
                                        text: modelData.text
                                        icon.name: modelData.icon
                                        minHeight: 44
                                        containerColor: colors.container
                                        contentColor: colors.onContainer
                                        iconColor: colors.accent
                                        onClicked: page.vm.category = modelData.category
                                    }
                                }
                            }
                        }
                    }
                }
            }

            footer: Column {
                width: list.width
                LoadMoreFooter {
                    width: parent.width
                    visible: page.rows.count > 0
                    loading: page.vm.loadingMore
                    hasMore: page.vm.hasMore
                    onLoadMore: page.vm.loadMore()
                }
                Item { width: 1; height: 112 }
            }
        }

        PullToRefresh {
            flickable: list
            refreshing: page.vm.refreshing
            edgeOffset: 120
            onRefreshRequested: page.vm.refresh()
        }

        AppScrollbar {
            flickable: list
            extraTopInset: 124 + problems.height
            extraBottomInset: 112
        }

        SelectionAppBar {
            objectName: "selectionBar"
            z: 2
            visible: page.selecting
            width: parent.width
            height: 56
            messages: page.selecting ? page.rows.allMessages : []
        }
    }
}
