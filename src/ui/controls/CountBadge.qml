import QtQuick
import Velmo

// A small stadium with a count: the number, "99+" from 100 on; hidden at 0.
//   count; color (primary), textColor (onPrimary)
Rectangle {
    id: root

    property int count: 0
    property color textColor: SorelTheme.colors.onPrimary
    readonly property string text: count >= 100 ? "99+" : String(count)

    visible: count > 0
    implicitWidth: Math.max(height, label.implicitWidth + 8)
    implicitHeight: 16
    radius: height / 2
    color: SorelTheme.colors.primary

    AppText {
        id: label
        anchors.centerIn: parent
        text: root.text
        textStyle: SorelTheme.text.labelSmall
        color: root.textColor
        elide: Text.ElideNone
    }

    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
