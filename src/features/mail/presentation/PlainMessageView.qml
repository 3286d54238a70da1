import QtQuick
import Velmo

// A message's text: the body, then, when the text holds a quote, "Показать цитату" / "Скрыть цитату"
// and the quote while shown (muted, a 3 px bar at its left). Both are cut in C++ (PlainMessageText)
// into blocks of a paragraph or so, each a read-only selectable text filled from C++, so nothing in
// the mail is read as markup; web and mail addresses are links in the accent colour with a
// pointing hand. Inside `viewport` only the blocks near its visible part are laid out (a long mail
// opens at once); the others stand in at their estimated height until scrolled near, and stay once
// laid out. A selection stays within one block.
//   text; quoteShown (the screen keeps it); viewport (the page's Flickable, or none: every block is
//   laid out); linkClicked(uri), quoteToggled()
Column {
    id: view
    objectName: "plainMessageView"

    property string text
    property bool quoteShown: false
    property Flickable viewport: null
    readonly property alias linkCount: parts.linkCount
    readonly property alias hasQuote: parts.hasQuote
    readonly property PlainTextBlocks bodyBlocks: parts.bodyBlocks
    // Blocks laid out (tests, the benchmark).
    readonly property int laidOutBlocks: _laidOut

    signal linkClicked(string uri)
    signal quoteToggled()

    // How far beyond the visible part blocks are laid out ahead.
    readonly property real _margin: 400
    // The part of the view to lay out, in its own coordinates.
    property real _top: 0
    property real _bottom: 0
    property int _laidOut: 0

    function _updateWindow() {
        if (!viewport) {
            _top = -Infinity
            _bottom = Infinity
            return
        }
        const at = view.mapToItem(viewport.contentItem, 0, 0).y
        _top = viewport.contentY - at - _margin
        _bottom = viewport.contentY + viewport.height - at + _margin
    }

    // Scroll keys pressed in a block (which has the focus once clicked) scroll the page as they do
    // elsewhere on it; Shift with them still extends the selection.
    function _scrollKey(event) {
        if (!viewport || (event.modifiers & Qt.ShiftModifier))
            return false
        const page = viewport.height * 0.9
        const end = Math.max(0, viewport.contentHeight - viewport.height)
        let y = viewport.contentY
        switch (event.key) {
        case Qt.Key_Up: y -= 40; break
        case Qt.Key_Down: y += 40; break
        case Qt.Key_PageUp: y -= page; break
        case Qt.Key_PageDown: case Qt.Key_Space: y += page; break
        case Qt.Key_Home: y = 0; break
        case Qt.Key_End: y = end; break
        default: return false
        }
        viewport.contentY = Math.max(0, Math.min(end, y))
        return true
    }

    spacing: 8
    onYChanged: _updateWindow()
    onViewportChanged: _updateWindow()
    Component.onCompleted: _updateWindow()

    Connections {
        target: view.viewport
        function onContentYChanged() { view._updateWindow() }
        function onHeightChanged() { view._updateWindow() }
        function onContentHeightChanged() { view._updateWindow() }
    }

    PlainMessageText {
        id: parts
        text: view.text
    }

    FontMetrics {
        id: metrics
        font: SorelTheme.text.bodyLarge.font
    }

    component Block: Item {
        id: block

        required property int index
        required property string blockText
        property PlainTextBlocks blocks
        property bool inQuote: false
        // The part of the view to lay out (the view's _top and _bottom).
        property real windowTop: 0
        property real windowBottom: 0
        // The column's layout passes: a new block sits at 0 until the next one has placed it.
        property int passes: 0
        property int _born: -1
        // The block's top in the view's coordinates.
        property real blockTop: y
        // From the estimate: once laid out a block stays, whatever its height.
        readonly property real _estimate: !blocks ? 0 : blocks.estimatedHeight(index, width, metrics.averageCharacterWidth, metrics.lineSpacing)
        readonly property bool near: _born >= 0 && passes > _born && blockTop < windowBottom && blockTop + _estimate > windowTop
        property real _height: height

        function _layOut() {
            if (near && !edit.active) {
                edit.active = true
                view._laidOut++
            }
        }

        width: parent ? parent.width : 0
        height: edit.item ? edit.item.implicitHeight : _estimate
        onNearChanged: _layOut()
        Component.onCompleted: _born = passes
        Component.onDestruction: if (edit.active) view._laidOut--
        // A block above the visible part that grows or shrinks as it is laid out moves the page by
        // as much, so what is shown stays where it was.
        onHeightChanged: {
            const delta = height - _height
            const visibleTop = view._top + view._margin
            if (view.viewport && delta !== 0 && blockTop + _height <= visibleTop && edit.item)
                view.viewport.contentY += delta
            _height = height
        }

        Loader {
            id: edit
            active: false
            width: block.width
            sourceComponent: SelectableText {
                objectName: block.index === 0 ? (block.inQuote ? "quoteText" : "messageText")
                                              : (block.inQuote ? "quoteBlock" : "messageBlock")
                width: block.width
                color: block.inQuote ? SorelTheme.tokens.textMuted : SorelTheme.colors.onSurface
                onLinkActivated: link => view.linkClicked(link)
                Keys.onPressed: event => { if (view._scrollKey(event)) event.accepted = true }
                // Filled again in the new accent when the theme changes.
                readonly property color _accent: SorelTheme.tokens.accent
                on_AccentChanged: block.blocks.fill(textDocument, block.index, _accent)
                Component.onCompleted: block.blocks.fill(textDocument, block.index, _accent)
                HoverHandler {
                    enabled: parent.hoveredLink !== ""
                    cursorShape: Qt.PointingHandCursor
                }
            }
        }
    }

    Column {
        id: body
        width: view.width
        visible: parts.body !== ""
        property int passes: 0
        onPositioningComplete: passes++
        Repeater {
            model: parts.bodyBlocks
            delegate: Block {
                blocks: parts.bodyBlocks
                passes: body.passes
                windowTop: view._top
                windowBottom: view._bottom
                blockTop: body.y + y
            }
        }
    }

    TextButton {
        objectName: "quoteButton"
        visible: parts.hasQuote
        text: view.quoteShown ? "Скрыть цитату" : "Показать цитату"
        onClicked: view.quoteToggled()
    }

    Item {
        id: quoteBox
        visible: parts.hasQuote && view.quoteShown
        width: view.width
        height: quote.implicitHeight
        Rectangle {
            width: 3
            height: parent.height
            color: SorelTheme.colors.outline
        }
        Column {
            id: quote
            x: 15
            width: parent.width - 15
            property int passes: 0
            onPositioningComplete: passes++
            Repeater {
                model: quoteBox.visible ? parts.quoteBlocks : null
                delegate: Block {
                    blocks: parts.quoteBlocks
                    inQuote: true
                    passes: quote.passes
                    windowTop: view._top
                    windowBottom: view._bottom
                    blockTop: quoteBox.y + y
                }
            }
        }
    }
}
