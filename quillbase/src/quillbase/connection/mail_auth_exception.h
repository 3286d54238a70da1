#pragma once

#include "core/errors/velmo_error.h"

namespace velmo {

// The server did not accept the login. The text is the server's (or a stand-in when it gave none);
// screens show a provider-specific sentence instead (describeMailError).
class MailAuthException : public VelmoError {
public:
    explicit MailAuthException(QString message) : VelmoError(message), _text(std::move(message)) {}
    // "MailAuthException: " followed by the message.
    QString toString() const { return QStringLiteral("MailAuthException: ") + _text; }

private:
    QString _text;
};

} // namespace velmo
