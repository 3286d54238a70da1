/*
 * Loads the app library with QLibrary and resolves "velmo_app_main", which must exist, and
 * "velmo_app_start_error", which may be missing. load() keeps the library's error text on failure.
 * startError() asks the optional export for its reason.
 */
#include "app_loader.h"

namespace velmo {

AppLoader::AppLoader(QString libraryPath) : _path(std::move(libraryPath))
{
}

bool AppLoader::load()
{
    _library = std::make_unique<QLibrary>(_path);
    if (!_library->load()) {
        _error = _library->errorString();
        return false;
    }
    _entry = reinterpret_cast<VelmoAppMain>(_library->resolve("velmo_app_main"));
    if (!_entry) {
        _error = _library->errorString();
        return false;
    }
    // Optional: a library without it gives no reason.
    _startError = reinterpret_cast<VelmoAppStartError>(_library->resolve("velmo_app_start_error"));
    return true;
}

QString AppLoader::startError() const
{
    if (!_startError)
        return {};
    const char *text = _startError();
    // A null pointer from the library reads as no reason.
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace velmo
