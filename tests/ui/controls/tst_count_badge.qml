import QtQuick
import QtTest
import Velmo

TestCase {
    id: tc
    name: "CountBadge"
    width: 100
    height: 100
    visible: true
    when: windowShown

    CountBadge { id: badge }

    function test_text_data() {
        return [
            { tag: "none", count: 0, text: "0", shown: false },
            { tag: "one", count: 1, text: "1", shown: true },
            { tag: "ninety-nine", count: 99, text: "99", shown: true },
            { tag: "hundred", count: 100, text: "99+", shown: true },
            { tag: "many", count: 12345, text: "99+", shown: true },
        ]
    }

    function test_text(data) {
        badge.count = data.count
        compare(badge.text, data.text)
        compare(badge.visible, data.shown)
        // Not read as a bare number: its owner reads the count with its meaning.
        compare(badge.Accessible.ignored, true)
        if (data.shown)
            verify(badge.width >= badge.height)
    }
}
