#pragma once

#include "app_loader.h"
#include "engine_project.h"

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSize>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace velmo {

// The UI engine and its view for one window: constructing it loads the app library, creates the QML
// engine and runs the app's entry function, whose root item is the view. Deleting it ends the view,
// the engine and with them the app.
class ViewController {
public:
    ViewController(const EngineProject &project, QSize size);
    ~ViewController();
    ViewController(const ViewController &) = delete;
    ViewController &operator=(const ViewController &) = delete;

    // None when the app library could not be loaded.
    QQmlEngine *engine() const { return _engine.get(); }
    // None when there is no engine or the app made no root item.
    QQuickItem *view() const { return _view; }
    // Why the engine or the view is missing.
    QString errorString() const { return _error; }
    // The same for the user, in Russian.
    QString userError() const { return _userError; }

private:
    AppLoader _loader;
    std::unique_ptr<QQmlEngine> _engine;
    QPointer<QQuickItem> _view;
    std::vector<std::string> _arguments;
    std::vector<const char *> _argv;
    QString _error;
    QString _userError;
};

} // namespace velmo
