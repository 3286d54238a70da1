#pragma once

#include "app/app_entry.h"

#include <QLibrary>
#include <QString>

#include <memory>

namespace velmo {

// Loads the app library and resolves its entry function. The library is never unloaded: the QML types
// and objects it made may outlive any point at which unloading would be safe.
class AppLoader {
public:
    explicit AppLoader(QString libraryPath);
    // False with errorString() set when the library or its entry function is missing.
    bool load();
    VelmoAppMain entry() const { return _entry; }
    // Why the entry gave no root item, for the user; "" when the library does not say.
    QString startError() const;
    QString errorString() const { return _error; }
    const QString &libraryPath() const { return _path; }

private:
    QString _path;
    std::unique_ptr<QLibrary> _library;
    VelmoAppMain _entry = nullptr;
    VelmoAppStartError _startError = nullptr;
    QString _error;
};

} // namespace velmo
