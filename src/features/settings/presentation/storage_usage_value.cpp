/*
 * Shares one StorageUsageValue per ServiceContainer among any number of StorageUsageHandle
 * watchers through a static map of weak pointers. The first handle creates the value, later ones
 * lock it, and the entry is erased once the last handle's release leaves it expired. The value
 * rereads on each MailStorage notification, and _reading with _again folds overlapping requests
 * into one follow-up read. changed fires only when a result differs from the one held. Free
 * functions format sizes and the summary line.
 */
#include "storage_usage_value.h"

#include "core/async/held_work.h"

#include "core/container/service_container.h"
#include "shared/domain/file_size.h"

#include <QHash>
#include <QPointer>

namespace velmo {

QString _megabytes(int megabytes)
{
    // For example 512 gives "512 МБ", 2048 gives "2 ГБ", and 1536 gives "1 ГБ" because the
    // division truncates.
    if (megabytes < 1024)
        return QString::number(megabytes) + QStringLiteral(" МБ");
    return QString::number(megabytes / 1024) + QStringLiteral(" ГБ");
}

QString _size(qint64 bytes)
{
    return bytes > 0 ? formatFileSize(bytes) : QStringLiteral("0 МБ");
}

QString storageSummary(const std::optional<StorageUsage> &usage, int limitMegabytes)
{
    if (!usage)
        return QStringLiteral("Считаем…");
    return _size(usage->total()) + QStringLiteral(" из ") + _megabytes(limitMegabytes);
}

StorageUsageValue::StorageUsageValue(ServiceContainer &container) : _container(container)
{
    try {
        _storage = _container.get<MailStorage>();
        // The listener captures this; the destructor removes it by the id kept here.
        _listener = _storage->listen([this] { read(); });
    } catch (const std::exception &e) {
        qCWarning(lcStorage, "usage not followed: %s", e.what());
    }
}

StorageUsageValue::~StorageUsageValue()
{
    // Only a value that got its storage has a listener to remove.
    if (_storage)
        _storage->unlisten(_listener);
}

void StorageUsageValue::read()
{
    if (_reading) {
        _again = true;
        return;
    }
    _reading = true;
    startHeld(_read(), lcStorage(), QStringLiteral("занятое место"));
}

QCoro::Task<> StorageUsageValue::_read()
{
    // The value can be destroyed while storage is awaited; self is checked before members are
    // used.
    const QPointer<StorageUsageValue> self(this);
    std::optional<StorageUsage> result;
    try {
        std::shared_ptr<MailStorage> storage = _container.get<MailStorage>();
        result = co_await storage->usage();
    } catch (const std::exception &e) {
        qCWarning(lcStorage, "usage not read: %s", e.what());
    }
    if (!self)
        co_return;
    _reading = false;
    // A failed reading yields nullopt, which counts as a change when a usage was known.
    const bool moved = result != _usage;
    _usage = result;
    if (moved)
        Q_EMIT changed();
    if (_again) {
        _again = false;
        read();
    }
}

namespace {

QHash<ServiceContainer *, std::weak_ptr<StorageUsageValue>> &values()
{
    static QHash<ServiceContainer *, std::weak_ptr<StorageUsageValue>> all;
    return all;
}

} // namespace

StorageUsageHandle::StorageUsageHandle(ServiceContainer &container, QObject *parent)
    : QObject(parent), _container(&container)
{
    // operator[] inserts an empty weak pointer for a new container, which lock() turns into null.
    std::weak_ptr<StorageUsageValue> &slot = values()[&container];
    _value = slot.lock();
    if (!_value) {
        _value = std::make_shared<StorageUsageValue>(container);
        slot = _value;
    }
    // A page that appears shows the usage as it is now, not as an older watcher last read it.
    _value->read();
    connect(_value.get(), &StorageUsageValue::changed, this, &StorageUsageHandle::changed);
}

StorageUsageHandle::~StorageUsageHandle()
{
    // Released first, so the entry expires when this was the last handle and stays while others
    // hold the value.
    _value.reset();
    auto it = values().find(_container);
    if (it != values().end() && it->expired())
        values().erase(it);
}

std::optional<StorageUsage> StorageUsageHandle::usage() const
{
    return _value->usage();
}

void StorageUsageHandle::invalidate()
{
    _value->read();
}

void invalidateStorageUsage(ServiceContainer &container)
{
    // value() returns an empty weak pointer for an unknown container without inserting one.
    if (std::shared_ptr<StorageUsageValue> value = values().value(&container).lock())
        value->read();
}

} // namespace velmo
