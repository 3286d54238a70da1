import QtQuick
import Velmo

// A mail provider's mark on a square plate rounded 14: its logo, its glyph or an icon.
Rectangle {
    id: root

    // The provider's id: "gmail", "mailru", "yandex", "icloud", "rambler"; anything else is custom.
    property string provider: "custom"
    property real size: 36

    readonly property string _kind: ["gmail", "mailru", "yandex", "icloud", "rambler"].indexOf(provider) >= 0
                                    ? provider : "custom"
    readonly property string _glyph: ({ mailru: "@", yandex: "Я", rambler: "R" })[_kind] || ""

    width: size
    height: size
    radius: 14
    // A brand's own plate colour; "" for a plate in the provider's avatar colours.
    readonly property string _brandColor: ({ gmail: "white", mailru: "#005ff9", yandex: "#fc3f1d", rambler: "#315efb" })[_kind] || ""

    // Written from C++ at every step of a theme fade; a brand's plate keeps its colour.
    ThemeColor on color {
        slot: root._brandColor === "" ? "avatar.background" : ""
        key: root._kind
    }
    Binding {
        target: root
        property: "color"
        when: root._brandColor !== ""
        value: root._brandColor
    }
    border.width: _kind === "gmail" ? 1 : 0
    ThemeColor on border.color { slot: "outlineVariant" }
    Accessible.ignored: true


    Image {
        anchors.centerIn: parent
        visible: root._kind === "gmail"
        width: root.size / 2
        height: root.size / 2
        source: visible ? Qt.resolvedUrl("../assets/brand/google_g.svg") : ""
        sourceSize.width: width
        sourceSize.height: height
        smooth: true
    }

    Text {
        anchors.fill: parent
        visible: root._glyph !== ""
        text: root._glyph
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.family: SorelTheme.text.titleMedium.font.family
        font.weight: Font.Bold
        font.pixelSize: Math.max(1, Math.round(root.size / 2))
        lineHeight: 1.0
        color: "white"
    }

    Icon {
        anchors.centerIn: parent
        visible: root._kind === "icloud" || root._kind === "custom"
        name: root._kind === "icloud" ? "cloud" : "mail"
        size: root.size / 2
        tint.slot: "avatar.foreground"
        tint.key: root._kind
    }
}
