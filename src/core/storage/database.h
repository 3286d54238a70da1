#pragma once

// The SQLite access layer. Each open database file has one worker thread that owns its single
// connection and runs jobs strictly in the order they were submitted. Callers on the UI thread await
// results as coroutines; a result is handed back to the UI thread's event loop before the caller
// resumes, so no statement ever runs on the UI thread and no caller code runs on the worker.

#include "core/async/completion.h"
#include "core/storage/sql_value.h"
#include "core/storage/sqlite_connection.h"
#include "core/storage/storage_errors.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace velmo {

struct DatabaseOpenOptions {
    // The schema version the caller expects; 0 leaves `PRAGMA user_version` alone.
    int version = 0;
    // At every open, before anything else (pragmas of the caller).
    std::function<void(SqliteConnection &)> onConfigure;
    // A new file (stored version 0): build the schema of `version`.
    std::function<void(SqliteConnection &, int version)> onCreate;
    // A file below `version`: bring it up. A file above `version` gets no schema work at all.
    std::function<void(SqliteConnection &, int from, int to)> onUpgrade;
    // At every open, after the version step, with the version the file now has.
    std::function<void(SqliteConnection &, int version)> onOpen;
};

class Database : public std::enable_shared_from_this<Database> {
public:
    // Opens (creating when missing) the file and runs the schema steps, create or upgrade and the
    // new user_version in one transaction. One instance is shared per file: a second open of the
    // same path returns the first while it lives, and its options are not applied again.
    static QCoro::Task<std::shared_ptr<Database>> open(QString path, DatabaseOpenOptions options = {});

    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    const QString &path() const { return _path; }
    // `PRAGMA user_version` as the open found it, after its own create or upgrade step.
    int version() const { return _version; }

    QCoro::Task<SqlResult> query(QString sql, SqlArgs args = {});
    // Returns the number of rows the statement changed.
    QCoro::Task<qint64> execute(QString sql, SqlArgs args = {});
    // All statements in one transaction: either every one applies or none does.
    QCoro::Task<> batch(std::vector<SqlStatement> statements);

    // Runs `work` on the worker with the connection. `work` must not touch UI-side state; it gets
    // its inputs by value and returns its result by value.
    template<typename T>
    QCoro::Task<T> run(std::function<T(SqliteConnection &)> work)
    {
        return runOn<T>([work = std::move(work)](SqliteConnection *connection) -> T {
            if (!connection)
                throw DatabaseError(21, QStringLiteral("database is not open"));
            return work(*connection);
        });
    }

    // Jobs submitted and not yet finished on the worker (results may still be on their way).
    int pendingJobs() const;

    // Rows written to `table` so far (TableWrites): a write awaited before the call is counted. The
    // same number later means that nothing was written to the table meanwhile. -1 before the open.
    qint64 writesTo(std::string_view table) const { return _writes ? _writes->of(table) : -1; }
    // Tells this file's counts from those of another file or an earlier open.
    quint64 writesSource() const { return _writes ? _writes->source() : 0; }

private:
    using Job = std::function<void(SqliteConnection *)>;
    explicit Database(QString path);

    template<typename T>
    struct Outcome {
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
    };

    template<typename T>
    QCoro::Task<T> runOn(std::function<T(SqliteConnection *)> work)
    {
        Completion<T> done;
        post<T>(std::move(work), done);
        if constexpr (std::is_void_v<T>)
            co_await done;
        else
            co_return co_await done;
    }

    template<typename T>
    void post(std::function<T(SqliteConnection *)> work, Completion<T> done)
    {
        QObject *receiver = _receiver;
        submit([work = std::move(work), done, receiver](SqliteConnection *connection) mutable {
            auto outcome = std::make_shared<Outcome<T>>();
            try {
                if constexpr (std::is_void_v<T>) {
                    work(connection);
                    outcome->value.emplace(true);
                } else {
                    outcome->value.emplace(work(connection));
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
            // Drop the work's captures here, on the worker, before the result travels back.
            work = nullptr;
            QMetaObject::invokeMethod(
                receiver,
                [done, outcome]() mutable {
                    if (outcome->error)
                        done.setError(outcome->error);
                    else if constexpr (std::is_void_v<T>)
                        done.setValue();
                    else
                        done.setValue(std::move(*outcome->value));
                },
                Qt::QueuedConnection);
        });
    }

    void submit(Job job);
    void loop();

    QString _path;
    int _version = 0;
    QObject *_receiver;
    std::thread _thread;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Job> _jobs;
    int _running = 0;
    bool _stopping = false;
    std::unique_ptr<SqliteConnection> _connection; // touched only by the worker
    std::shared_ptr<const TableWrites> _writes; // set by the open, before it returns
};

} // namespace velmo
