#pragma once

// ImapPool: one logged-in IMAP connection per directly connected account. The account's operations
// run one after another in call order (a failed one does not hold up the next); an operation that
// fails with a connection problem is run once more on a new connection; a connection is logged out
// after 90 s without operations. An operation that runs out of time has its socket aborted and is
// awaited until it has unwound before anything else runs on the account.

#include "core/async/async.h"
#include "features/mail/data/mail_gateway.h"
#include "quillbase/connection/connect.h"
#include "quillbase/imap/imap_client.h"

#include <QLoggingCategory>
#include <QString>

#include <map>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcMailGateway)

namespace velmo {

class CredentialsService;

// The pooled connection of one account and the remote mailbox over it.
class ImapSession {
public:
    ImapSession(std::unique_ptr<ImapClient> client, std::unique_ptr<MailRemote> remote);
    // Deletion is deferred to the event loop: the last holder may be running inside the client.
    ~ImapSession();
    ImapSession(const ImapSession &) = delete;
    ImapSession &operator=(const ImapSession &) = delete;

    ImapClient &client() const { return *_client; }
    MailRemote &remote() const { return *_remote; }

private:
    std::unique_ptr<ImapClient> _client;
    std::unique_ptr<MailRemote> _remote;
};

class ImapPool final : public MailGateway {
public:
    static constexpr qint64 kIdleCloseMs = 90'000;
    static constexpr qint64 kLogoutLimitMs = 5'000;

    // A connected, logged-in client for the account.
    using Connect = std::function<QCoro::Task<std::unique_ptr<ImapClient>>(EmailAccount)>;
    // The remote mailbox over a session's client (the client outlives it).
    using RemoteFactory = std::function<std::unique_ptr<MailRemote>(ImapClient &, bool gmailExtensions)>;

    ImapPool(Connect connect, RemoteFactory remoteFactory, Clock &clock = Clock::system());
    ~ImapPool() override;

    QCoro::Task<> run(EmailAccount account, Body<void> body, qint64 timeoutMs) override;
    QCoro::Task<> close(QString accountId) override;
    QCoro::Task<> closeAll() override;
    QCoro::Task<> shutDown() override;

    bool hasSession(const QString &accountId) const { return _sessions.count(accountId) > 0; }
    int sessionCount() const { return int(_sessions.size()); }

    // Logs in with the account's credentials; a refused OAuth login is tried once more with freshly
    // refreshed credentials, a refused password login fails at once.
    static Connect connectWith(std::function<std::shared_ptr<CredentialsService>()> credentials,
                               MailConnectOptions options = {});
    // The IMAP remote mailbox.
    static RemoteFactory imapRemotes();

    // Lost or broken connections and time-outs; never a refused login or a server's NO.
    static bool _isConnectionProblem(const std::exception_ptr &error);

private:
    QCoro::Task<> _run(EmailAccount account, Body<void> body, qint64 timeoutMs);
    QCoro::Task<> _attempt(std::shared_ptr<ImapSession> session, const Body<void> &body, qint64 timeoutMs);
    QCoro::Task<std::shared_ptr<ImapSession>> _session(EmailAccount account);
    QCoro::Task<> _drop(QString accountId);
    void _armIdleTimer(const QString &accountId);

    Connect _connect;
    RemoteFactory _remoteFactory;
    Clock &_clock;
    std::map<QString, std::shared_ptr<ImapSession>> _sessions;
    KeyedQueue<QString> _chains;
    std::map<QString, std::unique_ptr<Timer>> _idleTimers;
    Lifetime _lifetime;
};

} // namespace velmo
