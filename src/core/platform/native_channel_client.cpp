/*
 * Calls a method on a native channel that the runner publishes. The channel is found by name under
 * the registry object, its signals are connected by string to a ReplyWaiter that lives for the
 * await, and invoke is called directly. The reply number it returns lets the waiter pick its own
 * answer out of the channel's replies. The completed map becomes a result or a NativeChannelError.
 */
#include "core/platform/native_channel_client.h"

#include "core/async/completion.h"
#include "core/platform/native_channels.h"

#include <QObject>
#include <QPointer>

namespace velmo {

namespace {

// Waits for one call's answer. The channel's class lives in the runner, so its signal is reached by
// name.
class ReplyWaiter : public QObject {
    Q_OBJECT
public:
    explicit ReplyWaiter(Completion<QVariantMap> done) : _done(std::move(done)) {}
    // Stays -1 until invoke returns. Channels reply later, so no answer for this call arrives
    // before it is set, and replies to other calls are ignored.
    int call = -1;

public Q_SLOTS:
    void onReplied(int id, const QVariantMap &reply)
    {
        if (id == call)
            _done.setValue(reply);
    }
    // Fires if the channel object is destroyed before answering, and completes the await with a
    // "channel-gone" error instead of leaving it pending.
    void onGone()
    {
        _done.setError(std::make_exception_ptr(
            NativeChannelError(QStringLiteral("channel-gone"), QStringLiteral("канал закрылся, не ответив"))));
    }

private:
    Completion<QVariantMap> _done;
};

} // namespace

NativeChannelError::NativeChannelError(QString code, QString message)
    : VelmoError(std::move(message), code), _code(std::move(code))
{
}

QCoro::Task<QVariant> callNativeChannel(QObject *engine, QString channel, QString method, QVariantMap arguments)
{
    // Both lookups search direct children only. A null engine, a missing registry and a missing
    // channel all give "missing-channel".
    QObject *registry = engine
        ? engine->findChild<QObject *>(QString::fromLatin1(channels::kRegistry), Qt::FindDirectChildrenOnly)
        : nullptr;
    QObject *target = registry ? registry->findChild<QObject *>(channel, Qt::FindDirectChildrenOnly) : nullptr;
    if (!target)
        throw NativeChannelError(QStringLiteral("missing-channel"), QStringLiteral("нет канала %1").arg(channel));

    Completion<QVariantMap> done;
    // The waiter is a local of the coroutine, so its connections last exactly as long as the
    // await. Its destruction disconnects them.
    ReplyWaiter waiter(done);
    QObject::connect(target, SIGNAL(replied(int, QVariantMap)), &waiter, SLOT(onReplied(int, QVariantMap)));
    QObject::connect(target, SIGNAL(destroyed()), &waiter, SLOT(onGone()));
    int call = -1;
    // A direct connection runs invoke synchronously, which is needed to get its call number back.
    // invokeMethod returns false when no invoke with this signature exists.
    if (!QMetaObject::invokeMethod(target, "invoke", Qt::DirectConnection, Q_RETURN_ARG(int, call),
                                   Q_ARG(QString, method), Q_ARG(QVariantMap, arguments)))
        throw NativeChannelError(QStringLiteral("missing-channel"),
                                 QStringLiteral("канал %1 не принимает вызовы").arg(channel));
    waiter.call = call;
    const QVariantMap reply = co_await done;
    // Only the presence of "error" decides failure. Its code and any "message" become the
    // exception's code and text.
    if (reply.contains(QStringLiteral("error")))
        throw NativeChannelError(reply.value(QStringLiteral("error")).toString(),
                                 reply.value(QStringLiteral("message")).toString());
    // A reply with no "result" gives an invalid QVariant.
    co_return reply.value(QStringLiteral("result"));
}

} // namespace velmo

#include "native_channel_client.moc"
