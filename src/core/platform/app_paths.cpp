/*
 * Resolves the app's support, cache and temporary folders. Each lives under a root set by setRoot
 * when one is set, and under the platform's standard locations otherwise. Each lookup creates the
 * folder and sets it owner-only, so callers can use the path at once.
 */
#include "core/platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace velmo {

namespace {
QString &root()
{
    // Process-wide. Empty means the standard locations are used.
    static QString r;
    return r;
}
} // namespace

void AppPaths::setRoot(const QString &r)
{
    root() = r;
}

QString AppPaths::ensure(const QString &path, bool privateMode)
{
    // Runs on every lookup, so a folder deleted while the app runs comes back. In private mode the
    // owner-only permissions are applied again each time.
    QDir().mkpath(path);
    if (privateMode)
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QString AppPaths::supportDir()
{
    if (!root().isEmpty())
        return ensure(root() + QStringLiteral("/support"), true);
    return ensure(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), true);
}

QString AppPaths::cacheDir()
{
    if (!root().isEmpty())
        return ensure(root() + QStringLiteral("/cache"), true);
    return ensure(QStandardPaths::writableLocation(QStandardPaths::CacheLocation), true);
}

QString AppPaths::privateTempDir()
{
    if (!root().isEmpty())
        return ensure(root() + QStringLiteral("/tmp"), true);
    // The runtime folder is per user and private; fall back to our cache folder, never the shared /tmp.
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // When there is no runtime folder, attachments go to "<cache folder>/velmo-attachments". The
    // cache folder itself is created and made private first.
    if (base.isEmpty())
        base = cacheDir();
    return ensure(base + QStringLiteral("/velmo-attachments"), true);
}

} // namespace velmo
