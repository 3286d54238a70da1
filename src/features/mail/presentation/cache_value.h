#pragma once

// CacheValue<T>: one piece of screen state read from the mail cache (a folder list, an inbox page, a
// message, a body). It is loading until first computed, then holds a value or an error; while it
// recomputes it keeps what it had, so "loading" means "never computed" and a list never blinks.
//
// Recomputes: invalidate() (a new pager limit) and revise() (a cache revision) recompute a watched
// value and only mark an unwatched one dirty; a dirty value recomputes when a watcher comes back. One
// computation runs at a time: invalidations while it runs give exactly one more run after it.
// Watchers are the handles of mail_values.h; a value made per key is owned by its handles and dies
// with the last.
//
// A value given an input stamp (the writes to the tables its query reads) answers a revision that
// left the stamp as it was at its last computation without a query: the run counts, nothing changes.

#include "core/async/async.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace velmo {

// A number that moves with every write to what a value reads; equal stamps: nothing was written.
struct InputStamp {
    quint64 source = 0; // 0: unknown, equal to nothing
    qint64 writes = 0;
    bool operator==(const InputStamp &other) const
    {
        return source != 0 && source == other.source && writes == other.writes;
    }
};

class CacheValueBase : public QObject {
    Q_OBJECT
public:
    ~CacheValueBase() override;

    // Never computed yet.
    bool loading() const { return !_computed; }
    virtual bool hasValue() const = 0;
    // The failure of the last computation; null when it gave a value.
    std::exception_ptr error() const { return _error; }
    bool failed() const { return bool(_error); }

    int watchers() const { return _watchers; }
    bool dirty() const { return _dirty; }
    bool computing() const { return _running; }
    // Finished computations (those a revision answered without a query included), for tests and
    // benchmarks.
    int runs() const { return _runs; }
    // The computations that ran the query.
    int queries() const { return _queries; }

    // Read at the start of each computation and at each revision; none: every revision queries.
    void setInputStamp(std::function<InputStamp()> stamp) { _stamp = std::move(stamp); }

    // The inputs changed: recompute when watched, else only turn dirty.
    void invalidate();
    // The cache was written: as invalidate(), but a value whose input stamp has not moved keeps
    // what it has without a query.
    void revise();
    // Computes afresh now, watched or not (a retry the user asked for).
    void refresh();

    void addWatcher();
    void removeWatcher();

Q_SIGNALS:
    // The value or the error changed, or the first computation ended.
    void changed();

protected:
    CacheValueBase() = default;
    // One computation: awaits the query and stores its outcome; true when the state changed. It
    // must not touch the object after an await without checking that it still lives.
    virtual QCoro::Task<bool> _computeOnce(QPointer<CacheValueBase> self) = 0;

    void _setError(std::exception_ptr error) { _error = std::move(error); }
    // Whether the value may stay as it is while its inputs are unwritten (a value that also
    // depends on something else, such as the time, says no).
    virtual bool _keepsUnwritten() const { return true; }
    bool _computed = false;

private:
    void _request();
    QCoro::Task<> _drive();
    bool _unwritten() const;

    std::exception_ptr _error;
    std::function<InputStamp()> _stamp;
    InputStamp _computedAt;
    int _watchers = 0;
    int _runs = 0;
    int _queries = 0;
    // A request that must query (not only a revision) is pending.
    bool _forced = true;
    bool _dirty = false;
    bool _running = false;
    bool _again = false;
};

template<typename T>
class CacheValue final : public CacheValueBase {
public:
    // Given the value's guard: a computation that awaits more than once checks it after each
    // await and stops (throws) once the value has gone, so a dropped value starts nothing more.
    using Compute = std::function<QCoro::Task<T>(Lifetime::Guard alive)>;
    using Keep = std::function<bool(const T &)>;

    explicit CacheValue(Compute compute) : _compute(std::move(compute)) {}

    // Which values an unwritten revision may keep; unset: every value.
    void setKeepsUnwritten(Keep keep) { _keep = std::move(keep); }

    bool hasValue() const override { return _value.has_value(); }
    // The last value computed (kept while a recompute runs and after a failure); none before.
    const std::optional<T> &value() const { return _value; }

protected:
    bool _keepsUnwritten() const override { return !_keep || (_value && _keep(*_value)); }

    QCoro::Task<bool> _computeOnce(QPointer<CacheValueBase> self) override
    {
        // A copy: the object (and with it the member) may go while the query runs.
        Compute compute = _compute;
        std::optional<T> result;
        std::exception_ptr failure;
        try {
            result.emplace(co_await compute(_lifetime.guard()));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return false;
        const bool first = !_computed;
        _computed = true;
        if (failure) {
            _setError(failure);
            co_return true;
        }
        const bool wasFailed = failed();
        _setError(nullptr);
        if (!first && !wasFailed && _value == result)
            co_return false;
        _value = std::move(result);
        co_return true;
    }

private:
    Compute _compute;
    Keep _keep;
    std::optional<T> _value;
    Lifetime _lifetime;
};

} // namespace velmo
