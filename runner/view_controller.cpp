/*
 * Builds one window's QML engine and root view from the app library, and tears them down in the
 * opposite order. A failed load or a missing root item leaves a technical and a user-facing error,
 * with null accessors instead of a throw.
 */
#include "view_controller.h"

#include <QQmlEngine>
#include <QQuickItem>

namespace velmo {

ViewController::ViewController(const EngineProject &project, QSize size)
    : _loader(project.appLibrary), _arguments(project.entrypointArguments)
{
    if (!_loader.load()) {
        _error = QStringLiteral("cannot load %1: %2").arg(_loader.libraryPath(), _loader.errorString());
        _userError = QStringLiteral("Файлы Velmo повреждены или их нет. Установите Velmo заново.");
        return;
    }
    _engine = std::make_unique<QQmlEngine>();
    for (const std::string &argument : _arguments)
        _argv.push_back(argument.c_str());
    // _argv holds pointers into the strings of _arguments, which stay valid only while _arguments
    // is not changed.
    QQuickItem *root = _loader.entry()(_engine.get(), int(_argv.size()), _argv.data());
    if (!root) {
        _error = QStringLiteral("the app made no root item");
        _userError = _loader.startError();
        return;
    }
    root->setSize(size);
    _view = root;
}

ViewController::~ViewController()
{
    // The view and everything the app made in the engine go before the engine itself.
    delete _view.data();
    _engine.reset();
}

} // namespace velmo
