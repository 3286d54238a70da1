#pragma once

// The one SQLite connection of a database file. It is created, used and closed only on the worker
// thread of its Database (database.h); every call made from another thread throws.

#include "core/storage/sql_value.h"

#include <QHash>
#include <QString>

#include <functional>
#include <list>
#include <thread>

struct sqlite3;
struct sqlite3_stmt;

namespace velmo {

// The current row of a running statement, read column by column without copies.
class SqliteRow {
public:
    explicit SqliteRow(sqlite3_stmt *statement) : _s(statement) {}
    int columnCount() const;
    bool isNull(int column) const;
    qint64 toInt(int column) const;
    double toDouble(int column) const;
    QString toString(int column) const; // "" for NULL
    std::optional<QString> optionalString(int column) const;
    std::optional<qint64> optionalInt(int column) const;
    QByteArray toBytes(int column) const;
    // The UTF-8 text of a column, valid until the statement moves to the next row.
    QByteArrayView utf8(int column) const;
    SqlValue value(int column) const;
    QString columnName(int column) const;

private:
    sqlite3_stmt *_s;
};

class SqliteConnection {
public:
    // Opens (creating when missing) the file read-write; throws DatabaseError.
    explicit SqliteConnection(const QString &path);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    // Runs a statement that returns no rows we need; returns the number of rows it changed.
    qint64 execute(const QString &sql, const SqlArgs &args = {});
    // Runs a query and calls `row` for each result row.
    void each(const QString &sql, const SqlArgs &args, const std::function<void(const SqliteRow &)> &row);
    SqlResult query(const QString &sql, const SqlArgs &args = {});
    // The first column of the first row, or NULL.
    SqlValue scalar(const QString &sql, const SqlArgs &args = {});
    // Runs `work` inside BEGIN IMMEDIATE … COMMIT; any failure rolls the whole work back and rethrows.
    void transaction(const std::function<void()> &work);
    void batch(const std::vector<SqlStatement> &statements);

    bool inTransaction() const;
    sqlite3 *handle() const { return _db; }
    // Statements kept prepared (for tests of the cache).
    int cachedStatements() const { return int(_cache.size()); }
    // How many times a statement had to be compiled (the others were taken from the cache).
    qint64 compiledStatements() const { return _compiled; }

private:
    struct Prepared {
        sqlite3_stmt *statement;
        bool cached; // false: a private copy, finalised after use
    };
    Prepared prepare(const QString &sql);
    void bind(sqlite3_stmt *statement, const SqlArgs &args, const QString &sql);
    void checkThread() const;
    [[noreturn]] void fail(int code, const QString &sql) const;

    struct Cached {
        sqlite3_stmt *statement;
        std::list<QString>::iterator lru;
    };
    sqlite3 *_db = nullptr;
    std::thread::id _owner;
    QHash<QString, Cached> _cache;
    std::list<QString> _lru; // most recently used first
    qint64 _compiled = 0;
};

} // namespace velmo
