import QtQuick
import Velmo

// "Написать": opens a blank compose page.
ExtendedFab {
    text: "Написать"
    icon.name: "compose"
    onClicked: AppNavigation.push("/compose")
}
