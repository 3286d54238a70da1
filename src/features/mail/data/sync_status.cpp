/*
 * Keeps one AccountSyncState per account in a map that is never edited in place. Each call copies
 * the current map, changes one entry and swaps the copy in through setState, which emits changed
 * once. Callers pair started with finished for an account, and forget drops the account.
 */
#include "features/mail/data/sync_status.h"

namespace velmo {

SyncStatusController::SyncStatusController(Clock &clock, QObject *parent) : QObject(parent), _clock(clock)
{
}

void SyncStatusController::setState(State state)
{
    _state = std::move(state);
    Q_EMIT changed();
}

void SyncStatusController::started(const QString &accountId)
{
    State next = _state;
    AccountSyncState entry = next.value(accountId);
    entry.syncing = true;
    next.insert(accountId, entry);
    setState(std::move(next));
}

void SyncStatusController::finished(const QString &accountId, std::exception_ptr error)
{
    State next = _state;
    AccountSyncState entry = next.value(accountId);
    entry.syncing = false;
    entry.error = error;
    // Only a success stamps the clock. A failure keeps the previous lastSyncedAt, and error
    // records the failure.
    if (!error)
        entry.lastSyncedAt = _clock.nowMs();
    next.insert(accountId, entry);
    setState(std::move(next));
}

void SyncStatusController::forget(const QString &accountId)
{
    // An unknown account changes nothing and emits no signal.
    if (!_state.contains(accountId))
        return;
    State next = _state;
    next.remove(accountId);
    setState(std::move(next));
}

} // namespace velmo
