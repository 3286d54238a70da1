/*
 * Drives the desktop pairing screen through start, poll and finish coroutines that share one
 * generation counter. _start clears the flags, bumps _generation and asks for a pairing; arm then
 * schedules a check every kPollMs on the clock. _check reads the status, stops on expiry and hands
 * an approval to _finish, which refreshes the relay-held mailboxes and either opens the inbox or
 * marks the code spent, telling from the accounts list whether the mailboxes are already here.
 * Each coroutine compares its generation with _generation after awaiting, so work for a replaced
 * pairing changes nothing.
 */
#include "features/pairing/presentation/web_pairing_view_model.h"

#include "core/async/guarded.h"
#include "core/async/held_work.h"

#include "core/async/async.h"
#include "core/logging/log.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/data/web_accounts.h"
#include "features/pairing/data/pairing_service.h"
#include "features/pairing/presentation/pairing_screens_log.h"
#include "shared/domain/mail_errors.h"

#include <QPointer>

#include <algorithm>

namespace velmo {

WebPairingViewModel::WebPairingViewModel(QObject *parent) : ScreenModel(parent)
{
    startHeld(_start(), lcPairingScreens(), QStringLiteral("pairing start"));
}

WebPairingViewModel::~WebPairingViewModel() = default;

QString WebPairingViewModel::state() const
{
    // The order matters: _finish can leave both _spent and _present set, and "present" then wins.
    if (_finishing)
        return QStringLiteral("finishing");
    if (!_pairing)
        return _error ? QStringLiteral("failed") : QStringLiteral("asking");
    if (_present)
        return QStringLiteral("present");
    if (_spent)
        return QStringLiteral("spent");
    if (_expired)
        return QStringLiteral("expired");
    return QStringLiteral("showing");
}

QString WebPairingViewModel::link() const
{
    if (!_pairing)
        return {};
    return _pairing->link(service<PairingService>()->site()).toString(QUrl::FullyEncoded);
}

void WebPairingViewModel::renew()
{
    // A renew during _finish would bump _generation and make _finish drop the approved pairing's
    // result.
    if (_finishing)
        return;
    startHeld(_start(), lcPairingScreens(), QStringLiteral("pairing start"));
}

void WebPairingViewModel::openInbox()
{
    router()->go(QStringLiteral("/inbox"));
}

QString WebPairingViewModel::alreadyHereText()
{
    return QStringLiteral("Все ящики с этого телефона уже открыты здесь.");
}

void WebPairingViewModel::stopPolling()
{
    // Destroying the timer cancels any tick not yet run; a check already under way still returns,
    // and its generation check drops it.
    _timer.reset();
}

QCoro::Task<> WebPairingViewModel::_start()
{
    const QPointer<WebPairingViewModel> self(this);
    stopPolling();
    // Taken before any await, so answers for earlier pairings already see a mismatch.
    const quint64 generation = ++_generation;
    _pairing.reset();
    _expired = false;
    _spent = false;
    _present = false;
    _error.reset();
    Q_EMIT changed();

    auto pairing = service<PairingService>();
    try {
        RelayPairing opened = co_await guarded(self, pairing->start());
        // A renew replaced this start while it waited: its pairing is dropped.
        if (generation != _generation)
            co_return;
        _pairing = std::move(opened);
        Q_EMIT changed();
        arm(generation);
    } catch (...) {
        // self is checked before any member is touched.
        if (!self || generation != _generation)
            co_return;
        _error = describeMailError(std::current_exception());
        Q_EMIT changed();
    }
}

void WebPairingViewModel::arm(quint64 generation)
{
    // Re-armed on every tick, so a slow check never makes ticks pile up: a tick that finds one under
    // way is skipped, not repeated.
    _timer = clock().singleShot(kPollMs, [this, generation] {
        // Arming replaces the timer that runs this: keep what the rest needs outside the closure.
        WebPairingViewModel *model = this;
        const quint64 current = generation;
        // Ticks for a replaced or cleared pairing end the chain by not re-arming.
        if (current != model->_generation || !model->_pairing)
            return;
        model->arm(current);
        if (model->_checking)
            return;
        // The pairing is copied into the task, so a check compares against the one it asked about.
        startHeld(model->_check(current, *model->_pairing), lcPairingScreens(), QStringLiteral("pairing status"));
    });
}

QCoro::Task<> WebPairingViewModel::_check(quint64 generation, RelayPairing pairing)
{
    const QPointer<WebPairingViewModel> self(this);
    _checking = true;
    Q_EMIT changed();
    auto service = this->service<PairingService>();
    std::optional<RelayPairingStatus> status;
    try {
        status = co_await service->status(pairing.id);
    } catch (...) {
        // A failed request is left to the next tick.
    }
    if (!self)
        co_return;
    _checking = false;
    Q_EMIT changed();
    // A failed request leaves status empty; answers for a replaced pairing are dropped too.
    if (!status || generation != _generation || !_pairing || _pairing->id != pairing.id)
        co_return;
    switch (*status) {
    case RelayPairingStatus::pending:
        break;
    case RelayPairingStatus::expired:
        // Polling ends before the flag is set, so no later tick checks an expired code.
        stopPolling();
        _expired = true;
        Q_EMIT changed();
        break;
    case RelayPairingStatus::approved:
        // Polling stops before _finish, so no tick runs while the mailboxes are fetched.
        stopPolling();
        co_await _finish(generation);
        break;
    }
}

QCoro::Task<> WebPairingViewModel::_finish(quint64 generation)
{
    const QPointer<WebPairingViewModel> self(this);
    _finishing = true;
    Q_EMIT changed();
    auto accounts = service<WebAccounts>();
    int added = 0;
    std::exception_ptr failure;
    try {
        added = co_await guarded(self, accounts->refresh());
        // A refresh already running (start-up, the relay gateway) shares its answer, read from a
        // list taken before the approval: one more refresh sees the new mailboxes.
        if (added < 1)
            added = co_await accounts->refresh();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || generation != _generation)
        co_return;
    // Success needs at least one mailbox added by either refresh.
    if (!failure && added >= 1) {
        router()->go(QStringLiteral("/inbox"));
        co_return;
    }
    // Clearing _finishing lets state fall through to "present" or "spent".
    _finishing = false;
    _spent = true;
    // After a refresh the relay-held mailboxes here are those the relay lists: when there are any,
    // the phone sent what is here already.
    bool present = false;
    if (!failure) {
        try {
            const QList<EmailAccount> &local = service<AccountsController>()->state();
            // After the refresh, any account marked onRelay means the phone's mailboxes are here.
            present = std::any_of(local.cbegin(), local.cend(), [](const EmailAccount &a) { return a.onRelay; });
        } catch (...) {
            // A failure reading the accounts is logged and counts as not present, so the
            // no-mailbox text is shown.
            logFailure(lcPairingScreens(), QStringLiteral("accounts after pairing"), std::current_exception());
        }
    }
    _present = present;
    if (present)
        _error.reset();
    else
        _error = failure
            ? describeMailError(failure)
            : QStringLiteral(
                "С телефона не пришло ни одного ящика — отметьте их при подтверждении или подключите здесь.");
    Q_EMIT changed();
}

} // namespace velmo
