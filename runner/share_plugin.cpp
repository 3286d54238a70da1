#include "file_dialog.h"
#include "native_channel.h"
#include "native_plugins.h"
#include "plugin_registrar.h"

#include <QFile>
#include <QFileInfo>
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

// "shareFile" {path: text}: offers to save a copy of the file where the user chooses. The file is
// never opened by another program: mail attachments come from strangers. Answers {"status": "saved",
// "path": target} or {"status": "dismissed"}.
class ShareChannel : public NativeChannel {
public:
    ShareChannel(QQmlEngine *engine, QQuickWindow *window) : _engine(engine), _window(window) {}

protected:
    void handle(const QString &method, const QVariantMap &arguments, const Call &call) override
    {
        if (method != QLatin1String("shareFile"))
            return refuseUnknown(method, call);
        const QString source = arguments.value(QStringLiteral("path")).toString();
        const QFileInfo info(source);
        if (source.isEmpty() || !info.isFile() || !info.isReadable())
            return call.fail(QStringLiteral("not-found"), QStringLiteral("файл не найден: %1").arg(source));
        FileDialogRequest request;
        request.mode = FileDialogRequest::Mode::SaveFile;
        request.title = QStringLiteral("Сохранить файл");
        request.folder = QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
        request.suggestedName = info.fileName();
        QString error;
        const bool opened = openFileDialog(
            _engine, _window, this, request,
            [source, call](const QList<QUrl> &files) {
                if (files.isEmpty() || !files.first().isLocalFile())
                    return call.succeed(QVariantMap{{QStringLiteral("status"), QStringLiteral("dismissed")}});
                const QString target = files.first().toLocalFile();
                if (const QString failure = copyFile(source, target); !failure.isEmpty())
                    return call.fail(QStringLiteral("write-failed"),
                                     QStringLiteral("не удалось сохранить файл: %1").arg(failure));
                call.succeed(QVariantMap{{QStringLiteral("status"), QStringLiteral("saved")},
                                         {QStringLiteral("path"), target}});
            },
            &error);
        if (!opened)
            call.fail(QStringLiteral("unavailable"), error);
    }

private:
    QQmlEngine *_engine;
    QPointer<QQuickWindow> _window;
};

} // namespace

void registerSharePlugin(PluginRegistrar &registrar)
{
    registrar.addChannel(new ShareChannel(registrar.engine(), registrar.window()));
}

} // namespace velmo
