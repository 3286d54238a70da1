import QtQuick
import QtTest
import Velmo

// The collapsing app bar follows its flickable; the scrollbar's thumb keeps its minimum length and
// dragging it scrolls the view.
TestCase {
    id: tc
    name: "Bars"
    width: 480
    height: 600
    visible: true
    when: windowShown

    Flickable {
        id: page
        anchors.fill: parent
        topMargin: bar.expandedHeight
        contentHeight: 5000
        Rectangle { width: 480; height: 5000; color: "#eef" }
    }
    MediumAppBar {
        id: bar
        width: parent.width
        title: "Настройки"
        flickable: page
    }
    AppScrollbar {
        id: scrollbar
        flickable: page
        extraTopInset: 124
        extraBottomInset: 112
    }

    function init() {
        page.contentY = -page.topMargin
    }

    function test_collapses_with_the_flickable_data() {
        return [
            { tag: "at rest", scrolled: 0, height: 112 },
            { tag: "part way", scrolled: 30, height: 82 },
            { tag: "collapsed", scrolled: 48, height: 64 },
            { tag: "far down", scrolled: 900, height: 64 },
        ]
    }
    function test_collapses_with_the_flickable(data) {
        page.contentY = -page.topMargin + data.scrolled
        compare(bar.height, data.height)
        compare(bar.progress, Math.min(1, data.scrolled / 48))
    }

    function test_scrollbar_thumb_and_drag() {
        compare(scrollbar.y, 124)
        compare(scrollbar.height, tc.height - 124 - 112)
        const thumb = scrollbar.contentItem
        compare(thumb.width, 6)
        verify(thumb.height >= 48)
        compare(scrollbar.x + scrollbar.width, page.width)
        compare(scrollbar.width - (thumb.x + thumb.width), 2)
        compare(thumb.y, 4)

        // Drag the thumb down by half the track: the page scrolls about half way.
        const start = thumb.mapToItem(tc, thumb.width / 2, thumb.height / 2)
        mousePress(tc, start.x, start.y)
        const track = scrollbar.availableHeight
        for (let i = 1; i <= 10; ++i)
            mouseMove(tc, start.x, start.y + track / 2 * i / 10)
        mouseRelease(tc, start.x, start.y + track / 2)
        const total = page.contentHeight + page.topMargin
        fuzzyCompare(page.contentY + page.topMargin, total / 2, total * 0.05)
    }
}
