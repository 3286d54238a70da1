import QtQuick
import Velmo

// The top bar of a page: 64 high on the surface colour, no elevation, the title (titleLarge) at the
// start, the actions at the end.
//   title; leading: "" (none), "back" (tooltip "Назад") or "close" (tooltip "Закрыть");
//   leadingTooltip to name it otherwise; leadingClicked()
//   actions: the bar's children (IconButtons, TextButtons, MenuButtons…), laid out from the end
Item {
    id: root

    property string title
    property string leading
    property string leadingTooltip: leading === "close" ? "Закрыть" : "Назад"
    // An own background colour ("transparent" for none); surface by default.
    property color color
    property real titleOpacity: 1
    default property alias actions: actionRow.data

    signal leadingClicked()

    implicitWidth: 360
    implicitHeight: 64

    Accessible.role: Accessible.ToolBar
    Accessible.name: title

    Rectangle {
        id: fill
        objectName: "barFill"
        anchors.fill: parent
        ThemeColor on color { slot: root.color.valid ? "" : "surface" }
        Binding {
            target: fill
            property: "color"
            when: root.color.valid
            value: root.color
        }
    }

    // The back or close button, for a page that gives it the focus.
    readonly property Item leadingItem: leadingButton

    IconButton {
        id: leadingButton
        x: 6
        anchors.verticalCenter: parent.verticalCenter
        visible: root.leading !== ""
        icon.name: root.leading === "close" ? "close" : "back"
        tooltip: root.leadingTooltip
        onClicked: root.leadingClicked()
    }

    AppText {
        anchors.verticalCenter: parent.verticalCenter
        x: leadingButton.visible ? leadingButton.x + leadingButton.width + 10 : 16
        width: Math.max(0, actionRow.x - x - 8)
        opacity: root.titleOpacity
        text: root.title
        textStyle: SorelTheme.text.titleLarge
        Accessible.role: Accessible.Heading
        // A bar without a title (the message's, above its subject) has no heading to read.
        Accessible.ignored: root.title === ""
    }

    Row {
        id: actionRow
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0
    }
}
