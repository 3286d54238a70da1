#pragma once

// ImapMailboxSession watches the INBOX of one account on a dedicated connection: waitForChanges()
// returns true when the message count grew or the server reported a change made elsewhere (flags
// of a message, an expunge, VANISHED), using IDLE when the server offers it (started within
// 30 s, renewed after 1500 s) and a NOOP every 120 s when it does not. close() may come from
// elsewhere at any time and ends a pending wait with false.

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/async/completion.h"
#include "core/errors/velmo_error.h"
#include "quillbase/imap/imap_client.h"

#include <QCoroTask>
#include <QMetaObject>

#include <memory>
#include <optional>

namespace velmo {

// The connection dropped while waiting.
class MailboxConnectionLost : public VelmoError {
public:
    MailboxConnectionLost() : VelmoError(QStringLiteral("IMAP-соединение потеряно")) {}
    // The one instance every case shares.
    static std::exception_ptr instance();
};

class ImapMailboxSession {
public:
    static constexpr qint64 kIdleStartMs = 30'000;
    static constexpr qint64 kIdleRenewMs = 1'500'000;
    static constexpr qint64 kPollMs = 120'000;
    static constexpr qint64 kLogoutMs = 5'000;

    // SELECT INBOX on a connected, logged-in client, then the session that owns the client.
    static QCoro::Task<std::unique_ptr<ImapMailboxSession>> open(std::unique_ptr<ImapClient> client,
                                                                 Clock &clock = Clock::system());
    ~ImapMailboxSession();

    // True when the inbox's message count grew or a message changed or went; false when the time limit passed without that or
    // the session was closed meanwhile. Fails with MailboxConnectionLost when the connection drops,
    // with StateError "Соединение закрыто" on a closed session, and with the client's errors.
    QCoro::Task<bool> waitForChanges();
    // Ends the session and its connection; later calls do nothing.
    QCoro::Task<> close();
    ImapClient &client() { return *_client; }

private:
    ImapMailboxSession(std::unique_ptr<ImapClient> client, Clock &clock);
    QCoro::Task<bool> waitIdle(Completion<bool> pending);
    QCoro::Task<bool> waitPolling(Completion<bool> pending);
    // The result of `pending`, or nothing when `ms` passed first.
    QCoro::Task<std::optional<bool>> waitAtMost(Completion<bool> pending, qint64 ms);

    std::unique_ptr<ImapClient> _client;
    Clock &_clock;
    std::optional<Completion<bool>> _pending;
    bool _closed = false;
    // Ended first in the destructor, which ends a pending wait.
    Lifetime _lifetime;
};

} // namespace velmo
