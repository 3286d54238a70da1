import QtQuick

// A page with a binding that fails: ui_preview --strict exits with 3.
Item {
    implicitWidth: 200
    implicitHeight: noSuchItem.height
}
