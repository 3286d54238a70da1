import QtQuick
import QtQuick.Shapes
import QtQuick.Templates as T
import Velmo

// A text field: filled in surfaceContainerLow, a 14 px rounded outline (1 px outline colour; 2 px
// focus ring colour while focused; the error colour with an error), the label floating into the
// outline, a hint while empty, a helper or error line under it.
//   text (bindings survive typing, as with Qt's own fields); label, hint, helperText, errorText,
//   helperMaxLines (2)
//   trailingIcon, trailingTooltip, trailingClicked(): a 44 px icon button at the end
//   password: echo dots; multiLine with minLines (1) and maxLines (0: no limit): grows with its text
//   and scrolls past maxLines; borderless: no fill, no outline (compose's subject and text)
//   accessibleName: what a screen reader calls the field (its label, else its hint)
//   readOnly, inputMethodHints, horizontalPadding (16), verticalPadding (12)
//   editor: the input item (cursorPosition, selectAll(), insert()…); accepted() on Enter in a single
//   line; editingFinished() on Enter or when the focus leaves; clear()
//   right click or the menu key (contextMenu): "Вырезать", "Копировать", "Вставить", "Выделить всё"
FocusScope {
    id: root

    property alias text: area.text
    property string label
    property string hint
    property string accessibleName: label !== "" ? label : hint
    property string helperText
    property string errorText
    property int helperMaxLines: 2
    property string trailingIcon
    property string trailingTooltip
    property bool password: false
    property bool multiLine: false
    property int minLines: 1
    property int maxLines: 0
    property bool borderless: false
    property bool readOnly: false
    property int inputMethodHints: Qt.ImhNone
    property real horizontalPadding: 16
    property real verticalPadding: 12

    readonly property bool hasError: errorText !== ""
    readonly property Item editor: password && secret.item ? secret.item : area
    readonly property AppMenu contextMenu: menu

    signal accepted()
    signal editingFinished()
    signal trailingClicked()

    function clear() {
        area.clear()
    }
    function selectAll() {
        editor.selectAll()
    }
    function openContextMenu(x, y) {
        _menuOpening = true
        menu.popup(editor, x, y)
        _menuOpening = false
    }

    property bool _menuOpening: false
    property bool _syncing: false
    readonly property bool _focused: editor.activeFocus
    readonly property bool _floating: label !== "" && (_focused || text !== "" || editor.preeditText !== "")
    // A line of the input is the font's line spacing rounded up.
    readonly property real _lineHeight: Math.ceil(metrics.lineSpacing)
    readonly property real _textHeight: multiLine
        ? Math.max(Math.max(1, minLines) * _lineHeight,
                   maxLines > 0 ? Math.min(area.contentHeight, maxLines * _lineHeight) : area.contentHeight)
        : _lineHeight
    readonly property real _endSpace: trailing.visible ? trailing.width + 4 : horizontalPadding
    readonly property string _outlineTone: !enabled ? "disabledInputBorder" : hasError ? "error"
                                         : _focused ? "focusRing" : "outline"
    // The floating label is 12 px (from the label's 14).
    readonly property real _floatScale: 12 / 14
    property real _float: _floating ? 1 : 0
    Behavior on _float { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }

    implicitWidth: 280
    implicitHeight: box.height + (supporting.visible ? supporting.height + 4 : 0)
    opacity: enabled ? 1 : 0.6

    // Keeps a single line single: a pasted line break becomes a blank (edits through the input keep
    // the text binding).
    property bool _complete: false
    Component.onCompleted: {
        _complete = true
        _flatten()
    }
    function _flatten() {
        if (multiLine || !_complete)
            return
        let i = area.text.search(/[\r\n\u2029]/)
        while (i >= 0) {
            area.remove(i, i + 1)
            area.insert(i, " ")
            i = area.text.search(/[\r\n\u2029]/)
        }
    }
    function _ensureVisible(r) {
        if (flick.contentX >= r.x)
            flick.contentX = r.x
        else if (flick.contentX + flick.width <= r.x + r.width)
            flick.contentX = r.x + r.width - flick.width
        if (flick.contentY >= r.y)
            flick.contentY = r.y
        else if (flick.contentY + flick.height <= r.y + r.height)
            flick.contentY = r.y + r.height - flick.height
    }
    function _menuKey(event) {
        // The plain editor is a text area, which would type a tab: Tab moves on, as in any field.
        if ((event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab)
                && !(event.modifiers & (Qt.ControlModifier | Qt.AltModifier))) {
            const back = event.key === Qt.Key_Backtab || (event.modifiers & Qt.ShiftModifier)
            const next = editor.nextItemInFocusChain(!back)
            if (next && next !== editor)
                next.forceActiveFocus(back ? Qt.BacktabFocusReason : Qt.TabFocusReason)
            event.accepted = true
            return
        }
        if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
            const r = editor.cursorRectangle
            openContextMenu(r.x, r.y + r.height)
            event.accepted = true
        }
    }

    FontMetrics {
        id: metrics
        font: SorelTheme.text.bodyLarge.font
    }

    Item {
        id: box
        objectName: "box"
        width: parent.width
        height: Math.max(root.borderless ? 0 : 48, root._textHeight + 2 * root.verticalPadding)

        Rectangle {
            anchors.fill: parent
            radius: 14
            // Borderless: the fill at alpha 0, which draws nothing.
            ThemeColor on color {
                slot: "surfaceContainerLow"
                alpha: root.borderless ? 0 : 1
            }
            StateLayer {
                radius: parent.radius
                active: !root.borderless && root.enabled && !root.readOnly && hover.hovered
            }
        }

        Shape {
            id: outline
            objectName: "outline"
            anchors.fill: parent
            visible: !root.borderless
            readonly property real w: root._focused && root.enabled ? 2 : 1
            readonly property real o: w / 2
            readonly property real r: 14
            readonly property real gapStart: root.horizontalPadding - 4
            readonly property real gapEnd: gapStart + (root.label !== "" ? root._float * (labelText.implicitWidth * root._floatScale + 8) : 0)
            ShapePath {
                ThemeColor on strokeColor { slot: root._outlineTone }
                strokeWidth: outline.w
                fillColor: "transparent"
                startX: outline.gapEnd
                startY: outline.o
                PathLine { x: outline.width - outline.r; y: outline.o }
                PathArc { x: outline.width - outline.o; y: outline.r; radiusX: outline.r - outline.o; radiusY: outline.r - outline.o }
                PathLine { x: outline.width - outline.o; y: outline.height - outline.r }
                PathArc { x: outline.width - outline.r; y: outline.height - outline.o; radiusX: outline.r - outline.o; radiusY: outline.r - outline.o }
                PathLine { x: outline.r; y: outline.height - outline.o }
                PathArc { x: outline.o; y: outline.height - outline.r; radiusX: outline.r - outline.o; radiusY: outline.r - outline.o }
                PathLine { x: outline.o; y: outline.r }
                PathArc { x: outline.r; y: outline.o; radiusX: outline.r - outline.o; radiusY: outline.r - outline.o }
                PathLine { x: outline.gapStart; y: outline.o }
            }
        }

        HoverHandler {
            id: hover
            cursorShape: Qt.IBeamCursor
        }
        TapHandler {
            onTapped: root.editor.forceActiveFocus(Qt.MouseFocusReason)
        }

        AppText {
            id: hintText
            objectName: "hint"
            x: flick.x
            y: flick.y
            width: flick.width
            visible: root.text === "" && root.editor.preeditText === "" && (root.label === "" || root._floating)
            text: root.hint
            textStyle: SorelTheme.text.bodyLarge
            lineHeight: root._lineHeight
            tone: "textMuted"
            // The field's own name reads it (its label, else this hint).
            Accessible.ignored: true
        }

        Flickable {
            id: flick
            objectName: "scroller"
            x: root.horizontalPadding
            y: root.multiLine ? root.verticalPadding : (box.height - root._lineHeight) / 2
            width: Math.max(0, box.width - x - root._endSpace)
            height: root._textHeight
            clip: true
            contentWidth: area.width
            contentHeight: area.height
            interactive: root.multiLine && contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick

            T.TextArea {
                id: area
                objectName: "plainEditor"
                implicitWidth: contentWidth + leftPadding + rightPadding
                implicitHeight: contentHeight + topPadding + bottomPadding
                width: root.multiLine ? flick.width : Math.max(flick.width, implicitWidth)
                visible: !root.password
                focus: !root.password
                padding: 0
                leftPadding: 0
                rightPadding: 0
                background: null
                textFormat: TextEdit.PlainText
                wrapMode: root.multiLine ? TextEdit.Wrap : TextEdit.NoWrap
                font: SorelTheme.text.bodyLarge.font
                ThemeColor on color { slot: "onSurface" }
                ThemeColor on selectionColor { slot: "primary" }
                ThemeColor on selectedTextColor { slot: "onPrimary" }
                selectByMouse: true
                persistentSelection: true
                readOnly: root.readOnly
                inputMethodHints: root.inputMethodHints
                onTextChanged: root._flatten()
                onCursorRectangleChanged: root._ensureVisible(cursorRectangle)
                onActiveFocusChanged: {
                    if (!activeFocus && !menu.visible && !root._menuOpening)
                        deselect()
                }
                onEditingFinished: root.editingFinished()
                Keys.onPressed: event => root._menuKey(event)
                Keys.onReturnPressed: event => {
                    if (root.multiLine) {
                        event.accepted = false
                        return
                    }
                    root.accepted()
                    root.editingFinished()
                }
                Keys.onEnterPressed: event => {
                    if (root.multiLine) {
                        event.accepted = false
                        return
                    }
                    root.accepted()
                    root.editingFinished()
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: (point) => root.openContextMenu(point.position.x, point.position.y)
                }
                Accessible.name: root.accessibleName
                Accessible.description: root.hasError ? root.errorText : root.helperText
                Accessible.multiLine: root.multiLine
                Accessible.readOnly: root.readOnly
            }
        }

        Loader {
            id: secret
            active: root.password
            x: flick.x
            y: flick.y
            width: flick.width
            height: flick.height
            focus: root.password
            sourceComponent: T.TextField {
                // The dots are shown here; the text itself lives in the plain field (and its binding).
                id: dots
                // A screen reader hears it through password_accessible.cpp, by this name.
                objectName: "passwordEditor"
                readonly property string accessibleName: root.accessibleName
                Component.onCompleted: text = area.text
                Connections {
                    target: area
                    function onTextChanged() {
                        if (!root._syncing && dots.text !== area.text)
                            dots.text = area.text
                    }
                }
                padding: 0
                background: null
                focus: true
                echoMode: TextInput.Password
                passwordCharacter: "•"
                passwordMaskDelay: 0
                font: SorelTheme.text.bodyLarge.font
                ThemeColor on color { slot: "onSurface" }
                ThemeColor on selectionColor { slot: "primary" }
                ThemeColor on selectedTextColor { slot: "onPrimary" }
                selectByMouse: true
                persistentSelection: true
                readOnly: root.readOnly
                verticalAlignment: TextInput.AlignVCenter
                inputMethodHints: root.inputMethodHints | Qt.ImhHiddenText | Qt.ImhNoPredictiveText
                onTextEdited: {
                    if (area.text === text)
                        return
                    root._syncing = true
                    area.clear()
                    area.insert(0, text)
                    root._syncing = false
                }
                onActiveFocusChanged: {
                    if (!activeFocus && !menu.visible && !root._menuOpening)
                        deselect()
                }
                onAccepted: root.accepted()
                onEditingFinished: root.editingFinished()
                Keys.onPressed: event => root._menuKey(event)
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: (point) => root.openContextMenu(point.position.x, point.position.y)
                }
                Accessible.name: root.accessibleName
                Accessible.description: root.hasError ? root.errorText : root.helperText
                Accessible.passwordEdit: true
            }
        }

        AppText {
            id: labelText
            objectName: "label"
            visible: root.label !== ""
            x: root.horizontalPadding
            width: Math.min(implicitWidth, (box.width - x - root._endSpace) / scale)
            readonly property real restY: root.multiLine ? root.verticalPadding + (root._lineHeight - height) / 2
                                                         : (box.height - height) / 2
            readonly property real floatY: root.borderless ? 0 : -height * root._floatScale / 2
            y: restY + (floatY - restY) * root._float
            transformOrigin: Item.TopLeft
            scale: 1 - (1 - root._floatScale) * root._float
            text: root.label
            textStyle: SorelTheme.text.bodyMedium
            tone: root.hasError ? "error" : root._focused ? "focusRing" : "onSurfaceVariant"
            Accessible.ignored: true
        }

        IconButton {
            id: trailing
            objectName: "trailing"
            visible: root.trailingIcon !== ""
            anchors.right: parent.right
            anchors.rightMargin: 2
            y: root.multiLine ? 2 : (box.height - height) / 2
            icon.name: root.trailingIcon
            tooltip: root.trailingTooltip
            enabled: root.enabled
            onClicked: root.trailingClicked()
        }
    }

    AppText {
        id: supporting
        objectName: "supporting"
        x: root.horizontalPadding
        y: box.height + 4
        width: Math.max(0, root.width - 2 * root.horizontalPadding)
        visible: text !== ""
        text: root.hasError ? root.errorText : root.helperText
        textStyle: SorelTheme.text.bodySmall
        tone: root.hasError ? "error" : "textMuted"
        wrapMode: Text.Wrap
        maximumLineCount: root.helperMaxLines
        // An error is announced as it appears, not only as the description of a field not focused.
        Accessible.role: root.hasError ? Accessible.AlertMessage : Accessible.StaticText
    }

    AppMenu {
        id: menu
        objectName: "contextMenu"
        onClosed: root.editor.forceActiveFocus()
        AppMenuItem {
            text: "Вырезать"
            enabled: !root.readOnly && !root.password && root.editor.selectedText !== ""
            onTriggered: root.editor.cut()
        }
        AppMenuItem {
            text: "Копировать"
            enabled: !root.password && root.editor.selectedText !== ""
            onTriggered: root.editor.copy()
        }
        AppMenuItem {
            text: "Вставить"
            enabled: !root.readOnly && root.editor.canPaste
            onTriggered: root.editor.paste()
        }
        AppMenuItem {
            text: "Выделить всё"
            enabled: root.text !== ""
            onTriggered: root.editor.selectAll()
        }
    }
}
