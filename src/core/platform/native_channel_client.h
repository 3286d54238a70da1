#pragma once

#include "core/errors/velmo_error.h"

#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class QObject;

namespace velmo {

// A native channel answered with an error, or is not there. `code` is the channel's error code
// ("missing-channel" when no such channel is registered, "channel-gone" when it went away before
// answering).
class NativeChannelError : public VelmoError {
public:
    NativeChannelError(QString code, QString message);
    const QString &code() const noexcept { return _code; }

private:
    QString _code;
};

// Calls `method` with `arguments` on the runner's channel `channel` (see native_channels.h) in the
// QML engine `engine` and gives its result.
QCoro::Task<QVariant> callNativeChannel(QObject *engine, QString channel, QString method, QVariantMap arguments = {});

} // namespace velmo
