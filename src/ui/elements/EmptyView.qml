import QtQuick
import Velmo

// A centred empty or error state: the icon in a 72 px circle, the title, an optional message and an
// optional action item. `scrollable` puts it in a vertical scroll view that can always be pulled, so
// that a surrounding pull-to-refresh works on an empty page too.
Item {
    id: root

    property string icon
    property string title
    property string message
    property Item action
    // Theme colours by name, written with no binding; iconColor, circleColor: own colours instead.
    property string iconSlot: "primary"
    property string circleSlot: "primaryContainer"
    property color iconColor
    property color circleColor
    property bool scrollable: false
    // The scroll view when scrollable, else null.
    readonly property Flickable flickable: scrollable ? scroller : null

    implicitWidth: column.implicitWidth + 64
    implicitHeight: column.implicitHeight + 32 + 112

    onActionChanged: {
        if (action)
            action.parent = actionHolder
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        interactive: root.scrollable
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.DragAndOvershootBounds
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 32 + 112)

        Item {
            id: area
            x: 32
            y: 32
            width: scroller.width - 64
            height: scroller.contentHeight - 32 - 112

            Column {
                id: column
                anchors.centerIn: parent
                width: Math.min(area.width, 480)
                spacing: 0

                Rectangle {
                    id: circle
                    objectName: "emptyCircle"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 72
                    height: 72
                    radius: 36
                    ThemeColor on color { slot: root.circleColor.valid ? "" : root.circleSlot }
                    Binding {
                        target: circle
                        property: "color"
                        when: root.circleColor.valid
                        value: root.circleColor
                    }
                    Icon {
                        id: glyph
                        objectName: "emptyIcon"
                        anchors.centerIn: parent
                        name: root.icon
                        size: 32
                        tint.slot: root.iconColor.valid ? "" : root.iconSlot
                        visible: root.icon !== ""
                        Binding {
                            target: glyph
                            property: "color"
                            when: root.iconColor.valid
                            value: root.iconColor
                        }
                    }
                }
                Item { width: 1; height: 20 }
                Text {
                    width: parent.width
                    text: root.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font: SorelTheme.text.titleLarge.font
                    lineHeight: SorelTheme.text.titleLarge.lineHeight
                    lineHeightMode: Text.FixedHeight
                    ThemeColor on color { slot: "onSurface" }
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Item { width: 1; height: 8; visible: root.message !== "" }
                Text {
                    width: parent.width
                    visible: root.message !== ""
                    text: root.message
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font: SorelTheme.text.bodyMedium.font
                    lineHeight: SorelTheme.text.bodyMedium.lineHeight
                    lineHeightMode: Text.FixedHeight
                    ThemeColor on color { slot: "textMuted" }
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Item { width: 1; height: 24; visible: root.action !== null }
                Item {
                    id: actionHolder
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: root.action !== null
                    width: root.action ? root.action.implicitWidth : 0
                    height: root.action ? root.action.implicitHeight : 0
                }
            }
        }
    }
}
