/*
 * Shows a file dialog for the app. openFileDialog first asks the desktop portal's chooser through
 * chooseFilesWithPortal, translating mode, folder, suggested name and Qt-form filters. Only when
 * the portal reports unavailable, and the engine and window still exist, does it build Qt Quick
 * Dialogs' FileDialog from inline QML. That fallback dialog is a child of `owner` and is watched
 * by DialogWatcher, which reads selectedFiles on accept and deletes the dialog. Its accept button
 * is found by class name and relabelled through a reflective standardButton call.
 */
#include "file_dialog.h"

#include "core/platform/file_chooser.h"

#include <QMetaMethod>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcFileDialog, "velmo.runner.dialogs")

namespace velmo {

namespace {

// Watches one dialog: Qt Quick Dialogs' types are private, so their signals are reached by name.
class DialogWatcher : public QObject {
    Q_OBJECT
public:
    // Parented to the dialog, so the watcher is destroyed with it.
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
        // _done is moved out and cleared before anything else, so a second accepted or rejected
        // signal finds it empty. deleteLater keeps the dialog alive until the slot returns.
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
    // Reached only for a value outside the enum.
    return 0;
}

} // namespace

QObject *dialogStandardButton(QObject *buttonBox, int which)
{
    // DialogButtonBox.standardButton(); its enum type is Qt's private, so reached by name.
    const QMetaObject *meta = buttonBox->metaObject();
    // Finds the one-argument method by name and invokes it using its own type names, because the
    // enum type cannot be named here. The first matching overload is used. Null comes back when
    // none exists or the call leaves `button` unset.
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.name() != "standardButton" || method.parameterCount() != 1)
            continue;
        QObject *button = nullptr;
        method.invoke(buttonBox, Qt::DirectConnection, QGenericReturnArgument(method.typeName(), &button),
                      QGenericArgument(method.parameterTypeName(0).constData(), &which));
        return button;
    }
    return nullptr;
}

QObject *fileDialogAcceptButton(QQuickWindow *window)
{
    if (!window)
        return nullptr;
    // Searches every descendant of the window for a visible QQuickFileDialogImpl, then its button
    // boxes. It returns the first non-null Open button.
    for (QObject *impl : window->findChildren<QObject *>()) {
        if (!impl->inherits("QQuickFileDialogImpl") || !impl->property("visible").toBool())
            continue;
        for (QObject *box : impl->findChildren<QObject *>()) {
            if (box->inherits("QQuickDialogButtonBox")) {
                if (QObject *button = dialogStandardButton(box, kOpenButton))
                    return button;
            }
        }
    }
    return nullptr;
}

namespace {

void openQuickDialog(QQmlEngine *engine, QQuickWindow *window, QObject *owner, const FileDialogRequest &request,
                     const std::function<void(FileDialogResult)> &done)
{
    QQmlComponent component(engine);
    // Inline QML with an empty URL. If the component cannot load, the error is passed to `done`
    // right away.
    component.setData("import QtQuick.Dialogs\nFileDialog {}\n", QUrl());
    QObject *dialog = component.isReady() ? component.create() : nullptr;
    if (!dialog) {
        const QString error = component.errorString();
        qCWarning(lcFileDialog).noquote() << "file dialog unavailable:" << error;
        done({{}, error});
        return;
    }
    // CppOwnership keeps the QML engine from collecting the dialog. Parenting it to `owner`
    // deletes it along with `owner`.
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
        // A non-local folder falls back to the home folder for the suggested file's path.
        const QString folder = request.folder.isLocalFile() ? request.folder.toLocalFile() : QDir::homePath();
        dialog->setProperty("selectedFile", QUrl::fromLocalFile(QDir(folder).filePath(name)));
    }
    auto *watcher = new DialogWatcher(dialog, [done](const QList<QUrl> &files) { done({files, {}}); });
    // String-based connections, because the dialog's class is private.
    QObject::connect(dialog, SIGNAL(accepted()), watcher, SLOT(onAccepted()));
    QObject::connect(dialog, SIGNAL(rejected()), watcher, SLOT(onRejected()));
    // Opening comes first: the button search only considers a visible dialog.
    QMetaObject::invokeMethod(dialog, "open");
    // Qt's own dialog has one kind of accept button, "Open", in every mode: it says what it does.
    if (QObject *accept = fileDialogAcceptButton(window))
        accept->setProperty("text", acceptLabel(request.mode));
    else
        qCWarning(lcFileDialog) << "the file dialog's accept button was not found";
}

// "Изображения (*.jpg *.png)" as the portal's name and patterns.
QList<QPair<QString, QStringList>> portalFilters(const QStringList &nameFilters)
{
    // The name, then space-separated patterns in parentheses: "Изображения (*.jpg *.png)" gives
    // "Изображения" and ["*.jpg", "*.png"]. A filter without parentheses serves as its own name
    // and is split into patterns.
    static const QRegularExpression form(QStringLiteral(R"(^\s*(.*?)\s*\(([^()]*)\)\s*$)"));
    QList<QPair<QString, QStringList>> out;
    for (const QString &filter : nameFilters) {
        const QRegularExpressionMatch m = form.match(filter);
        if (m.hasMatch())
            out.append({m.captured(1), m.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts)});
        else
            out.append({filter, filter.split(QLatin1Char(' '), Qt::SkipEmptyParts)});
    }
    return out;
}

} // namespace

QString acceptLabel(FileDialogRequest::Mode mode)
{
    // The same text is given to the portal and written onto the fallback's button.
    return mode == FileDialogRequest::Mode::SaveFile ? QStringLiteral("Сохранить") : QStringLiteral("Открыть");
}

void openFileDialog(QQmlEngine *engine, QQuickWindow *window, QObject *owner, const FileDialogRequest &request,
                    std::function<void(FileDialogResult)> done)
{
    platform::FileChooserRequest ask;
    switch (request.mode) {
    case FileDialogRequest::Mode::OpenFile:
        ask.mode = platform::FileChooserRequest::Mode::openFile;
        break;
    case FileDialogRequest::Mode::OpenFiles:
        ask.mode = platform::FileChooserRequest::Mode::openFiles;
        break;
    case FileDialogRequest::Mode::SaveFile:
        ask.mode = platform::FileChooserRequest::Mode::saveFile;
        break;
    }
    ask.title = request.title;
    ask.acceptLabel = acceptLabel(request.mode);
    // The portal gets a local path only; any other URL gives no folder.
    ask.folder = request.folder.isLocalFile() ? request.folder.toLocalFile() : QString();
    ask.suggestedName = request.suggestedName;
    ask.filters = portalFilters(request.nameFilters);
    // The chooser belongs to our window (X11 only; elsewhere the portal places it itself).
    QString parent;
    if (window && QGuiApplication::platformName() == QLatin1String("xcb"))
        parent = QStringLiteral("x11:%1").arg(window->winId(), 0, 16);
    // The callback runs later, so the engine and window are guarded in case they are destroyed
    // first.
    const QPointer<QQmlEngine> guardedEngine(engine);
    const QPointer<QQuickWindow> guardedWindow(window);
    platform::chooseFilesWithPortal(
        ask, parent, owner,
        [guardedEngine, guardedWindow, owner, request, done](const platform::FileChooserOutcome &outcome) {
            switch (outcome.status) {
            case platform::FileChooserOutcome::Status::chosen:
                return done({outcome.files, {}});
            case platform::FileChooserOutcome::Status::dismissed:
                // No files and no error, which is how callers see a dismissal.
                return done({});
            case platform::FileChooserOutcome::Status::failed:
                qCWarning(lcFileDialog).noquote() << "the desktop's file chooser failed:" << outcome.error;
                return done({{}, outcome.error});
            case platform::FileChooserOutcome::Status::unavailable:
                break;
            }
            // The fallback needs both the engine and the window; without them `done` gets an
            // error.
            if (!guardedEngine || !guardedWindow)
                return done({{}, QStringLiteral("окна нет")});
            openQuickDialog(guardedEngine, guardedWindow, owner, request, done);
        });
}

} // namespace velmo

#include "file_dialog.moc"
