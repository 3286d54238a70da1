import QtQuick
import QtQuick.Templates as T
import Velmo

// A modal dialog over a scrim: surfaceContainerLow, corner radius 28, title in titleLarge, text in
// bodyLarge, buttons at the bottom end; at most 440 wide. Esc or a press on the scrim dismisses it.
//   title, text; its children go under the text; actions: the buttons (a list of items)
//   safeButton: the button that takes the focus on opening (the one that changes nothing)
//   finish(): close as answered (buttons call it); dismissed() when closed without an answer
T.Dialog {
    id: control

    property string text
    property Item safeButton
    property alias actions: actionRow.children
    property bool _answered: false

    signal dismissed()

    function finish() {
        _answered = true
        close()
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    dim: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    width: parent ? Math.min(parent.width - 48, 440) : 440
    padding: 24
    topPadding: 16
    bottomPadding: 16
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding
                             + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
                             + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0))

    // The focus goes back to the control that opened the dialog (returnFocusTo, where the opener
    // says), else where it was when the dialog opened.
    property Item returnFocusTo: null
    property Item _returnFocus

    onAboutToShow: {
        _answered = false
        _returnFocus = parent ? parent.Window.activeFocusItem : null
    }
    onOpened: {
        if (safeButton && focus) {
            // Cleared first: an item that keeps its focus would keep its old focus reason (no ring).
            safeButton.focus = false
            safeButton.forceActiveFocus(Qt.TabFocusReason)
        }
    }
    onClosed: {
        const back = returnFocusTo && returnFocusTo.visible ? returnFocusTo : _returnFocus
        if (back)
            back.forceActiveFocus(Qt.OtherFocusReason)
        _returnFocus = null
        const answered = _answered
        _answered = false
        if (!answered)
            dismissed()
    }

    header: AppText {
        visible: control.title !== ""
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        text: control.title
        textStyle: SorelTheme.text.titleLarge
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
    }

    contentItem: Column {
        spacing: 12
        AppText {
            width: parent.width
            visible: text !== ""
            text: control.text
            textStyle: SorelTheme.text.bodyLarge
            tone: "onSurfaceVariant"
            wrapMode: Text.Wrap
            elide: Text.ElideNone
        }
    }

    footer: Item {
        implicitHeight: actionRow.children.length > 0 ? actionRow.implicitHeight + 16 : 0
        Row {
            id: actionRow
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.top: parent.top
            spacing: 8
        }
    }

    background: Rectangle {
        radius: 28
        ThemeColor on color { slot: "surfaceContainerLow" }
    }

    T.Overlay.modal: Rectangle {
        ThemeColor on color { slot: "scrim" }
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150; easing.type: Easing.OutCubic }
        NumberAnimation { property: "scale"; from: 0.95; to: 1; duration: 150; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 100 }
    }

}
