import QtQuick
import QtTest
import Velmo

// Pull-to-refresh: a mouse drag past the top by the threshold, or F5, asks once; the spinner stays
// while the page says it is refreshing; a short pull or a drag of a scrolled list asks nothing.
TestCase {
    id: tc
    name: "PullToRefresh"
    width: 400
    height: 500
    visible: true
    when: windowShown

    property bool refreshing: false
    property int requests: 0

    ListView {
        id: list
        width: 400
        height: 500
        model: 40
        delegate: Rectangle { width: 400; height: 50; color: index % 2 ? "#eee" : "#ddd" }
    }
    PullToRefresh {
        id: pull
        flickable: list
        refreshing: tc.refreshing
        onRefreshRequested: {
            tc.requests++
            tc.refreshing = true
        }
    }

    function init() {
        refreshing = false
        requests = 0
        list.positionViewAtBeginning()
        list.contentY = list.originY
        list.forceActiveFocus()
    }

    function dragBy(dy) {
        mousePress(list, 200, 100)
        const steps = 12
        for (let i = 1; i <= steps; ++i) {
            wait(10)
            mouseMove(list, 200, 100 + dy * i / steps)
        }
        mouseRelease(list, 200, 100 + dy)
    }
    function indicator() {
        return findChild(pull, "refreshIndicator")
    }

    function test_pull_past_threshold_asks_once() {
        dragBy(260)
        compare(requests, 1)
        verify(indicator().visible)
        tryCompare(list, "verticalOvershoot", 0)
        verify(indicator().visible)           // keeps spinning until the page's call ends
        refreshing = false
        tryVerify(() => !indicator().visible)
    }

    function test_short_pull_asks_nothing() {
        dragBy(40)
        compare(requests, 0)
        tryVerify(() => !indicator().visible)
    }

    function test_drag_of_scrolled_list_only_scrolls() {
        list.contentY = 600
        dragBy(150)
        compare(requests, 0)
        verify(list.contentY < 600)
    }

    function test_f5() {
        keyClick(Qt.Key_F5)
        compare(requests, 1)
        verify(indicator().visible)
        keyClick(Qt.Key_F5)                  // already refreshing
        compare(requests, 1)
    }
}
