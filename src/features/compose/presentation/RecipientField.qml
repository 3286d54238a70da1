import QtQuick
import QtQuick.Layouts
import Velmo

// One address line of the compose screen: the label, the chips of the chosen recipients and the
// input, then the suggestions under it. The controller holds the text and the list logic.
//   controller (RecipientFieldController); autofocus; endItem: a Component at the end of the line
//   input: the text field (for the focus chain)
Item {
    id: field

    required property RecipientFieldController controller
    property bool autofocus: false
    property Component endItem: null
    readonly property alias input: input

    implicitHeight: column.implicitHeight

    // Runs in the field's scope: the pick removes the suggestion row that was clicked.
    function _pick(index) {
        controller.pickSuggestion(index)
        input.editor.forceActiveFocus()
    }
    implicitWidth: 400

    Column {
        id: column
        width: parent.width

        RowLayout {
            width: parent.width
            spacing: 0

            AppText {
                Layout.preferredWidth: 64
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 14
                text: field.controller.label
                textStyle: SorelTheme.text.bodyMedium
                weight: Font.Medium
                color: SorelTheme.tokens.textMuted
            }

            Flow {
                id: flow
                Layout.fillWidth: true
                Layout.topMargin: 6
                Layout.bottomMargin: 6
                spacing: 6

                Repeater {
                    model: field.controller.contacts
                    delegate: AppChip {
                        required property var modelData
                        text: modelData.displayName
                        deletable: true
                        interactive: false
                        avatar: Component {
                            SenderAvatar {
                                name: modelData.name
                                address: modelData.email
                                diameter: 22
                            }
                        }
                        onDeleteRequested: field.controller.removeContact(modelData.email)
                        Accessible.name: modelData.displayName + " <" + modelData.email + ">"
                    }
                }

                AppTextField {
                    id: input
                    objectName: "recipientInput"
                    borderless: true
                    horizontalPadding: 4
                    verticalPadding: 6
                    width: Math.min(flow.width, Math.max(120, editor.contentWidth + 16))
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    focus: field.autofocus
                    activeFocusOnTab: true
                    accessibleName: field.controller.label
                    onTextChanged: field.controller.onChanged(text)
                    onActiveFocusChanged: {
                        if (!activeFocus)
                            field.controller.commitPending()
                    }
                    Component.onCompleted: {
                        if (field.autofocus)
                            editor.forceActiveFocus()
                    }
                }
            }

            Loader {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 4
                active: field.endItem !== null
                // An inactive loader keeps its last item's size: out of the row instead.
                visible: active
                sourceComponent: field.endItem
            }
        }

        Repeater {
            model: field.controller.suggestions
            delegate: ListRow {
                required property var modelData
                required property int index
                width: column.width
                dense: true
                title: modelData.displayName
                subtitle: modelData.email
                subtitleMaxLines: 1
                selected: index === field.controller.highlighted
                activeFocusOnTab: false
                leading: Component {
                    SenderAvatar {
                        name: modelData.name
                        address: modelData.email
                        diameter: 32
                    }
                }
                onClicked: field._pick(index)
            }
        }
    }

    // The controller clears the text when it makes a chip.
    Connections {
        target: field.controller
        function onTextChanged() {
            if (input.text !== field.controller.text)
                input.text = field.controller.text
        }
    }

    RecipientKeyFilter {
        id: keys
        target: input.editor
        onUpPressed: {
            accepted = field.controller.suggestions.length > 0
            field.controller.moveHighlight(-1)
        }
        onDownPressed: {
            accepted = field.controller.suggestions.length > 0
            field.controller.moveHighlight(1)
        }
        onEnterPressed: {
            accepted = true
            field.controller.accept()
        }
        onBackspacePressed: {
            accepted = input.text === "" && field.controller.contacts.length > 0
            if (accepted)
                field.controller.removeLast()
        }
        onEscapePressed: accepted = field.controller.hideSuggestions()
        // The field itself moves the focus on.
        onTabPressed: {
            accepted = false
            field.controller.hideSuggestions()
        }
        onBacktabPressed: {
            accepted = false
            field.controller.hideSuggestions()
        }
    }
}
