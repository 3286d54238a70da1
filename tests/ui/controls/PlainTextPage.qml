import QtQuick
import Velmo

// Every text property of the controls fed an image tag that points at the test's listener; each
// carries its own name after the port, so the test knows which property it sees.
Item {
    id: page

    required property int port
    required property SnackBarMessenger messenger

    function p(name) {
        return "<img src=\"http://127.0.0.1:" + port + "/" + name + "\">"
    }

    Flow {
        width: parent.width
        spacing: 8

        AppText { width: 300; text: page.p("appText") }
        SelectableText { width: 300; text: page.p("selectableText") }
        FilledButton { text: page.p("filledButton") }
        TonalButton { text: page.p("tonalButton") }
        TextButton { text: page.p("textButton") }
        ExtendedFab { text: page.p("extendedFab"); icon.name: "compose" }
        IconButton { objectName: "iconButton"; icon.name: "search"; tooltip: page.p("iconTooltip") }
        AppTextField { width: 300; label: page.p("fieldLabel"); text: page.p("fieldText"); helperText: page.p("fieldHelper") }
        AppTextField { width: 300; hint: page.p("fieldHint"); errorText: page.p("fieldError") }
        AppTextField { width: 300; multiLine: true; text: page.p("fieldMultiText") }
        SwitchRow { width: 300; title: page.p("switchTitle"); subtitle: page.p("switchSubtitle") }
        SegmentedChoice { width: 300; model: [page.p("segment"), "b"]; currentIndex: 0 }
        ListRow { width: 300; title: page.p("rowTitle"); subtitle: page.p("rowSubtitle") }
        AppChip { text: page.p("chip") }
        AppBar { width: 300; title: page.p("appBar"); leading: "back" }
        MediumAppBar { width: 300; title: page.p("mediumAppBar") }
        NavigationBar { width: 300; model: [{ text: page.p("navigationBar"), icon: "inbox" }] }
        NavigationRail { height: 200; model: [{ text: page.p("navigationRail"), icon: "inbox" }] }
        DropDown {
            id: dropDown
            width: 300
            model: [page.p("dropDown")]
        }
        SnackBar { width: 500; text: page.p("snackBar"); actionText: page.p("snackBarAction") }
        Item {
            width: 100
            height: 40
            AppToolTip { text: page.p("toolTip"); delay: 0; visible: page.Window.window !== null }
        }
        Item {
            id: menuAnchor
            width: 10
            height: 10
        }
    }

    AppMenu {
        id: menu
        AppMenuItem { text: page.p("menuItem") }
    }
    ConfirmDialog {
        id: dialog
        // Not modal: the icon button below must keep its hover (and its tooltip).
        modal: false
        dim: false
        x: 700
        y: 500
        title: page.p("dialogTitle")
        text: page.p("dialogText")
        confirmText: page.p("dialogConfirm")
        cancelText: page.p("dialogCancel")
    }
    SnackBarHost {
        anchors.fill: parent
        messenger: page.messenger
    }

    function openPopups() {
        menu.popup(menuAnchor, 0, 0)
        dialog.open()
        dropDown.popup.open()
    }
}
