import QtQuick
import Velmo

// Stands in for a screen that is not built yet: its title, its location and the parameters its
// route read.
Item {
    id: page

    property RouteEntry routeEntry: null

    // A way back for the mouse too, when there is somewhere to go back to (a shown page is the top
    // of its stack, so the router's canPop is about this page).
    AppBar {
        objectName: "placeholderBar"
        anchors.left: parent.left
        anchors.right: parent.right
        visible: leading !== ""
        leading: AppNavigation.router && AppNavigation.router.canPop
                 ? (page.routeEntry && page.routeEntry.fullscreenDialog ? "close" : "back") : ""
        onLeadingClicked: AppNavigation.maybePop()
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 560)
        spacing: 8

        AppText {
            width: parent.width
            text: page.routeEntry ? page.routeEntry.title : ""
            textStyle: SorelTheme.text.titleLarge
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        AppText {
            width: parent.width
            text: page.routeEntry ? page.routeEntry.location : ""
            color: SorelTheme.tokens.textMuted
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WrapAnywhere
        }
        Repeater {
            model: page.routeEntry ? page.routeEntry.parameterLines : []
            delegate: AppText {
                required property string modelData
                width: parent.width
                text: modelData
                color: SorelTheme.colors.onSurfaceVariant
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WrapAnywhere
            }
        }
    }
}
