import QtQuick
import Velmo

// A message's text: the body, then, when the text holds a quote, "Показать цитату" / "Скрыть цитату"
// and the quote while shown (muted, a 3 px bar at its left). Both are cut in C++ (PlainMessageText)
// into blocks of a paragraph or so, each a read-only selectable text filled from C++, so nothing in
// the mail is read as markup; web and mail addresses are links in the accent colour with a
// pointing hand. Inside `viewport` only the blocks near its visible part are laid out (a long mail
// opens at once); the others stand in at their estimated height until scrolled near, and stay once
// laid out. A mouse selection may run from one block into others of the same part (the blocks in
// between are selected whole), Ctrl+A selects the whole text, and Ctrl+C then copies it from the
// text itself, blocks not laid out included.
//   text; quoteShown (the screen keeps it); viewport (the page's Flickable, or none: every block is
//   laid out), contentTop (the view's top in the viewport's content), pagePasses (the layout passes
//   of the page's column that places the view: until one, the view sits at 0 and no block is near);
//   linkClicked(uri), quoteToggled()
Column {
    id: view
    objectName: "plainMessageView"

    property string text
    property bool quoteShown: false
    property Flickable viewport: null
    property real contentTop: 0
    property int pagePasses: 1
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
    readonly property real _top: viewport ? viewport.contentY - contentTop - _margin : -Infinity
    readonly property real _bottom: viewport ? viewport.contentY + viewport.height - contentTop + _margin : Infinity
    property int _laidOut: 0

    // The selection across blocks: a drag from (_anchorRow, _anchorPos) to (_focusRow, _focusPos) of
    // the part _dragBlocks, or everything (_all). A drag within one block is the block's own.
    property var _dragBlocks: null
    property int _anchorRow: -1
    property int _anchorPos: 0
    property int _focusRow: -1
    property int _focusPos: 0
    property bool _all: false
    property bool _pressing: false
    readonly property bool spanning: _all || (_dragBlocks !== null && _anchorRow >= 0 && _focusRow >= 0
                                              && _anchorRow !== _focusRow)

    function _repeaterOf(blocks) { return blocks === parts.quoteBlocks ? quoteRepeater : bodyRepeater }
    function _columnOf(blocks) { return blocks === parts.quoteBlocks ? quote : body }

    // [start, end] of block `row` of `blocks` within the selection, or null.
    function _rangeOf(blocks, row) {
        const length = blocks.blockLength(row)
        if (_all)
            return blocks === parts.bodyBlocks || quoteShown ? [0, length] : null
        if (!spanning || blocks !== _dragBlocks)
            return null
        const forward = _anchorRow < _focusRow
        const r1 = forward ? _anchorRow : _focusRow
        const p1 = forward ? _anchorPos : _focusPos
        const r2 = forward ? _focusRow : _anchorRow
        const p2 = forward ? _focusPos : _anchorPos
        if (row < r1 || row > r2)
            return null
        return [row === r1 ? p1 : 0, row === r2 ? p2 : length]
    }
    function _applyTo(block) {
        const edit = block.textItem
        if (!edit)
            return
        // The block the drag started in selects for itself while the button is down.
        if (_pressing && block.blocks === _dragBlocks && block.index === _anchorRow)
            return
        const r = _rangeOf(block.blocks, block.index)
        if (r)
            edit.select(r[0], r[1])
        else if (!edit.activeFocus)
            edit.deselect()
    }
    function _applyAll() {
        for (const rep of [bodyRepeater, quoteRepeater]) {
            for (let i = 0; i < rep.count; ++i) {
                const b = rep.itemAt(i)
                if (b)
                    _applyTo(b)
            }
        }
    }
    function _pressAt(blocks, row, pos) {
        _pressing = true
        _all = false
        _dragBlocks = blocks
        _anchorRow = row
        _anchorPos = pos
        _focusRow = row
        _focusPos = pos
        _applyAll()
    }
    // The block and position under a point of the scene, in the part the drag started in.
    function _dragTo(scenePoint) {
        if (!_pressing || !_dragBlocks)
            return
        const rep = _repeaterOf(_dragBlocks)
        const column = _columnOf(_dragBlocks)
        const n = rep.count
        if (n === 0)
            return
        const y = column.mapFromItem(null, scenePoint.x, scenePoint.y).y
        let lo = 0, hi = n - 1
        while (lo < hi) {
            const mid = (lo + hi + 1) >> 1
            const b = rep.itemAt(mid)
            if (b && b.y <= y)
                lo = mid
            else
                hi = mid - 1
        }
        const b = rep.itemAt(lo)
        if (!b)
            return
        const p = b.mapFromItem(null, scenePoint.x, scenePoint.y)
        let pos
        if (p.y < 0)
            pos = 0
        else if (p.y >= b.height)
            pos = _dragBlocks.blockLength(lo)
        else
            pos = b.textItem ? b.textItem.positionAt(p.x, p.y) : (p.y < b.height / 2 ? 0 : _dragBlocks.blockLength(lo))
        if (lo === _focusRow && pos === _focusPos)
            return
        _focusRow = lo
        _focusPos = pos
        _applyAll()
    }
    function _released() {
        _pressing = false
        _applyAll()
    }
    function clearSelection() {
        _all = false
        _dragBlocks = null
        _anchorRow = -1
        _focusRow = -1
        _applyAll()
    }
    function selectAll() {
        _pressing = false
        _dragBlocks = null
        _all = true
        _applyAll()
    }
    // The text of a selection across blocks, as written in the mail.
    function selectedText() {
        if (_all)
            return parts.body + (quoteShown && parts.hasQuote ? (parts.body !== "" ? "\n\n" : "") + parts.quote : "")
        if (!spanning)
            return ""
        return _dragBlocks.textBetween(_anchorRow, _anchorPos, _focusRow, _focusPos)
    }
    function copySelection() {
        parts.copyText(selectedText())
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
        readonly property bool near: _born >= 0 && passes > _born && view.pagePasses > 0 && blockTop < windowBottom
                                     && blockTop + _estimate > windowTop
        property real _height: height
        readonly property var textItem: edit.item
        property bool _down: false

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

        // No width of its own: a Loader given one reads its item's implicit width, and a text edit
        // asked for that lays its whole text out a second time, unwrapped, on every change.
        Loader {
            id: edit
            active: false
            // Laid out inside a selection across blocks: it shows its part.
            onLoaded: view._applyTo(block)
            sourceComponent: SelectableText {
                objectName: block.index === 0 ? (block.inQuote ? "quoteText" : "messageText")
                                              : (block.inQuote ? "quoteBlock" : "messageBlock")
                width: block.width
                color: block.inQuote ? SorelTheme.tokens.textMuted : SorelTheme.colors.onSurface
                onLinkActivated: link => view.linkClicked(link)
                Keys.onPressed: event => {
                    if (event.matches(StandardKey.SelectAll)) {
                        view.selectAll()
                        event.accepted = true
                    } else if (event.matches(StandardKey.Copy) && view.spanning) {
                        view.copySelection()
                        event.accepted = true
                    } else if (view._scrollKey(event)) {
                        event.accepted = true
                    }
                }
                onActiveFocusChanged: if (!activeFocus && !view._pressing && view.spanning) view.clearSelection()
                // Filled again in the new accent when the theme changes.
                readonly property color _accent: SorelTheme.tokens.accent
                on_AccentChanged: block.blocks.fill(textDocument, block.index, _accent)
                Component.onCompleted: block.blocks.fill(textDocument, block.index, _accent)
                HoverHandler {
                    enabled: parent.hoveredLink !== ""
                    cursorShape: Qt.PointingHandCursor
                }
                // Watches the mouse over the text without taking it from the text edit: a drag
                // that leaves this block selects into the next ones.
                Item {
                    anchors.fill: parent
                    PointHandler {
                        id: pointer
                        acceptedButtons: Qt.LeftButton
                        onPointChanged: {
                            const down = (pointer.point.pressedButtons & Qt.LeftButton) !== 0
                            if (down && !block._down) {
                                block._down = true
                                const at = block.textItem ? block.textItem.positionAt(pointer.point.position.x, pointer.point.position.y) : 0
                                view._pressAt(block.blocks, block.index, at)
                            } else if (down) {
                                view._dragTo(pointer.point.scenePosition)
                            } else if (block._down) {
                                block._down = false
                                view._released()
                            }
                        }
                        onActiveChanged: if (!active && block._down) { block._down = false; view._released() }
                    }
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
            id: bodyRepeater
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
                id: quoteRepeater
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
