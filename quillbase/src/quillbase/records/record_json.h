#pragma once

// Readers shared by the records whose numbers may arrive as any JSON number (a relay or an older
// version may write 993.0 or a fractional millisecond). The value is truncated toward zero and must
// lie within [min, max]; anything else throws FormatError.

#include "core/json/json.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmo::records {

std::optional<std::int64_t> truncatedOf(const Json &value, std::int64_t min = INT64_MIN, std::int64_t max = INT64_MAX);
std::int64_t requireTruncated(const Json &obj, std::string_view key, std::int64_t min = INT64_MIN,
                              std::int64_t max = INT64_MAX);
std::optional<std::int64_t> optionalTruncated(const Json &obj, std::string_view key, std::int64_t min = INT64_MIN,
                                              std::int64_t max = INT64_MAX);

// Milliseconds since the epoch, within the range QDateTime represents exactly.
inline constexpr std::int64_t kMinMillis = -8'640'000'000'000'000; // ±100 million days, as JavaScript
inline constexpr std::int64_t kMaxMillis = 8'640'000'000'000'000;

} // namespace velmo::records
