import QtQuick
import QtQuick.Layouts
import Velmo

// Connects one mailbox with a password; with an account id it signs that mailbox in again. The view
// model holds the fields and runs the submission; the page lays them out. Enter in the address goes
// on to the password; Enter in the password or a server field connects.
FocusScope {
    id: page

    property string provider: "custom"
    property string accountId: ""
    property RouteEntry routeEntry: null

    readonly property AddAccountViewModel model: vm

    // Typed input is not thrown away by a back action: leaving asks first.
    readonly property bool _hasInput: vm.password !== "" || (!vm.addressLocked && vm.address.trim() !== "")
    property bool canPop: !_hasInput || vm.busy
    function popRefused() {
        leaveDialog.open()
    }

    // Esc in a field first leaves the field; the next one is the back action.
    Keys.onEscapePressed: (event) => {
        const focused = page.Window.window ? page.Window.window.activeFocusItem : null
        if (focused && focused !== page && focused.cursorPosition !== undefined) {
            // Up to the page, so that the page itself holds the focus (not the field's own scope).
            for (let item = focused; item && item !== page; item = item.parent)
                item.focus = false
            page.forceActiveFocus()
            event.accepted = true
        } else {
            event.accepted = false
        }
    }

    // A failed connect: the first field in error takes the focus, and the error card comes into view.
    function showFailure() {
        const fields = [addressField, passwordField, imapGroup.hostField, imapGroup.portField,
                        smtpGroup.hostField, smtpGroup.portField]
        for (let i = 0; i < fields.length; ++i) {
            if (fields[i].visible && fields[i].errorText !== "") {
                fields[i].forceActiveFocus(Qt.OtherFocusReason)
                break
            }
        }
        if (vm.errorText !== "")
            revealErrorLater.restart() // once the card is laid out
    }
    // Timers of the page's own rather than Qt.callLater, which could run after the page had gone.
    Timer {
        id: showFailureLater
        interval: 0
        onTriggered: page.showFailure()
    }
    Timer {
        id: revealErrorLater
        interval: 0
        onTriggered: page.reveal(errorCard)
    }
    Connections {
        target: vm
        function onErrorChanged() { showFailureLater.restart() }
        function onValidationChanged() { showFailureLater.restart() }
    }

    AddAccountViewModel {
        id: vm
        provider: page.provider
        accountId: page.accountId
    }

    CategoryPalette {
        id: hintColors
        category: 1
    }

    // One server group of the manual block: host and port side by side, then the security choice.
    component ServerGroup: ColumnLayout {
        id: group

        property string title
        property string host
        property string port
        property string hostError
        property string portError
        property int security: 0
        property string prefix
        // "IMAP" or "SMTP": the fields' names say which server they are for.
        property string protocol

        readonly property Item hostField: hostField
        readonly property Item portField: portField

        signal hostEdited(string text)
        signal portEdited(string text)
        signal securityChosen(int index)
        signal submitted()

        spacing: 12

        AppText {
            Layout.fillWidth: true
            text: group.title
            textStyle: SorelTheme.text.titleSmall
            color: SorelTheme.colors.onSurfaceVariant
            Accessible.role: Accessible.Heading
        }
        RowLayout {
            id: serverRow
            Layout.fillWidth: true
            spacing: 12
            // The host three times as wide as the port (Qt 6.4's layouts have no stretch factors).
            readonly property real _share: Math.max(0, width - spacing) / 4
            AppTextField {
                id: hostField
                objectName: group.prefix + "Host"
                Layout.fillWidth: true
                Layout.preferredWidth: serverRow._share * 3
                Layout.alignment: Qt.AlignTop
                label: "Сервер"
                accessibleName: "Сервер " + group.protocol
                text: group.host
                errorText: group.hostError
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                onTextChanged: group.hostEdited(text)
                onAccepted: group.submitted()
            }
            AppTextField {
                id: portField
                objectName: group.prefix + "Port"
                Layout.preferredWidth: serverRow._share
                Layout.minimumWidth: 88
                Layout.alignment: Qt.AlignTop
                label: "Порт"
                accessibleName: "Порт " + group.protocol
                text: group.port
                errorText: group.portError
                inputMethodHints: Qt.ImhDigitsOnly
                onTextChanged: group.portEdited(text)
                onAccepted: group.submitted()
            }
        }
        SegmentedChoice {
            objectName: group.prefix + "Security"
            Layout.fillWidth: true
            Layout.maximumWidth: 360
            model: ["SSL/TLS", "STARTTLS"]
            accessibleName: "Защита соединения: " + group.title
            currentIndex: group.security
            onActivated: (index) => group.securityChosen(index)
        }
    }

    // Keeps what the keyboard focuses in view.
    function reveal(item) {
        if (!item || !content.contains(content.mapFromItem(item, 0, 0)))
            return
        const top = item.mapToItem(content, 0, 0).y + content.y - 16
        const bottom = top + item.height + 32
        if (top < flick.contentY)
            flick.contentY = Math.max(0, top)
        else if (bottom > flick.contentY + flick.height)
            flick.contentY = Math.min(flick.contentHeight - flick.height, bottom - flick.height)
    }

    Connections {
        target: page.Window.window
        function onActiveFocusItemChanged() {
            if (page.visible && page.Window.window)
                page.reveal(page.Window.window.activeFocusItem)
        }
    }

    Component.onCompleted: (vm.addressLocked ? passwordField : addressField).forceActiveFocus()

    AppBar {
        id: bar
        width: parent.width
        title: vm.title
        leading: "back"
        onLeadingClicked: AppNavigation.maybePop()
    }

    Flickable {
        id: flick
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: content.implicitHeight + 16 + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: content
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 16

            RowLayout {
                Layout.fillWidth: true
                spacing: 16
                ProviderMark {
                    provider: vm.provider
                    size: 48
                }
                AppText {
                    objectName: "headline"
                    Layout.fillWidth: true
                    text: vm.headline
                    textStyle: SorelTheme.text.titleLarge
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                }
            }

            AppCard {
                objectName: "hintCard"
                Layout.fillWidth: true
                visible: vm.hintKind !== ""
                color: hintColors.container
                horizontalInset: 16
                verticalInset: 16
                accessibleName: vm.hintTitle

                ColumnLayout {
                    spacing: 8
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        Icon {
                            name: vm.hintKind === "appPassword" ? "codes" : "info"
                            size: 24
                            color: hintColors.accent
                        }
                        AppText {
                            Layout.fillWidth: true
                            text: vm.hintTitle
                            textStyle: SorelTheme.text.titleMedium
                            color: hintColors.onContainer
                            wrapMode: Text.Wrap
                        }
                    }
                    AppText {
                        Layout.fillWidth: true
                        text: vm.hintText
                        textStyle: SorelTheme.text.bodyMedium
                        color: hintColors.onContainer
                        wrapMode: Text.Wrap
                    }
                    Repeater {
                        model: vm.hintSteps
                        AppText {
                            required property string modelData
                            Layout.fillWidth: true
                            text: modelData
                            textStyle: SorelTheme.text.bodyMedium
                            color: hintColors.onContainer
                            wrapMode: Text.Wrap
                        }
                    }
                    TextButton {
                        objectName: "hintLink"
                        Layout.leftMargin: -12
                        text: vm.hintButton
                        icon.name: "external-link"
                        contentColor: hintColors.accent
                        onClicked: vm.openHintLink()
                    }
                }
            }

            AppTextField {
                id: addressField
                objectName: "address"
                Layout.fillWidth: true
                label: "Адрес"
                hint: vm.exampleAddress
                text: vm.address
                readOnly: vm.addressLocked
                errorText: vm.addressError
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                onTextChanged: vm.address = text
                onAccepted: passwordField.forceActiveFocus(Qt.TabFocusReason)
            }

            AppTextField {
                id: passwordField
                objectName: "password"
                Layout.fillWidth: true
                label: vm.passwordLabel
                text: vm.password
                password: vm.passwordHidden
                errorText: vm.passwordError
                trailingIcon: vm.passwordHidden ? "eye" : "eye-slash"
                trailingTooltip: vm.passwordHidden ? "Показать" : "Скрыть"
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                onTextChanged: vm.password = text
                onTrailingClicked: {
                    vm.togglePasswordHidden()
                    passwordField.editor.forceActiveFocus()
                }
                onAccepted: vm.submit()
            }

            ColumnLayout {
                id: manual
                objectName: "manualServers"
                Layout.fillWidth: true
                visible: vm.manualShown
                spacing: 16

                ServerGroup {
                    id: imapGroup
                    Layout.fillWidth: true
                    title: "Входящая почта (IMAP)"
                    prefix: "imap"
                    protocol: "IMAP"
                    host: vm.imapHost
                    port: vm.imapPort
                    hostError: vm.imapHostError
                    portError: vm.imapPortError
                    security: vm.imapSecurity
                    onHostEdited: (text) => vm.imapHost = text
                    onPortEdited: (text) => vm.imapPort = text
                    onSecurityChosen: (index) => vm.chooseImapSecurity(index)
                    onSubmitted: vm.submit()
                }
                ServerGroup {
                    id: smtpGroup
                    Layout.fillWidth: true
                    title: "Исходящая почта (SMTP)"
                    prefix: "smtp"
                    protocol: "SMTP"
                    host: vm.smtpHost
                    port: vm.smtpPort
                    hostError: vm.smtpHostError
                    portError: vm.smtpPortError
                    security: vm.smtpSecurity
                    onHostEdited: (text) => vm.smtpHost = text
                    onPortEdited: (text) => vm.smtpPort = text
                    onSecurityChosen: (index) => vm.chooseSmtpSecurity(index)
                    onSubmitted: vm.submit()
                }
                AppTextField {
                    objectName: "login"
                    Layout.fillWidth: true
                    label: "Имя для входа"
                    helperText: "Обычно это адрес почты целиком"
                    text: vm.login
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    onTextChanged: vm.login = text
                    onAccepted: vm.submit()
                }
            }

            FilledButton {
                objectName: "connect"
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: "Подключить"
                busy: vm.busy
                enabled: !vm.busy
                onClicked: vm.submit()
            }

            TextButton {
                objectName: "manualButton"
                Layout.alignment: Qt.AlignHCenter
                visible: vm.custom && !vm.manualShown
                enabled: !vm.busy
                text: "Настроить серверы вручную"
                // The button hides itself: the focus goes on to what it showed.
                onClicked: {
                    vm.showManual()
                    imapGroup.hostField.forceActiveFocus(Qt.TabFocusReason)
                }
            }

            AppText {
                objectName: "progress"
                Layout.fillWidth: true
                visible: vm.busy && vm.progressText !== ""
                text: vm.progressText
                textStyle: SorelTheme.text.bodySmall
                color: SorelTheme.tokens.textMuted
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Accessible.description: text
            }

            Rectangle {
                id: errorCard
                objectName: "errorCard"
                Layout.fillWidth: true
                visible: vm.errorText !== ""
                implicitHeight: errorColumn.implicitHeight + 32
                radius: 14
                color: SorelTheme.colors.errorContainer
                // Announced as it appears (the focus stays where the user is).
                Accessible.role: Accessible.AlertMessage
                Accessible.name: vm.errorText

                ColumnLayout {
                    id: errorColumn
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 4
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        Icon {
                            Layout.alignment: Qt.AlignTop
                            name: "error"
                            size: 20
                            color: SorelTheme.colors.onErrorContainer
                        }
                        AppText {
                            objectName: "errorText"
                            Layout.fillWidth: true
                            // The server's own words may be in it: plain text, as everywhere.
                            text: vm.errorText
                            textStyle: SorelTheme.text.bodyMedium
                            color: SorelTheme.colors.onErrorContainer
                            wrapMode: Text.Wrap
                            Accessible.description: text
                        }
                    }
                    TextButton {
                        objectName: "errorLink"
                        Layout.leftMargin: 20
                        visible: vm.errorLink !== ""
                        text: "Открыть настройки Почты"
                        icon.name: "external-link"
                        contentSlot: "onErrorContainer"
                        onClicked: vm.openErrorLink()
                    }
                }
            }
        }
    }

    AppScrollbar {
        flickable: flick
    }

    ConfirmDialog {
        id: leaveDialog
        title: "Не добавлять ящик?"
        text: "Введённые адрес и пароль пропадут."
        cancelText: "Продолжить"
        confirmText: "Не добавлять"
        destructive: true
        onConfirmed: AppNavigation.pop()
    }
}
