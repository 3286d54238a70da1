/*
 * Typed field access over the JSON library's value type. parse turns library exceptions into
 * FormatError, and field() is the shared lookup, treating a missing key and an explicit null
 * alike. Each optional getter checks the kind of a present value; the matching require getter also
 * turns absence into a FormatError that names the key and the expected kind. integerOf accepts
 * signed, unsigned and whole-valued floating numbers within the caller's bounds.
 */
#include "core/json/json.h"

#include "core/errors/velmo_error.h"

#include <cmath>

namespace velmo::json {

namespace {
QString keyName(std::string_view key)
{
    return QString::fromUtf8(key.data(), qsizetype(key.size()));
}

// Being noreturn lets callers dereference the optional right after the check. For key "name" the
// detail reads: field "name": expected a string.
[[noreturn]] void fail(std::string_view key, const char *expected)
{
    throw FormatError(QStringLiteral("field \"%1\": expected %2").arg(keyName(key), QLatin1String(expected)));
}
} // namespace

Json parse(QByteArrayView bytes)
{
    try {
        // Library parse exceptions become FormatError, with the library's text as detail, so
        // callers catch a single error type.
        return Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception &e) {
        throw FormatError(QString::fromUtf8(e.what()));
    }
}

QByteArray dump(const Json &value, int indent)
{
    // The replace handler swaps invalid UTF-8 in strings for a replacement character instead of
    // throwing. With ensure_ascii false, other text stays as UTF-8 rather than escapes.
    const std::string text = value.dump(indent, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QString toQString(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::string toStd(const QString &s)
{
    const QByteArray utf8 = s.toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

const Json &requireObject(const Json &value, std::string_view what)
{
    if (!value.is_object())
        throw FormatError(QStringLiteral("%1: expected an object").arg(keyName(what)));
    return value;
}

const Json *field(const Json &obj, std::string_view key)
{
    // A value that is not an object is a format error, not a missing field.
    if (!obj.is_object())
        throw FormatError(QStringLiteral("expected an object holding \"%1\"").arg(keyName(key)));
    auto it = obj.find(key);
    // An explicit null counts as absent: for {"k": null} the optional getters return nullopt and
    // the require getters fail.
    if (it == obj.end() || it->is_null())
        return nullptr;
    return &*it;
}

QString requireString(const Json &obj, std::string_view key)
{
    auto v = optionalString(obj, key);
    if (!v)
        fail(key, "a string");
    return *v;
}

std::optional<QString> optionalString(const Json &obj, std::string_view key)
{
    const Json *v = field(obj, key);
    if (!v)
        return std::nullopt;
    // A present value of the wrong kind fails even in an optional getter; only absence is
    // tolerated.
    if (!v->is_string())
        fail(key, "a string");
    return toQString(v->get_ref<const std::string &>());
}

bool requireBool(const Json &obj, std::string_view key)
{
    auto v = optionalBool(obj, key);
    if (!v)
        fail(key, "a boolean");
    return *v;
}

std::optional<bool> optionalBool(const Json &obj, std::string_view key)
{
    const Json *v = field(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_boolean())
        fail(key, "a boolean");
    return v->get<bool>();
}

std::optional<std::int64_t> integerOf(const Json &value, std::int64_t min, std::int64_t max)
{
    if (value.is_number_integer()) {
        // Unsigned values above INT64_MAX are rejected before the cast, so 2^64−1 yields nullopt
        // rather than a negative number.
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u > std::uint64_t(INT64_MAX) || std::int64_t(u) > max || std::int64_t(u) < min)
                return std::nullopt;
            return std::int64_t(u);
        }
        const auto i = value.get<std::int64_t>();
        if (i < min || i > max)
            return std::nullopt;
        return i;
    }
    // Floats pass only when they are finite and whole: 3.0 gives 3, while 3.5, NaN and infinity
    // give nullopt.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 is the first double beyond int64; compare as doubles before converting.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        // The range test above keeps this conversion defined; −2^63 is exact in a double and is
        // allowed.
        const auto i = std::int64_t(d);
        if (i < min || i > max)
            return std::nullopt;
        return i;
    }
    return std::nullopt;
}

std::int64_t requireInt64(const Json &obj, std::string_view key, std::int64_t min, std::int64_t max)
{
    auto v = optionalInt64(obj, key, min, max);
    if (!v)
        fail(key, "an integer");
    return *v;
}

std::optional<std::int64_t> optionalInt64(const Json &obj, std::string_view key, std::int64_t min, std::int64_t max)
{
    const Json *v = field(obj, key);
    if (!v)
        return std::nullopt;
    auto i = integerOf(*v, min, max);
    // A fraction, a non-number and a value outside [min, max] all fail with the same message.
    if (!i)
        fail(key, "an integer in range");
    return i;
}

const Json &requireArray(const Json &obj, std::string_view key)
{
    const Json *v = field(obj, key);
    // A null array field fails like a missing one, because field() returns null for both.
    if (!v || !v->is_array())
        fail(key, "an array");
    return *v;
}

const Json &requireObjectField(const Json &obj, std::string_view key)
{
    const Json *v = field(obj, key);
    if (!v || !v->is_object())
        fail(key, "an object");
    return *v;
}

} // namespace velmo::json
