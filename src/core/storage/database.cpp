#include "core/storage/database.h"

#include "core/storage/storage_errors.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>

namespace velmo {

namespace {
// Open instances by absolute path, and opens still running, so that one file has one connection.
QHash<QString, std::weak_ptr<Database>> &openDatabases()
{
    static QHash<QString, std::weak_ptr<Database>> map;
    return map;
}
QHash<QString, Completion<std::shared_ptr<Database>>> &opening()
{
    static QHash<QString, Completion<std::shared_ptr<Database>>> map;
    return map;
}
// Never freed, so what it holds stays reachable to the end.
std::vector<QObject *> &keptUntilExit()
{
    static auto *kept = new std::vector<QObject *>;
    return *kept;
}
} // namespace

Database::Database(QString path) : _path(std::move(path)), _receiver(new QObject)
{
    _thread = std::thread([this] { loop(); });
}

Database::~Database()
{
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    // The worker finishes every queued job, closes the connection and ends.
    _thread.join();
    // Results still on their way to the UI loop are dropped with their receiver. While the
    // application is torn down no loop delivers a deferred deletion, and Qt may be discarding its
    // queued events under the very lock that posting takes (the last holder of a database can be
    // such an event): the receiver is then kept for the rest of the process instead.
    if (QCoreApplication::instance() && !QCoreApplication::closingDown())
        _receiver->deleteLater();
    else
        keptUntilExit().push_back(_receiver);
    auto &map = openDatabases();
    if (auto it = map.find(_path); it != map.end() && it->expired())
        map.erase(it);
}

void Database::submit(Job job)
{
    {
        std::lock_guard lock(_mutex);
        _jobs.push_back(std::move(job));
    }
    _wake.notify_one();
}

int Database::pendingJobs() const
{
    std::lock_guard lock(_mutex);
    return int(_jobs.size()) + _running;
}

void Database::loop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
            if (_jobs.empty())
                break; // stopping and drained
            job = std::move(_jobs.front());
            _jobs.pop_front();
            _running = 1;
        }
        job(_connection.get());
        job = nullptr;
        std::lock_guard lock(_mutex);
        _running = 0;
    }
    _connection.reset();
}

QCoro::Task<std::shared_ptr<Database>> Database::open(QString path, DatabaseOpenOptions options)
{
    const QString key = QFileInfo(path).absoluteFilePath();
    if (auto existing = openDatabases().value(key).lock())
        co_return existing;
    if (auto it = opening().find(key); it != opening().end()) {
        auto pending = *it;
        co_return co_await pending;
    }
    Completion<std::shared_ptr<Database>> mine;
    opening().insert(key, mine);

    std::shared_ptr<Database> db(new Database(key));
    std::exception_ptr failure;
    try {
        std::function<int(SqliteConnection *)> work = [db = db.get(), key, options](SqliteConnection *) -> int {
            // The connection is made here, on the worker that will own it.
            auto connection = std::make_unique<SqliteConnection>(key);
            SqliteConnection &c = *connection;
            // One writer and readers on the same connection: WAL keeps commits cheap and never
            // blocks another process reading the file; NORMAL syncs at checkpoints only.
            c.scalar(QStringLiteral("PRAGMA journal_mode = WAL"));
            c.execute(QStringLiteral("PRAGMA synchronous = NORMAL"));
            c.execute(QStringLiteral("PRAGMA cache_size = -8192"));
            if (options.onConfigure)
                options.onConfigure(c);
            int stored = int(c.scalar(QStringLiteral("PRAGMA user_version")).toInt());
            if (options.version > 0 && stored < options.version) {
                c.transaction([&] {
                    if (stored == 0) {
                        if (options.onCreate)
                            options.onCreate(c, options.version);
                    } else if (options.onUpgrade) {
                        options.onUpgrade(c, stored, options.version);
                    }
                    // PRAGMA takes no parameters; the version is our own constant.
                    c.execute(QStringLiteral("PRAGMA user_version = %1").arg(options.version));
                });
                stored = options.version;
            }
            if (options.onOpen)
                options.onOpen(c, stored);
            db->_writes = connection->writes();
            db->_connection = std::move(connection);
            return stored;
        };
        db->_version = co_await db->runOn<int>(std::move(work));
    } catch (...) {
        failure = std::current_exception();
    }
    opening().remove(key);
    if (failure) {
        db.reset();
        mine.setError(failure);
        std::rethrow_exception(failure);
    }
    openDatabases().insert(key, db);
    mine.setValue(db);
    co_return db;
}

// Coroutine rule 1 (README, "Coroutine rules"): plain functions, the work is built outside any coroutine.
QCoro::Task<SqlResult> Database::query(QString sql, SqlArgs args)
{
    return run<SqlResult>(
        [sql = std::move(sql), args = std::move(args)](SqliteConnection &c) { return c.query(sql, args); });
}

QCoro::Task<qint64> Database::execute(QString sql, SqlArgs args)
{
    return run<qint64>(
        [sql = std::move(sql), args = std::move(args)](SqliteConnection &c) { return c.execute(sql, args); });
}

QCoro::Task<> Database::batch(std::vector<SqlStatement> statements)
{
    return run<void>([statements = std::move(statements)](SqliteConnection &c) { c.batch(statements); });
}

} // namespace velmo
