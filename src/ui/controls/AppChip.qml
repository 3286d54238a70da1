import QtQuick
import QtQuick.Templates as T
import Velmo

// A stadium chip: surfaceContainerHigh (primaryContainer when selected), 12 to the sides and 8 above
// and below, label in labelMedium, no border, no check mark.
//   text; icon.name (16 px) or avatar (a Component, e.g. a 22 px SenderAvatar) or busy (a spinner)
//   before it; deletable: a small cross at the end, deleteRequested() (also Delete or Backspace)
//   selected; containerColor, contentColor, iconColor: own colours instead of the theme's (unset by
//   default; the icon takes the content's); minHeight (32)
//   interactive (true): false for a chip that is only shown; clicked()
T.AbstractButton {
    id: control

    property Component avatar
    property bool busy: false
    property bool deletable: false
    property bool selected: false
    property bool interactive: true
    property real minHeight: 32
    property color containerColor
    property color contentColor
    property color iconColor

    signal deleteRequested()

    readonly property bool _hasLeading: busy || avatar !== null || icon.name !== ""
    // The theme's colours are written from C++ with no binding; own colours are the caller's bindings.
    readonly property string _containerSlot: containerColor.valid ? "" : selected ? "primaryContainer" : "surfaceContainerHigh"
    readonly property string _contentSlot: contentColor.valid ? "" : selected ? "onPrimaryContainer" : "onSurfaceVariant"
    readonly property bool _ownIcon: iconColor.valid || contentColor.valid
    readonly property string _iconSlot: _ownIcon ? "" : _contentSlot

    function _activate() {
        if (enabled && interactive)
            clicked()
    }

    hoverEnabled: interactive
    focusPolicy: interactive || deletable ? Qt.StrongFocus : Qt.NoFocus
    leftPadding: _hasLeading ? 8 : 12
    rightPadding: deletable ? 6 : 12
    topPadding: 8
    bottomPadding: 8
    spacing: 6
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(minHeight, implicitContentHeight + topPadding + bottomPadding)

    contentItem: Item {
        readonly property real leadPart: control._hasLeading ? lead.implicitWidth + control.spacing : 0
        readonly property real crossPart: control.deletable ? cross.width + control.spacing : 0

        implicitWidth: leadPart + label.implicitWidth + crossPart
        implicitHeight: Math.max(lead.implicitHeight, label.implicitHeight, control.deletable ? cross.height : 0)
        opacity: control.enabled ? 1 : 0.38

        Loader {
            id: lead
            anchors.verticalCenter: parent.verticalCenter
            active: control._hasLeading
            visible: active
            sourceComponent: control.busy ? spinner : control.avatar !== null ? control.avatar : leadingIcon
        }
        AppText {
            id: label
            objectName: "chipLabel"
            Accessible.ignored: true
            anchors.verticalCenter: parent.verticalCenter
            x: parent.leadPart
            width: Math.max(0, parent.width - x - parent.crossPart)
            text: control.text
            textStyle: SorelTheme.text.labelMedium
            tone: control._contentSlot
        }
        Binding {
            target: label
            property: "color"
            when: control.contentColor.valid
            value: control.contentColor
        }
        T.AbstractButton {
            id: cross
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: control.deletable
            width: 20
            height: 20
            focusPolicy: Qt.NoFocus
            hoverEnabled: true
            onClicked: control.deleteRequested()
            contentItem: Icon {
                id: crossIcon
                name: "close"
                size: 12
                tint.slot: control._contentSlot
                Binding {
                    target: crossIcon
                    property: "color"
                    when: control.contentColor.valid
                    value: control.contentColor
                }
            }
            padding: 4
            background: Rectangle {
                radius: 10
                ThemeColor on color { slot: "onSurface" }
                opacity: 0.08
                visible: cross.hovered || cross.down
            }
            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }
            Accessible.role: Accessible.Button
            Accessible.name: "Удалить"
            Accessible.onPressAction: control.deleteRequested()
        }
    }

    Component {
        id: leadingIcon
        Icon {
            id: leadIcon
            name: control.icon.name
            size: 16
            tint.slot: control._iconSlot
            Binding {
                target: leadIcon
                property: "color"
                when: control._ownIcon
                value: !control._ownIcon ? "transparent" : control.iconColor.valid ? control.iconColor : control.contentColor
            }
        }
    }
    Component {
        id: spinner
        CircularProgress {
            id: leadSpinner
            indeterminate: true
            size: 16
            strokeWidth: 2
            colorSlot: control._iconSlot
            trackSlot: ""
            Binding {
                target: leadSpinner
                property: "color"
                when: control._ownIcon
                value: !control._ownIcon ? "transparent" : control.iconColor.valid ? control.iconColor : control.contentColor
            }
        }
    }

    background: Rectangle {
        id: container
        objectName: "chipContainer"
        radius: height / 2
        ThemeColor on color { slot: control._containerSlot }
        Binding {
            target: container
            property: "color"
            when: control.containerColor.valid
            value: control.containerColor
        }
        StateLayer {
            radius: parent.radius
            active: control.interactive && control.enabled && (control.hovered || control.down)
        }
        FocusRing {
            shown: control.visualFocus
            baseRadius: parent.radius
        }
    }

    HoverHandler {
        enabled: control.interactive && control.enabled
        cursorShape: Qt.PointingHandCursor
    }
    Keys.onReturnPressed: control._activate()
    Keys.onEnterPressed: control._activate()
    Keys.onDeletePressed: {
        if (control.deletable)
            control.deleteRequested()
    }
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Backspace && control.deletable) {
            control.deleteRequested()
            event.accepted = true
        }
    }

    Accessible.role: interactive ? Accessible.Button : Accessible.StaticText
    Accessible.name: text
    Accessible.selectable: selected
    Accessible.selected: selected
    Accessible.onPressAction: control._activate()
}
