/*
 * Turns a byte count into a short Russian size text, with 1024 as each step, a decimal comma and
 * one decimal only below 10 МБ and at the ГБ step.
 */
#include "shared/domain/file_size.h"

#include <cmath>

namespace velmo {

namespace {

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals).replace(QLatin1Char('.'), QLatin1Char(','));
}

} // namespace

QString formatFileSize(std::optional<qint64> bytes)
{
    if (!bytes || *bytes <= 0)
        return {};
    if (*bytes < 1024)
        return QString::number(*bytes) + QStringLiteral(" Б");
    const double kb = double(*bytes) / 1024;
    if (kb < 1024)
        return QString::number(qint64(std::round(kb))) + QStringLiteral(" КБ");
    const double mb = kb / 1024;
    if (mb >= 1024)
        return fixed(mb / 1024, 1) + QStringLiteral(" ГБ");
    // Example: 1 572 864 bytes is 1536 kb, then 1.5 mb; that is below 10, so one decimal: "1,5
    // МБ".
    return fixed(mb, mb < 10 ? 1 : 0) + QStringLiteral(" МБ");
}

} // namespace velmo
