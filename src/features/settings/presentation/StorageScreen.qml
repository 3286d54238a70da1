import QtQuick
import QtQuick.Layouts
import Velmo

// Offline storage of opened mail: the switch, what it uses, its limit and clearing. The switch is
// controlled: turning it off asks first and stays on while the question shows.
FocusScope {
    id: page

    property RouteEntry routeEntry: null
    readonly property StorageViewModel model: vm

    // On arrival the focus is on the page's first control.
    Component.onCompleted: storageSwitch.forceActiveFocus(Qt.OtherFocusReason)

    StorageViewModel {
        id: vm
    }

    // A question left open would stay over whatever shows next (dialogs sit in the window's
    // overlay), and the switch could not ask again on return: leaving answers no.
    onVisibleChanged: {
        if (!visible) {
            disableDialog.close()
            clearDialog.close()
        }
    }

    AppBar {
        id: bar
        width: parent.width
        title: "Письма на устройстве"
        leading: "back"
        onLeadingClicked: AppNavigation.maybePop()
    }

    Flickable {
        id: flick
        objectName: "storageList"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: content.implicitHeight + 16 + 112
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: content
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 0

            AppCard {
                Layout.fillWidth: true
                accessibleName: "Хранение"
                SwitchRow {
                    id: storageSwitch
                    objectName: "storageSwitch"
                    title: "Хранить открытые письма"
                    subtitle: "Открытые письма с картинками и вложения откроются и без интернета"
                    icon.name: "storage"
                    checked: vm.enabled
                    onToggleRequested: (wanted) => {
                        if (vm.requestEnabled(wanted))
                            disableDialog.open()
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                visible: vm.enabled

                SettingsSectionTitle { text: "Занято" }
                AppCard {
                    objectName: "usageCard"
                    Layout.fillWidth: true
                    inset: 16
                    accessibleName: "Занято"
                    // _UsageView
                    ColumnLayout {
                        spacing: 10
                        AppText {
                            objectName: "usageHeadline"
                            Layout.fillWidth: true
                            text: vm.headline
                            textStyle: SorelTheme.text.titleMedium
                        }
                        LinearProgress {
                            objectName: "usageBar"
                            Layout.fillWidth: true
                            height: 6
                            radius: 10
                            indeterminate: !vm.usageKnown
                            value: vm.fraction
                        }
                        Repeater {
                            model: vm.usageKnown ? [
                                { name: "Тексты писем", size: vm.bodiesText },
                                { name: "Картинки", size: vm.imagesText },
                                { name: "Вложения", size: vm.attachmentsText }
                            ] : []
                            RowLayout {
                                required property var modelData
                                Layout.fillWidth: true
                                AppText {
                                    Layout.fillWidth: true
                                    text: modelData.name
                                }
                                AppText {
                                    text: modelData.size
                                    color: SorelTheme.tokens.textMuted
                                }
                            }
                        }
                    }
                }

                SettingsSectionTitle { text: "Не больше" }
                AppCard {
                    objectName: "limitCard"
                    Layout.fillWidth: true
                    accessibleName: "Не больше"
                    ColumnLayout {
                        spacing: 0
                        Repeater {
                            model: vm.limits
                            ListRow {
                                required property var modelData
                                readonly property bool current: vm.limit === modelData.megabytes
                                Layout.fillWidth: true
                                objectName: "limit-" + modelData.megabytes
                                title: modelData.title
                                selected: current
                                dense: true
                                Accessible.checkable: true
                                Accessible.checked: current
                                trailing: current ? checkMark : null
                                onClicked: vm.chooseLimit(modelData.megabytes)
                            }
                        }
                    }
                }

                AppText {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    leftPadding: 4
                    rightPadding: 4
                    text: "Сверх лимита удаляется то, что дольше всего не открывали. Список писем хранится всегда — он почти ничего не весит."
                    textStyle: SorelTheme.text.bodySmall
                    color: SorelTheme.tokens.textMuted
                    wrapMode: Text.Wrap
                }
            }

            TonalButton {
                id: clearButton
                objectName: "clearButton"
                Layout.topMargin: 24
                Layout.alignment: Qt.AlignLeft
                visible: vm.canClear
                text: "Удалить сохранённые письма"
                icon.name: "trash"
                danger: true
                busy: vm.busy
                onClicked: clearDialog.open()
            }
        }
    }

    AppScrollbar {
        flickable: flick
        extraBottomInset: 112
    }

    Component {
        id: checkMark
        Icon {
            name: "check"
            size: 20
            color: SorelTheme.tokens.accent
        }
    }

    readonly property string confirmText: "Список писем останется, а сами письма, картинки и вложения скачаются снова, когда вы их откроете."

    ConfirmDialog {
        id: disableDialog
        objectName: "disableDialog"
        title: "Не хранить письма?"
        text: page.confirmText
        confirmText: "Не хранить"
        destructive: true
        onConfirmed: vm.confirmDisable()
        returnFocusTo: storageSwitch
    }

    ConfirmDialog {
        id: clearDialog
        objectName: "clearDialog"
        title: "Удалить сохранённые письма?"
        text: page.confirmText
        confirmText: "Удалить"
        destructive: true
        onConfirmed: vm.confirmClear()
        // The button goes once everything is deleted: then the switch above it.
        returnFocusTo: clearButton.visible ? clearButton : storageSwitch
    }
}
