import QtQuick
import Velmo

// The app's logo.
Image {
    property real size: 64

    width: size
    height: size
    source: Qt.resolvedUrl("../assets/brand/velmo_logo.svg")
    sourceSize.width: size
    sourceSize.height: size
    fillMode: Image.PreserveAspectFit
    smooth: true

    Accessible.role: Accessible.Graphic
    Accessible.name: "Velmo"
}
