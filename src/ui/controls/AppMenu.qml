import QtQuick
import QtQuick.Templates as T
import Velmo

// A pop-up menu of AppMenuItems (48 px rows), between 160 and 320 wide, fitted to its widest item.
//   the items are its children (a Repeater works); open with popup() at the mouse or at (x, y),
//   or open() where x and y put it; Esc and a press outside close it
T.Menu {
    id: control

    property real _fitWidth: 160

    function _fit() {
        let w = 160
        for (let i = 0; i < count; ++i) {
            const item = itemAt(i)
            if (item)
                w = Math.max(w, item.implicitWidth)
        }
        _fitWidth = Math.min(320, w)
    }

    onAboutToShow: _fit()
    margins: 8
    padding: 0
    topPadding: 8
    bottomPadding: 8
    implicitWidth: _fitWidth + leftPadding + rightPadding
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    delegate: AppMenuItem {}

    contentItem: ListView {
        implicitHeight: contentHeight
        model: control.contentModel
        interactive: Window.window ? contentHeight + control.topPadding + control.bottomPadding > Window.window.height : false
        clip: true
        currentIndex: control.currentIndex
        boundsBehavior: Flickable.StopAtBounds
        keyNavigationEnabled: true
    }

    background: Rectangle {
        radius: 14
        ThemeColor on color { slot: SorelTheme.dark ? "surfaceContainerHigh" : "surfaceContainerLow" }
        border.width: 1
        ThemeColor on border.color { slot: "outlineVariant" }
    }

    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 100 } }

}
