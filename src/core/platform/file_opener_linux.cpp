#include "core/platform/file_opener.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>

#include <fcntl.h>

Q_LOGGING_CATEGORY(lcFileOpener, "velmo.platform.open")

namespace velmo::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kOpenUri = QStringLiteral("org.freedesktop.portal.OpenURI");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// The portal is not there (or not this part of it): the default application takes over.
bool portalMissing(const QDBusError &error)
{
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::NoReply:
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return true;
    default:
        return false;
    }
}

// Mail attachments are never made runnable by opening them.
void dropExecute(const QString &path)
{
    const QFileDevice::Permissions now = QFile::permissions(path);
    const QFileDevice::Permissions execute =
        QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    if (now & execute)
        QFile::setPermissions(path, now & ~execute);
}

void openWithDefault(const QString &path, bool ranCode, const std::function<void(FileOpenOutcome)> &done)
{
    FileOpenOutcome outcome;
    if (ranCode) {
        qCInfo(lcFileOpener).noquote() << "not handed to the default application, it would run:" << path;
        outcome.status = FileOpenOutcome::Status::refused;
        outcome.error = QStringLiteral("файл может запустить программу");
    } else if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        outcome.status = FileOpenOutcome::Status::opened;
        outcome.via = QStringLiteral("default");
    } else {
        outcome.error = QStringLiteral("нет программы, чтобы открыть этот файл");
    }
    done(outcome);
}

// One OpenFile call: its reply names the request object, whose Response tells what the user chose.
class PortalOpen : public QObject {
    Q_OBJECT
public:
    PortalOpen(QString path, bool ranCode, QObject *context, std::function<void(FileOpenOutcome)> done)
        : _path(std::move(path)), _ranCode(ranCode), _context(context), _done(std::move(done))
    {
    }

    void start(const QString &parentWindow, int fd)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString token = QStringLiteral("velmo%1").arg(QRandomGenerator::global()->generate());
        QString sender = bus.baseService().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        // Subscribed before the call, so that a quick answer is not missed.
        _follow(kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token);

        QDBusUnixFileDescriptor file;
        file.giveFileDescriptor(fd);
        QVariantMap options;
        options.insert(QStringLiteral("ask"), true);
        options.insert(QStringLiteral("handle_token"), token);
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kOpenUri, QStringLiteral("OpenFile"));
        call << parentWindow << QVariant::fromValue(file) << options;
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *w;
            if (reply.isError()) {
                if (portalMissing(reply.error())) {
                    qCInfo(lcFileOpener).noquote() << "no desktop portal:" << reply.error().message();
                    _unfollow();
                    if (_context)
                        openWithDefault(_path, _ranCode, _done);
                    deleteLater();
                    return;
                }
                _finish({FileOpenOutcome::Status::failed, {}, reply.error().message()});
                return;
            }
            // Older portals choose the request's path themselves.
            if (reply.value().path() != _request) {
                _unfollow();
                _follow(reply.value().path());
            }
        });
    }

public Q_SLOTS:
    void onResponse(uint response, const QVariantMap &)
    {
        // 0: done, 1: the user closed the chooser, 2: anything else.
        if (response == 0)
            _finish({FileOpenOutcome::Status::opened, QStringLiteral("portal"), {}});
        else if (response == 1)
            _finish({FileOpenOutcome::Status::dismissed, {}, {}});
        else
            _finish({FileOpenOutcome::Status::failed, {}, QStringLiteral("не удалось открыть файл")});
    }

private:
    void _follow(const QString &request)
    {
        _request = request;
        QDBusConnection::sessionBus().connect(kService, _request, kRequest, QStringLiteral("Response"), this,
                                              SLOT(onResponse(uint, QVariantMap)));
    }
    void _unfollow()
    {
        QDBusConnection::sessionBus().disconnect(kService, _request, kRequest, QStringLiteral("Response"), this,
                                                 SLOT(onResponse(uint, QVariantMap)));
    }
    void _finish(const FileOpenOutcome &outcome)
    {
        if (_finished)
            return;
        _finished = true;
        _unfollow();
        if (_context)
            _done(outcome);
        deleteLater();
    }

    QString _path;
    bool _ranCode;
    QPointer<QObject> _context;
    std::function<void(FileOpenOutcome)> _done;
    QString _request;
    bool _finished = false;
};

// Types (or their parents: scripts are executables to the type database) that run when opened.
const char *const kRunningTypes[] = {
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-pie-executable",
    "application/x-desktop",
    "application/x-ms-dos-executable",
    "application/vnd.microsoft.portable-executable",
    "application/x-ms-ne-executable",
    "application/x-msi",
    "application/x-ms-shortcut",
    "application/x-bat",
    "application/x-powershell",
    "application/java-archive",
    "application/x-java-jnlp-file",
    "application/vnd.appimage",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
    "application/vnd.snap",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
};

bool typeRuns(const QMimeType &type)
{
    return std::any_of(std::begin(kRunningTypes), std::end(kRunningTypes),
                       [&](const char *name) { return type.inherits(QString::fromLatin1(name)); });
}

} // namespace

bool runsCode(const QString &path)
{
    const QFileInfo info(path);
    if (info.isExecutable())
        return true;
    const QMimeDatabase types;
    return typeRuns(types.mimeTypeForFile(info)) || typeRuns(types.mimeTypeForFile(info, QMimeDatabase::MatchContent));
}

void openFileWithChooser(const QString &path, const QString &parentWindow, QObject *context,
                         std::function<void(FileOpenOutcome)> done)
{
    const auto later = [context](std::function<void()> step) { QTimer::singleShot(0, context, std::move(step)); };
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile()) {
        later([done, path] {
            done({FileOpenOutcome::Status::failed, {}, QStringLiteral("файл не найден: %1").arg(path)});
        });
        return;
    }
    // Judged before the execute bits go: they are part of the answer.
    const bool ranCode = runsCode(path);
    dropExecute(path);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const bool canPassFiles = bus.isConnected() && QDBusUnixFileDescriptor::isSupported()
        && bus.connectionCapabilities().testFlag(QDBusConnection::UnixFileDescriptorPassing);
    if (!canPassFiles) {
        later([done, path, ranCode] { openWithDefault(path, ranCode, done); });
        return;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        later([done, path] {
            done({FileOpenOutcome::Status::failed, {}, QStringLiteral("файл не открывается: %1").arg(path)});
        });
        return;
    }
    auto *request = new PortalOpen(path, ranCode, context, std::move(done));
    request->start(parentWindow, fd);
}

} // namespace velmo::platform

#include "file_opener_linux.moc"
