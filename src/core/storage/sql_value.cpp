/*
 * Implements the reading side of SqlValue and SqlResult. The SqlValue conversions switch on the
 * variant's held kind, and a NULL goes to the fallback or to nullopt. SqlResult looks a name up
 * among the statement's columns before indexing a row.
 */
#include "core/storage/sql_value.h"

#include "core/storage/storage_errors.h"

namespace velmo {

qint64 SqlValue::toInt(qint64 fallback) const
{
    if (auto n = std::get_if<qint64>(&_v))
        return *n;
    if (auto d = std::get_if<double>(&_v))
        return qint64(*d);
    return fallback;
}

double SqlValue::toDouble(double fallback) const
{
    if (auto d = std::get_if<double>(&_v))
        return *d;
    if (auto n = std::get_if<qint64>(&_v))
        return double(*n);
    return fallback;
}

QString SqlValue::toString() const
{
    if (auto s = std::get_if<QString>(&_v))
        return *s;
    if (auto n = std::get_if<qint64>(&_v))
        return QString::number(*n);
    if (auto b = std::get_if<QByteArray>(&_v))
        return QString::fromUtf8(*b);
    if (auto d = std::get_if<double>(&_v))
        return QString::number(*d);
    // NULL gives an empty QString; every other kind is rendered as text.
    return QString();
}

std::optional<qint64> SqlValue::optionalInt() const
{
    if (isNull())
        return std::nullopt;
    return toInt();
}

std::optional<QString> SqlValue::optionalString() const
{
    if (isNull())
        return std::nullopt;
    return toString();
}

int SqlResult::column(const QString &name) const
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name)
            return int(i);
    return -1;
}

const SqlValue &SqlResult::at(size_t row, const QString &name) const
{
    const int c = column(name);
    // The same error, with code 0, covers both a missing column and a row past the end.
    if (c < 0 || row >= rows.size())
        throw DatabaseError(0, QStringLiteral("no column %1 in row %2").arg(name).arg(row));
    return rows[row][size_t(c)];
}

} // namespace velmo
