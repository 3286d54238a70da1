#pragma once

// CacheValue<T>: one piece of screen state read from the mail cache (a folder list, an inbox page, a
// message, a body). It is loading until first computed, then holds a value or an error; while it
// recomputes it keeps what it had, so "loading" means "never computed" and a list never blinks.
//
// Recomputes: invalidate() (a cache revision, a new pager limit) recomputes a watched value and only
// marks an unwatched one dirty; a dirty value recomputes when a watcher comes back. One computation
// runs at a time: invalidations while it runs give exactly one more run after it. Watchers are the
// handles of mail_values.h; a value made per key is owned by its handles and dies with the last.

#include "core/async/async.h"

#include <QObject>
#include <QPointer>
#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace velmo {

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
    // Finished computations, for tests and benchmarks.
    int runs() const { return _runs; }

    // The inputs changed: recompute when watched, else only turn dirty.
    void invalidate();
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
    bool _computed = false;

private:
    void _request();
    QCoro::Task<> _drive();

    std::exception_ptr _error;
    int _watchers = 0;
    int _runs = 0;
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

    explicit CacheValue(Compute compute) : _compute(std::move(compute)) {}

    bool hasValue() const override { return _value.has_value(); }
    // The last value computed (kept while a recompute runs and after a failure); none before.
    const std::optional<T> &value() const { return _value; }

protected:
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
    std::optional<T> _value;
    Lifetime _lifetime;
};

} // namespace velmo
