/*
 * Runs QtKeychain's read, write and delete jobs as coroutines. Each public method hands its *Now
 * counterpart to a KeyedQueue keyed by the secret's key. Each *Now method builds a job with
 * makeJob and awaits finished. It then turns the job's error into a SecureStoreError through
 * failureOf, logs the detail and throws. A read and a delete treat EntryNotFound as an absent
 * entry. A read first asks the Secret Service over D-Bus whether the default collection is locked,
 * and throws if it is.
 */
#include "core/settings/secure_store.h"

#include <qt6keychain/keychain.h>

#include <QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QLoggingCategory>

#include <memory>

Q_LOGGING_CATEGORY(lcSecureStore, "velmo.securestore")

namespace velmo {

namespace {

// The user-facing text for each kind; Failed leaves the switch and gets the generic text.
QString messageFor(SecureStoreError::Kind kind)
{
    switch (kind) {
    case SecureStoreError::Kind::Unavailable:
        return QStringLiteral("Хранилище паролей системы недоступно. Запустите и разблокируйте связку ключей "
                              "(Secret Service) и попробуйте ещё раз.");
    case SecureStoreError::Kind::Denied:
        return QStringLiteral("Доступ к хранилищу паролей системы не разрешён.");
    case SecureStoreError::Kind::Failed:
        break;
    }
    return QStringLiteral("Не удалось обратиться к хранилищу паролей системы.");
}

struct JobDeleter {
    // The job is destroyed through deleteLater, from the event loop, instead of at the point where
    // the unique_ptr goes out of scope.
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};

template<typename J>
std::unique_ptr<J, JobDeleter> makeJob(const QString &service, const QString &key)
{
    std::unique_ptr<J, JobDeleter> job(new J(service));
    // The unique_ptr owns the job. With auto-delete on, the job would delete itself after
    // finished, before the caller reads error() and textData().
    job->setAutoDelete(false);
    // Never keep a secret in a plain settings file when the keyring is missing.
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

QCoro::Task<> finished(QKeychain::Job *job)
{
    Completion<> done;
    // The handler is connected before start, so a job that finishes at once still completes the
    // wait. Using the job as context ties the connection to the job's lifetime.
    QObject::connect(job, &QKeychain::Job::finished, job, [done](QKeychain::Job *) mutable { done.setValue(); });
    job->start();
    co_await done;
}

// The failure of a finished job, or nothing when it succeeded. The key is named, never the value.
std::optional<SecureStoreError> failureOf(const QKeychain::Job &job, const char *operation)
{
    using SK = SecureStoreError::Kind;
    std::optional<SK> kind;
    switch (job.error()) {
    case QKeychain::NoError:
        return std::nullopt;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        kind = SK::Unavailable;
        break;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        kind = SK::Denied;
        break;
    // readNow and removeNow deal with EntryNotFound before calling here, so only a write reaches
    // this case with it, and it is reported as Unavailable.
    case QKeychain::EntryNotFound:
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError:
        // Secret Service errors (no daemon on the bus, no collection) all arrive as OtherError.
        kind = SK::Unavailable;
        break;
    }
    // For example, operation "write" and key "token" give "write token: " followed by the job's
    // error text.
    return SecureStoreError(*kind,
                            QStringLiteral("%1 %2: %3").arg(QLatin1String(operation), job.key(), job.errorString()));
}

// A Secret Service answers a lookup in a locked collection as "not found". Telling that apart
// matters: a caller that took it for a missing secret would make and store a new one.
QCoro::Task<bool> defaultCollectionLocked()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // With no session bus the lock cannot be checked, so the not-found answer stands as an absent
    // entry.
    if (!bus.isConnected())
        co_return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets/aliases/default"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    // The 5000 ms timeout keeps a daemon that does not answer from holding the read, and every
    // later operation on that key, forever.
    QDBusPendingCall call = bus.asyncCall(get, 5000);
    const QDBusMessage reply = co_await call;
    // An error reply or an empty reply counts as unlocked.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return false;
    // Properties.Get returns the value wrapped in a variant, which is unwrapped here before the
    // conversion to bool.
    co_return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}

} // namespace

SecureStoreError::SecureStoreError(Kind kind, QString detail)
    : VelmoError(messageFor(kind), std::move(detail)), _kind(kind)
{
}

SecureStore::SecureStore(QString service) : _service(std::move(service))
{
}

QCoro::Task<std::optional<QString>> SecureStore::read(QString key)
{
    // The lambda holds its own copy of key. KeyedQueue starts the operation only after the earlier
    // operations on the same key have finished.
    std::function<QCoro::Task<std::optional<QString>>()> op = [this, key] { return readNow(key); };
    co_return co_await _queue.run<std::optional<QString>>(key, std::move(op));
}

QCoro::Task<> SecureStore::write(QString key, QString value)
{
    std::function<QCoro::Task<>()> op = [this, key, value] { return writeNow(key, value); };
    co_await _queue.run<void>(key, std::move(op));
}

QCoro::Task<> SecureStore::remove(QString key)
{
    std::function<QCoro::Task<>()> op = [this, key] { return removeNow(key); };
    co_await _queue.run<void>(key, std::move(op));
}

QCoro::Task<std::optional<QString>> SecureStore::readNow(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(_service, key);
    co_await finished(job.get());
    if (job->error() == QKeychain::EntryNotFound) {
        if (co_await defaultCollectionLocked()) {
            SecureStoreError locked(SecureStoreError::Kind::Unavailable,
                                    QStringLiteral("read %1: the default collection is locked").arg(key));
            qCWarning(lcSecureStore).noquote() << locked.detail();
            throw locked;
        }
        co_return std::nullopt;
    }
    if (auto failure = failureOf(*job, "read")) {
        qCWarning(lcSecureStore).noquote() << failure->detail();
        throw *failure;
    }
    co_return job->textData();
}

QCoro::Task<> SecureStore::writeNow(QString key, QString value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(_service, key);
    job->setTextData(value);
    co_await finished(job.get());
    if (auto failure = failureOf(*job, "write")) {
        qCWarning(lcSecureStore).noquote() << failure->detail();
        throw *failure;
    }
}

QCoro::Task<> SecureStore::removeNow(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(_service, key);
    co_await finished(job.get());
    // Deleting an entry that is not stored counts as success.
    if (job->error() == QKeychain::EntryNotFound)
        co_return;
    if (auto failure = failureOf(*job, "delete")) {
        qCWarning(lcSecureStore).noquote() << failure->detail();
        throw *failure;
    }
}

} // namespace velmo
