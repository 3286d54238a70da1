#pragma once

// PendingRemovals: the messages whose cached row a removal has taken away while the server still
// holds them, from the cache delete until the server change has finished (either way) or the
// removal was undone. The sync leaves these messages out of what it stores, so a sync within the
// undo window does not bring back a message the user has just removed. Kept in memory only: when
// the app ends within the window, the next sync brings the message back from the server.

#include "features/mail/domain/message_item.h"

#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <tuple>

namespace velmo {

class ServiceContainer;

class PendingRemovals : public QObject, public std::enable_shared_from_this<PendingRemovals> {
    Q_OBJECT
public:
    // One message held back; released by release() or when the last reference goes.
    class Hold {
    public:
        Hold(std::shared_ptr<PendingRemovals> owner, MessageRef ref);
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

        void release();

    private:
        std::shared_ptr<PendingRemovals> _owner; // null once released
        MessageRef _ref;
    };

    // The registry must be owned by a shared pointer (the container's).
    std::shared_ptr<Hold> hold(const MessageRef &ref);

    bool contains(const MessageRef &ref) const;
    // `uids` of the folder without the held-back ones.
    QList<qint64> without(const QString &accountId, const QString &path, QList<qint64> uids) const;

Q_SIGNALS:
    // A message is no longer held back (its removal undone or finished on the server).
    void released();

private:
    using Key = std::tuple<QString, QString, qint64>;
    static Key _key(const MessageRef &ref) { return {ref.accountId, ref.mailbox, ref.uid}; }
    void _release(const MessageRef &ref);

    // Several removals of one message may overlap (a stale item acted on twice): counted.
    std::map<Key, int> _held;
};

// Registers PendingRemovals unless it is already made; called by provideMailSync and
// provideMailActions.
void providePendingRemovals(ServiceContainer &container);

} // namespace velmo
