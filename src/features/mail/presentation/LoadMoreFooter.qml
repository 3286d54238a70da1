import QtQuick
import Velmo

// The row under a message list: a spinner while older mail loads, else "Показать ещё" while more can
// be loaded, else "Это все письма". 44 high with 12 above and below.
//   loading, hasMore; loadMore()
Item {
    id: footer

    property bool loading: false
    property bool hasMore: false

    signal loadMore()

    implicitWidth: 360
    implicitHeight: 68

    CircularProgress {
        objectName: "loadMoreSpinner"
        anchors.centerIn: parent
        visible: footer.loading
        indeterminate: true
        size: 20
        strokeWidth: 2.5
    }
    TextButton {
        objectName: "loadMoreButton"
        anchors.centerIn: parent
        visible: !footer.loading && footer.hasMore
        text: "Показать ещё"
        // No Tab stop: below the last row it is mostly off screen, and the keys that reach the last
        // row page in older mail by scrolling; a click or a screen reader's press still loads.
        focusPolicy: Qt.NoFocus
        onClicked: footer.loadMore()
    }
    AppText {
        objectName: "allLoaded"
        anchors.centerIn: parent
        visible: !footer.loading && !footer.hasMore
        text: "Это все письма"
        color: SorelTheme.tokens.textMuted
    }
}
