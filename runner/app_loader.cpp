#include "app_loader.h"

namespace velmo {

AppLoader::AppLoader(QString libraryPath) : _path(std::move(libraryPath)) {}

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
    return true;
}

} // namespace velmo
