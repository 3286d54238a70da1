#pragma once

// Live inbox watching: one watcher per directly connected mailbox, each on its own IMAP connection
// (apart from the pool) with an inbox watch session (IDLE, or NOOP polling), starting a sync of
// the account whenever the inbox changes (new mail, flags, expunges) and once when it is back after
// a failure. Connection failures are retried after 5, 10, 20, 40, 80, 160, then every 300 s; a
// refused login ends the watcher. Relay-held mailboxes are not watched.

#include "core/async/async.h"
#include "features/accounts/domain/email_account.h"
#include "quillbase/imap/imap_client.h"

#include <QList>
#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <map>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcLiveUpdates)

namespace velmo {

class ImapMailboxSession;
class ServiceContainer;

class InboxWatcher : public std::enable_shared_from_this<InboxWatcher> {
public:
    static constexpr qint64 kFirstRetryMs = 5'000;
    static constexpr qint64 kMaxRetryMs = 300'000;

    using Connect = std::function<QCoro::Task<std::unique_ptr<ImapClient>>()>;
    using OnChange = std::function<void()>;

    InboxWatcher(EmailAccount account, Connect connect, OnChange onChange, Clock &clock = Clock::system());
    ~InboxWatcher();

    const EmailAccount &account() const { return _account; }
    // Starts the loop without waiting.
    void start();
    // Ends the back-off wait and the session at once; the loop does nothing more afterwards.
    QCoro::Task<> stop();

    bool running() const { return _running; }
    // The server refused the login: the watcher ended for good.
    bool refused() const { return _refused; }
    int failures() const { return _failures; }
    bool hasSession() const { return bool(_session); }

    // 5 s × 2^min(n, 6), at most 300 s.
    static qint64 _backoff(int failures);

private:
    QCoro::Task<> _loop();
    QCoro::Task<> _closeSession();

    EmailAccount _account;
    Connect _connect;
    OnChange _onChange;
    Clock &_clock;
    std::unique_ptr<ImapMailboxSession> _session;
    bool _stopped = false;
    bool _running = false;
    bool _refused = false;
    int _failures = 0;
    Trigger _wake;
};

class MailLiveUpdates {
public:
    // A logged-in client for an account's own watch connection.
    using ConnectFor = std::function<QCoro::Task<std::unique_ptr<ImapClient>>(EmailAccount)>;

    // `connect` left empty: the account's credentials and connectImap (no forced refresh, no retry).
    explicit MailLiveUpdates(ServiceContainer &container, ConnectFor connect = {}, Clock &clock = Clock::system());
    ~MailLiveUpdates();

    // Watches every account of the list that is not relay-held: watchers of accounts gone from the
    // list stop; accounts without a watcher get one; a watcher whose account now has another IMAP
    // endpoint or login is replaced. A watcher that ended on a refused login stays ended.
    void watch(const QList<EmailAccount> &accounts);
    // After the account was added again (a new secret, say): a watcher of it that ended on a
    // refused login, or whose endpoint or login changed, is replaced by a running one.
    void accountAdded(const EmailAccount &account);
    QCoro::Task<> stopAll();

    std::shared_ptr<InboxWatcher> watcher(const QString &accountId) const;
    int size() const { return int(_watchers.size()); }

private:
    std::shared_ptr<InboxWatcher> _make(const EmailAccount &account);
    void _replace(const EmailAccount &account);

    ServiceContainer &_container;
    ConnectFor _connect;
    Clock &_clock;
    std::map<QString, std::shared_ptr<InboxWatcher>> _watchers;
};

// Registers MailLiveUpdates.
void provideMailLiveUpdates(ServiceContainer &container);

} // namespace velmo
