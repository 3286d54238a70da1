/*
 * Shows a failure dialog and blocks until it is closed, using only QtQuick and a QML text kept in
 * the binary. It compiles that text in a private engine, creates the window with `reason` as an
 * initial property, and runs a nested event loop until the QML `done` signal fires. Any compile or
 * create error is logged and the function returns without showing anything.
 */
#include "start_failure_dialog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <memory>

Q_LOGGING_CATEGORY(lcStartFailure, "velmo.runner.start")

namespace velmo {

namespace {

// QtQuick alone: the app library, with its controls, is what failed.
const char kDialog[] = R"(
import QtQuick

Window {
    id: dialog
    property string reason
    signal done()

    title: "Velmo"
    width: 460
    height: column.implicitHeight + 48
    minimumWidth: 320
    color: "#FFFFFF"
    onClosing: dialog.done()

    Column {
        id: column
        x: 24
        y: 24
        width: dialog.width - 48
        spacing: 20

        Text {
            width: parent.width
            text: "Velmo не удалось запустить."
            textFormat: Text.PlainText
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: "#1E2333"
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            width: parent.width
            text: dialog.reason
            textFormat: Text.PlainText
            font.pixelSize: 15
            color: "#3C4150"
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            id: button
            anchors.right: parent.right
            width: label.implicitWidth + 48
            height: 40
            radius: 20
            color: mouse.pressed ? "#33439E" : "#4054C0"
            border.width: button.activeFocus ? 2 : 0
            border.color: "#1E2333"
            focus: true
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: "Закрыть"
            Accessible.onPressAction: dialog.done()
            Keys.onReturnPressed: dialog.done()
            Keys.onEnterPressed: dialog.done()
            Keys.onSpacePressed: dialog.done()
            Keys.onEscapePressed: dialog.done()

            Text {
                id: label
                anchors.centerIn: parent
                text: "Закрыть"
                font.pixelSize: 15
                color: "#FFFFFF"
            }
            MouseArea {
                id: mouse
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: dialog.done()
            }
        }
    }
}
)";

} // namespace

void showStartFailure(const QString &reason)
{
    // Declared before the component and the created object, so destruction runs in reverse: the
    // window first, then the component, then the engine.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    qCWarning(lcStartFailure).noquote() << "shown to the user:" << reason;
    // The URL only names the data for error messages and relative lookups; the source text is
    // kDialog itself.
    component.setData(QByteArray(kDialog), QUrl(QStringLiteral("qrc:/velmo/runner/start_failure.qml")));
    // Loading can finish later when imports resolve asynchronously; a local loop waits for the
    // next status change.
    if (component.isLoading()) {
        QEventLoop loading;
        QObject::connect(&component, &QQmlComponent::statusChanged, &loading, &QEventLoop::quit);
        loading.exec();
    }
    // A dialog that fails to build is not fatal: the errors go to the log and the caller still
    // returns its own exit code.
    if (!component.isReady()) {
        for (const auto &e : component.errors())
            qCCritical(lcStartFailure).noquote() << e.toString();
        return;
    }
    // The reason is set before the first binding pass, so the text is in place before the window
    // is sized.
    std::unique_ptr<QObject> object(component.createWithInitialProperties({{QStringLiteral("reason"), reason}}));
    auto *window = qobject_cast<QQuickWindow *>(object.get());
    if (!window) {
        for (const auto &e : component.errors())
            qCCritical(lcStartFailure).noquote() << e.toString();
        return;
    }
    QEventLoop loop;
    // String-based connect, because `done` exists only in QML and has no C++ signature to point
    // at.
    QObject::connect(window, SIGNAL(done()), &loop, SLOT(quit()));
    window->show();
    window->requestActivate();
    // A nested loop works whether or not the application's main loop has started yet.
    loop.exec();
    window->hide();
}

} // namespace velmo
