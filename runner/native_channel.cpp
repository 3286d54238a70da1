/*
 * Numbers each call a channel receives and delivers one answer per call as a queued replied()
 * signal. Every Call copy handed to handle() shares one State. The first succeed() or fail()
 * answers, and later ones are ignored. When the last copy is dropped unanswered, the State's
 * destructor answers with the no-reply error.
 */
#include "native_channel.h"

#include "core/platform/native_channels.h"

namespace velmo {

struct NativeChannel::Call::State {
    QPointer<NativeChannel> channel;
    int id = 0;
    bool answered = false;

    void answer(const QVariantMap &reply)
    {
        if (answered)
            return;
        answered = true;
        if (channel)
            channel->post(id, reply);
    }
    // Runs when the last Call copy goes. It does nothing once the call is answered, and nothing is
    // posted if the channel is already destroyed.
    ~State()
    {
        answer({{QStringLiteral("error"), QString::fromLatin1(channels::kNoReply)},
                {QStringLiteral("message"), QStringLiteral("канал не ответил")}});
    }
};

int NativeChannel::invoke(const QString &method, const QVariantMap &arguments)
{
    Call call;
    call._state = std::make_shared<Call::State>();
    call._state->channel = this;
    // Pre-increment, so the first call is number 1.
    call._state->id = ++_nextCall;
    handle(method, arguments, call);
    return call.id();
}

void NativeChannel::Call::succeed(const QVariant &result) const
{
    _state->answer({{QStringLiteral("result"), result}});
}

void NativeChannel::Call::fail(const QString &code, const QString &message) const
{
    _state->answer({{QStringLiteral("error"), code}, {QStringLiteral("message"), message}});
}

int NativeChannel::Call::id() const
{
    return _state->id;
}

void NativeChannel::refuseUnknown(const QString &method, const Call &call)
{
    call.fail(QString::fromLatin1(channels::kUnknownMethod), QStringLiteral("неизвестный метод: %1").arg(method));
}

void NativeChannel::post(int call, const QVariantMap &reply)
{
    // Always later, so that the caller has the call's number before its answer arrives.
    QMetaObject::invokeMethod(
        this, [this, call, reply] { Q_EMIT replied(call, reply); }, Qt::QueuedConnection);
}

} // namespace velmo
