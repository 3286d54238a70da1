import QtQuick
import QtQuick.Layouts
import Velmo

// The compose page of "/compose": sender, recipients, subject, attachments and text, then the
// hand-off to the outbox. The model holds the state; the subject and the text stay in their fields
// and are handed over only for sending, the leave check and a sender switch.
Item {
    id: page

    property var request
    // Nothing changed since opening: closing (also the window's) goes without a question. Once
    // something changed, the precise check decides in popRefused().
    property bool _edited: false
    property bool canPop: !_edited && !compose.restoring
    // The window's close asks the same question; after "Удалить" the window closes.
    property bool canQuit: canPop

    function popRefused() {
        compose.leave(subject.text, body.text)
    }
    // The user stays: a close of the window that asked is forgotten.
    function _stay() {
        if (AppNavigation.router)
            AppNavigation.router.cancelQuit()
    }
    function send() {
        if (compose.canSend)
            compose.send(subject.text, body.text, false)
    }

    // Filling the fields at opening is no edit. A timer of the page's own rather than Qt.callLater,
    // which could run after the page had gone.
    Timer {
        id: notEditedLater
        interval: 0
        onTriggered: page._edited = false
    }
    Component.onCompleted: notEditedLater.start()

    Accessible.role: Accessible.Pane
    Accessible.name: compose.title

    ComposeModel {
        id: compose
        request: page.request
        onNoSubjectQuestion: noSubject.open()
        onDiscardQuestion: discardDialog.open()
        onTextReplaced: text => {
            body.text = text
            body.editor.cursorPosition = 0
        }
    }

    Connections {
        target: compose.toField
        function onContactsChanged() { page._edited = true }
    }
    Connections {
        target: compose.ccField
        function onContactsChanged() { page._edited = true }
    }
    Connections {
        target: compose.bccField
        function onContactsChanged() { page._edited = true }
    }
    Connections {
        target: compose
        function onAttachmentsChanged() { page._edited = true }
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        onActivated: page.send()
    }

    Rectangle {
        anchors.fill: parent
        color: SorelTheme.colors.surface
    }

    AppBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        title: compose.title
        leading: "close"
        onLeadingClicked: AppNavigation.maybePop()

        IconButton {
            objectName: "attachButton"
            icon.name: "attach"
            tooltip: "Вложить"
            onClicked: pickSheet.open()
        }
        IconButton {
            objectName: "sendButton"
            icon.name: "send"
            tooltip: "Отправить"
            variant: "filled"
            enabled: compose.canSend
            onClicked: page.send()
        }
    }

    Flickable {
        id: flick
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: content.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        // Keeps the text cursor in view while the message grows.
        function ensureVisible(item) {
            const r = item.mapToItem(content, item.cursorRectangle.x, item.cursorRectangle.y)
            const h = item.cursorRectangle.height + 16
            if (r.y < contentY)
                contentY = Math.max(0, r.y - 8)
            else if (r.y + h > contentY + height)
                contentY = Math.min(contentHeight - height, r.y + h - height)
        }

        Column {
            id: content
            width: flick.width

            ColumnLayout {
                width: parent.width
                spacing: 0

                RowLayout {
                    visible: compose.accounts.length >= 2
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    spacing: 0
                    AppText {
                        Layout.preferredWidth: 64
                        text: "От"
                        textStyle: SorelTheme.text.bodyMedium
                        weight: Font.Medium
                        color: SorelTheme.tokens.textMuted
                    }
                    DropDown {
                        id: fromMenu
                        objectName: "fromMenu"
                        Layout.fillWidth: true
                        borderless: true
                        model: compose.accounts
                        textRole: "email"
                        valueRole: "id"
                        currentIndex: {
                            for (let i = 0; i < compose.accounts.length; ++i) {
                                if (compose.accounts[i].id === compose.accountId)
                                    return i
                            }
                            return 0
                        }
                        Accessible.name: "От"
                        onActivated: index => {
                            const text = compose.switchAccount(compose.accounts[index].id, body.text)
                            if (text !== body.text) {
                                body.text = text
                                body.editor.cursorPosition = 0
                            }
                        }
                    }
                }
                Divider {
                    visible: compose.accounts.length >= 2
                    Layout.fillWidth: true
                }

                RecipientField {
                    id: toField
                    objectName: "toField"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 8
                    controller: compose.toField
                    autofocus: !compose.focusText
                    endItem: compose.copiesShown ? null : copiesButton
                }
                Divider { Layout.fillWidth: true }

                RecipientField {
                    id: ccField
                    objectName: "ccField"
                    visible: compose.copiesShown
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 8
                    controller: compose.ccField
                }
                Divider { visible: compose.copiesShown; Layout.fillWidth: true }
                RecipientField {
                    id: bccField
                    objectName: "bccField"
                    visible: compose.copiesShown
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 8
                    controller: compose.bccField
                }
                Divider { visible: compose.copiesShown; Layout.fillWidth: true }

                AppTextField {
                    id: subject
                    objectName: "subjectField"
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    Layout.rightMargin: 4
                    borderless: true
                    hint: "Тема"
                    text: compose.initialSubject
                    inputMethodHints: Qt.ImhNone
                    activeFocusOnTab: true
                    onTextChanged: page._edited = true
                    // Tab leaves the one-line subject instead of typing a tab.
                    RecipientKeyFilter {
                        target: subject.editor
                        onTabPressed: {
                            accepted = true
                            body.editor.forceActiveFocus(Qt.TabFocusReason)
                        }
                        onBacktabPressed: {
                            accepted = true
                            subject.editor.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                        }
                    }
                }
                Divider { Layout.fillWidth: true }

                Flow {
                    visible: compose.attachments.length > 0 || compose.fetching > 0
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    spacing: 6
                    Repeater {
                        model: compose.attachments
                        delegate: AppChip {
                            required property var modelData
                            required property int index
                            text: modelData.label
                            icon.name: "file"
                            deletable: true
                            interactive: false
                            onDeleteRequested: compose.removeAttachment(index)
                        }
                    }
                    AppChip {
                        visible: compose.fetching > 0
                        busy: true
                        interactive: false
                        text: "Загружаем вложения…"
                    }
                }
            }

            // Outside the layout so that its width is known before the text comes: a layout would
            // size it only when polishing, and a long quote would be laid out first at another width.
            AppTextField {
                id: body
                objectName: "bodyField"
                x: 4
                width: parent.width - 8
                borderless: true
                multiLine: true
                minLines: 12
                hint: "Текст письма"
                activeFocusOnTab: true
                // The text at opening goes in once the field has its width, so that the quote of a long
                // message is laid out once, at the width it is shown in.
                property bool _filled: false
                function _fill() {
                    if (_filled || editor.width <= 0)
                        return
                    text = compose.initialText
                    editor.cursorPosition = 0
                    _filled = true
                }
                Component.onCompleted: {
                    _fill()
                    if (compose.focusText)
                        editor.forceActiveFocus()
                }
                onTextChanged: {
                    if (_filled)
                        page._edited = true
                }
                // A long quote is built and drawn only where the page shows it.
                ViewportObserver {
                    editor: body.editor
                }
                Connections {
                    target: body.editor
                    function onWidthChanged() { body._fill() }
                    function onCursorRectangleChanged() {
                        if (body.editor.activeFocus)
                            flick.ensureVisible(body.editor)
                    }
                }
            }
        }
    }

    AppScrollbar {
        flickable: flick
    }

    Component {
        id: copiesButton
        TextButton {
            objectName: "copiesButton"
            text: "Копия"
            onClicked: {
                compose.showCopies()
                // The user asked for copies to type one.
                ccField.input.editor.forceActiveFocus()
            }
        }
    }

    BottomSheet {
        id: pickSheet
        accessibleName: "Вложить"
        Column {
            width: parent ? parent.width : 0
            SheetHandle { anchors.horizontalCenter: parent.horizontalCenter }
            ListRow {
                width: parent.width
                objectName: "pickImages"
                title: "Фото из галереи"
                icon.name: "image"
                onClicked: { pickSheet.close(); compose.pickImages() }
            }
            // "Снять на камеру" is left out: this build offers no camera.
            ListRow {
                width: parent.width
                title: "Файл"
                icon.name: "file"
                onClicked: { pickSheet.close(); compose.pickFiles() }
            }
        }
    }

    ConfirmDialog {
        id: noSubject
        title: "Отправить без темы?"
        text: "Письма без темы легко потерять во входящих."
        cancelText: "Добавить тему"
        confirmText: "Отправить"
        onConfirmed: compose.send(subject.text, body.text, true)
    }

    ConfirmDialog {
        id: discardDialog
        title: "Удалить черновик?"
        text: "Письмо не отправлено, текст пропадёт."
        cancelText: "Продолжить"
        confirmText: "Удалить"
        destructive: true
        onConfirmed: compose.discard()
        onCancelled: page._stay()
        onDismissed: page._stay()
    }
}
