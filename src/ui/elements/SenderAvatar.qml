import QtQuick
import Velmo

// A contact's initials on a circle in the contact's avatar colours.
Rectangle {
    id: root

    property string name
    property string address
    property real diameter: 40
    readonly property string initials: SenderInitials.initials(name, address)

    width: diameter
    height: diameter
    radius: diameter / 2
    Accessible.ignored: true

    ThemeColor on color {
        slot: "avatar.background"
        key: root.address
    }

    Text {
        anchors.fill: parent
        text: root.initials
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.family: SorelTheme.text.titleSmall.font.family
        font.weight: SorelTheme.text.titleSmall.weight
        font.pixelSize: Math.max(1, Math.round(root.diameter * 0.36))
        lineHeight: 1.0
        ThemeColor on color {
            slot: "avatar.foreground"
            key: root.address
        }
    }
}
