/*
 * Opens a file from mail through the portal's "open with" dialog, or through the default
 * application where the portal cannot be reached. The file's type is judged before its execute
 * bits are removed. The file then goes to the portal as a read-only descriptor over the session
 * bus. Every outcome, including early failures, reaches done through a zero-delay timer or the
 * portal callback, never inside the call.
 */
#include "core/platform/file_opener.h"

#include "core/platform/portal_request.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>

#include <fcntl.h>

Q_LOGGING_CATEGORY(lcFileOpener, "velmo.platform.open")

namespace velmo::platform {

namespace {

const QString kOpenUri = QStringLiteral("org.freedesktop.portal.OpenURI");

// Mail attachments are never made runnable by opening them.
void dropExecute(const QString &path)
{
    // The permissions are only rewritten when some execute bit is set. The read and write bits
    // stay as they were.
    const QFileDevice::Permissions now = QFile::permissions(path);
    const QFileDevice::Permissions execute =
        QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    if (now & execute)
        QFile::setPermissions(path, now & ~execute);
}

// Reached with no portal to ask. A file that runs code is refused outright. If openUrl fails, the
// status stays at its default, failed, and the error text is set.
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

// QMimeType::inherits also matches the type itself and any type derived from a listed one, so
// subtypes need no entries of their own.
bool typeRuns(const QMimeType &type)
{
    return std::any_of(std::begin(kRunningTypes), std::end(kRunningTypes),
                       [&](const char *name) { return type.inherits(QString::fromLatin1(name)); });
}

} // namespace

bool runsCode(const QString &path)
{
    const QFileInfo info(path);
    // The execute bit is checked first, so a marked file counts as running code whatever its type.
    if (info.isExecutable())
        return true;
    const QMimeDatabase types;
    // Both the name-based and the content-based types are checked, and either one matching is
    // enough. A program renamed to a harmless extension is still caught by its content.
    return typeRuns(types.mimeTypeForFile(info)) || typeRuns(types.mimeTypeForFile(info, QMimeDatabase::MatchContent));
}

void openFileWithChooser(const QString &path, const QString &parentWindow, QObject *context,
                         std::function<void(FileOpenOutcome)> done)
{
    // The step is tied to context: if context is destroyed first, the timer never fires and done
    // is never called.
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
    // Descriptor passing needs a connected bus, Qt built with support for it, and a bus that
    // allows it. Without all three, the default application is used, subject to the same refusal.
    const bool canPassFiles = bus.isConnected() && QDBusUnixFileDescriptor::isSupported()
        && bus.connectionCapabilities().testFlag(QDBusConnection::UnixFileDescriptorPassing);
    if (!canPassFiles) {
        later([done, path, ranCode] { openWithDefault(path, ranCode, done); });
        return;
    }
    // O_CLOEXEC keeps the descriptor from leaking into programs started by this process.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        later([done, path] {
            done({FileOpenOutcome::Status::failed, {}, QStringLiteral("файл не открывается: %1").arg(path)});
        });
        return;
    }
    QDBusUnixFileDescriptor file;
    // QDBusUnixFileDescriptor takes ownership of fd without duplicating it, so fd is not closed
    // here.
    file.giveFileDescriptor(fd);
    askPortal(kOpenUri, QStringLiteral("OpenFile"), {parentWindow, QVariant::fromValue(file)},
              {{QStringLiteral("ask"), true}}, context, [path, ranCode, done](const PortalAnswer &answer) {
                  switch (answer.kind) {
                  // A missing portal falls back to the default application, carrying ranCode so a
                  // runnable file is still refused. A portal that is present but fails is reported
                  // as a failure, not a fallback.
                  case PortalAnswer::Kind::missing:
                      qCInfo(lcFileOpener).noquote() << "no desktop portal:" << answer.error;
                      return openWithDefault(path, ranCode, done);
                  case PortalAnswer::Kind::failed:
                      return done({FileOpenOutcome::Status::failed, {}, answer.error});
                  case PortalAnswer::Kind::answered:
                      break;
                  }
                  if (answer.response == 0)
                      done({FileOpenOutcome::Status::opened, QStringLiteral("portal"), {}});
                  else if (answer.response == 1)
                      done({FileOpenOutcome::Status::dismissed, {}, {}});
                  else
                      done({FileOpenOutcome::Status::failed, {}, QStringLiteral("не удалось открыть файл")});
              });
}

} // namespace velmo::platform
