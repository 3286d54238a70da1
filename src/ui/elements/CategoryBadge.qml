import QtQuick
import Velmo

// A mail category as a tappable stadium chip: icon, label and a down chevron in the category's colours.
Item {
    id: root

    // MailCategory index.
    property int category: 0
    // The category's colours in the current theme.
    readonly property alias colors: palette

    CategoryPalette {
        id: palette
        category: root.category
    }
    readonly property string label: MailCategories.label(category)

    signal tapped()

    implicitWidth: row.implicitWidth + 24
    implicitHeight: Math.max(row.implicitHeight, 16) + 12
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.focusable: true
    Accessible.onPressAction: root.tapped()
    Keys.onReturnPressed: root.tapped()
    Keys.onEnterPressed: root.tapped()
    Keys.onSpacePressed: root.tapped()

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        ThemeColor on color {
            slot: "category.container"
            category: root.category
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        visible: area.containsMouse || area.pressed
        opacity: 0.06
        ThemeColor on color { slot: "onSurface" }
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: MailCategories.icon(root.category)
            size: 16
            tint.slot: "category.accent"
            tint.category: root.category
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 2
            text: root.label
            textFormat: Text.PlainText
            font: SorelTheme.text.labelMedium.font
            lineHeight: SorelTheme.text.labelMedium.lineHeight
            lineHeightMode: Text.FixedHeight
            verticalAlignment: Text.AlignVCenter
            ThemeColor on color {
                slot: "category.onContainer"
                category: root.category
            }
        }
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron-down"
            size: 16
            tint.slot: "category.onContainer"
            tint.category: root.category
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.tapped()
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: -2
        radius: height / 2
        color: "transparent"
        border.width: 2
        visible: root.activeFocus
        ThemeColor on border.color { slot: "focusRing" }
    }
}
