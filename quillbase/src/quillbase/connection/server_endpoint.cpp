/*
 * Converts a server endpoint between the struct, a display string and JSON, and hashes it.
 * wireName and parseConnectionSecurity are the round trip that toJson and fromJson share. fromJson
 * checks host and port strictly, but any missing or unknown security value falls back to tls.
 */
#include "quillbase/connection/server_endpoint.h"

#include "core/errors/velmo_error.h"

#include <cmath>

namespace velmo {

QString wireName(ConnectionSecurity security)
{
    return security == ConnectionSecurity::starttls ? QStringLiteral("starttls") : QStringLiteral("tls");
}

ConnectionSecurity parseConnectionSecurity(const std::optional<QString> &wire)
{
    return wire && *wire == QLatin1String("starttls") ? ConnectionSecurity::starttls : ConnectionSecurity::tls;
}

QString ServerEndpoint::toString() const
{
    return host + QLatin1Char(':') + QString::number(port) + QStringLiteral(" (") + wireName(security)
        + QLatin1Char(')');
}

Json ServerEndpoint::toJson() const
{
    Json j = Json::object();
    j["host"] = json::toStd(host);
    j["port"] = port;
    j["security"] = json::toStd(wireName(security));
    return j;
}

ServerEndpoint ServerEndpoint::fromJson(const Json &value)
{
    json::requireObject(value, "server");
    ServerEndpoint endpoint;
    endpoint.host = json::requireString(value, "host");

    // Any number is accepted and truncated, but a port outside 1..65535 is refused rather than
    // wrapped into some other port.
    const Json *port = json::field(value, "port");
    if (!port || !port->is_number())
        throw FormatError(QStringLiteral("field \"port\": expected a number"));
    // Float ports are truncated toward zero, so 993.9 becomes 993. Integers are widened to double
    // first, so a huge unsigned or negative value is still compared correctly and refused rather
    // than wrapped.
    const double truncated = port->is_number_float()
        ? std::trunc(port->get<double>())
        : double(port->is_number_unsigned() ? double(port->get<std::uint64_t>()) : double(port->get<std::int64_t>()));
    // Written as a negated range test, so a NaN fails it too.
    if (!(truncated >= 1 && truncated <= 65535))
        throw FormatError(QStringLiteral("field \"port\": expected 1..65535"));
    endpoint.port = int(truncated);

    const Json *security = json::field(value, "security");
    // A security field that is present but not a string is treated as absent, which gives tls.
    endpoint.security = parseConnectionSecurity(security && security->is_string()
                                                    ? std::optional(json::toQString(security->get<std::string>()))
                                                    : std::nullopt);
    return endpoint;
}

size_t qHash(const ServerEndpoint &endpoint, size_t seed) noexcept
{
    // Hashes the same three fields that the defaulted operator== compares, so equal endpoints hash
    // equal.
    return qHashMulti(seed, endpoint.host, endpoint.port, int(endpoint.security));
}

} // namespace velmo
