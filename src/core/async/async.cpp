/*
 * Implements the async kit's non-template helpers: clock sleeps, the one-shot Trigger, waiting on
 * a set of void tasks and fire-and-forget starts; sleepUnless joins a timer and a Trigger callback
 * on one Completion, whichever comes first.
 */
#include "core/async/async.h"

#include "core/logging/log.h"

namespace velmo {

QCoro::Task<> sleep(Clock &clock, qint64 ms)
{
    Completion<> done;
    auto timer = clock.singleShot(ms, [done]() mutable { done.setValue(); });
    co_await done;
}

void Trigger::fire()
{
    if (_state->fired)
        return;
    _state->fired = true;
    // The copy holds the state alive and the moved-out map lets callbacks call onFire or remove
    // without touching the map being walked; onFire then runs at once, since fired is already set.
    auto keep = _state;
    auto callbacks = std::move(keep->callbacks);
    keep->callbacks.clear();
    for (auto &[id, fn] : callbacks)
        fn();
}

quint64 Trigger::onFire(std::function<void()> fn)
{
    if (_state->fired) {
        fn();
        return 0;
    }
    // Ids start at 1, so the 0 returned for an already fired trigger never names a stored
    // callback.
    const quint64 id = ++_state->next;
    _state->callbacks.emplace(id, std::move(fn));
    return id;
}

void Trigger::remove(quint64 id)
{
    _state->callbacks.erase(id);
}

QCoro::Task<bool> sleepUnless(Clock &clock, qint64 ms, const Trigger &cut)
{
    if (cut.fired())
        co_return true;
    Completion<> done;
    auto timedOut = std::make_shared<bool>(false);
    auto timer = clock.singleShot(ms, [done, timedOut]() mutable {
        *timedOut = true;
        done.setValue();
    });
    Trigger t = cut;
    // A copy of the trigger shares its state, so firing the caller's trigger reaches this
    // callback.
    const quint64 id = t.onFire([done]() mutable { done.setValue(); });
    co_await done;
    t.remove(id);
    co_return !*timedOut;
}

QCoro::Task<> waitAll(std::vector<QCoro::Task<>> tasks)
{
    std::vector<Completion<>> running;
    for (auto &t : tasks)
        running.push_back(share(std::move(t)));
    std::exception_ptr first;
    // Every task is awaited even after a failure, so none is still running when the first error is
    // rethrown.
    for (auto &c : running) {
        try {
            co_await c;
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

void startDetached(QCoro::Task<> task, const QLoggingCategory &category, QString context)
{
    // The wrapping coroutine catches every failure, so none escapes from a task nobody awaits.
    [](QCoro::Task<> t, const QLoggingCategory &cat, QString ctx) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            logFailure(cat, ctx, std::current_exception());
        }
    }(std::move(task), category, std::move(context));
}

} // namespace velmo
