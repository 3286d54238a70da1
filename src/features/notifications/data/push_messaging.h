#pragma once

// Push messages from the relay (new mail in relay-held mailboxes, browser pairings, expired
// sign-ins), delivered by a push service whose payload is sealed with the installation's content
// key. The service starts only when this build has a push service configured; this desktop build
// has none, so push stays off for the run: no token, no permission, no pushes, no launch push. New
// mail is still announced by the desktop notifications, which do not depend on push.

#include "core/async/completion.h"
#include "features/notifications/domain/mail_push.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace velmo {

class PushKeyStore;
class ServiceContainer;

class PushMessaging : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // True when the push service runs. Started at the first call; the answer holds for the run.
    virtual QCoro::Task<bool> ensureReady() = 0;
    virtual QCoro::Task<std::optional<QString>> token() = 0;
    virtual QCoro::Task<bool> requestPermission() = 0;
    virtual QCoro::Task<bool> isPermissionGranted() = 0;
    // The push the app was opened from.
    virtual QCoro::Task<std::optional<MailPush>> launchPush() = 0;

Q_SIGNALS:
    // Pushes received while the app runs.
    void messages(const velmo::MailPush &push);
    // Pushes the user opened the app from.
    void taps(const velmo::MailPush &push);
    // New push tokens; only after ensureReady answered true.
    void tokenRefreshes(const QString &token);
};

// The platform's push-service facility. This build has no implementation: the start fails and push
// stays off.
class PushServiceClient : public QObject {
    Q_OBJECT
public:
    struct Received {
        QVariantMap data;
        std::optional<QString> title; // of the visible notification, when the push carries one
        std::optional<QString> body;
    };
    enum class Permission { authorised, provisional, denied, notDetermined };

    using QObject::QObject;
    // Initialises the service with the app's default configuration; throws when there is none.
    virtual QCoro::Task<> initializeApp() = 0;
    virtual QCoro::Task<> presentInForeground(bool alert, bool badge, bool sound) = 0;
    virtual QCoro::Task<std::optional<QString>> token() = 0;
    virtual QCoro::Task<Permission> requestPermission() = 0;
    virtual QCoro::Task<Permission> permission() = 0;
    virtual QCoro::Task<std::optional<Received>> initialMessage() = 0;

Q_SIGNALS:
    void received(const velmo::PushServiceClient::Received &push);
    void opened(const velmo::PushServiceClient::Received &push);
    void tokenRefreshed(const QString &token);
};

// The platform hook for pushes: every operation does nothing.
class MailNotifications {
public:
    QCoro::Task<> prepare() { co_return; }
    QCoro::Task<> present(const MailPush &) { co_return; }
    QCoro::Task<std::optional<MailPush>> launchPush() { co_return std::nullopt; }
};

// Pushes that arrive while the app is not running: nothing to do on this build.
QCoro::Task<> handleBackgroundPush(QVariantMap data);

class FirebasePushMessaging final : public PushMessaging {
    Q_OBJECT
public:
    // `service` is null when the build has no push service (this desktop build).
    FirebasePushMessaging(std::shared_ptr<PushServiceClient> service, std::shared_ptr<PushKeyStore> keys,
                          QObject *parent = nullptr);

    QCoro::Task<bool> ensureReady() override;
    QCoro::Task<std::optional<QString>> token() override;
    QCoro::Task<bool> requestPermission() override;
    QCoro::Task<bool> isPermissionGranted() override;
    QCoro::Task<std::optional<MailPush>> launchPush() override;

private:
    QCoro::Task<bool> _start();
    QCoro::Task<MailPush> _describe(PushServiceClient::Received push);
    QCoro::Task<> _deliver(PushServiceClient::Received push, bool opened);

    MailNotifications _hook;
    std::shared_ptr<PushServiceClient> _service;
    std::shared_ptr<PushKeyStore> _keys;
    std::optional<Completion<bool>> _started;
};

// Registers PushMessaging without a push service (this build), over the container's PushKeyStore.
void providePushMessaging(ServiceContainer &container);

} // namespace velmo
