#pragma once

// Opens a local file in an application of the user's choosing. On Linux that is the desktop
// portal's "open with" chooser (OpenURI.OpenFile with `ask` set) over the session bus; where no
// portal runs (or no bus), the desktop's default application for the file, unless the file is of a
// kind that runs code (refused: nobody would have asked the user). The file is handed over without
// its execute permissions: what is opened this way comes from mail.

#include <QObject>
#include <QString>

#include <functional>

namespace velmo::platform {

struct FileOpenOutcome {
    // refused: no chooser could ask, and the file would run rather than be shown.
    enum class Status { opened, dismissed, failed, refused };
    Status status = Status::failed;
    // "portal" or "default" for an opened file.
    QString via;
    // Why it failed, for the log and the user.
    QString error;
};

// `parentWindow` is the portal's window identifier ("x11:<hex id>", or empty). `done` runs once,
// always later (never inside the call), unless `context` has gone.
void openFileWithChooser(const QString &path, const QString &parentWindow, QObject *context,
                         std::function<void(FileOpenOutcome)> done);

// A desktop entry, a script, a program, a Java archive, a package or any file marked executable:
// what a default application would run. Decided by the file's type from its name and from its
// content.
bool runsCode(const QString &path);

} // namespace velmo::platform
