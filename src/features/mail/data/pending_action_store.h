#pragma once

// The changes on their way to the server as mail.db keeps them (table pending_actions), so that
// an outage or a restart does not lose what the user did. PendingActions is its only user.

#include "features/mail/domain/pending_action.h"

#include <QCoroTask>
#include <QList>

#include <memory>

namespace velmo {

class Database;

class PendingActionStore {
public:
    explicit PendingActionStore(std::shared_ptr<Database> db);

    // Stores the change and gives its id (ids grow: they keep the order the changes were made in).
    QCoro::Task<qint64> add(PendingAction action);
    QCoro::Task<> remove(qint64 id);
    // Every kept change, oldest first. A row that cannot be read any more is dropped.
    QCoro::Task<QList<PendingAction>> all();

private:
    std::shared_ptr<Database> _db;
};

} // namespace velmo
