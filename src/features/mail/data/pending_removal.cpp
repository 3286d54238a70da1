/*
 * Runs one undoable removal. create builds it and, given a clock, arms a single-shot timer that
 * commits with awaited false. commitNow commits with awaited true, undo restores the local state,
 * and abandon drops both without running either. _finish lets only the first of commit and undo
 * proceed. While the timer is armed the object holds a shared pointer to itself, which whichever
 * path ends the removal releases, so a removal its holder has dropped still commits.
 */
#include "features/mail/data/pending_removal.h"

#include "core/async/async.h"

Q_LOGGING_CATEGORY(lcActions, "velmo.actions")

namespace velmo {

PendingRemoval::PendingRemoval(Kind kind, Commit commit, Action undo)
    : _kind(kind), _commit(std::move(commit)), _undo(std::move(undo))
{
}

PendingRemoval::~PendingRemoval() = default;

std::shared_ptr<PendingRemoval> PendingRemoval::create(Kind kind, Commit commit, Action undo, Clock *clock,
                                                       qint64 delayMs)
{
    std::shared_ptr<PendingRemoval> removal(new PendingRemoval(kind, std::move(commit), std::move(undo)));
    if (clock) {
        // The self-reference keeps the object alive while the timer waits, which is why the
        // timer's lambda can capture a plain pointer.
        removal->_keepAlive = removal;
        PendingRemoval *self = removal.get(); // alive while the timer is: _keepAlive
        removal->_timer = clock->singleShot(delayMs, [self] {
            startDetached(self->_commitBy(false), lcActions(), QStringLiteral("удаление после 4 с"));
        });
    }
    return removal;
}

bool PendingRemoval::_finish()
{
    if (_done)
        return false;
    _done = true;
    _timer.reset();
    Q_EMIT doneChanged();
    return true;
}

QCoro::Task<> PendingRemoval::commitNow()
{
    QCoro::Task<> commit = _commitBy(true);
    co_await std::move(commit);
}

QCoro::Task<> PendingRemoval::_commitBy(bool awaited)
{
    // The local owner keeps the object alive for the whole coroutine, because resetting _keepAlive
    // below may drop the last other owner.
    std::shared_ptr<PendingRemoval> self = shared_from_this();
    if (!_finish())
        co_return;
    _keepAlive.reset();
    // The commit is moved into a local before it is awaited, and _undo is cleared because it can
    // no longer run.
    Commit commit = std::move(_commit);
    _undo = nullptr;
    co_await commit(awaited);
}

QCoro::Task<> PendingRemoval::undo()
{
    std::shared_ptr<PendingRemoval> self = shared_from_this();
    if (!_finish())
        co_return;
    _keepAlive.reset();
    Action undo = std::move(_undo);
    _commit = nullptr;
    co_await undo();
}

void PendingRemoval::abandon()
{
    // Moving _keepAlive into a local ends the self-reference even when the removal is already
    // done, yet keeps the object alive until this function returns. Unlike _finish, this path
    // emits no doneChanged.
    const std::shared_ptr<PendingRemoval> self = std::move(_keepAlive);
    if (_done)
        return;
    _done = true;
    _timer.reset();
    _commit = nullptr;
    _undo = nullptr;
}

void PendingRemoval::startUndo()
{
    startDetached(undo(), lcActions(), QStringLiteral("отмена удаления"));
}

} // namespace velmo
