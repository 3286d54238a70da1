import QtQuick
import Velmo

// "Скопировать": asks the agent page's model to copy a text by name ("address", "key", "command",
// "config"), so the button never holds the key itself.
//   model: the AgentViewModel; what: the name
IconButton {
    property AgentViewModel model
    property string what

    icon.name: "copy"
    tooltip: "Скопировать"
    onClicked: model.copy(what)
}
