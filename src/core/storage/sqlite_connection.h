#pragma once

// The one SQLite connection of a database file. It is created, used and closed only on the worker
// thread of its Database (database.h); every call made from another thread throws.

#include "core/storage/sql_value.h"

#include <QHash>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <string_view>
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

// Rows written per table on one connection (inserts, updates and deletes as SQLite runs them, committed
// or not, triggers' rows included), counted on the worker and read from any thread. Lets a reader tell
// cheaply that nothing it reads was written since it last looked. Not counted: rows of a DELETE
// without WHERE (SQLite empties the table at once) and of WITHOUT ROWID tables.
class TableWrites {
public:
    TableWrites();
    // Which connection counts: two connections never share it.
    quint64 source() const { return _source; }
    // Rows written to `table` so far (and to tables beyond the slots, which count for every table).
    qint64 of(std::string_view table) const;
    // On the worker only.
    void count(const char *table);

private:
    static constexpr int kSlots = 32;
    static constexpr size_t kNameSize = 64;
    struct Slot {
        std::array<char, kNameSize> name{};
        std::atomic<qint64> rows{0};
    };
    quint64 _source;
    std::array<Slot, kSlots> _slots;
    std::atomic<int> _used{0};
    int _last = 0;
    std::atomic<qint64> _unslotted{0};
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
    // Counted from the open on.
    const std::shared_ptr<TableWrites> &writes() const { return _writes; }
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
    std::shared_ptr<TableWrites> _writes = std::make_shared<TableWrites>();
    QHash<QString, Cached> _cache;
    std::list<QString> _lru; // most recently used first
    qint64 _compiled = 0;
};

} // namespace velmo
