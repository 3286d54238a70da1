#include "core/platform/file_opener.h"
#include "file_dialog.h"
#include "native_channel.h"
#include "native_plugins.h"
#include "plugin_registrar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSaveFile>
#include <QStandardPaths>

namespace velmo {

namespace {

// Copies `source` to `target` through a temporary file that replaces the target only when complete,
// so a failed copy loses nothing. Empty on success, else the reason.
QString copyFile(const QString &source, const QString &target)
{
    if (QFileInfo(source).canonicalFilePath() == QFileInfo(target).canonicalFilePath())
        return {};
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    QByteArray chunk;
    while (!(chunk = in.read(1 << 16)).isEmpty()) {
        if (out.write(chunk) != chunk.size())
            return out.errorString();
    }
    if (in.error() != QFileDevice::NoError)
        return in.errorString();
    if (!out.commit())
        return out.errorString();
    return {};
}

// "openFile" {path: text}: lets the user pick the application that opens the file (the desktop's
// "open with" chooser; without one, the default application, but never for a file that would run).
// Answers {"status": "opened", "via": "portal" | "default"}, {"status": "dismissed"} or
// {"status": "refused"} (it would run, and no chooser asked).
// "shareFile" {path: text}: offers to save a copy of the file where the user chooses. Answers
// {"status": "saved", "path": target} or {"status": "dismissed"}.
class ShareChannel : public NativeChannel {
public:
    ShareChannel(QQmlEngine *engine, QQuickWindow *window) : _engine(engine), _window(window) {}

protected:
    void handle(const QString &method, const QVariantMap &arguments, const Call &call) override
    {
        const bool open = method == QLatin1String("openFile");
        if (!open && method != QLatin1String("shareFile"))
            return refuseUnknown(method, call);
        const QString source = arguments.value(QStringLiteral("path")).toString();
        const QFileInfo info(source);
        if (source.isEmpty() || !info.isFile() || !info.isReadable())
            return call.fail(QStringLiteral("not-found"), QStringLiteral("файл не найден: %1").arg(source));
        if (open)
            return openFile(source, call);
        FileDialogRequest request;
        request.mode = FileDialogRequest::Mode::SaveFile;
        request.title = QStringLiteral("Сохранить файл");
        // The downloads folder, or the home folder where there is none.
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        request.folder = QUrl::fromLocalFile(QFileInfo(downloads).isDir() ? downloads : QDir::homePath());
        request.suggestedName = info.fileName();
        openFileDialog(_engine, _window, this, request, [source, call](const FileDialogResult &result) {
            if (!result.error.isEmpty())
                return call.fail(QStringLiteral("unavailable"), result.error);
            if (result.files.isEmpty() || !result.files.first().isLocalFile())
                return call.succeed(QVariantMap{{QStringLiteral("status"), QStringLiteral("dismissed")}});
            const QString target = result.files.first().toLocalFile();
            if (const QString failure = copyFile(source, target); !failure.isEmpty())
                return call.fail(QStringLiteral("write-failed"),
                                 QStringLiteral("не удалось сохранить файл: %1").arg(failure));
            call.succeed(
                QVariantMap{{QStringLiteral("status"), QStringLiteral("saved")}, {QStringLiteral("path"), target}});
        });
    }

private:
    void openFile(const QString &path, const Call &call)
    {
        // The chooser belongs to our window (X11 only; elsewhere the portal places it itself).
        QString parent;
        if (_window && QGuiApplication::platformName() == QLatin1String("xcb"))
            parent = QStringLiteral("x11:%1").arg(_window->winId(), 0, 16);
        platform::openFileWithChooser(path, parent, this, [call](const platform::FileOpenOutcome &outcome) {
            switch (outcome.status) {
            case platform::FileOpenOutcome::Status::opened:
                return call.succeed(QVariantMap{{QStringLiteral("status"), QStringLiteral("opened")},
                                                {QStringLiteral("via"), outcome.via}});
            case platform::FileOpenOutcome::Status::dismissed:
                return call.succeed(QVariantMap{{QStringLiteral("status"), QStringLiteral("dismissed")}});
            case platform::FileOpenOutcome::Status::refused:
                return call.succeed(QVariantMap{{QStringLiteral("status"), QStringLiteral("refused")}});
            case platform::FileOpenOutcome::Status::failed:
                return call.fail(QStringLiteral("open-failed"), outcome.error);
            }
        });
    }

    QQmlEngine *_engine;
    QPointer<QQuickWindow> _window;
};

} // namespace

void registerSharePlugin(PluginRegistrar &registrar)
{
    registrar.addChannel(new ShareChannel(registrar.engine(), registrar.window()));
}

} // namespace velmo
