/*
 * Implements PushMessaging over an optional PushServiceClient. ensureReady starts the service once
 * and shares that one start among all callers. token, the permission queries and launchPush wait
 * on it and answer nullopt or false when it failed. A successful start connects the client's
 * received, opened and tokenRefreshed signals: each push is decoded with the content key into a
 * MailPush and emitted as messages or taps. providePushMessaging passes a null client, so here the
 * start always fails.
 */
#include "features/notifications/data/push_messaging.h"

#include "core/async/async.h"
#include "core/async/guarded.h"
#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "features/notifications/data/push_key_store.h"

#include <QPointer>

Q_DECLARE_LOGGING_CATEGORY(lcPushKey)

namespace velmo {

namespace {
// Authorised and provisional both count as granted; denied and notDetermined do not.
bool allowed(PushServiceClient::Permission p)
{
    return p == PushServiceClient::Permission::authorised || p == PushServiceClient::Permission::provisional;
}
} // namespace

QCoro::Task<> handleBackgroundPush(QVariantMap)
{
    co_return;
}

FirebasePushMessaging::FirebasePushMessaging(std::shared_ptr<PushServiceClient> service,
                                             std::shared_ptr<PushKeyStore> keys, QObject *parent)
    : PushMessaging(parent), _service(std::move(service)), _keys(std::move(keys))
{
}

QCoro::Task<bool> FirebasePushMessaging::ensureReady()
{
    // The first call creates the shared start. Every later call, including after a failure, awaits
    // that same stored result, so _start runs at most once per object.
    if (!_started)
        _started = share(_start());
    const Completion<bool> started = *_started;
    co_return co_await started;
}

QCoro::Task<bool> FirebasePushMessaging::_start()
{
    // Copies taken before any await: the QPointer notes whether this object still exists, and the
    // shared_ptr keeps the client alive for the whole coroutine.
    const QPointer<FirebasePushMessaging> self(this);
    const std::shared_ptr<PushServiceClient> service = _service;
    try {
        // A null client throws into the catch below, so the no-service case logs once and yields
        // false, the same as a failed initializeApp.
        if (!service)
            throw VelmoError(QStringLiteral("в этой сборке нет службы пушей"));
        co_await service->initializeApp();
    } catch (...) {
        qCWarning(lcPushKey).noquote() << QStringLiteral("Firebase не сконфигурирован, пуши выключены: ")
                + describeForLog(std::current_exception());
        co_return false;
    }
    co_await guarded(self, service->presentInForeground(true, true, true));
    co_await guarded(self, _hook.prepare());
    // Push signals are connected only after a successful start, so with the service off neither
    // messages, taps nor tokenRefreshes ever fire. Each push is handled detached, with failures
    // logged under the push category.
    connect(service.get(), &PushServiceClient::received, this, [this](const PushServiceClient::Received &push) {
        startDetached(_deliver(push, false), lcPushKey(), QStringLiteral("пуш"));
    });
    connect(service.get(), &PushServiceClient::opened, this, [this](const PushServiceClient::Received &push) {
        startDetached(_deliver(push, true), lcPushKey(), QStringLiteral("пуш"));
    });
    connect(service.get(), &PushServiceClient::tokenRefreshed, this, &PushMessaging::tokenRefreshes);
    co_return true;
}

QCoro::Task<MailPush> FirebasePushMessaging::_describe(PushServiceClient::Received push)
{
    const std::shared_ptr<PushKeyStore> keys = _keys;
    // The key store is captured by shared_ptr, so the key source stays usable for the whole
    // decode.
    MailPush::KeySource source = [keys]() { return keys->contentKey(); };
    co_return co_await MailPush::decode(push.data, push.title, push.body, std::move(source));
}

QCoro::Task<> FirebasePushMessaging::_deliver(PushServiceClient::Received push, bool opened)
{
    const QPointer<FirebasePushMessaging> self(this);
    const MailPush decoded = co_await guarded(self, _describe(std::move(push)));
    // An opened push is reported only as a tap. A received push is emitted as a message and then
    // passed to the hook, which does nothing in this build.
    if (opened) {
        Q_EMIT taps(decoded);
        co_return;
    }
    Q_EMIT messages(decoded);
    co_await _hook.present(decoded);
}

QCoro::Task<std::optional<QString>> FirebasePushMessaging::token()
{
    // The client is copied before awaiting ensureReady.
    const std::shared_ptr<PushServiceClient> service = _service;
    if (!co_await ensureReady())
        co_return std::nullopt;
    try {
        // A failure to get the token is logged and answered with nullopt instead of propagating.
        co_return co_await service->token();
    } catch (...) {
        qCWarning(lcPushKey).noquote() << QStringLiteral("токен не получен: ")
                + describeForLog(std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<bool> FirebasePushMessaging::requestPermission()
{
    const std::shared_ptr<PushServiceClient> service = _service;
    if (!co_await ensureReady())
        co_return false;
    co_return allowed(co_await service->requestPermission());
}

QCoro::Task<bool> FirebasePushMessaging::isPermissionGranted()
{
    const std::shared_ptr<PushServiceClient> service = _service;
    if (!co_await ensureReady())
        co_return false;
    co_return allowed(co_await service->permission());
}

QCoro::Task<std::optional<MailPush>> FirebasePushMessaging::launchPush()
{
    const std::shared_ptr<PushServiceClient> service = _service;
    const QPointer<FirebasePushMessaging> self(this);
    if (!co_await ensureReady())
        co_return std::nullopt;
    // A push the service launched the app from comes first; otherwise the hook is asked, and here
    // it answers nullopt.
    std::optional<PushServiceClient::Received> initial = co_await guarded(self, service->initialMessage());
    if (initial)
        co_return co_await _describe(std::move(*initial));
    co_return co_await _hook.launchPush();
}

void providePushMessaging(ServiceContainer &container)
{
    container.provide<PushMessaging>([](ServiceContainer &c) -> std::shared_ptr<PushMessaging> {
        // The null client makes every start fail, so push stays off for the run.
        return std::make_shared<FirebasePushMessaging>(nullptr, c.get<PushKeyStore>());
    });
}

} // namespace velmo
