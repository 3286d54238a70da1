import QtQuick
import Velmo

// A confirmation code in a stadium of the codes colours; a tap (Enter, Space, the screen reader's
// press) copies it and says so.
//   code
Item {
    id: chip

    property string code
    readonly property CategoryPalette colors: CategoryPalette { category: 1 }

    function copy() {
        CodeCopy.copyCode(chip.code)
    }

    implicitWidth: row.implicitWidth + 20
    implicitHeight: 28
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: "Копировать код " + code
    Accessible.focusable: true
    Accessible.onPressAction: chip.copy()
    Keys.onReturnPressed: chip.copy()
    Keys.onEnterPressed: chip.copy()
    Keys.onSpacePressed: chip.copy()

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: chip.colors.container
    }
    StateLayer {
        radius: height / 2
        active: area.containsMouse || area.pressed
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.code
            textStyle: SorelTheme.text.labelLarge
            weight: 800
            font.letterSpacing: 1.2
            color: chip.colors.onContainer
            elide: Text.ElideNone
        }
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "copy"
            size: 13
            color: chip.colors.accent
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: chip.copy()
    }

    FocusRing {
        shown: chip.activeFocus
        baseRadius: chip.height / 2
    }
}
