#include "app_loader.h"

#include <QDir>

AppLoader::AppLoader(QString executableDir) : _dir(std::move(executableDir)) {}

QString AppLoader::libraryPath() const
{
    return QDir(_dir).filePath(QStringLiteral("data/app.so"));
}

bool AppLoader::load()
{
    _library = std::make_unique<QLibrary>(libraryPath());
    if (!_library->load()) {
        _error = _library->errorString();
        return false;
    }
    _entry = reinterpret_cast<VelmoAppMain>(_library->resolve("velmo_app_main"));
    if (!_entry) {
        _error = _library->errorString();
        return false;
    }
    return true;
}
