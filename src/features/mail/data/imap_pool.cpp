/*
 * Keeps one pooled IMAP session per account and runs each account's operations through it. run
 * queues the operation on the account's chain in _chains. _run takes a session from _session or
 * opens one, and bounds the body with a time-out in _attempt. After a socket error or time-out it
 * tries once more on a new connection, then re-arms the idle timer whose expiry calls _drop to log
 * out. _lifetime guards are checked after each suspension, so work begun before shutDown can
 * neither store a session nor retry once the pool has ended.
 */
#include "features/mail/data/imap_pool.h"

#include "core/logging/log.h"
#include "features/accounts/data/credentials_service.h"
#include "quillbase/connection/mail_auth_exception.h"
#include "quillbase/remote/imap_mail_remote.h"

#include <QCoreApplication>
#include <QMetaObject>

Q_LOGGING_CATEGORY(lcMailGateway, "velmo.mail.gateway")

namespace velmo {

ImapSession::ImapSession(std::unique_ptr<ImapClient> client, std::unique_ptr<MailRemote> remote)
    : _client(std::move(client)), _remote(std::move(remote))
{
}

ImapSession::~ImapSession()
{
    // Aborting first makes any command still pending on the client fail instead of waiting for a
    // server that will no longer be read.
    if (_client)
        _client->abort();
    // The queued call owns both, so that a turn which never comes (the application ends first)
    // still frees them when Qt drops the call.
    struct Parts {
        std::unique_ptr<MailRemote> remote;
        std::unique_ptr<ImapClient> client;
        // Members are destroyed in reverse order, client first, so this explicit reset is what
        // keeps the remote from outliving its client when Qt drops the call unrun.
        ~Parts() { remote.reset(); } // the remote before the client it reads
    };
    auto parts = std::make_shared<Parts>();
    parts->remote = std::move(_remote);
    parts->client = std::move(_client);
    // The lambda shares Parts, so both objects live until the queued call has run or has been
    // dropped.
    auto destroy = [parts] {
        parts->remote.reset();
        parts->client.reset();
    };
    // Without an application instance there is no event loop to queue on, so both are freed at
    // once.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, destroy, Qt::QueuedConnection);
    else
        destroy();
}

namespace {
// Coroutine rule 1 (README, "Coroutine rules"): such arguments are named locals.
QString operationText()
{
    return QStringLiteral("IMAP operation");
}
QString logoutText()
{
    return QStringLiteral("LOGOUT");
}

QCoro::Task<std::unique_ptr<ImapClient>> connectAccount(std::shared_ptr<CredentialsService> service,
                                                        EmailAccount account, MailConnectOptions options)
{
    const std::shared_ptr<const MailCredentials> credentials = co_await service->credentialsFor(account);
    // co_await is not allowed inside a catch handler, so the retry runs after the try block and
    // `refused` carries the outcome out of it.
    bool refused = false;
    try {
        std::unique_ptr<ImapClient> client = co_await connectImap(account.imap, *credentials, options);
        co_return client;
    } catch (const MailAuthException &) {
        if (credentials->kind() != MailCredentials::Kind::oauth)
            throw;
        refused = true;
    }
    Q_ASSERT(refused);
    // The second request asks for refreshed credentials; a second refusal, or any other error,
    // reaches the caller unchanged.
    const std::shared_ptr<const MailCredentials> fresh = co_await service->credentialsFor(account, true);
    std::unique_ptr<ImapClient> client = co_await connectImap(account.imap, *fresh, options);
    co_return client;
}

// The co_return makes this a coroutine, so the CancelledError is stored in the task and thrown
// when it is awaited, not when it is called.
QCoro::Task<> poolClosed()
{
    throw CancelledError(QStringLiteral("pool closed"));
    co_return;
}
} // namespace

ImapPool::ImapPool(Connect connect, RemoteFactory remoteFactory, Clock &clock)
    : _connect(std::move(connect)), _remoteFactory(std::move(remoteFactory)), _clock(clock)
{
}

ImapPool::~ImapPool() = default;

ImapPool::Connect ImapPool::connectWith(std::function<std::shared_ptr<CredentialsService>()> credentials,
                                        MailConnectOptions options)
{
    // credentials() is called on each connect, so every login uses the service current at that
    // moment.
    return [credentials, options](EmailAccount account) { return connectAccount(credentials(), account, options); };
}

ImapPool::RemoteFactory ImapPool::imapRemotes()
{
    return [](ImapClient &client, bool gmail) -> std::unique_ptr<MailRemote> {
        return std::make_unique<ImapMailRemote>(client, gmail);
    };
}

// Classifies by rethrowing: only SocketError and TimeoutError count, so any other failure is never
// retried.
bool ImapPool::_isConnectionProblem(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SocketError &) {
        return true;
    } catch (const TimeoutError &) {
        return true;
    } catch (...) {
        return false;
    }
}

QCoro::Task<> ImapPool::run(EmailAccount account, Body<void> body, qint64 timeoutMs)
{
    const QString id = account.id;
    const auto guard = _lifetime.guard();
    // The guard is checked when the queued turn comes, not now: a shutDown between the call and
    // the turn makes the run fail with CancelledError instead of connecting.
    std::function<QCoro::Task<>()> operation = [this, guard, account, body, timeoutMs]() -> QCoro::Task<> {
        if (!guard)
            return poolClosed();
        return _run(account, body, timeoutMs);
    };
    QCoro::Task<> queued = _chains.run<void>(id, std::move(operation));
    co_await std::move(queued);
}

QCoro::Task<> ImapPool::_run(EmailAccount account, Body<void> body, qint64 timeoutMs)
{
    const auto guard = _lifetime.guard();
    const QString id = account.id;
    // The idle timer is discarded for the length of the operation and armed again at the end.
    _idleTimers.erase(id);

    std::exception_ptr failure;
    // Set only once a session was obtained, so a failure to connect is never retried here, only a
    // failure of the body.
    bool connected = false;
    try {
        std::shared_ptr<ImapSession> session = co_await _session(account);
        connected = true;
        co_await _attempt(std::move(session), body, timeoutMs);
    } catch (...) {
        failure = std::current_exception();
    }

    // One new connection after a connection problem; the second outcome is final.
    if (failure && connected && guard && _isConnectionProblem(failure)) {
        qCDebug(lcMailGateway).noquote() << account.email + QStringLiteral(": переподключаемся после ")
                + describeForLog(failure);
        failure = nullptr;
        try {
            // The broken session is taken out of the map first; otherwise _session could hand it
            // back while its client still reports itself connected.
            co_await _drop(id);
            if (!guard)
                throw CancelledError(QStringLiteral("pool closed"));
            std::shared_ptr<ImapSession> session = co_await _session(account);
            co_await _attempt(std::move(session), body, timeoutMs);
        } catch (...) {
            failure = std::current_exception();
        }
    }

    // Armed after success and failure alike, so a session left by a failed run is still logged out
    // after kIdleCloseMs (90 s) without use.
    if (guard)
        _armIdleTimer(id);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> ImapPool::_attempt(std::shared_ptr<ImapSession> session, const Body<void> &body, qint64 timeoutMs)
{
    // On a time-out the socket goes first: the body's pending command then fails and the body
    // unwinds before the time-out is reported, so a retry never overlaps it.
    std::function<void()> abort = [session] { session->client().abort(); };
    // The session is held by value in the abort lambda and in this frame, so it stays alive even
    // if _drop removes it from the map meanwhile.
    QCoro::Task<> bounded = withTimeout<void>(_clock, timeoutMs, body(session->remote()), abort, operationText());
    co_await std::move(bounded);
}

QCoro::Task<std::shared_ptr<ImapSession>> ImapPool::_session(EmailAccount account)
{
    // A session whose client is no longer connected is not reused; the new one replaces it in the
    // map below.
    if (auto it = _sessions.find(account.id); it != _sessions.end() && it->second->client().isConnected()) {
        // Coroutine rule 2 (README, "Coroutine rules"): a copy, the map keeps its session.
        std::shared_ptr<ImapSession> existing = it->second;
        co_return existing;
    }
    const auto guard = _lifetime.guard();
    std::unique_ptr<ImapClient> client = co_await _connect(account);
    // The pool ended while logging in: the new client is aborted and never stored.
    if (!guard) {
        client->abort();
        throw CancelledError(QStringLiteral("pool closed"));
    }
    std::unique_ptr<MailRemote> remote = _remoteFactory(*client, account.provider.gmailExtensions());
    auto session = std::make_shared<ImapSession>(std::move(client), std::move(remote));
    _sessions[account.id] = session;
    co_return session;
}

QCoro::Task<> ImapPool::_drop(QString accountId)
{
    _idleTimers.erase(accountId);
    auto it = _sessions.find(accountId);
    if (it == _sessions.end())
        co_return;
    // Moved out and erased before any await, so a _session call during the logout connects anew
    // rather than taking the closing session.
    std::shared_ptr<ImapSession> session = std::move(it->second);
    _sessions.erase(it);
    if (!session)
        co_return;
    Clock &clock = _clock;
    std::function<void()> abort = [session] { session->client().abort(); };
    try {
        // Logout is bounded by kLogoutLimitMs (5 s); its failures and the disconnect's are
        // swallowed because the session is gone from the pool either way.
        QCoro::Task<> bounded =
            withTimeout<void>(clock, kLogoutLimitMs, session->client().logout(), abort, logoutText());
        co_await std::move(bounded);
    } catch (...) {
    }
    try {
        co_await session->client().disconnectFromServer();
    } catch (...) {
    }
}

void ImapPool::_armIdleTimer(const QString &accountId)
{
    const auto guard = _lifetime.guard();
    // The guard makes a timer that fires after the pool ended do nothing; otherwise the drop runs
    // detached with no awaiter.
    _idleTimers[accountId] = _clock.singleShot(kIdleCloseMs, [this, guard, accountId] {
        if (guard)
            startDetached(_drop(accountId), lcMailGateway(), QStringLiteral("idle close"));
    });
}

QCoro::Task<> ImapPool::close(QString accountId)
{
    co_await _drop(std::move(accountId));
}

QCoro::Task<> ImapPool::shutDown()
{
    // From here on the pool is as good as gone to its own work: queued runs fail, a connection
    // that comes up is dropped, and a run that loses its connection is not tried again.
    _lifetime.end();
    co_await closeAll();
}

QCoro::Task<> ImapPool::closeAll()
{
    QStringList ids;
    // Ids are collected first because each _drop erases its entry from _sessions before its first
    // suspension, which would break iteration over the map; the drops then run side by side.
    for (const auto &entry : _sessions)
        ids.append(entry.first);
    std::vector<QCoro::Task<>> drops;
    for (const QString &id : ids)
        drops.push_back(_drop(id));
    co_await waitAll(std::move(drops));
}

} // namespace velmo
