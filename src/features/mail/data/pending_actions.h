#pragma once

// PendingActions: what is on its way to the server, the one place that says so. What the user or
// an agent does to a message shows at once and reaches the server after: a runner or a tool acting
// on a message right now, a removal in its undo window, a change the server has not taken yet. The
// lists read it to show the user's intent (a removed message stays away, a read mark stays read),
// the sync to leave removed mail out of what it stores, the runner and the agent's tools to leave a
// message alone that is being acted on.
//
// A change meant for the server is kept in mail.db from the moment the cache shows it until the
// server has answered, so an outage or a restart loses nothing: one that could not reach the
// server is sent again at the start of the account's next pass (`carryOut`), before the pass
// compares a folder. The server's answer decides: taken, the change is done; refused with the
// message gone (it is no longer in its folder), it is dropped; refused otherwise, the cached row
// is put back as it was, and `refused` says why when nobody waits for the answer (a removal after
// its undo window, a change sent again). An awaited change gets the refusal itself.
//
//   auto intent = pending->hold(item.ref, PendingActions::Intent::seen);   // the list shows it read
//   const qint64 id = co_await pending->keep(change, intent, /*held*/ false);
//   co_await pending->send(id, /*awaited*/ true);

#include "core/async/async.h"
#include "features/accounts/domain/email_account.h"
#include "features/mail/domain/pending_action.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <map>
#include <memory>
#include <vector>

namespace velmo {

class MailRemote;
class PendingActionStore;
class ServiceContainer;

class PendingActions : public QObject, public std::enable_shared_from_this<PendingActions> {
    Q_OBJECT
public:
    enum class Intent { none, remove, seen, unseen, flag, unflag };

    // One message's intent, shown until release() or until the last reference goes.
    class Ticket {
    public:
        Ticket(std::weak_ptr<PendingActions> owner, QString key, quint64 serial);
        ~Ticket();
        Ticket(const Ticket &) = delete;
        Ticket &operator=(const Ticket &) = delete;

        void release();

    private:
        friend class PendingActions;
        std::weak_ptr<PendingActions> _owner;
        QString _key;
        quint64 _serial;
        bool _released = false;
    };
    using TicketPtr = std::shared_ptr<Ticket>;

    // The registry must be owned by a shared pointer (the container's).
    explicit PendingActions(ServiceContainer &container);
    ~PendingActions() override;

    // ---- what the lists, the sync and the tools read ----
    // `acting`: a runner or a tool is acting on the message while the ticket is held.
    TicketPtr hold(const MessageRef &ref, Intent intent, bool acting = false);
    // Some intent is held for the message.
    bool holds(const MessageRef &ref) const { return _marks.count(ref.key()) > 0; }
    // A removal of the message is on its way: asked for, in its undo window, or not yet taken.
    bool removing(const MessageRef &ref) const;
    // A runner or a tool is acting on it right now.
    bool acting(const MessageRef &ref) const;
    // A change of it is kept for the server (in mail.db).
    bool kept(const MessageRef &ref) const;
    // The message as the user left it: the read and flag marks on their way applied.
    MessageItem shown(MessageItem item) const;
    // No intent is held for any message.
    bool empty() const { return _marks.empty(); }
    // `uids` of the folder without the messages being removed.
    QList<qint64> without(const QString &accountId, const QString &path, QList<qint64> uids) const;

    // ---- changes for the server ----
    // Reads what mail.db keeps, once (later calls wait for the first). Changes of accounts that are
    // no longer in the list are dropped.
    QCoro::Task<> load();
    // Keeps a change in mail.db and gives its id. `intent` is held until the change is finished;
    // `held` (a removal in its undo window) waits for send() or forget().
    QCoro::Task<qint64> keep(PendingAction change, TicketPtr intent, bool held);
    // Sends the change now, after the account's earlier ones, through the gateway. True once the
    // server took it (or the message was gone). Kept, false, when the server cannot be reached.
    // A refusal: with `awaited` it reaches the caller, otherwise `refused` tells it. Either way a
    // change that did not go through starts a sync of the account.
    QCoro::Task<bool> send(qint64 id, bool awaited);
    // A removal undone in its window: dropped unsent. The intent is the caller's to release.
    QCoro::Task<> forget(qint64 id);
    // The account's kept changes, in the order they were made, on the remote of a running pass.
    // Fails as the server does when it cannot be reached; what was not sent stays kept.
    QCoro::Task<> carryOut(EmailAccount account, MailRemote &remote);

Q_SIGNALS:
    // The intents of these messages changed (MessageRef keys).
    void changed(const QStringList &keys);
    // The server refused a change nobody waited for; the cached row is back as it was.
    void refused(const velmo::MessageRef &ref, const std::exception_ptr &error);

private:
    enum class Outcome { done, gone, refused };
    struct Result {
        Outcome outcome = Outcome::done;
        std::exception_ptr error;
    };
    struct Mark {
        quint64 serial = 0;
        Intent intent = Intent::none;
        bool acting = false;
    };
    struct Entry {
        PendingAction change;
        TicketPtr intent;
        bool held = false;
        bool running = false;
        // A send() waits for its outcome; with `awaited`, it hands a refusal on to its caller.
        bool sending = false;
        bool awaited = false;
    };

    void _drop(const QString &key, quint64 serial);
    // The newest mark of a message that sets its read state (seen) or its flag (!seen).
    const Mark *_latest(const QString &key, bool seen) const;
    bool _isLatest(const Ticket &ticket, bool seen) const;
    PendingActionStore &_store();
    QCoro::Task<> _load();
    QCoro::Task<> _carryOut(EmailAccount account, MailRemote &remote);
    static QCoro::Task<Result> _attempt(MailRemote &remote, PendingAction change);
    QCoro::Task<> _settle(qint64 id, Result result);
    void _resync(const QString &accountId);

    ServiceContainer &_container;
    std::unique_ptr<PendingActionStore> _storeInstance;
    std::map<QString, std::vector<Mark>> _marks;
    quint64 _serial = 0;
    std::map<qint64, Entry> _entries;
    // Outcomes of changes a send() waits for, for it to read.
    std::map<qint64, Result> _finished;
    SingleFlightOne<void> _loading;
    bool _loaded = false;
};

// Registers the registry; the app's composition root (and each test world) calls it once.
void providePendingActions(ServiceContainer &container);

} // namespace velmo
