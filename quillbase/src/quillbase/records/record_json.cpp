/*
 * Reads JSON numbers as int64 values within [min, max], truncating fractional ones toward zero.
 * truncatedOf reports failure as none. optionalTruncated gives none only when the key is missing
 * and throws when a present value is unusable. requireTruncated also throws when the key is
 * missing. For example, 993.0 reads as 993 and -1.9 as -1.
 */
#include "quillbase/records/record_json.h"

#include "core/errors/velmo_error.h"

#include <cmath>

namespace velmo::records {

std::optional<std::int64_t> truncatedOf(const Json &value, std::int64_t min, std::int64_t max)
{
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        // 2^63 is the first double beyond int64; compare as doubles before converting.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        const auto i = std::int64_t(d);
        if (i < min || i > max)
            return std::nullopt;
        return i;
    }
    // Floats are handled above, so this branch covers integer values. Their range check is left to
    // json::integerOf.
    if (value.is_number())
        return json::integerOf(value, min, max);
    return std::nullopt;
}

std::int64_t requireTruncated(const Json &obj, std::string_view key, std::int64_t min, std::int64_t max)
{
    // A present but bad value has already thrown inside optionalTruncated, so this message only
    // ever reports a missing key.
    auto v = optionalTruncated(obj, key, min, max);
    if (!v)
        throw FormatError(QStringLiteral("field \"%1\": expected a number")
                              .arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
    return *v;
}

std::optional<std::int64_t> optionalTruncated(const Json &obj, std::string_view key, std::int64_t min, std::int64_t max)
{
    const Json *v = json::field(obj, key);
    if (!v)
        return std::nullopt;
    auto i = truncatedOf(*v, min, max);
    if (!i)
        throw FormatError(QStringLiteral("field \"%1\": expected a number in range")
                              .arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
    return i;
}

} // namespace velmo::records
