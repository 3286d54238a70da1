/*
 * Implements MailStorage's offline store: attachment files under the cache folder or the private
 * temporary folder, bodies through MailCache, and a least-recently-used trim against the user's
 * limit. A save schedules a trim through one timer. The trim runs through a single-flight: it
 * collects body sizes and cache files, asks storage_files::planTrim what to drop, deletes that and
 * notifies the listeners. Holds count references to file keys in a shared KeptFiles map, which
 * trims and clear() consult. A Lifetime guard lets timer callbacks and coroutines stop once
 * MailStorage is gone.
 */
#include "features/mail/data/mail_storage.h"

#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "core/platform/app_paths.h"
#include "core/settings/settings_controllers.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/storage_files.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <vector>

Q_LOGGING_CATEGORY(lcStorage, "velmo.storage")

namespace velmo {

namespace files = storage_files;

// How many holds keep each file (by storage_files::fileKey).
struct MailStorage::KeptFiles {
    // A key is erased when its count drops to zero, so an empty map means nothing is held and
    // isKept can skip computing keys.
    QHash<QString, int> holds;
};

// What one scan finds, used both by a trim and by usage().
struct MailStorage::Collected {
    QList<BodySize> bodies;
    QList<files::FileEntry> images;
    QList<files::FileEntry> attachments;
};

namespace {

QCoro::Task<QString> cacheFolder()
{
    co_return AppPaths::cacheDir();
}

QCoro::Task<QString> temporaryFolder()
{
    co_return AppPaths::privateTempDir();
}

qint64 sum(const QList<files::FileEntry> &entries)
{
    qint64 total = 0;
    for (const auto &e : entries)
        total += e.size;
    return total;
}

} // namespace

MailStorage::MailStorage(ServiceContainer &container, Folder cacheDirectory, Folder temporaryDirectory, Clock &clock)
    : _container(container),
      _cacheDirectory(cacheDirectory ? std::move(cacheDirectory) : Folder(cacheFolder)),
      _temporaryDirectory(temporaryDirectory ? std::move(temporaryDirectory) : Folder(temporaryFolder)),
      _clock(clock),
      _kept(std::make_shared<KeptFiles>())
{
}

MailStorage::~MailStorage() = default;

MailStorage::Hold::Hold(std::weak_ptr<KeptFiles> kept, QStringList keys)
    : _kept(std::move(kept)), _keys(std::move(keys))
{
    // The weak pointer lets a hold outlive its MailStorage: once KeptFiles is gone, the hold
    // counts and releases nothing.
    if (const std::shared_ptr<KeptFiles> files = _kept.lock()) {
        for (const QString &key : _keys)
            ++files->holds[key];
    }
}

MailStorage::Hold::~Hold()
{
    const std::shared_ptr<KeptFiles> files = _kept.lock();
    if (!files)
        return;
    for (const QString &key : _keys) {
        const auto it = files->holds.find(key);
        // A file held twice needs both holds released before it can be trimmed or cleared again.
        if (it != files->holds.end() && --it.value() <= 0)
            files->holds.erase(it);
    }
}

std::shared_ptr<MailStorage::Hold> MailStorage::keep(const QStringList &files)
{
    QStringList keys;
    for (const QString &file : files)
        keys.append(files::fileKey(file));
    return std::make_shared<Hold>(_kept, std::move(keys));
}

bool MailStorage::isKept(const QString &file) const
{
    return !_kept->holds.isEmpty() && _kept->holds.contains(files::fileKey(file));
}

bool MailStorage::enabled() const
{
    return _container.get<OfflineStorageEnabledController>()->state();
}

QCoro::Task<std::optional<QString>> MailStorage::savedAttachment(MessageRef ref, QString fetchId, QString safeName)
{
    if (!enabled())
        co_return std::nullopt;
    const QString path = co_await attachmentFile(ref, fetchId, safeName);
    const QFileInfo info(path);
    if (!info.isFile() || info.size() <= 0)
        co_return std::nullopt;
    // The trim ranks files by their modification time, which this sets to now, so a file that is
    // read again is evicted later.
    files::touch(path, _clock.nowMs()); // a refused touch only ages the file
    co_return path;
}

QCoro::Task<QString> MailStorage::attachmentFile(MessageRef ref, QString fetchId, QString safeName)
{
    QString folder;
    if (enabled()) {
        folder = (co_await _cacheDirectory()) + QLatin1Char('/') + kAttachmentsFolder;
    } else {
        folder = (co_await _temporaryDirectory()) + QLatin1Char('/') + kTemporaryFolder;
        // Created with owner-only permissions on each call, so the folder exists before a file is
        // written into it.
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    co_return files::attachmentPath(folder, ref, fetchId, files::safeFileName(safeName));
}

QCoro::Task<> MailStorage::saveAttachment(QString file, QByteArray bytes)
{
    files::writeAtomically(file, bytes);
    // The write sets the file's last use on the app's clock, the one the trim compares with.
    files::touch(file, _clock.nowMs());
    // With offline storage off, the file is temporary and is neither counted nor trimmed, so no
    // trim is scheduled.
    if (enabled())
        scheduleTrim();
    co_return;
}

quint64 MailStorage::listen(std::function<void()> listener)
{
    const quint64 id = ++_nextListener;
    _listeners.emplace(id, std::move(listener));
    return id;
}

void MailStorage::unlisten(quint64 id)
{
    _listeners.erase(id);
}

void MailStorage::_changed()
{
    // A listener may leave meanwhile.
    std::vector<quint64> ids;
    // The ids are copied first, so a listener that calls unlisten or listen during the notice does
    // not break the loop over the map.
    for (const auto &[id, listener] : _listeners)
        ids.push_back(id);
    for (quint64 id : ids) {
        const auto it = _listeners.find(id);
        if (it != _listeners.end())
            it->second();
    }
}

void MailStorage::scheduleTrim()
{
    _changed();
    // Replacing _trimTimer drops the earlier pending timer, so a run of saves ends in one trim 5 s
    // after the last; the guard makes the callback do nothing once this storage is gone.
    const Lifetime::Guard guard = _lifetime.guard();
    _trimTimer = _clock.singleShot(kTrimDelayMs, [this, guard] {
        if (!guard)
            return;
        startDetached(trim(), lcStorage(), QStringLiteral("очистка хранилища"));
    });
}

QCoro::Task<> MailStorage::trim()
{
    std::function<QCoro::Task<>()> start = [this] { return _trim(); };
    Completion<> running = _trimFlight.run(start);
    co_await running;
}

QCoro::Task<MailStorage::Collected> MailStorage::_collect()
{
    Collected c;
    std::shared_ptr<MailCache> mailCache = _container.get<MailCache>();
    c.bodies = co_await mailCache->bodySizes();
    const QString cache = co_await _cacheDirectory();
    c.images = files::listFiles(cache + QLatin1Char('/') + kImagesFolder);
    c.attachments = files::listFiles(cache + QLatin1Char('/') + kAttachmentsFolder);
    co_return c;
}

QCoro::Task<> MailStorage::_trim()
{
    const Lifetime::Guard guard = _lifetime.guard();
    // The setting is in megabytes: a setting of 200 becomes 200 × 1,048,576 = 209,715,200 bytes.
    const qint64 limit = qint64(_container.get<OfflineStorageLimitController>()->state()) * kMegabyte;
    std::shared_ptr<MailCache> cache = _container.get<MailCache>();
    Collected c = co_await _collect();
    // Checked after the await, because this storage may have been destroyed while the cache and
    // the folders were read.
    if (!guard)
        co_return;
    QList<files::TrimCandidate> candidates;
    for (const BodySize &b : c.bodies)
        candidates.append(files::TrimCandidate{b.bytes, b.lastUsedAt, b.ref, {}});
    for (const auto *list : {&c.images, &c.attachments}) {
        for (const files::FileEntry &f : *list)
            candidates.append(files::TrimCandidate{f.size, f.modifiedMs, std::nullopt, f.path, isKept(f.path)});
    }
    const files::TrimPlan plan = files::planTrim(candidates, limit);
    for (const QString &path : plan.files)
        QFile::remove(path); // a file that cannot go stays counted next time
    if (!plan.bodies.isEmpty())
        co_await cache->deleteBodies(plan.bodies);
    // Listeners are told only if the storage still exists after the bodies were deleted.
    if (guard)
        _changed();
    if (plan.total > limit)
        qCInfo(lcStorage).noquote() << QStringLiteral(
                                           "хранилище: %1 байт при пределе %2, удалено писем: %3, файлов: %4")
                                           .arg(plan.total)
                                           .arg(limit)
                                           .arg(plan.bodies.size())
                                           .arg(plan.files.size());
}

QCoro::Task<StorageUsage> MailStorage::usage()
{
    Collected c = co_await _collect();
    StorageUsage u;
    // Held files count in the use; the temporary folder never does, because _collect lists only
    // the cache folders.
    for (const BodySize &b : c.bodies)
        u.bodies += b.bytes;
    u.images = sum(c.images);
    u.attachments = sum(c.attachments);
    co_return u;
}

QCoro::Task<> MailStorage::clear()
{
    const Lifetime::Guard guard = _lifetime.guard();
    // Dropping the timer keeps a scheduled trim from starting while the clear runs.
    _trimTimer.reset();
    std::shared_ptr<MailCache> cache = _container.get<MailCache>();
    co_await cache->clearBodies();
    if (!guard)
        co_return;
    const QString cacheDir = co_await _cacheDirectory();
    if (!guard)
        co_return;
    // Attachments of mail waiting in the outbox stay until it is sent or dropped.
    std::function<bool(const QString &)> kept;
    // With nothing held, no filter is built, which spares a key lookup for each file.
    if (!_kept->holds.isEmpty())
        kept = [this](const QString &path) { return isKept(path); };
    files::removeTree(cacheDir + QLatin1Char('/') + kImagesFolder, kept);
    files::removeTree(cacheDir + QLatin1Char('/') + kAttachmentsFolder, kept);
    const QString temporary = co_await _temporaryDirectory();
    if (!guard)
        co_return;
    files::removeTree(temporary + QLatin1Char('/') + kTemporaryFolder, kept);
    _changed();
}

void provideMailStorage(ServiceContainer &container)
{
    container.provide<MailStorage>([](ServiceContainer &c) { return std::make_shared<MailStorage>(c); });
}

} // namespace velmo
