import QtQuick
import Velmo

// A small stadium with a count: the number, "99+" from 100 on; hidden at 0.
//   count; color (primary), textColor (onPrimary): own colours instead
//   spoken: the count as a screen reader reads it ("1 непрочитанное", "5 непрочитанных"); the owner puts
//   it into its own name, so the bare number is not read on its own
Rectangle {
    id: root

    property int count: 0
    property color textColor
    readonly property string text: count >= 100 ? "99+" : String(count)
    readonly property string spoken: unread(count)

    // "1 непрочитанное", "3 непрочитанных", "21 непрочитанное"; "" for none.
    function unread(n) {
        if (n <= 0)
            return ""
        return n + (n % 10 === 1 && n % 100 !== 11 ? " непрочитанное" : " непрочитанных")
    }

    visible: count > 0
    implicitWidth: Math.max(height, label.implicitWidth + 8)
    implicitHeight: 16
    radius: height / 2
    ThemeColor on color { slot: "primary" }

    AppText {
        id: label
        objectName: "badgeLabel"
        anchors.centerIn: parent
        text: root.text
        textStyle: SorelTheme.text.labelSmall
        tone: root.textColor.valid ? "" : "onPrimary"
        Binding {
            target: label
            property: "color"
            when: root.textColor.valid
            value: root.textColor
        }
        elide: Text.ElideNone
        Accessible.ignored: true
    }

    Accessible.ignored: true
}
