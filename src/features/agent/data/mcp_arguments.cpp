/*
 * Implements McpArguments, typed reads over one tool call's argument object. value() is the base
 * every read goes through, and absent and null keys both give nullptr there. The typed reads
 * return nothing or the fallback for such keys. They throw McpToolError through wrongType when a
 * present value has the wrong JSON type. clampedInteger turns any JSON number into an int64 within
 * range without an out-of-range conversion.
 */
#include "features/agent/data/mcp_arguments.h"

#include "features/agent/data/mcp_tool.h"

#include <algorithm>
#include <cmath>

namespace velmo {

namespace {
[[noreturn]] void wrongType(std::string_view key, const char *expected)
{
    throw McpToolError(QStringLiteral("Аргумент %1 должен быть %2")
                           .arg(QString::fromUtf8(key.data(), qsizetype(key.size())), QString::fromUtf8(expected)));
}
} // namespace

// Arguments that are not an object (null, an array, a string) become an empty object, so every key
// reads as absent.
McpArguments::McpArguments(const Json &arguments) : _args(arguments.is_object() ? arguments : Json::object())
{
}

const Json *McpArguments::value(std::string_view key) const
{
    auto it = _args.find(key);
    if (it == _args.end() || it->is_null())
        return nullptr;
    return &*it;
}

bool McpArguments::has(std::string_view key) const
{
    return value(key) != nullptr;
}

std::optional<QString> McpArguments::string(std::string_view key) const
{
    const Json *v = value(key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        wrongType(key, "строкой");
    return json::toQString(v->get_ref<const std::string &>());
}

std::optional<bool> McpArguments::flag(std::string_view key) const
{
    const Json *v = value(key);
    if (!v)
        return std::nullopt;
    if (!v->is_boolean())
        wrongType(key, "true или false");
    return v->get<bool>();
}

std::int64_t McpArguments::integer(std::string_view key, std::int64_t fallback, std::int64_t min,
                                   std::int64_t max) const
{
    const Json *v = value(key);
    // An absent key uses the fallback, which is clamped too, so a fallback outside [min, max]
    // still lands inside.
    if (!v)
        return std::clamp(fallback, min, max);
    if (!v->is_number())
        wrongType(key, "числом");
    return clampedInteger(*v, min, max);
}

const Json *McpArguments::array(std::string_view key) const
{
    const Json *v = value(key);
    // An absent key stays nullptr; only a present value that is not an array fails.
    if (v && !v->is_array())
        wrongType(key, "списком");
    return v;
}

std::int64_t McpArguments::clampedInteger(const Json &number, std::int64_t min, std::int64_t max)
{
    return clampedInteger(number.get<double>(), min, max);
}

std::int64_t McpArguments::clampedInteger(double value, std::int64_t min, std::int64_t max)
{
    // NaN compares false with everything, so it is sent to min before the range checks.
    if (std::isnan(value))
        return min;
    // Truncation goes toward zero: -3.7 gives -3 and 7.9 gives 7. 1e300 takes the max branch and
    // never reaches the int64 cast.
    const double t = std::trunc(value);
    // Compared as doubles: double(max) may round up (2^63 for INT64_MAX), and then >= still holds.
    if (t >= double(max))
        return max;
    if (t <= double(min))
        return min;
    return std::clamp(std::int64_t(t), min, max);
}

} // namespace velmo
