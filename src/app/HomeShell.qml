import QtQuick
import Velmo

// The frame of the three branches: mail, mailboxes, settings.
Item {
    id: shell

    readonly property AppRouter router: AppNavigation.router

    MailRuntime {
        id: runtime
    }

    Item {
        id: pageArea
        anchors.fill: parent

        Repeater {
            model: 3
            delegate: PageStack {
                required property int index
                anchors.fill: parent
                model: shell.router ? shell.router.branchStack(index) : null
                visible: shell.router !== null && shell.router.currentBranch === index
                focus: visible
            }
        }
    }
}
