/*
 * Runs one InboxWatcher per directly connected mailbox and keeps that set in step with the account
 * list. Each watcher's loop connects, opens an inbox session and calls OnChange on every reported
 * change and once after a reconnect; here OnChange starts a detached MailSync::syncAccount.
 * Failures other than a refused login close the session and wait a back-off, which stop() cuts
 * short through the _wake trigger. MailLiveUpdates owns the watchers in a map keyed by account id,
 * and every running loop or stop also holds its watcher through shared_from_this.
 */
#include "features/mail/data/mail_live_updates.h"

#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "features/accounts/data/credentials_service.h"
#include "features/mail/data/mail_sync.h"
#include "quillbase/connection/connect.h"
#include "quillbase/connection/mail_auth_exception.h"
#include "quillbase/imap/imap_mailbox_session.h"

#include <algorithm>

Q_LOGGING_CATEGORY(lcLiveUpdates, "velmo.sync.live")

namespace velmo {

namespace {

// The account id is not compared: this decides whether an existing watcher of the same id must be
// rebuilt because its endpoint, login name, auth or address changed.
bool sameLogin(const EmailAccount &a, const EmailAccount &b)
{
    return a.imap == b.imap && a.username == b.username && a.auth == b.auth && a.email == b.email;
}

QCoro::Task<std::unique_ptr<ImapClient>> connectWithCredentials(ServiceContainer *container, EmailAccount account)
{
    auto service = container->get<CredentialsService>();
    const std::shared_ptr<const MailCredentials> credentials = co_await service->credentialsFor(account);
    // Coroutine rule 1 (README, "Coroutine rules"): named options.
    const MailConnectOptions options;
    std::unique_ptr<ImapClient> client = co_await connectImap(account.imap, *credentials, options);
    co_return client;
}

QCoro::Task<> syncOnChange(ServiceContainer *container, EmailAccount account)
{
    auto sync = container->get<MailSync>();
    co_await sync->syncAccount(std::move(account));
}

} // namespace

// ---- one watcher ----

InboxWatcher::InboxWatcher(EmailAccount account, Connect connect, OnChange onChange, Clock &clock)
    : _account(std::move(account)), _connect(std::move(connect)), _onChange(std::move(onChange)), _clock(clock)
{
}

InboxWatcher::~InboxWatcher()
{
    // The session may be closed from inside one of its own callbacks, so never deleted here.
    deleteOnLoop(std::move(_session));
}

qint64 InboxWatcher::_backoff(int failures)
{
    // With kFirstRetryMs at 5000: 0 failures give 5000, 3 give 40000, and 6 or more give 320000,
    // which is capped to 300000; capping the shift at 6 also keeps it from overflowing.
    return std::min<qint64>(kFirstRetryMs << std::min(failures, 6), kMaxRetryMs);
}

void InboxWatcher::start()
{
    // A watcher that is running or stopped ignores start, so two loops never run at once for one
    // watcher.
    if (_running || _stopped)
        return;
    _running = true;
    startDetached(_loop(), lcLiveUpdates(), _account.email);
}

QCoro::Task<> InboxWatcher::stop()
{
    auto self = shared_from_this();
    _stopped = true;
    // Ends a back-off sleep at once, instead of after up to 300 s.
    _wake.fire();
    co_await _closeSession();
}

QCoro::Task<> InboxWatcher::_closeSession()
{
    // The session is moved out before the await, so the loop and any second call see no session
    // and the close runs only once.
    std::unique_ptr<ImapMailboxSession> session = std::move(_session);
    if (!session)
        co_return;
    try {
        co_await session->close();
    } catch (...) {
    }
    deleteOnLoop(std::move(session));
}

QCoro::Task<> InboxWatcher::_loop()
{
    // The loop keeps its watcher alive; once stopped it does nothing more.
    auto self = shared_from_this();
    while (!_stopped) {
        std::exception_ptr failure;
        try {
            std::unique_ptr<ImapClient> client = co_await _connect();
            std::unique_ptr<ImapMailboxSession> session = co_await ImapMailboxSession::open(std::move(client), _clock);
            // stop() may have come during the connect or the open, while _session was still empty
            // and stop could not close it, so the new session is closed here.
            if (_stopped) {
                co_await session->close();
                deleteOnLoop(std::move(session));
                break;
            }
            _session = std::move(session);
            // Back after a failure: whatever changed meanwhile (and the error the last sync left)
            // waits for no report and no poll.
            const bool reconnected = _failures > 0;
            _failures = 0;
            if (reconnected)
                _onChange();
            while (!_stopped && _session) {
                const bool changed = co_await _session->waitForChanges();
                if (changed && !_stopped)
                    _onChange();
            }
        } catch (const MailAuthException &) {
            failure = std::current_exception();
            // A refused login is not retried: the loop ends below, and refused() stays true until
            // accountAdded or a login change replaces the watcher.
            _refused = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (_refused) {
            qCDebug(lcLiveUpdates).noquote() << _account.email + QStringLiteral(": ") + describeForLog(failure);
            co_await _closeSession();
            break;
        }
        if (failure && !_stopped)
            qCDebug(lcLiveUpdates).noquote() << _account.email + QStringLiteral(": ") + describeForLog(failure)
                    + QStringLiteral(" — переподключаемся");
        co_await _closeSession();
        if (_stopped)
            break;
        // The count before the increment picks the wait: the first failure waits 5 s, the second
        // 10 s.
        const qint64 delay = _backoff(_failures++);
        co_await sleepUnless(_clock, delay, _wake);
    }
    _running = false;
}

// ---- all watchers ----

MailLiveUpdates::MailLiveUpdates(ServiceContainer &container, ConnectFor connect, Clock &clock)
    : _container(container), _connect(std::move(connect)), _clock(clock)
{
    if (!_connect) {
        ServiceContainer *scope = &_container;
        _connect = [scope](EmailAccount account) { return connectWithCredentials(scope, std::move(account)); };
    }
}

MailLiveUpdates::~MailLiveUpdates()
{
    // The stops are started but not awaited; each stop keeps its watcher alive through
    // shared_from_this until it ends.
    for (auto &[id, watcher] : _watchers)
        startDetached(watcher->stop(), lcLiveUpdates(), id);
}

std::shared_ptr<InboxWatcher> MailLiveUpdates::watcher(const QString &accountId) const
{
    auto it = _watchers.find(accountId);
    return it == _watchers.end() ? nullptr : it->second;
}

std::shared_ptr<InboxWatcher> MailLiveUpdates::_make(const EmailAccount &account)
{
    const ConnectFor connect = _connect;
    ServiceContainer *scope = &_container;
    // The account is copied into both callables, so a watcher keeps the login it was built with; a
    // changed login needs a new watcher.
    InboxWatcher::Connect bound = [connect, account] { return connect(account); };
    InboxWatcher::OnChange changed = [scope, account] {
        // Detached, so the watcher's loop goes straight back to waiting while the sync runs.
        startDetached(syncOnChange(scope, account), lcLiveUpdates(), account.email);
    };
    auto watcher = std::make_shared<InboxWatcher>(account, bound, changed, _clock);
    _watchers[account.id] = watcher;
    watcher->start();
    return watcher;
}

void MailLiveUpdates::_replace(const EmailAccount &account)
{
    // The old watcher stops in the background, and _make overwrites its map entry with the new
    // one.
    if (auto old = watcher(account.id))
        startDetached(old->stop(), lcLiveUpdates(), account.email);
    _make(account);
}

void MailLiveUpdates::watch(const QList<EmailAccount> &accounts)
{
    QList<EmailAccount> wanted;
    for (const EmailAccount &account : accounts) {
        if (!account.onRelay)
            wanted.append(account);
    }
    // First pass: stop and erase the watchers whose id is no longer wanted, relay-held accounts
    // included.
    for (auto it = _watchers.begin(); it != _watchers.end();) {
        const bool keep =
            std::any_of(wanted.cbegin(), wanted.cend(), [&](const EmailAccount &a) { return a.id == it->first; });
        if (keep) {
            ++it;
            continue;
        }
        startDetached(it->second->stop(), lcLiveUpdates(), it->first);
        it = _watchers.erase(it);
    }
    // A refused watcher whose login is unchanged is neither rebuilt nor restarted here.
    for (const EmailAccount &account : wanted) {
        const auto existing = watcher(account.id);
        if (!existing)
            _make(account);
        else if (!sameLogin(existing->account(), account))
            _replace(account);
    }
}

void MailLiveUpdates::accountAdded(const EmailAccount &account)
{
    if (account.onRelay)
        return;
    const auto existing = watcher(account.id);
    // When no watcher exists for the id, nothing starts here; only watch() creates first watchers.
    if (existing && (existing->refused() || !sameLogin(existing->account(), account)))
        _replace(account);
}

QCoro::Task<> MailLiveUpdates::stopAll()
{
    std::vector<QCoro::Task<>> stops;
    // The map is moved out and cleared first, so it is empty while the stops run, and a watch()
    // during them builds new watchers.
    auto watchers = std::move(_watchers);
    _watchers.clear();
    for (auto &[id, watcher] : watchers)
        stops.push_back(watcher->stop());
    QCoro::Task<> all = waitAll(std::move(stops));
    co_await std::move(all);
}

void provideMailLiveUpdates(ServiceContainer &container)
{
    container.provide<MailLiveUpdates>([](ServiceContainer &c) { return std::make_shared<MailLiveUpdates>(c); });
}

} // namespace velmo
