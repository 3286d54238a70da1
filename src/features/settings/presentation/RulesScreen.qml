import QtQuick
import QtQuick.Layouts
import Velmo

// The sender rules learnt from filing mail, newest first; "Забыть" removes one, the stored mail it
// reached is filed again and its row goes. Patterns come from mail: plain text only.
FocusScope {
    id: page

    property RouteEntry routeEntry: null
    readonly property RulesModel model: rules

    RulesModel {
        id: rules
    }

    AppBar {
        id: bar
        width: parent.width
        title: "Правила сортировки"
        leading: "back"
        onLeadingClicked: AppNavigation.maybePop()
    }

    EmptyView {
        objectName: "rulesEmpty"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: rules.count === 0
        scrollable: true
        icon: "sorting"
        title: "Правил пока нет"
        message: "Откройте письмо и нажмите на его категорию, чтобы переложить. Velmo запомнит отправителя и будет раскладывать его письма так же."
    }

    Flickable {
        id: flick
        objectName: "rulesList"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: rules.count > 0
        contentWidth: width
        contentHeight: content.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: content
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 12

            AppText {
                Layout.fillWidth: true
                leftPadding: 4
                rightPadding: 4
                text: "Правило для адреса важнее правила для домена. Когда вы переносите три письма одного домена в одну категорию, Velmo запоминает весь домен."
                textStyle: SorelTheme.text.bodySmall
                color: SorelTheme.tokens.textMuted
                wrapMode: Text.Wrap
            }

            AppCard {
                Layout.fillWidth: true
                accessibleName: "Правила"
                ColumnLayout {
                    spacing: 0
                    Repeater {
                        model: rules
                        ListRow {
                            id: ruleRow
                            required property int index
                            required property var model
                            readonly property string key: model.key
                            readonly property int category: model.category
                            readonly property bool busy: model.busy
                            Layout.fillWidth: true
                            objectName: "rule-" + key
                            interactive: false
                            // ListRow's texts are plain: a pattern from mail never reads as markup.
                            title: model.title
                            subtitle: model.subtitle
                            leading: Component {
                                Icon {
                                    name: MailCategories.icon(ruleRow.category)
                                    size: 24
                                    color: tint.accent
                                    CategoryPalette {
                                        id: tint
                                        category: ruleRow.category
                                    }
                                }
                            }
                            trailing: Component {
                                IconButton {
                                    objectName: "forget-" + ruleRow.key
                                    icon.name: "forget"
                                    tooltip: "Забыть"
                                    // Which rule: every row has one.
                                    accessibleName: "Забыть: " + ruleRow.title
                                    enabled: !ruleRow.busy
                                    busy: ruleRow.busy
                                    onClicked: rules.forget(ruleRow.index)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    AppScrollbar {
        flickable: flick
        visible: flick.visible
    }
}
