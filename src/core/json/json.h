#pragma once

// JSON records use nlohmann's ordered_json, because record key order is fixed and QJsonObject sorts.
// The readers are strict: a missing or wrongly typed required field throws FormatError, and numbers
// are range-checked before any conversion.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmo {

using Json = nlohmann::ordered_json;

namespace json {

// Parses a whole document; anything that is not JSON throws FormatError.
Json parse(QByteArrayView bytes);
// Compact (indent < 0) or indented text; invalid UTF-8 inside strings is replaced, never thrown.
QByteArray dump(const Json &value, int indent = -1);

QString toQString(const std::string &s);
std::string toStd(const QString &s);

const Json &requireObject(const Json &value, std::string_view what = "value");

// Fields of an object. `optional*` treat absent and null alike; a present value of another type throws.
const Json *field(const Json &obj, std::string_view key);
QString requireString(const Json &obj, std::string_view key);
std::optional<QString> optionalString(const Json &obj, std::string_view key);
bool requireBool(const Json &obj, std::string_view key);
std::optional<bool> optionalBool(const Json &obj, std::string_view key);
std::int64_t requireInt64(const Json &obj, std::string_view key, std::int64_t min = INT64_MIN,
                          std::int64_t max = INT64_MAX);
std::optional<std::int64_t> optionalInt64(const Json &obj, std::string_view key, std::int64_t min = INT64_MIN,
                                          std::int64_t max = INT64_MAX);
const Json &requireArray(const Json &obj, std::string_view key);
const Json &requireObjectField(const Json &obj, std::string_view key);

// A JSON number as an integer when it holds one exactly (1.0 counts, 1.5 does not) within [min, max].
std::optional<std::int64_t> integerOf(const Json &value, std::int64_t min = INT64_MIN, std::int64_t max = INT64_MAX);

} // namespace json
} // namespace velmo
