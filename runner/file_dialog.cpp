#include "file_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

Q_LOGGING_CATEGORY(lcFileDialog, "velmo.runner.dialogs")

namespace velmo {

namespace {

// Watches one dialog: Qt Quick Dialogs' types are private, so their signals are reached by name.
class DialogWatcher : public QObject {
    Q_OBJECT
public:
    DialogWatcher(QObject *dialog, std::function<void(QList<QUrl>)> done)
        : QObject(dialog), _dialog(dialog), _done(std::move(done))
    {
    }

public Q_SLOTS:
    void onAccepted() { finish(_dialog->property("selectedFiles").value<QList<QUrl>>()); }
    void onRejected() { finish({}); }

private:
    void finish(QList<QUrl> files)
    {
        if (!_done)
            return;
        auto done = std::move(_done);
        _done = nullptr;
        _dialog->deleteLater();
        done(std::move(files));
    }

    QObject *_dialog;
    std::function<void(QList<QUrl>)> _done;
};

// Values of FileDialog.fileMode.
int fileMode(FileDialogRequest::Mode mode)
{
    switch (mode) {
    case FileDialogRequest::Mode::OpenFile:
        return 0;
    case FileDialogRequest::Mode::OpenFiles:
        return 1;
    case FileDialogRequest::Mode::SaveFile:
        return 2;
    }
    return 0;
}

} // namespace

bool openFileDialog(QQmlEngine *engine, QQuickWindow *window, QObject *owner, const FileDialogRequest &request,
                    std::function<void(QList<QUrl>)> done, QString *error)
{
    QQmlComponent component(engine);
    component.setData("import QtQuick.Dialogs\nFileDialog {}\n", QUrl());
    QObject *dialog = component.isReady() ? component.create() : nullptr;
    if (!dialog) {
        *error = component.errorString();
        qCWarning(lcFileDialog).noquote() << "file dialog unavailable:" << *error;
        return false;
    }
    QQmlEngine::setObjectOwnership(dialog, QQmlEngine::CppOwnership);
    dialog->setParent(owner);
    dialog->setProperty("parentWindow", QVariant::fromValue<QWindow *>(window));
    dialog->setProperty("fileMode", fileMode(request.mode));
    if (!request.title.isEmpty())
        dialog->setProperty("title", request.title);
    if (!request.nameFilters.isEmpty())
        dialog->setProperty("nameFilters", request.nameFilters);
    if (request.folder.isValid())
        dialog->setProperty("currentFolder", request.folder);
    if (request.mode == FileDialogRequest::Mode::SaveFile && !request.suggestedName.isEmpty()) {
        // Only a bare name is offered: a name from a mail must not choose the folder.
        const QString name = QFileInfo(request.suggestedName).fileName();
        const QString folder = request.folder.isLocalFile() ? request.folder.toLocalFile() : QDir::homePath();
        dialog->setProperty("selectedFile", QUrl::fromLocalFile(QDir(folder).filePath(name)));
    }
    auto *watcher = new DialogWatcher(dialog, std::move(done));
    QObject::connect(dialog, SIGNAL(accepted()), watcher, SLOT(onAccepted()));
    QObject::connect(dialog, SIGNAL(rejected()), watcher, SLOT(onRejected()));
    QMetaObject::invokeMethod(dialog, "open");
    return true;
}

} // namespace velmo

#include "file_dialog.moc"
