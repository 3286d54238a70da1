#pragma once

// How much offline storage is used, as the settings card and the storage page show it. One value per
// app container, shared by every watcher: computed when the first handle appears, dropped with the
// last one, and read again after a clear or a limit change (invalidate()). While it is read again the
// previous figures stay; a failed reading leaves it unknown.

#include "features/mail/data/mail_storage.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace velmo {

class ServiceContainer;

// A limit in megabytes: "100 МБ" below 1024, whole gigabytes from there ("1 ГБ", "2 ГБ").
QString _megabytes(int megabytes);
// formatFileSize of a positive count, "0 МБ" otherwise.
QString _size(qint64 bytes);
// "Считаем…" while unknown, else the used size, " из " and the limit.
QString storageSummary(const std::optional<StorageUsage> &usage, int limitMegabytes);

// The shared value behind the handles.
class StorageUsageValue : public QObject {
    Q_OBJECT
public:
    explicit StorageUsageValue(ServiceContainer &container);
    ~StorageUsageValue() override;
    std::optional<StorageUsage> usage() const { return _usage; }
    // One reading at a time; a request meanwhile costs exactly one more after it.
    void read();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> _read();

    ServiceContainer &_container;
    // Followed while the value lives: each stored or trimmed body reads the usage again.
    std::shared_ptr<MailStorage> _storage;
    quint64 _listener = 0;
    std::optional<StorageUsage> _usage;
    bool _reading = false;
    bool _again = false;
};

// A watcher of the shared usage: while one lives the usage is kept and followed. Each new watcher (a
// page shown) reads it again.
class StorageUsageHandle : public QObject {
    Q_OBJECT
public:
    explicit StorageUsageHandle(ServiceContainer &container, QObject *parent = nullptr);
    ~StorageUsageHandle() override;

    // None until first read (and after a failed reading).
    std::optional<StorageUsage> usage() const;
    // Reads the usage again for every watcher of this container's value.
    void invalidate();

Q_SIGNALS:
    void changed();

private:
    ServiceContainer *_container;
    std::shared_ptr<StorageUsageValue> _value;
};

// Invalidates the container's usage when anyone watches it; nothing otherwise.
void invalidateStorageUsage(ServiceContainer &container);

} // namespace velmo
