#pragma once

// The desktop portal's file chooser (org.freedesktop.portal.FileChooser: the desktop's own dialog,
// in its language and look), to pick files to open or a place to save one. Where no portal answers,
// the outcome says so and the caller shows a dialog of its own.

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace velmo::platform {

struct FileChooserRequest {
    enum class Mode { openFile, openFiles, saveFile };
    Mode mode = Mode::openFile;
    QString title;
    // The button that confirms ("Открыть", "Сохранить").
    QString acceptLabel;
    // Where it starts (a local folder), and for saving the name it offers.
    QString folder;
    QString suggestedName;
    // Named sets of glob patterns ("Изображения", {"*.png", …}); the first is chosen.
    QList<QPair<QString, QStringList>> filters;
};

struct FileChooserOutcome {
    // unavailable: no portal's chooser answers here.
    enum class Status { chosen, dismissed, unavailable, failed };
    Status status = Status::failed;
    QList<QUrl> files;
    QString error;
};

// `parentWindow` is the portal's window identifier ("x11:<hex id>", or empty). `done` runs once,
// always later, unless `context` has gone.
void chooseFilesWithPortal(const FileChooserRequest &request, const QString &parentWindow, QObject *context,
                           std::function<void(FileChooserOutcome)> done);

} // namespace velmo::platform
