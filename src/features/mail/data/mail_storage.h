#pragma once

// MailStorage keeps what was opened for offline reading: bodies in the mail cache, attachment files
// in the cache folder. It bounds them by the user's limit, evicting what was used least recently,
// and reports and clears its use. With offline storage off, attachments go to a private folder of
// ours (mode 0700) that is never counted or trimmed.

#include "core/async/async.h"
#include "core/async/clock.h"
#include "features/mail/domain/message_item.h"

#include <QByteArray>
#include <QCoroTask>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcStorage)

namespace velmo {

class ServiceContainer;

struct StorageUsage {
    qint64 bodies = 0;
    qint64 images = 0;
    qint64 attachments = 0;

    qint64 total() const { return bodies + images + attachments; }
    friend bool operator==(const StorageUsage &, const StorageUsage &) = default;
};

class MailStorage {
    struct KeptFiles;

public:
    // While a hold lives, trims and clear() leave its files where they are (they still count in
    // the use). The outbox holds the attachments of the messages it has not sent yet.
    class Hold {
    public:
        Hold(std::weak_ptr<KeptFiles> kept, QStringList keys);
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        std::weak_ptr<KeptFiles> _kept;
        QStringList _keys;
    };

    using Folder = std::function<QCoro::Task<QString>()>;
    static constexpr qint64 kTrimDelayMs = 5'000;
    static constexpr qint64 kMegabyte = 1'048'576;
    static inline const QString kAttachmentsFolder = QStringLiteral("mail_attachments");
    static inline const QString kImagesFolder = QStringLiteral("mail_images");
    static inline const QString kTemporaryFolder = QStringLiteral("attachments");

    // Without folders given: AppPaths::cacheDir() and AppPaths::privateTempDir().
    explicit MailStorage(ServiceContainer &container, Folder cacheDirectory = {}, Folder temporaryDirectory = {},
                         Clock &clock = Clock::system());
    ~MailStorage();

    // The offline-storage switch, read at each call.
    bool enabled() const;

    // The stored file when offline storage is on and it is there with bytes in it (its last use is
    // set to now); none otherwise.
    QCoro::Task<std::optional<QString>> savedAttachment(MessageRef ref, QString fetchId, QString safeName);
    // Where the file is or would be stored: the cache folder with offline storage on, our private
    // temporary folder with it off.
    QCoro::Task<QString> attachmentFile(MessageRef ref, QString fetchId, QString safeName);
    // Writes atomically; schedules a trim when offline storage is on. Throws StorageWriteError.
    QCoro::Task<> saveAttachment(QString file, QByteArray bytes);

    // A trim 5 s after the last call.
    void scheduleTrim();
    // One at a time: a second call while one runs shares it.
    QCoro::Task<> trim();
    // A trim runs now (it read the limit when it began).
    bool trimming() const { return _trimFlight.inFlight(); }
    QCoro::Task<StorageUsage> usage();
    // Deletes every stored body and file, except the files held.
    QCoro::Task<> clear();

    std::shared_ptr<Hold> keep(const QStringList &files);
    bool isKept(const QString &file) const;

    // Told after something was stored (a body or a file: the trim after it is scheduled) and after
    // each trim: the usage it shows may have moved. `listen` gives the id `unlisten` takes.
    quint64 listen(std::function<void()> listener);
    void unlisten(quint64 id);

private:
    struct Collected;
    QCoro::Task<Collected> _collect();
    QCoro::Task<> _trim();

    ServiceContainer &_container;
    Folder _cacheDirectory;
    Folder _temporaryDirectory;
    Clock &_clock;
    std::unique_ptr<Timer> _trimTimer;
    SingleFlightOne<void> _trimFlight;
    std::shared_ptr<KeptFiles> _kept;
    std::map<quint64, std::function<void()>> _listeners;
    quint64 _nextListener = 0;
    void _changed();
    Lifetime _lifetime;
};

void provideMailStorage(ServiceContainer &container);

} // namespace velmo
