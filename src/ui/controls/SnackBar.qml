import QtQuick
import Velmo

// The look of one snack bar (SnackBarHost places it and feeds it from the messenger): a stadium on the
// inverse surface, text in bodyMedium (onInverseSurface), the action in inversePrimary, or custom
// content in place of both.
//   text, actionText, actionTriggered(); content: a Component shown instead (its item: contentItem;
//   a `text` property of that item is the bar's accessible name while it shows, as it changes; an
//   `announcement` property, when it has one, what a screen reader speaks in its place; an
//   `actionItem` property, the button F6 takes the keyboard to)
//   announce(): speaks the bar once more (another bar with the same text took its place)
// A screen reader speaks the bar when it appears and when its text changes, leaving the focus.
Rectangle {
    id: root

    property string text
    property string actionText
    property Component content
    readonly property Item contentItem: loader.item
    // The action's button while it shows (the host moves the keyboard there), else null.
    readonly property Item actionItem: action.visible ? action
                                                      : (loader.item && loader.item.actionItem instanceof Item
                                                         ? loader.item.actionItem : null)
    readonly property bool actionFocused: actionItem !== null && actionItem.activeFocus
    function releaseFocus() {
        // The Loader is a focus scope: left focused it would take the focus back from the window.
        for (let item = actionItem; item && item !== root; item = item.parent)
            item.focus = false
    }

    signal actionTriggered()

    implicitWidth: 600
    implicitHeight: loader.item ? Math.max(48, loader.item.implicitHeight) : Math.max(48, label.implicitHeight + 28)
    // A stadium for the usual one-line bar; a taller bar keeps the same round corners.
    radius: Math.min(height / 2, 24)
    ThemeColor on color { slot: "inverseSurface" }

    readonly property string _spoken: loader.item && typeof loader.item.text === "string" ? loader.item.text : text
    function announce() { announcer.announce() }

    // A notification: Orca speaks one as it shows (an alert that shows unfocused it drops).
    Accessible.role: Accessible.Notification
    Accessible.name: _spoken
    Accessible.description: _spoken

    AccessibleAnnouncer {
        id: announcer
        target: root
        text: loader.item && typeof loader.item.announcement === "string"
              ? loader.item.announcement : root._spoken
    }

    // The bar is solid: clicks on it never reach the page underneath.
    MouseArea {
        anchors.fill: parent
    }

    AppText {
        id: label
        visible: !loader.item
        anchors.verticalCenter: parent.verticalCenter
        x: 20
        width: parent.width - x - (action.visible ? action.width + 8 : 20)
        text: root.text
        textStyle: SorelTheme.text.bodyMedium
        tone: "onInverseSurface"
        wrapMode: Text.Wrap
        maximumLineCount: 3
    }
    TextButton {
        id: action
        objectName: "snackBarAction"
        visible: !loader.item && root.actionText !== ""
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        minHeight: 40
        text: root.actionText
        contentSlot: "inversePrimary"
        overlaySlot: "onInverseSurface"
        onClicked: root.actionTriggered()
    }
    Loader {
        id: loader
        anchors.fill: parent
        sourceComponent: root.content
    }
}
