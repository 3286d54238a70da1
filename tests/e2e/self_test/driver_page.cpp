// A small window the driver's own tests use: a text field, a button that copies the field into a
// label, and a log of the keys and mouse buttons that reached the window. It proves typing, clicks,
// presses, keys and closing work on this machine before any flow relies on them.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

static const char kPage[] = R"QML(
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window

Window {
    id: window
    width: 640; height: 400; visible: true; title: "Driver page"
    property string events: ""
    function note(e) { events = events + (events ? " " : "") + e }

    Item {
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: window.note("Escape")
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Left && (event.modifiers & Qt.AltModifier)) window.note("Alt+Left")
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.BackButton | Qt.ForwardButton
            onClicked: (mouse) => window.note(mouse.button === Qt.BackButton ? "Back" : "Forward")
        }
        Column {
            x: 20; y: 20; spacing: 12
            TextField {
                id: field
                width: 400
                Accessible.name: "Имя"
                Keys.onEscapePressed: { window.note("Escape"); parent.parent.forceActiveFocus() }
            }
            Row {
                spacing: 12
                Button {
                    text: "Сохранить"
                    Accessible.onPressAction: clicked()
                    onClicked: { saved.text = field.text; window.note("clicked") }
                }
                Button {
                    text: "Очистить"
                    onClicked: field.text = ""
                }
            }
            Text {
                id: saved
                Accessible.role: Accessible.StaticText
                Accessible.name: "Сохранено"
                Accessible.description: text
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: "События"
                Accessible.description: window.events
                text: window.events
            }
        }
    }
}
)QML";

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("e2e_driver_page"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QQmlApplicationEngine engine;
    engine.loadData(QByteArray(kPage));
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
