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
        color: palette.container
    }

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        visible: area.containsMouse || area.pressed
        opacity: 0.06
        color: visible ? SorelTheme.colors.onSurface : "transparent"
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: MailCategories.icon(root.category)
            size: 16
            color: palette.accent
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
            color: palette.onContainer
        }
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron-down"
            size: 16
            color: palette.onContainer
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
        border.color: visible ? SorelTheme.tokens.focusRing : "transparent"
    }
}
