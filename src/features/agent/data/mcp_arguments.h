#pragma once

// Typed reads of a tool's "arguments" object. Agents send any JSON, so every read checks the type
// and reports a wrong one as a tool error naming the argument; absent and null read alike.

#include "core/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmo {

class McpArguments {
public:
    explicit McpArguments(const Json &arguments);

    const Json &json() const { return _args; }
    bool has(std::string_view key) const;
    const Json *value(std::string_view key) const;

    std::optional<QString> string(std::string_view key) const;
    std::optional<bool> flag(std::string_view key) const;
    // A number argument, fraction dropped and kept within [min, max]; `fallback` when absent.
    std::int64_t integer(std::string_view key, std::int64_t fallback, std::int64_t min, std::int64_t max) const;
    // Present only when it is an array; another type is a tool error.
    const Json *array(std::string_view key) const;

    // Any JSON number as an integer within [min, max]. The clamping is done on the double, so that
    // 1e300 or -1e300 never reaches an integer conversion; the fraction is dropped towards zero.
    static std::int64_t clampedInteger(const Json &number, std::int64_t min, std::int64_t max);
    static std::int64_t clampedInteger(double value, std::int64_t min, std::int64_t max);

private:
    Json _args;
};

} // namespace velmo
