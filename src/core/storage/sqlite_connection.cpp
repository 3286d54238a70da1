/*
 * Wraps one SQLite connection for its worker thread. It opens the file, registers two SQL
 * functions and an update hook that feeds a per-connection TableWrites counter, and runs
 * statements through a cache of compiled statements. Every run goes prepare, bind, step, then a
 * StatementUse reset or finalise, so a cached statement is idle again before the next prepare of
 * the same text. prepare and transaction check that the calling thread is the one that constructed
 * the connection. query and scalar build on each, and batch builds on transaction, which joins an
 * open transaction instead of starting one.
 */
#include "core/storage/sqlite_connection.h"

#include "core/storage/storage_errors.h"

#include <sqlite3.h>

#include <QFile>

#include <cstring>

namespace velmo {

namespace {

// Upper bound on cached compiled statements; beyond it, prepare finalises the least recently used
// idle ones.
constexpr int kStatementCacheSize = 96;

// SQLite's own lower() and LIKE fold ASCII letters only; this folds every letter (Cyrillic included).
void unicodeLower(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const int bytes = sqlite3_value_bytes(argv[0]);
    // QString::toLower folds by Unicode case rules. SQLITE_TRANSIENT makes SQLite copy the bytes,
    // as `lowered` dies at return.
    const QByteArray lowered = QString::fromUtf8(text, bytes).toLower().toUtf8();
    sqlite3_result_text(context, lowered.constData(), int(lowered.size()), SQLITE_TRANSIENT);
}

// text_contains(text, part, ...): whether every part occurs in `text`, literally (no wildcards, no
// folding). Byte search on UTF-8 finds exactly the character sequences; the caller folds both sides.
// One call for all parts reads the text once per row.
void textContains(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    // A NULL text contains nothing, so the result is 0, not NULL.
    if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_int(context, 0);
        return;
    }
    const void *text = sqlite3_value_text(argv[0]);
    const size_t textBytes = size_t(sqlite3_value_bytes(argv[0]));
    for (int i = 1; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            sqlite3_result_int(context, 0);
            return;
        }
        const void *part = sqlite3_value_text(argv[i]);
        const size_t partBytes = size_t(sqlite3_value_bytes(argv[i]));
        // An empty part matches any text; a non-empty part fails at once when it is absent.
        if (partBytes > 0 && (!text || !memmem(text, textBytes, part, partBytes))) {
            sqlite3_result_int(context, 0);
            return;
        }
    }
    // Also reached with only the text argument: no parts means a match.
    sqlite3_result_int(context, 1);
}

QString sqliteMessage(sqlite3 *db, int code)
{
    // With a handle, the connection's last message; without one, the generic text for the code.
    if (db)
        return QString::fromUtf8(sqlite3_errmsg(db));
    return QString::fromUtf8(sqlite3_errstr(code));
}

// Update hook: the operation, database name and rowid are ignored; only the table name is counted.
void countWrite(void *writes, int, const char *, const char *table, sqlite3_int64)
{
    static_cast<TableWrites *>(writes)->count(table);
}

} // namespace

TableWrites::TableWrites()
{
    // Each instance takes the next number from 1 on, process-wide, so no two share a source and 0
    // is never issued.
    static std::atomic<quint64> sources{0};
    _source = ++sources;
}

qint64 TableWrites::of(std::string_view table) const
{
    // Acquire pairs with the release store of `_used` in count, so every slot below `used` has its
    // name fully written.
    const int used = _used.load(std::memory_order_acquire);
    // Rows of unslotted tables are added to every table's answer. Example: 3 unslotted rows and 5
    // in "mail" give of("mail") = 8 and of("other") = 3.
    qint64 rows = _unslotted.load(std::memory_order_acquire);
    for (int i = 0; i < used; ++i) {
        if (std::string_view(_slots[size_t(i)].name.data()) == table)
            return rows + _slots[size_t(i)].rows.load(std::memory_order_acquire);
    }
    return rows;
}

void TableWrites::count(const char *table)
{
    // Runs for every row written: the last table first, as writes come in runs of one table.
    const int used = _used.load(std::memory_order_relaxed);
    if (_last < used && std::strcmp(_slots[size_t(_last)].name.data(), table) == 0) {
        _slots[size_t(_last)].rows.fetch_add(1, std::memory_order_release);
        return;
    }
    for (int i = 0; i < used; ++i) {
        if (std::strcmp(_slots[size_t(i)].name.data(), table) == 0) {
            _last = i;
            _slots[size_t(i)].rows.fetch_add(1, std::memory_order_release);
            return;
        }
    }
    const size_t length = std::strlen(table);
    // A table beyond the 32 slots, or a name of 64 bytes or more, is counted only in `_unslotted`.
    if (used == kSlots || length >= kNameSize) {
        _unslotted.fetch_add(1, std::memory_order_release);
        return;
    }
    Slot &slot = _slots[size_t(used)];
    // Copies the terminator too; length < kNameSize guarantees it fits.
    std::memcpy(slot.name.data(), table, length + 1);
    slot.rows.store(1, std::memory_order_relaxed);
    _last = used;
    // Published last, so a reader never sees a slot before its name and first row are stored.
    _used.store(used + 1, std::memory_order_release);
}

int SqliteRow::columnCount() const
{
    return sqlite3_column_count(_s);
}

bool SqliteRow::isNull(int column) const
{
    return sqlite3_column_type(_s, column) == SQLITE_NULL;
}

qint64 SqliteRow::toInt(int column) const
{
    return sqlite3_column_int64(_s, column);
}

double SqliteRow::toDouble(int column) const
{
    return sqlite3_column_double(_s, column);
}

QString SqliteRow::toString(int column) const
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(_s, column));
    if (!text)
        return QString();
    return QString::fromUtf8(text, sqlite3_column_bytes(_s, column));
}

std::optional<QString> SqliteRow::optionalString(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return toString(column);
}

std::optional<qint64> SqliteRow::optionalInt(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return toInt(column);
}

QByteArray SqliteRow::toBytes(int column) const
{
    const void *blob = sqlite3_column_blob(_s, column);
    return QByteArray(static_cast<const char *>(blob), sqlite3_column_bytes(_s, column));
}

QByteArrayView SqliteRow::utf8(int column) const
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(_s, column));
    if (!text)
        return QByteArrayView();
    return QByteArrayView(text, sqlite3_column_bytes(_s, column));
}

SqlValue SqliteRow::value(int column) const
{
    switch (sqlite3_column_type(_s, column)) {
    case SQLITE_INTEGER:
        return SqlValue(toInt(column));
    case SQLITE_FLOAT:
        return SqlValue(toDouble(column));
    case SQLITE_TEXT:
        return SqlValue(toString(column));
    case SQLITE_BLOB:
        return SqlValue(toBytes(column));
    default:
        return SqlValue();
    }
}

QString SqliteRow::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(_s, column));
}

// The constructing thread becomes the owner that checkThread compares against.
SqliteConnection::SqliteConnection(const QString &path) : _owner(std::this_thread::get_id())
{
    const QByteArray file = QFile::encodeName(path);
    // NOMUTEX drops SQLite's own locking, as only the owner thread uses the handle. EXRESCODE
    // makes even the open report extended codes.
    const int rc = sqlite3_open_v2(
        file.constData(), &_db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
    if (rc != SQLITE_OK) {
        const QString detail = QStringLiteral("open %1: %2").arg(path, sqliteMessage(_db, rc));
        // sqlite3_open_v2 may return a handle even on failure; it is closed so the destructor sees
        // nullptr.
        sqlite3_close_v2(_db);
        _db = nullptr;
        throw DatabaseError(rc, detail);
    }
    sqlite3_extended_result_codes(_db, 1);
    // Another process (a second instance, a shell on the file) may hold the lock for a moment.
    sqlite3_busy_timeout(_db, 5000);
    // The raw pointer stays valid, since `_writes` is built before this body runs and outlives the
    // handle.
    sqlite3_update_hook(_db, countWrite, _writes.get());
    int fn = sqlite3_create_function_v2(_db, "unicode_lower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                        nullptr, unicodeLower, nullptr, nullptr, nullptr);
    // The second function is registered only if the first succeeded; either failure closes the
    // handle and throws.
    if (fn == SQLITE_OK)
        fn = sqlite3_create_function_v2(_db, "text_contains", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                        nullptr, textContains, nullptr, nullptr, nullptr);
    if (fn != SQLITE_OK) {
        const QString detail = sqliteMessage(_db, fn);
        sqlite3_close_v2(_db);
        _db = nullptr;
        throw DatabaseError(fn, detail);
    }
}

SqliteConnection::~SqliteConnection()
{
    // Cached statements are finalised before the close, so sqlite3_close_v2 can release the handle
    // at once.
    for (auto it = _cache.begin(); it != _cache.end(); ++it)
        sqlite3_finalize(it->statement);
    _cache.clear();
    if (_db)
        sqlite3_close_v2(_db);
}

void SqliteConnection::checkThread() const
{
    if (std::this_thread::get_id() != _owner)
        throw DatabaseError(SQLITE_MISUSE, QStringLiteral("statement run outside the database worker"));
}

void SqliteConnection::fail(int code, const QString &sql) const
{
    // The SQL is cut to its first 200 characters to keep messages short.
    throw DatabaseError(code, QStringLiteral("%1 [%2]").arg(sqliteMessage(_db, code), sql.left(200)));
}

SqliteConnection::Prepared SqliteConnection::prepare(const QString &sql)
{
    checkThread();
    if (auto it = _cache.find(sql); it != _cache.end()) {
        // A hit moves its text to the front of the LRU list.
        _lru.splice(_lru.begin(), _lru, it->lru);
        // A statement still being stepped (a nested use) cannot be shared: compile a private one.
        if (!sqlite3_stmt_busy(it->statement))
            return {it->statement, true};
        sqlite3_stmt *fresh = nullptr;
        const QByteArray text = sql.toUtf8();
        // The private copy stays out of the cache and is finalised by StatementUse after its one
        // use.
        const int rc = sqlite3_prepare_v2(_db, text.constData(), int(text.size()), &fresh, nullptr);
        ++_compiled;
        if (rc != SQLITE_OK) {
            sqlite3_finalize(fresh);
            fail(rc, sql);
        }
        return {fresh, false};
    }
    sqlite3_stmt *statement = nullptr;
    const QByteArray text = sql.toUtf8();
    const int rc =
        sqlite3_prepare_v3(_db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    ++_compiled;
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        fail(rc, sql);
    }
    // SQLite succeeds with a null statement for text that holds no statement.
    if (!statement) // only white space or a comment
        fail(SQLITE_MISUSE, sql);
    _lru.push_front(sql);
    _cache.insert(sql, Cached{statement, _lru.begin()});
    // Eviction stops at the first busy oldest entry, so the cache can stay above the limit until a
    // later prepare.
    while (_cache.size() > kStatementCacheSize) {
        const QString oldest = _lru.back();
        auto it = _cache.find(oldest);
        // A busy statement is still being stepped by an outer caller and cannot be finalised under
        // it.
        if (sqlite3_stmt_busy(it->statement))
            break;
        sqlite3_finalize(it->statement);
        _cache.erase(it);
        _lru.pop_back();
    }
    return {statement, true};
}

void SqliteConnection::bind(sqlite3_stmt *statement, const SqlArgs &args, const QString &sql)
{
    // A count mismatch is rejected before any binding, e.g. 2 args for 3 placeholders throws
    // SQLITE_RANGE.
    const int expected = sqlite3_bind_parameter_count(statement);
    if (expected != int(args.size()))
        throw DatabaseError(
            SQLITE_RANGE,
            QStringLiteral("%1 arguments for %2 parameters [%3]").arg(args.size()).arg(expected).arg(sql.left(200)));
    for (int i = 0; i < int(args.size()); ++i) {
        const auto &v = args[size_t(i)].storage();
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::monostate>(v)) {
            // SQLite parameter positions start at 1, so args[0] binds to 1.
            rc = sqlite3_bind_null(statement, i + 1);
        } else if (auto n = std::get_if<qint64>(&v)) {
            rc = sqlite3_bind_int64(statement, i + 1, *n);
        } else if (auto d = std::get_if<double>(&v)) {
            rc = sqlite3_bind_double(statement, i + 1, *d);
        } else if (auto s = std::get_if<QString>(&v)) {
            // A null QString is still text: SQLite would bind a null pointer as NULL.
            const QByteArray utf8 = s->toUtf8();
            // SQLITE_TRANSIENT copies the text, since `utf8` is local to this branch.
            rc = sqlite3_bind_text64(statement, i + 1, utf8.isNull() ? "" : utf8.constData(),
                                     sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (auto b = std::get_if<QByteArray>(&v)) {
            // A null QByteArray is bound as an empty blob, not as NULL; the bytes are copied.
            rc = sqlite3_bind_blob64(statement, i + 1, b->isNull() ? "" : b->constData(), sqlite3_uint64(b->size()),
                                     SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            fail(rc, sql);
    }
}

namespace {
// Resets (or, for a private copy, finalises) a statement when its use ends, also on failure.
struct StatementUse {
    sqlite3_stmt *statement;
    bool cached;
    ~StatementUse()
    {
        // Reset and cleared bindings leave the cached statement idle, so sqlite3_stmt_busy is
        // false at its next prepare and no old argument carries over.
        if (cached) {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        } else {
            sqlite3_finalize(statement);
        }
    }
};
} // namespace

qint64 SqliteConnection::execute(const QString &sql, const SqlArgs &args)
{
    const Prepared p = prepare(sql);
    sqlite3_stmt *statement = p.statement;
    // Set up before bind, so a failure in bind or step still resets or finalises the statement.
    StatementUse use{statement, p.cached};
    bind(statement, args, sql);
    int rc;
    // Any rows the statement yields are stepped through and discarded.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        fail(rc, sql);
    // Counts the rows of the most recent INSERT, UPDATE or DELETE completed on this connection.
    return sqlite3_changes64(_db);
}

void SqliteConnection::each(const QString &sql, const SqlArgs &args, const std::function<void(const SqliteRow &)> &row)
{
    const Prepared p = prepare(sql);
    sqlite3_stmt *statement = p.statement;
    StatementUse use{statement, p.cached};
    bind(statement, args, sql);
    // One row object serves every step; it reads the statement's current row, so it is valid only
    // inside the callback.
    const SqliteRow current(statement);
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
        row(current);
    if (rc != SQLITE_DONE)
        fail(rc, sql);
}

SqlResult SqliteConnection::query(const QString &sql, const SqlArgs &args)
{
    SqlResult result;
    bool named = false;
    each(sql, args, [&](const SqliteRow &r) {
        const int n = r.columnCount();
        // Names come from the first row, so a query with no rows leaves `columns` empty and `at`
        // throws for any name.
        if (!named) {
            for (int i = 0; i < n; ++i)
                result.columns.push_back(r.columnName(i));
            named = true;
        }
        std::vector<SqlValue> values;
        values.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
            values.push_back(r.value(i));
        result.rows.push_back(std::move(values));
    });
    return result;
}

SqlValue SqliteConnection::scalar(const QString &sql, const SqlArgs &args)
{
    SqlValue first;
    bool taken = false;
    each(sql, args, [&](const SqliteRow &r) {
        // Only the first row's first column is kept; later rows are still stepped to the end.
        if (!taken && r.columnCount() > 0)
            first = r.value(0);
        taken = true;
    });
    return first;
}

bool SqliteConnection::inTransaction() const
{
    // Autocommit is off exactly while a transaction is open.
    return sqlite3_get_autocommit(_db) == 0;
}

void SqliteConnection::transaction(const std::function<void()> &work)
{
    checkThread();
    if (inTransaction()) { // nested: part of the outer transaction
        work();
        return;
    }
    // IMMEDIATE takes the write lock at the start, so a busy wait happens here rather than at the
    // first write.
    execute(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        work();
        execute(QStringLiteral("COMMIT"));
    } catch (...) {
        // Some failures end the transaction inside SQLite already; ROLLBACK runs only if one is
        // still open. It runs through sqlite3_exec with its code ignored, so the original
        // exception is the one rethrown.
        if (inTransaction())
            sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void SqliteConnection::batch(const std::vector<SqlStatement> &statements)
{
    // Inside an outer transaction the statements join it, and a failure there is left to the outer
    // transaction.
    transaction([&] {
        for (const auto &s : statements)
            execute(s.sql, s.args);
    });
}

} // namespace velmo
