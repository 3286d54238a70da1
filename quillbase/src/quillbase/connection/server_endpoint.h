#pragma once

#include "core/json/json.h"

#include <QHashFunctions>
#include <QString>

#include <functional>
#include <optional>

namespace velmo {

// How the connection to a server is secured.
enum class ConnectionSecurity {
    tls, // TLS from the first byte
    starttls, // plain connection upgraded with STARTTLS
};

QString wireName(ConnectionSecurity security);
// "starttls" gives starttls; anything else, absent included, gives tls.
ConnectionSecurity parseConnectionSecurity(const std::optional<QString> &wire);

// Where a server is and how to reach it.
struct ServerEndpoint {
    QString host;
    int port = 0;
    ConnectionSecurity security = ConnectionSecurity::tls;

    friend bool operator==(const ServerEndpoint &, const ServerEndpoint &) = default;

    // "host:port (security)"
    QString toString() const;

    // {"host": text, "port": integer, "security": wire string}
    Json toJson() const;
    // "host" must be text and "port" a number (truncated) within 1..65535; "security" is optional.
    // Throws FormatError otherwise.
    static ServerEndpoint fromJson(const Json &value);
};

size_t qHash(const ServerEndpoint &endpoint, size_t seed = 0) noexcept;

} // namespace velmo

template<>
struct std::hash<velmo::ServerEndpoint> {
    size_t operator()(const velmo::ServerEndpoint &endpoint) const noexcept { return velmo::qHash(endpoint); }
};
