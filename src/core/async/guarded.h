#pragma once

// The guarded await: `co_await guarded(owner, something)` awaits `something` and, when the owner died
// while the coroutine was suspended, ends the coroutine with CancelledError instead of returning into
// it, so nothing after the await touches freed memory.
//
// One idiom for owners: a QPointer for a QObject, a Lifetime guard otherwise. An owner whose
// destructor wakes its own waiters (fails its pending commands) holds a Lifetime and ends it first
// thing in the destructor: a QPointer reads null only once ~QObject runs, after the body.
//
//   QCoro::Task<> Client::send(QByteArray line)
//   {
//       const Lifetime::Guard alive = _lifetime.guard();
//       co_await guarded(alive, _transport->write(line), what);   // throws CancelledError(what)
//       _sent += line.size();                                      // the owner is alive here
//   }
//
// A catch block after a guarded await may be reached with the owner gone (the await threw
// CancelledError): test the guard there (`if (alive) …; throw;`) before touching the owner.

#include "core/async/async.h"
#include "core/errors/velmo_error.h"

#include <QPointer>
#include <QString>

#include <coroutine>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmo {

namespace detail {
inline bool ownerAlive(const Lifetime::Guard &guard)
{
    return guard.alive();
}

template<typename T>
bool ownerAlive(const QPointer<T> &pointer)
{
    return !pointer.isNull();
}

template<typename A>
decltype(auto) awaiterOf(A &&awaitable)
{
    if constexpr (requires { std::forward<A>(awaitable).operator co_await(); })
        return std::forward<A>(awaitable).operator co_await();
    else if constexpr (requires { operator co_await(std::forward<A>(awaitable)); })
        return operator co_await(std::forward<A>(awaitable));
    else
        return std::forward<A>(awaitable);
}

// Holds the awaitable (a task is moved in, so it lives as long as the await) and asks for its
// awaiter only in await_ready, once this object sits where it is awaited and moves no more.
template<typename Guard, typename Awaitable>
class Guarded {
public:
    Guarded(Guard guard, Awaitable awaitable, QString what)
        : _guard(std::move(guard)), _awaitable(std::move(awaitable)), _what(std::move(what))
    {
    }
    // The compiler may move the operand into the frame; the awaiter does not exist yet then.
    Guarded(Guarded &&other) noexcept(std::is_nothrow_move_constructible_v<Awaitable>)
        : _guard(std::move(other._guard)), _awaitable(std::move(other._awaitable)), _what(std::move(other._what))
    {
    }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;

    bool await_ready()
    {
        _inner.emplace(awaiterOf(std::move(_awaitable)));
        return _inner->await_ready();
    }
    template<typename Handle>
    decltype(auto) await_suspend(Handle handle)
    {
        return _inner->await_suspend(handle);
    }
    decltype(auto) await_resume()
    {
        // The result (or the failure the owner's end caused) is dropped with the owner.
        if (!ownerAlive(_guard))
            throw CancelledError(_what);
        return _inner->await_resume();
    }

private:
    using Inner = std::decay_t<decltype(awaiterOf(std::declval<Awaitable &&>()))>;
    Guard _guard;
    Awaitable _awaitable;
    QString _what;
    std::optional<Inner> _inner;
};
} // namespace detail

// Awaits `awaitable`; throws CancelledError(what) after the resume when `guard`'s owner is gone.
// `awaitable` is taken by value: pass a task as a temporary, a Completion as a copy.
template<typename Guard, typename Awaitable>
auto guarded(Guard guard, Awaitable &&awaitable, QString what = {})
{
    return detail::Guarded<Guard, std::decay_t<Awaitable>>(std::move(guard), std::forward<Awaitable>(awaitable),
                                                           std::move(what));
}

// Throws CancelledError(what) when `guard`'s owner is gone: for a coroutine that resumed through a
// path other than an await (a catch block, a loop's head).
template<typename Guard>
void requireOwner(const Guard &guard, const QString &what = {})
{
    if (!detail::ownerAlive(guard))
        throw CancelledError(what);
}

} // namespace velmo
