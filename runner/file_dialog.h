#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QObject;
class QQmlEngine;
class QQuickWindow;

namespace velmo {

// One file dialog of Qt Quick Dialogs (the platform's own dialog where Qt has one, else Qt's), shown
// for `window`. `done` gets the chosen files, or nothing when the dialog was dismissed or could not be
// shown. The dialog object is a child of `owner` while it is open.
struct FileDialogRequest {
    enum class Mode { OpenFile, OpenFiles, SaveFile };
    Mode mode = Mode::OpenFile;
    QString title;
    QUrl folder;
    // Save mode: the file name offered, in `folder` (only its last component is used).
    QString suggestedName;
    QStringList nameFilters;
};

bool openFileDialog(QQmlEngine *engine, QQuickWindow *window, QObject *owner, const FileDialogRequest &request,
                    std::function<void(QList<QUrl>)> done, QString *error);

} // namespace velmo
