#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace velmo {

// One named message channel answered by the runner (the protocol is described in
// core/platform/native_channels.h). Subclasses answer each call through the Call they are handed;
// a call whose Call objects are all dropped unanswered is answered with the "no-reply" error.
class NativeChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts `method` with `arguments`; the answer comes later as replied() with the returned number.
    Q_INVOKABLE int invoke(const QString &method, const QVariantMap &arguments);

    class Call {
    public:
        void succeed(const QVariant &result = {}) const;
        void fail(const QString &code, const QString &message) const;
        int id() const;

    private:
        friend class NativeChannel;
        struct State;
        std::shared_ptr<State> _state;
    };

Q_SIGNALS:
    void replied(int call, const QVariantMap &reply);

protected:
    virtual void handle(const QString &method, const QVariantMap &arguments, const Call &call) = 0;
    // Answers the call with the unknown-method error.
    static void refuseUnknown(const QString &method, const Call &call);

private:
    void post(int call, const QVariantMap &reply);
    int _nextCall = 0;
};

} // namespace velmo
