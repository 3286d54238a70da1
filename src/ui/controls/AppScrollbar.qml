import QtQuick
import QtQuick.Templates as T
import Velmo

// A scrollbar for one scrolling view, always interactive: a 6 px thumb with radius 3, at least 48
// long, on-surface at 35 %, 4 from the ends of its track and 2 from its side. It places itself
// along the right edge of its flickable (declare it beside the flickable, in the same parent).
//   flickable; extraTopInset, extraBottomInset: track space kept free at the ends (bars over the view)
T.ScrollBar {
    id: control

    property Flickable flickable
    property real extraTopInset: 0
    property real extraBottomInset: 0

    readonly property real _restY: flickable ? flickable.originY - flickable.topMargin : 0
    readonly property real _extent: flickable ? flickable.contentHeight + flickable.topMargin + flickable.bottomMargin : 0

    orientation: Qt.Vertical
    policy: T.ScrollBar.AlwaysOn
    interactive: true
    active: true
    hoverEnabled: true
    visible: flickable !== null && size < 1
    x: flickable ? flickable.x + flickable.width - width : 0
    y: flickable ? flickable.y + extraTopInset : 0
    height: flickable ? Math.max(0, flickable.height - extraTopInset - extraBottomInset) : 0
    implicitWidth: 12
    leftPadding: width - 8
    rightPadding: 2
    topPadding: 4
    bottomPadding: 4
    size: flickable ? flickable.visibleArea.heightRatio : 1
    position: flickable ? flickable.visibleArea.yPosition : 0
    minimumSize: availableHeight > 0 ? Math.min(1, 48 / availableHeight) : 0
    onPositionChanged: {
        if (pressed && flickable)
            flickable.contentY = _restY + position * _extent
    }

    contentItem: Rectangle {
        implicitWidth: 6
        radius: 3
        ThemeColor on color { slot: "scrollThumb" }
    }
    background: null

    Accessible.role: Accessible.ScrollBar
}
