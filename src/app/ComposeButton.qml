import QtQuick
import Velmo

// "Написать": opens a blank compose page.
ExtendedFab {
    text: "Написать"
    icon.name: "compose"
    shortcutText: "Ctrl+N"
    onClicked: AppNavigation.push("/compose")
}
