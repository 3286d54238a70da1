/*
 * Registers a native channel offering "pickFiles" to the app. Each call becomes a
 * FileDialogRequest and is passed to openFileDialog with the channel as owner. The answer is a
 * list of local paths, an "unavailable" failure carrying the dialog's error, or "busy" while an
 * earlier pick is still open.
 */
#include "file_dialog.h"
#include "native_channel.h"
#include "native_plugins.h"
#include "plugin_registrar.h"

#include <QQuickWindow>
#include <QStandardPaths>

namespace velmo {

namespace {

// "pickFiles" {multiple: bool, title: text, images: bool}: the paths of the chosen local files, empty
// when the user dismissed the dialog; `images` offers pictures only, from the pictures folder. One
// dialog at a time.
class FilePickerChannel : public NativeChannel {
public:
    FilePickerChannel(QQmlEngine *engine, QQuickWindow *window) : _engine(engine), _window(window) {}

protected:
    void handle(const QString &method, const QVariantMap &arguments, const Call &call) override
    {
        if (method != QLatin1String("pickFiles"))
            return refuseUnknown(method, call);
        // _busy is set before the dialog opens and cleared first in the callback, so an
        // overlapping call fails instead of opening a second dialog.
        if (_busy)
            return call.fail(QStringLiteral("busy"), QStringLiteral("окно выбора файлов уже открыто"));
        FileDialogRequest request;
        request.mode = arguments.value(QStringLiteral("multiple")).toBool() ? FileDialogRequest::Mode::OpenFiles
                                                                            : FileDialogRequest::Mode::OpenFile;
        request.title = arguments.value(QStringLiteral("title")).toString();
        const bool images = arguments.value(QStringLiteral("images")).toBool();
        // Images start in the pictures folder with a single image filter; otherwise the dialog
        // starts at home with no filter.
        request.folder = QUrl::fromLocalFile(
            QStandardPaths::writableLocation(images ? QStandardPaths::PicturesLocation : QStandardPaths::HomeLocation));
        if (images)
            request.nameFilters = {
                QStringLiteral("Изображения (*.jpg *.jpeg *.png *.gif *.webp *.bmp *.heic *.heif *.tif *.tiff)")};
        _busy = true;
        openFileDialog(_engine, _window, this, request, [this, call](const FileDialogResult &result) {
            _busy = false;
            if (!result.error.isEmpty())
                return call.fail(QStringLiteral("unavailable"), result.error);
            QStringList paths;
            for (const QUrl &url : result.files) {
                // Non-local URLs are dropped, so a pick of only those succeeds with an empty list,
                // just like a dismissal.
                if (url.isLocalFile())
                    paths << url.toLocalFile();
            }
            call.succeed(paths);
        });
    }

private:
    QQmlEngine *_engine;
    QPointer<QQuickWindow> _window;
    bool _busy = false;
};

} // namespace

void registerFilePickerPlugin(PluginRegistrar &registrar)
{
    // The channel gets the registrar's engine and window and is handed over through addChannel.
    registrar.addChannel(new FilePickerChannel(registrar.engine(), registrar.window()));
}

} // namespace velmo
