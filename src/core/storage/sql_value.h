#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace velmo {

// One value bound to a statement or read from a result: NULL, integer, real, text or blob.
class SqlValue {
public:
    using Storage = std::variant<std::monostate, qint64, double, QString, QByteArray>;

    SqlValue() = default;
    SqlValue(std::nullptr_t) {}
    SqlValue(bool v) : _v(qint64(v ? 1 : 0)) {}
    SqlValue(int v) : _v(qint64(v)) {}
    SqlValue(qint64 v) : _v(v) {}
    SqlValue(double v) : _v(v) {}
    SqlValue(QString v) : _v(std::move(v)) {}
    SqlValue(const char *v) : _v(QString::fromUtf8(v)) {}
    SqlValue(QByteArray v) : _v(std::move(v)) {}
    template<typename T>
    SqlValue(const std::optional<T> &v)
    {
        if (v)
            *this = SqlValue(*v);
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(_v); }
    const Storage &storage() const { return _v; }

    // Conversions for reading results; a NULL or a value of another kind gives the fallback.
    qint64 toInt(qint64 fallback = 0) const;
    double toDouble(double fallback = 0) const;
    QString toString() const;
    std::optional<qint64> optionalInt() const;
    std::optional<QString> optionalString() const;

    friend bool operator==(const SqlValue &, const SqlValue &) = default;

private:
    Storage _v;
};

using SqlArgs = std::vector<SqlValue>;

// One statement with its arguments. The SQL text is always a constant of ours; every value that
// comes from data travels in `args`.
struct SqlStatement {
    QString sql;
    SqlArgs args;
};

// The rows of a query, with the column names of the statement.
struct SqlResult {
    std::vector<QString> columns;
    std::vector<std::vector<SqlValue>> rows;

    int column(const QString &name) const;
    // The value of `name` in row `row`; throws when the statement has no such column.
    const SqlValue &at(size_t row, const QString &name) const;
};

} // namespace velmo
