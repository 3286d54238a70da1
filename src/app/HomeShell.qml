import QtQuick
import Velmo

// The frame of the three branches: mail, mailboxes, settings. One item tree for both layouts: at
// 840 px and wider a side rail (with the compose button) beside the pages, narrower a bottom
// navigation bar and the compose button over the mail branch. While messages are selected the
// bottom bar holds the selection's actions instead. The mail runtime lives as long as the shell.
Item {
    id: shell

    readonly property AppRouter router: AppNavigation.router
    readonly property bool wide: width >= 840
    readonly property int branch: router ? router.currentBranch : 0
    readonly property MessageSelection selection: MailScreenState ? MailScreenState.selection : null
    readonly property bool selecting: selection !== null && selection.nonEmpty
    // The shell is what the window shows (no page covers it).
    readonly property bool onTop: router !== null && router.rootStack.count === 1
    readonly property var destinations: [
        { text: "Почта", icon: "inbox" },
        { text: "Ящики", icon: "folders" },
        { text: "Настройки", icon: "settings" }
    ]

    function go(index) {
        if (router)
            router.goBranch(index)
    }

    MailRuntime {
        id: runtime
    }

    // A new message from anywhere in the shell, wherever the focus is ("Написать" shows the keys).
    Shortcut {
        sequences: [StandardKey.New]
        enabled: shell.visible && shell.onTop
        onActivated: AppNavigation.push("/compose")
    }

    // A selection belongs to the list it was made in: another destination starts without one.
    Connections {
        target: shell.router
        function onBranchSelected() {
            if (shell.selection)
                shell.selection.clearAll()
        }
    }

    NavigationRail {
        id: rail
        objectName: "navigationRail"
        visible: shell.wide
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: bottomBar.visible ? bottomBar.top : parent.bottom
        width: implicitWidth
        model: shell.destinations
        currentIndex: shell.branch
        color: SorelTheme.dark ? SorelTheme.colors.surfaceContainer : SorelTheme.colors.surfaceContainerLow
        leading: Component {
            Fab {
                objectName: "railCompose"
                icon.name: "compose"
                tooltip: "Написать"
                shortcutText: "Ctrl+N"
                onClicked: AppNavigation.push("/compose")
            }
        }
        onActivated: (index) => shell.go(index)
    }

    Rectangle {
        id: divider
        visible: shell.wide
        anchors.left: rail.right
        anchors.top: parent.top
        anchors.bottom: rail.bottom
        width: 1
        color: SorelTheme.colors.outlineVariant
    }

    FocusScope {
        id: pageArea
        anchors.left: shell.wide ? divider.right : parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: bottomBar.visible ? bottomBar.top : parent.bottom
        focus: true

        Repeater {
            model: 3

            delegate: PageStack {
                required property int index
                readonly property bool current: index === shell.branch
                anchors.fill: parent
                model: shell.router ? shell.router.branchStack(index) : null
                visible: current
                focus: current
            }
        }
    }

    ComposeButton {
        id: composeButton
        objectName: "composeButton"
        visible: !shell.wide && shell.branch === 0 && !shell.selecting
        anchors.right: parent.right
        anchors.bottom: bottomBar.top
        anchors.margins: 16
    }

    BottomBarFrame {
        id: bottomBar
        objectName: "bottomBar"
        visible: !shell.wide || shell.selecting
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: implicitHeight

        Item {
            implicitHeight: 64

            NavigationBar {
                objectName: "navigationBar"
                anchors.fill: parent
                visible: !shell.selecting
                model: shell.destinations
                currentIndex: shell.branch
                color: "transparent"
                onActivated: (index) => shell.go(index)
            }
            // SelectionActions, once the inbox's part of the app has it.
            Loader {
                objectName: "selectionActions"
                anchors.fill: parent
                active: shell.selecting
                visible: active
                source: active ? AppNavigation.typeUrl("SelectionActions") : ""
            }
        }
    }

    // Snack bars keep clear of the bottom bar and sit above the compose button while the shell is
    // in view.
    Binding {
        target: AppNavigation.messenger
        property: "bottomInset"
        value: (bottomBar.visible ? bottomBar.height : 0) + (composeButton.visible ? composeButton.height + 16 : 0)
        when: AppNavigation.messenger !== null && shell.onTop && (bottomBar.visible || composeButton.visible)
    }
}
