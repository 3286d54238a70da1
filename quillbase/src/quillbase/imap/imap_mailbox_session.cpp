/*
 * Watches an open INBOX for change. open selects it; waitForChanges resolves a shared Completion
 * from the client's signals for a grown count, FETCH, EXPUNGE or VANISHED, or fails it when the
 * connection drops, while IDLE or timed NOOP polling keeps the server reporting. _pending holds
 * the current wait so close and the destructor can resolve it with false. Coroutines hold a
 * Lifetime guard and test it after suspending, since the session may be destroyed meanwhile.
 */
#include "quillbase/imap/imap_mailbox_session.h"

#include "core/async/async.h"
#include "quillbase/remote/state_error.h"

namespace velmo {

namespace {
// Wraps the completion in a task so withTimeout can await it.
QCoro::Task<bool> valueOf(Completion<bool> pending)
{
    co_return co_await pending;
}
} // namespace

std::exception_ptr MailboxConnectionLost::instance()
{
    // Built once and handed to every lost connection.
    static const std::exception_ptr one = std::make_exception_ptr(MailboxConnectionLost());
    return one;
}

ImapMailboxSession::ImapMailboxSession(std::unique_ptr<ImapClient> client, Clock &clock)
    : _client(std::move(client)), _clock(clock)
{
}

ImapMailboxSession::~ImapMailboxSession()
{
    // Ending the lifetime first makes every guard in a suspended coroutine read false, so once the
    // wait resumes with false they return without touching members.
    _lifetime.end();
    if (_pending) {
        Completion<bool> p = *_pending;
        p.setValue(false);
    }
}

QCoro::Task<std::unique_ptr<ImapMailboxSession>> ImapMailboxSession::open(std::unique_ptr<ImapClient> client,
                                                                          Clock &clock)
{
    co_await client->select(QStringLiteral("INBOX"));
    co_return std::unique_ptr<ImapMailboxSession>(new ImapMailboxSession(std::move(client), clock));
}

QCoro::Task<std::optional<bool>> ImapMailboxSession::waitAtMost(Completion<bool> pending, qint64 ms)
{
    if (!pending.isDone()) {
        // Named, not temporaries of the co_await (coroutine rules in the README).
        QCoro::Task<bool> waiting = valueOf(pending);
        std::function<void()> giveUpOnly;
        bool timedOut = false;
        try {
            co_await withTimeout(_clock, ms, std::move(waiting), std::move(giveUpOnly));
        } catch (const TimeoutError &) {
            // A timeout that loses the race to the completion still returns the completion's
            // value.
            timedOut = !pending.isDone();
        } catch (...) {
            // The pending wait's own failure is rethrown below.
        }
        if (timedOut)
            co_return std::nullopt;
    }
    co_return co_await pending;
}

QCoro::Task<bool> ImapMailboxSession::waitForChanges()
{
    if (_closed)
        throw StateError(QStringLiteral("Соединение закрыто"));
    const Lifetime::Guard alive = _lifetime.guard();
    Completion<bool> pending;
    _pending = pending;
    const auto onExists =
        QObject::connect(_client.get(), &ImapClient::existsChanged, [pending](qint64 previous, qint64 current) mutable {
            // Only growth counts; a drop is left to the EXPUNGE or VANISHED handler.
            if (current > previous)
                pending.setValue(true);
        });
    // Flags set, messages expunged or moved elsewhere change the inbox as much as new mail does.
    const auto onChange =
        QObject::connect(_client.get(), &ImapClient::untaggedResponse, [pending](const ImapResponse &response) mutable {
            const QByteArray &name = response.name;
            if (name == "FETCH" || name == "EXPUNGE" || name == "VANISHED")
                pending.setValue(true);
        });
    const auto onLost = QObject::connect(_client.get(), &ImapClient::connectionLost,
                                         [pending]() mutable { pending.setError(MailboxConnectionLost::instance()); });
    ImapClient *client = _client.get();
    auto finish = [&] {
        QObject::disconnect(onExists);
        QObject::disconnect(onChange);
        QObject::disconnect(onLost);
        // Ends waitAtMost's watcher when its timer won: suspended on `pending`, it would otherwise keep
        // its frame and this state alive in a cycle, one leak a poll or IDLE round.
        pending.setValue(false);
        // Clears _pending only while the session lives and this wait still owns it.
        if (alive && _pending && _pending->sameAs(pending))
            _pending.reset();
    };
    // The failure is held so finish runs on both paths before it is rethrown.
    std::exception_ptr failure;
    bool result = false;
    try {
        if (client->hasCapability("IDLE"))
            result = co_await waitIdle(pending);
        else
            result = co_await waitPolling(pending);
    } catch (...) {
        failure = std::current_exception();
    }
    finish();
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<bool> ImapMailboxSession::waitPolling(Completion<bool> pending)
{
    const Lifetime::Guard alive = _lifetime.guard();
    const std::optional<bool> waited = co_await waitAtMost(pending, kPollMs);
    const bool result = waited.value_or(false);
    // The session may be gone or closed after the wait, so the client is used only when neither
    // holds.
    if (!alive || result || _closed)
        co_return result;
    co_await _client->noop(); // the server reports new messages in its answer
    // Resolved during NOOP: its value or error; else no change this round.
    if (pending.isDone())
        co_return co_await pending;
    co_return false;
}

QCoro::Task<bool> ImapMailboxSession::waitIdle(Completion<bool> pending)
{
    const Lifetime::Guard alive = _lifetime.guard();
    ImapClient *client = _client.get();
    // Coroutine rule 1 (README, "Coroutine rules"): named, not a temporary inside co_await.
    std::function<void()> abort = [client, alive] {
        if (alive)
            client->abort();
    };
    // A stuck IDLE start aborts the client on timeout, but only while the session exists.
    co_await withTimeout(_clock, kIdleStartMs, client->idle(), std::move(abort), QStringLiteral("IDLE start"));
    if (!alive)
        co_return false;
    const std::optional<bool> waited = co_await waitAtMost(pending, kIdleRenewMs);
    if (!alive || _closed)
        co_return false;
    // Renewal time passing without change yields false once IDLE is ended.
    co_await client->endIdle();
    co_return waited.value_or(false);
}

QCoro::Task<> ImapMailboxSession::close()
{
    if (_closed)
        co_return;
    // Set before the wait resolves, so the resumed waiter sees it and skips NOOP or ending IDLE.
    _closed = true;
    const Lifetime::Guard alive = _lifetime.guard();
    if (_pending && !_pending->isDone()) {
        Completion<bool> p = *_pending; // the waiter resumes here and drops _pending
        p.setValue(false);
    }
    ImapClient *client = _client.get();
    try {
        std::function<void()> abort = [client, alive] {
            if (alive)
                client->abort();
        };
        // A LOGOUT timeout or failure is swallowed so the disconnect still follows.
        co_await withTimeout(_clock, kLogoutMs, client->logout(), std::move(abort), QStringLiteral("LOGOUT"));
    } catch (...) {
    }
    // Destroyed during LOGOUT: the client went with the session.
    if (!alive)
        co_return;
    co_await client->disconnectFromServer();
}

} // namespace velmo
