#pragma once

// Per account: whether a sync runs, how the last one ended and when the last successful one
// finished. The state is replaced by a new map on every change.

#include "core/async/clock.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <exception>
#include <optional>

namespace velmo {

struct AccountSyncState {
    bool syncing = false;
    // The failure of the last finished sync; none after a success.
    std::exception_ptr error;
    // Milliseconds since the epoch of the last successful finish; none before the first.
    std::optional<qint64> lastSyncedAt;
};

class SyncStatusController : public QObject {
    Q_OBJECT
public:
    using State = QMap<QString, AccountSyncState>;

    explicit SyncStatusController(Clock &clock = Clock::system(), QObject *parent = nullptr);

    const State &state() const { return _state; }
    AccountSyncState of(const QString &accountId) const { return _state.value(accountId); }

    void started(const QString &accountId);
    void finished(const QString &accountId, std::exception_ptr error = nullptr);
    void forget(const QString &accountId);

Q_SIGNALS:
    void changed();

private:
    void setState(State state);

    Clock &_clock;
    State _state;
};

} // namespace velmo
