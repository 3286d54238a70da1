#pragma once

#include "app/app_entry.h"

#include <QLibrary>
#include <QString>

#include <memory>

// Finds the app library in the data folder beside the executable and resolves its entry function.
class AppLoader {
public:
    explicit AppLoader(QString executableDir);
    // False with errorString() set when the library or its entry function is missing.
    bool load();
    VelmoAppMain entry() const { return _entry; }
    QString errorString() const { return _error; }
    QString libraryPath() const;

private:
    QString _dir;
    std::unique_ptr<QLibrary> _library;
    VelmoAppMain _entry = nullptr;
    QString _error;
};
