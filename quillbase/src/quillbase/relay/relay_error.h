#pragma once

#include "core/errors/velmo_error.h"

#include <optional>

namespace velmo {

// The relay rejected the installation secret (HTTP 401 with any code but "reauth_required").
class RelayUnauthorized : public VelmoError {
public:
    RelayUnauthorized();
    QString toString() const { return QStringLiteral("RelayUnauthorized"); }
};

// The relay answered with an error body {"error": code, "message": optional text}.
class RelayError : public VelmoError {
public:
    RelayError(QString code, std::optional<int> status, std::optional<QString> relayMessage = std::nullopt);

    const QString &code() const noexcept { return _code; }
    // Absent when there was no response.
    const std::optional<int> &status() const noexcept { return _status; }
    // The relay's own sentence, when it sent one.
    const std::optional<QString> &relayMessage() const noexcept { return _relayMessage; }
    // "RelayError(status, code)", an absent status written as null.
    QString toString() const;

private:
    QString _code;
    std::optional<int> _status;
    std::optional<QString> _relayMessage;
};

} // namespace velmo
