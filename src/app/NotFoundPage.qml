import QtQuick
import Velmo

// A location without a page: an unknown path, or a parameter missing or malformed.
Item {
    id: page

    property string location

    EmptyView {
        anchors.fill: parent
        icon: "error"
        iconSlot: "error"
        circleSlot: "errorContainer"
        title: "Страница не найдена"
        message: page.location
        action: FilledButton {
            text: "На главную"
            onClicked: AppNavigation.go("/inbox")
        }
    }
}
