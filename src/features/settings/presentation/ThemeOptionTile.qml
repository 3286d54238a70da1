import QtQuick
import QtQuick.Layouts
import Velmo

// One theme choice: a tile (radius 14) with an icon above its label. Selected: primary container,
// accent icon and label, bold. Announced as a checkable button; Tab reaches it, Space or Enter
// chooses.
//   text, iconName, selected, activated()
FocusScope {
    id: tile

    property string text
    property string iconName
    property bool selected: false
    signal activated()

    implicitHeight: 76
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: tile.activated()
    Keys.onSpacePressed: tile.activated()
    Keys.onReturnPressed: tile.activated()
    Keys.onEnterPressed: tile.activated()

    readonly property color contentColor: selected ? SorelTheme.tokens.accent : SorelTheme.colors.onSurfaceVariant

    Rectangle {
        id: surface
        anchors.fill: parent
        radius: 14
        color: tile.selected ? SorelTheme.colors.primaryContainer : SorelTheme.colors.surfaceContainer
        Behavior on color {
            enabled: !SorelTheme.animating
            ColorAnimation { duration: 200 }
        }
    }

    StateLayer {
        radius: 14
        active: area.containsMouse || area.pressed
    }

    FocusRing {
        shown: tile.activeFocus
        baseRadius: 14
        offset: 0
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: parent.width - 16
        spacing: 6
        Icon {
            Layout.alignment: Qt.AlignHCenter
            name: tile.iconName
            size: 20
            color: tile.contentColor
        }
        AppText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: tile.text
            textStyle: SorelTheme.text.labelMedium
            weight: tile.selected ? Font.Bold : Font.DemiBold
            color: tile.contentColor
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: tile.activated()
    }
}
