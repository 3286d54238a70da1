#pragma once

// The async kit: every waiting operation is a QCoro coroutine on the UI thread's loop. Services use
// these pieces instead of writing their own variants.

#include "core/async/clock.h"
#include "core/async/completion.h"
#include "core/async/lifetime.h"
#include "core/errors/velmo_error.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace velmo {

// Suspends for `ms` on `clock`.
QCoro::Task<> sleep(Clock &clock, qint64 ms);

// A one-shot signal that waits can be cut short with (for example a session's close()).
class Trigger {
public:
    void fire();
    bool fired() const { return _state->fired; }
    // Calls `fn` when fired (at once when already fired); the returned id removes it again.
    quint64 onFire(std::function<void()> fn);
    void remove(quint64 id);

private:
    struct State {
        bool fired = false;
        quint64 next = 0;
        std::map<quint64, std::function<void()>> callbacks;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};

// Sleeps for `ms` or until `cut` fires; true when cut short.
QCoro::Task<bool> sleepUnless(Clock &clock, qint64 ms, const Trigger &cut);

// Concurrent callers with the same key share one in-flight result. The entry is removed by the run
// that created it when that run ends, successfully or not, before its waiters resume, so a waiter that
// calls again starts a fresh run.
template<typename K, typename T>
class SingleFlight {
public:
    using Start = std::function<QCoro::Task<T>()>;

    Completion<T> run(const K &key, const Start &start)
    {
        if (auto it = _flights->find(key); it != _flights->end())
            return it->second;
        Completion<T> result;
        _flights->emplace(key, result);
        drive(std::weak_ptr<Map>(_flights), key, start, result);
        return result;
    }

    bool inFlight(const K &key) const { return _flights->count(key) > 0; }
    int size() const { return int(_flights->size()); }
    std::vector<K> keys() const
    {
        std::vector<K> out;
        for (const auto &entry : *_flights)
            out.push_back(entry.first);
        return out;
    }

private:
    using Map = std::map<K, Completion<T>>;

    static QCoro::Task<> drive(std::weak_ptr<Map> flights, K key, Start start, Completion<T> result)
    {
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await start();
                value.emplace(true);
            } else {
                value.emplace(co_await start());
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (auto map = flights.lock()) {
            if (auto it = map->find(key); it != map->end() && it->second.sameAs(result))
                map->erase(it);
        }
        if (error)
            result.setError(error);
        else if constexpr (std::is_void_v<T>)
            result.setValue();
        else
            result.setValue(std::move(*value));
    }

    std::shared_ptr<Map> _flights = std::make_shared<Map>();
};

// One flight without a key.
template<typename T>
class SingleFlightOne {
public:
    Completion<T> run(const std::function<QCoro::Task<T>()> &start) { return _inner.run(0, start); }
    bool inFlight() const { return _inner.inFlight(0); }

private:
    SingleFlight<int, T> _inner;
};

// Awaits every task (they already run side by side); rethrows the first failure after all ended.
template<typename T>
QCoro::Task<std::vector<T>> waitAll(std::vector<QCoro::Task<T>> tasks)
{
    std::vector<Completion<T>> running;
    running.reserve(tasks.size());
    for (auto &t : tasks)
        running.push_back(share(std::move(t)));
    std::vector<T> results;
    std::exception_ptr first;
    for (auto &c : running) {
        try {
            results.push_back(co_await c);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
    co_return results;
}

QCoro::Task<> waitAll(std::vector<QCoro::Task<>> tasks);

// Bounds a task by `ms`. When time runs out, `abort` is called to stop the work itself (abort the
// socket, cancel the request); the task is then awaited until it has unwound, and TimeoutError is
// thrown. Without `abort` the waiter alone gives up and the task runs on detached.
template<typename T>
QCoro::Task<T> withTimeout(Clock &clock, qint64 ms, QCoro::Task<T> task, std::function<void()> abort = {},
                           QString what = {})
{
    Completion<T> running = share(std::move(task));
    auto timedOut = std::make_shared<bool>(false);
    Completion<> gate;
    auto timer = clock.singleShot(ms, [timedOut, abort, gate]() mutable {
        *timedOut = true;
        if (abort)
            abort();
        else
            gate.setValue();
    });
    [](Completion<T> r, Completion<> g) -> QCoro::Task<> {
        try {
            co_await r;
        } catch (...) {
        }
        g.setValue();
    }(running, gate);
    co_await gate;
    timer.reset();
    if (*timedOut)
        throw TimeoutError(what);
    co_return co_await running;
}

// Runs operations one after another per key, in the order they were queued. A failed operation
// releases the queue like a successful one.
template<typename K>
class KeyedQueue {
public:
    template<typename T>
    QCoro::Task<T> run(K key, std::function<QCoro::Task<T>()> operation)
    {
        auto tails = _tails;
        Completion<> mine;
        Completion<> previous;
        bool hasPrevious = false;
        if (auto it = tails->find(key); it != tails->end()) {
            previous = it->second;
            hasPrevious = true;
            it->second = mine;
        } else {
            tails->emplace(key, mine);
        }
        if (hasPrevious)
            co_await previous; // never fails: tails are only ever completed with a value
        auto release = [tails, key, mine]() mutable {
            if (auto it = tails->find(key); it != tails->end() && it->second.sameAs(mine))
                tails->erase(it);
            mine.setValue();
        };
        try {
            if constexpr (std::is_void_v<T>) {
                co_await operation();
                release();
            } else {
                T value = co_await operation();
                release();
                co_return value;
            }
        } catch (...) {
            release();
            throw;
        }
    }

    bool busy(const K &key) const { return _tails->count(key) > 0; }

private:
    std::shared_ptr<std::map<K, Completion<>>> _tails = std::make_shared<std::map<K, Completion<>>>();
};

// Starts a task without waiting for it; a failure is logged under `category` with `context`.
void startDetached(QCoro::Task<> task, const QLoggingCategory &category, QString context);

// Deletes `object` on a later turn of the event loop (at once when there is no application): for
// objects whose own callbacks may be further up the stack, e.g. a client that resumed this frame.
template<typename T>
void deleteOnLoop(std::unique_ptr<T> object)
{
    T *raw = object.release();
    if (!raw)
        return;
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [raw] { delete raw; }, Qt::QueuedConnection);
    else
        delete raw;
}

} // namespace velmo
