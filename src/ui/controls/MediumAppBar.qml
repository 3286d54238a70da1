import QtQuick
import Velmo

// The collapsing top bar: 112 high with a large title (headlineSmall) under a 64 px toolbar; as its
// flickable scrolls, the bar shrinks to the toolbar and the title moves into it (pinned, no elevation).
// Lay it over the top of the flickable and give that flickable `topMargin: bar.expandedHeight`.
//   title, leading, leadingTooltip, leadingClicked(), actions: as AppBar
//   flickable: the scrolling view that drives it; progress: 0 expanded … 1 collapsed
Item {
    id: root

    property string title
    property string leading
    property string leadingTooltip: leading === "close" ? "Закрыть" : "Назад"
    // An own background colour ("transparent" for none); surface by default.
    property color color
    property Flickable flickable
    default property alias actions: bar.actions

    readonly property real expandedHeight: 112
    readonly property real collapsedHeight: 64
    readonly property real _scrolled: flickable ? Math.max(0, flickable.contentY - flickable.originY + flickable.topMargin) : 0
    readonly property real progress: Math.min(1, _scrolled / (expandedHeight - collapsedHeight))

    signal leadingClicked()

    implicitWidth: 360
    implicitHeight: expandedHeight - (expandedHeight - collapsedHeight) * progress
    clip: true

    Accessible.role: Accessible.ToolBar
    Accessible.name: title

    Rectangle {
        id: fill
        anchors.fill: parent
        ThemeColor on color { slot: root.color.valid ? "" : "surface" }
        Binding {
            target: fill
            property: "color"
            when: root.color.valid
            value: root.color
        }
    }

    AppText {
        id: large
        x: 16
        y: root.collapsedHeight - Math.min(root._scrolled, root.expandedHeight - root.collapsedHeight)
        width: parent.width - 32
        opacity: 1 - root.progress
        text: root.title
        textStyle: SorelTheme.text.headlineSmall
        Accessible.role: Accessible.Heading
    }

    AppBar {
        id: bar
        width: parent.width
        color: "transparent"
        title: root.title
        titleOpacity: Math.max(0, root.progress * 2 - 1)
        leading: root.leading
        leadingTooltip: root.leadingTooltip
        onLeadingClicked: root.leadingClicked()
        Accessible.ignored: true
    }
}
