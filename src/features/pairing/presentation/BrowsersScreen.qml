import QtQuick
import QtQuick.Layouts
import Velmo

// The browsers where this installation's mail is open through a pairing, each of which can be
// signed out. Pulling the list (or F5) fetches it again; the rows stay until the answer.
FocusScope {
    id: page

    property RouteEntry routeEntry: null

    readonly property BrowsersModel model: browsers

    BrowsersModel {
        id: browsers
    }

    AppBar {
        id: bar
        width: parent.width
        title: "Где открыта почта"
        leading: "back"
        onLeadingClicked: AppNavigation.maybePop()
    }

    Item {
        id: body
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        CircularProgress {
            objectName: "loading"
            anchors.centerIn: parent
            visible: browsers.state === "loading"
            indeterminate: visible
            Accessible.name: "Загрузка"
        }

        EmptyView {
            objectName: "failedView"
            anchors.fill: parent
            visible: browsers.state === "failed"
            icon: "error"
            iconSlot: "error"
            circleSlot: "errorContainer"
            title: "Список не загрузился"
            message: browsers.error
            action: TonalButton {
                objectName: "retryButton"
                text: "Повторить"
                onClicked: browsers.retry()
            }
        }

        EmptyView {
            objectName: "emptyView"
            anchors.fill: parent
            visible: browsers.state === "empty"
            icon: "browser"
            title: "Почта нигде не открыта"
            message: "Здесь появятся браузеры, в которых вы открыли почту по QR-коду с этого телефона."
        }

        Flickable {
            id: flick
            objectName: "browserList"
            anchors.fill: parent
            visible: browsers.state === "list"
            contentWidth: width
            contentHeight: content.implicitHeight + 48
            boundsBehavior: Flickable.DragOverBounds
            clip: true

            ColumnLayout {
                id: content
                x: 24
                y: 8
                width: flick.width - 48
                spacing: 0

                AppText {
                    Layout.fillWidth: true
                    text: "Браузеры, в которых вы открыли почту с этого телефона. Не узнаёте какой-то — выйдите из него: почта и пароли пропадут оттуда сразу."
                    textStyle: SorelTheme.text.bodyMedium
                    color: SorelTheme.tokens.textMuted
                    wrapMode: Text.Wrap
                }

                AppCard {
                    Layout.topMargin: 16
                    Layout.fillWidth: true
                    verticalInset: 6

                    ColumnLayout {
                        spacing: 0
                        Repeater {
                            model: browsers

                            ListRow {
                                id: row
                                // The row's own names: ListRow has a title of its own.
                                readonly property string browserKey: model.key
                                readonly property string browserTitle: model.title
                                readonly property bool signingOut: model.signingOut
                                readonly property bool canSignOut: model.canSignOut

                                objectName: "browser-" + browserKey
                                Layout.fillWidth: true
                                interactive: false
                                icon.name: model.phone ? "phone" : "browser"
                                title: row.browserTitle
                                subtitle: model.detail
                                subtitleMaxLines: 1
                                subtitleColor: SorelTheme.tokens.textFaint
                                Accessible.name: row.browserTitle
                                trailing: Component {
                                    Item {
                                        implicitWidth: Math.max(signOutButton.implicitWidth, 24)
                                        implicitHeight: signOutButton.implicitHeight
                                        CircularProgress {
                                            objectName: "signingOut"
                                            anchors.centerIn: parent
                                            visible: row.signingOut
                                            indeterminate: visible
                                            size: 20
                                            strokeWidth: 2.5
                                            Accessible.name: "Выход"
                                        }
                                        TextButton {
                                            id: signOutButton
                                            objectName: "signOutButton"
                                            anchors.centerIn: parent
                                            visible: !row.signingOut
                                            text: "Выйти"
                                            danger: true
                                            enabled: row.canSignOut
                                            Accessible.description: row.browserTitle
                                            onClicked: page.askSignOut(row.browserKey, row.browserTitle)
                                        }
                                    }
                                }
                            }
                        }
                    }
                }

                AppText {
                    Layout.topMargin: 16
                    Layout.fillWidth: true
                    text: "Название браузера сообщает он сам, так что это подсказка, а не проверка. Браузер, в который не заходили 30 дней, Velmo закрывает сам."
                    textStyle: SorelTheme.text.bodySmall
                    color: SorelTheme.tokens.textFaint
                    wrapMode: Text.Wrap
                }
            }
        }

        AppScrollbar {
            flickable: flick
        }

        PullToRefresh {
            objectName: "pullToRefresh"
            flickable: flick
            enabled: flick.visible
            refreshing: browsers.reloading
            onRefreshRequested: browsers.reload()
        }
    }

    function askSignOut(key, title) {
        confirm.key = key
        confirm.browserTitle = title
        confirm.open()
    }

    ConfirmDialog {
        id: confirm
        objectName: "signOutDialog"

        property string key
        property string browserTitle

        title: "Выйти из «" + browserTitle + "»?"
        text: "Почта и пароли ящиков сразу пропадут из этого браузера. Если это ваш компьютер, почту там можно открыть снова по QR-коду."
        confirmText: "Выйти"
        destructive: true
        // Only "Выйти" signs out: "Отмена", Esc and a click outside change nothing.
        onConfirmed: browsers.signOut(key)
    }
}
