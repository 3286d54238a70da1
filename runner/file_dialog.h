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

// One file dialog for `window`: the desktop portal's file chooser where one answers, else Qt
// Quick Dialogs' own (in the window, in the app's colours and Russian; saving says "Сохранить").
// `done` gets the chosen files, or none when the user dismissed the dialog; or, when no dialog could
// be shown, the reason. It runs once, always later, unless `owner` has gone. The fallback dialog
// object is a child of `owner` while it is open.
struct FileDialogRequest {
    enum class Mode { OpenFile, OpenFiles, SaveFile };
    Mode mode = Mode::OpenFile;
    QString title;
    QUrl folder;
    // Save mode: the file name offered, in `folder` (only its last component is used).
    QString suggestedName;
    // Qt's form: "Изображения (*.jpg *.png)".
    QStringList nameFilters;
};

struct FileDialogResult {
    QList<QUrl> files;
    // Why no dialog could be shown; empty when one was.
    QString error;
};

void openFileDialog(QQmlEngine *engine, QQuickWindow *window, QObject *owner, const FileDialogRequest &request,
                    std::function<void(FileDialogResult)> done);

// The accept button's text.
QString acceptLabel(FileDialogRequest::Mode mode);

// QPlatformDialogHelper::Open, the one accept button of Qt Quick Dialogs' own file dialog.
constexpr int kOpenButton = 0x00002000;
// A DialogButtonBox's button of a standard kind, or null.
QObject *dialogStandardButton(QObject *buttonBox, int which);
// The accept button of Qt's own file dialog open in `window`, or null.
QObject *fileDialogAcceptButton(QQuickWindow *window);

} // namespace velmo
