import QtQuick
import Velmo

// A page as a screen declares one: some of its route's parameters (one required), the entry, and
// a refusal of the back action while it holds unsaved input, and of the window's close when asked to.
Item {
    required property string accountId
    property double uid
    property RouteEntry routeEntry
    property bool dirty: true
    property bool canPop: !dirty
    property bool asksAtQuit: false
    property bool canQuit: !asksAtQuit
    property int refusals: 0

    function popRefused() {
        refusals += 1
    }
}
