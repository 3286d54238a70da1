import QtQuick
import Velmo

// Keeps the app's snack bars above a page's own controls at the window's bottom (a reply bar), so a
// bar never covers them: while `active`, bars float above `height`.
//   messenger (AppNavigation.messenger), height, active
QtObject {
    id: root

    property SnackBarMessenger messenger: null
    property real height: 0
    property bool active: true

    function _apply() {
        if (messenger)
            messenger.keepClear(root, active ? height : 0)
    }
    onHeightChanged: _apply()
    onActiveChanged: _apply()
    onMessengerChanged: _apply()
    Component.onCompleted: _apply()
    Component.onDestruction: {
        if (messenger)
            messenger.keepClear(root, 0)
    }
}
