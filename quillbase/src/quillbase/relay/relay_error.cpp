/*
 * Builds the relay's two exception types, each with fixed message text and a detail string.
 * RelayError's detail is "RelayError(status, code)", the same text toString() returns, and it
 * keeps the code, HTTP status and optional relay message for the accessors.
 */
#include "quillbase/relay/relay_error.h"

namespace velmo {

RelayUnauthorized::RelayUnauthorized()
    : VelmoError(QStringLiteral("Что-то пошло не так. Попробуйте ещё раз."), QStringLiteral("RelayUnauthorized"))
{
}

static QString relayStatusText(const std::optional<int> &status)
{
    // An absent status prints as "null", so an error with no response reads "RelayError(null,
    // code)".
    return status ? QString::number(*status) : QStringLiteral("null");
}

RelayError::RelayError(QString code, std::optional<int> status, std::optional<QString> relayMessage)
    : VelmoError(QStringLiteral("Сервер Velmo не ответил. Попробуйте ещё раз чуть позже."),
                 QStringLiteral("RelayError(%1, %2)").arg(relayStatusText(status), code)),
      _code(std::move(code)),
      _status(status),
      _relayMessage(std::move(relayMessage))
{
}

QString RelayError::toString() const
{
    return QStringLiteral("RelayError(%1, %2)").arg(relayStatusText(_status), _code);
}

} // namespace velmo
