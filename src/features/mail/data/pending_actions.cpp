/*
 * Holds the user's mail changes that are still on their way to the server and sends them. Marks
 * are in-memory intents per message key, added by hold and dropped through a Ticket, and shown(),
 * removing() and without() use them to present the expected state before the server confirms. An
 * entry pairs a stored PendingAction with its ticket: keep() stores one, send() pushes it out
 * through the gateway, carryOut() sends an account's due entries one after another, and _settle()
 * removes the row, writes the cache to match the outcome and releases the mark. load() restores
 * entries from mail.db once and runs before entries are used.
 */
#include "features/mail/data/pending_actions.h"

#include "core/async/held_work.h"
#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "core/storage/database.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_gateway.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/message_loader.h"
#include "features/mail/data/pending_action_store.h"
#include "features/mail/data/pending_removal.h"
#include "quillbase/relay/relay_error.h"
#include "quillbase/remote/mail_remote.h"
#include "quillbase/remote/state_error.h"

#include <algorithm>
#include <utility>

// Coroutine rule 1 (README, "Coroutine rules"): lambdas and tasks are named locals.

namespace velmo {

namespace {

// The server answered, and said no: anything else (no connection, a time-out, a refused login,
// the relay unreachable) means the change never reached it.
bool isRefusal(const std::exception_ptr &error)
{
    // Classifies by rethrowing: server replies and state errors are refusals, and a relay error is
    // one only for a 4xx other than 401, 408 and 429. So 404 is a refusal, while 429, 500 or a
    // relay error without status (0) are not.
    try {
        std::rethrow_exception(error);
    } catch (const ServerResponseError &) {
        return true;
    } catch (const StateError &) {
        return true;
    } catch (const RelayError &e) {
        const int status = e.status().value_or(0);
        return status >= 400 && status < 500 && status != 401 && status != 408 && status != 429;
    } catch (...) {
        return false;
    }
}

PendingActions::Intent intentOf(const PendingAction &change)
{
    using I = PendingActions::Intent;
    // Move and erase both take the message out of its folder, so both map to remove; seen and
    // flagged split on their value.
    switch (change.kind) {
    case PendingAction::Kind::move:
    case PendingAction::Kind::erase:
        return I::remove;
    case PendingAction::Kind::seen:
        return change.value ? I::seen : I::unseen;
    case PendingAction::Kind::flagged:
        return change.value ? I::flag : I::unflag;
    }
    return I::none;
}

bool setsSeen(PendingActions::Intent intent)
{
    return intent == PendingActions::Intent::seen || intent == PendingActions::Intent::unseen;
}

bool setsFlag(PendingActions::Intent intent)
{
    return intent == PendingActions::Intent::flag || intent == PendingActions::Intent::unflag;
}

QCoro::Task<> perform(MailRemote &remote, const PendingAction &change)
{
    const QString path = change.ref.mailbox;
    // Each change acts on the single UID of its message, in that message's folder.
    const QList<qint64> uids{change.ref.uid};
    switch (change.kind) {
    case PendingAction::Kind::move:
        co_await remote.move(path, uids, change.target);
        break;
    case PendingAction::Kind::erase:
        co_await remote.deleteForever(path, uids);
        break;
    case PendingAction::Kind::seen:
        co_await remote.setFlag(path, uids, MailFlag::seen, change.value);
        break;
    case PendingAction::Kind::flagged:
        co_await remote.setFlag(path, uids, MailFlag::flagged, change.value);
        break;
    }
}

QString describeChange(const PendingAction &change)
{
    return pending_action::wire(change.kind) + QLatin1Char(' ') + change.ref.key();
}

} // namespace

// ---- tickets ----

PendingActions::Ticket::Ticket(std::weak_ptr<PendingActions> owner, QString key, quint64 serial)
    : _owner(std::move(owner)), _key(std::move(key)), _serial(serial)
{
}

PendingActions::Ticket::~Ticket()
{
    // Destruction also releases, so a ticket dropped without release() still removes its mark.
    release();
}

void PendingActions::Ticket::release()
{
    // Release happens once: a second call, such as destruction after _settle's release, does
    // nothing.
    if (_released)
        return;
    _released = true;
    // The owner is held weakly; once PendingActions is gone there is no mark left to drop.
    if (const std::shared_ptr<PendingActions> owner = _owner.lock())
        owner->_drop(_key, _serial);
}

PendingActions::PendingActions(ServiceContainer &container) : _container(container)
{
}

PendingActions::~PendingActions() = default;

PendingActions::TicketPtr PendingActions::hold(const MessageRef &ref, Intent intent, bool acting)
{
    const QString key = ref.key();
    // Serials only grow, so among a message's marks the highest serial is the most recent, which
    // _latest relies on.
    const quint64 serial = ++_serial;
    _marks[key].push_back(Mark{serial, intent, acting});
    Q_EMIT changed({key});
    return std::make_shared<Ticket>(weak_from_this(), key, serial);
}

void PendingActions::_drop(const QString &key, quint64 serial)
{
    const auto it = _marks.find(key);
    if (it == _marks.end())
        return;
    // Only this ticket's mark goes; other marks on the same message stay. An emptied key is
    // erased, so _marks.empty() is a quick exit for shown() and without().
    std::erase_if(it->second, [serial](const Mark &m) { return m.serial == serial; });
    if (it->second.empty())
        _marks.erase(it);
    Q_EMIT changed({key});
}

bool PendingActions::removing(const MessageRef &ref) const
{
    const auto it = _marks.find(ref.key());
    // True while any mark on the message, whether its change is kept or only held, intends
    // removal.
    return it != _marks.end() && std::any_of(it->second.cbegin(), it->second.cend(), [](const Mark &m) {
               return m.intent == Intent::remove;
           });
}

bool PendingActions::acting(const MessageRef &ref) const
{
    const auto it = _marks.find(ref.key());
    return it != _marks.end()
        && std::any_of(it->second.cbegin(), it->second.cend(), [](const Mark &m) { return m.acting; });
}

bool PendingActions::kept(const MessageRef &ref) const
{
    // A linear scan over every kept change.
    return std::any_of(_entries.cbegin(), _entries.cend(),
                       [&ref](const auto &entry) { return entry.second.change.ref == ref; });
}

const PendingActions::Mark *PendingActions::_latest(const QString &key, bool seen) const
{
    const auto it = _marks.find(key);
    if (it == _marks.end())
        return nullptr;
    const Mark *latest = nullptr;
    for (const Mark &m : it->second) {
        // Only marks of one kind count: seen/unseen when seen is true, flag/unflag otherwise, and
        // the highest serial wins. Marks seen(3), flag(4) and unseen(5) with seen true give
        // unseen(5).
        if ((seen ? setsSeen(m.intent) : setsFlag(m.intent)) && (!latest || m.serial > latest->serial))
            latest = &m;
    }
    return latest;
}

bool PendingActions::_isLatest(const Ticket &ticket, bool seen) const
{
    const Mark *latest = _latest(ticket._key, seen);
    // A newer mark of the same kind means a later change supersedes this ticket's; with no mark of
    // that kind the ticket counts as latest.
    return !latest || latest->serial == ticket._serial;
}

MessageItem PendingActions::shown(MessageItem item) const
{
    // Overlays the latest seen and flag marks on the summary, so the list shows what was asked for
    // before the server has it.
    if (_marks.empty())
        return item;
    const QString key = item.ref.key();
    if (const Mark *seen = _latest(key, true))
        item.summary.seen = seen->intent == Intent::seen;
    if (const Mark *flag = _latest(key, false))
        item.summary.flagged = flag->intent == Intent::flag;
    return item;
}

QList<qint64> PendingActions::without(const QString &accountId, const QString &path, QList<qint64> uids) const
{
    if (_marks.empty())
        return uids;
    // Drops UIDs with a removal mark, so a sync does not store again a message being moved or
    // erased.
    uids.removeIf([&](qint64 uid) { return removing(MessageRef(accountId, path, uid)); });
    return uids;
}

// ---- changes for the server ----

PendingActionStore &PendingActions::_store()
{
    // Built on first use, so Database is taken from the container only when a change is stored or
    // read.
    if (!_storeInstance)
        _storeInstance = std::make_unique<PendingActionStore>(_container.get<Database>());
    return *_storeInstance;
}

QCoro::Task<> PendingActions::load()
{
    if (_loaded)
        co_return;
    // self keeps this object alive across the wait; later calls return at the _loaded check.
    const std::shared_ptr<PendingActions> self = shared_from_this();
    std::function<QCoro::Task<>()> start = [this]() { return _load(); };
    Completion<> loading = _loading.run(start);
    co_await loading;
}

QCoro::Task<> PendingActions::_load()
{
    const std::shared_ptr<PendingActions> self = shared_from_this();
    PendingActionStore &store = _store();
    const QList<PendingAction> kept = co_await store.all();
    const std::shared_ptr<AccountsController> accounts = _container.get<AccountsController>();
    for (const PendingAction &change : kept) {
        // A change for an account that is no longer in the list is deleted from mail.db instead of
        // being restored.
        if (!accounts->byId(change.ref.accountId)) {
            co_await store.remove(change.id); // the account has gone, and its mail with it
            continue;
        }
        // An id already in _entries keeps its entry, so one change never gets two marks.
        if (_entries.count(change.id))
            continue;
        Entry entry;
        entry.change = change;
        // Each restored change gets a fresh mark, so shown() and removing() reflect it after a
        // restart.
        entry.intent = hold(change.ref, intentOf(change));
        _entries.emplace(change.id, std::move(entry));
    }
    _loaded = true;
}

QCoro::Task<qint64> PendingActions::keep(PendingAction change, TicketPtr intent, bool held)
{
    const std::shared_ptr<PendingActions> self = shared_from_this();
    co_await load();
    // The row is written before the entry exists, so a failed write leaves nothing in memory to
    // send; the row's id becomes the entry's key.
    const qint64 id = co_await _store().add(change);
    change.id = id;
    Entry entry;
    entry.change = std::move(change);
    entry.intent = std::move(intent);
    // A held entry is skipped by _carryOut until send() clears the flag.
    entry.held = held;
    _entries.emplace(id, std::move(entry));
    co_return id;
}

QCoro::Task<> PendingActions::forget(qint64 id)
{
    const std::shared_ptr<PendingActions> self = shared_from_this();
    // Out of every later pass first: should mail.db fail below, this run never sends it.
    _entries.erase(id);
    co_await _store().remove(id);
}

QCoro::Task<bool> PendingActions::send(qint64 id, bool awaited)
{
    const std::shared_ptr<PendingActions> self = shared_from_this();
    const auto it = _entries.find(id);
    if (it == _entries.end())
        co_return true; // sent already by a pass
    // Setting sending makes _settle record the outcome in _finished for this call to read.
    it->second.held = false;
    it->second.awaited = awaited;
    it->second.sending = true;
    const QString accountId = it->second.change.ref.accountId;
    std::optional<EmailAccount> account = _container.get<AccountsController>()->byId(accountId);
    // For a removed account the change leaves memory and mail.db, and the caller gets a
    // StateError.
    if (!account) {
        co_await forget(id);
        throw StateError(QStringLiteral("Ящик удалён"));
    }
    std::shared_ptr<MailGateway> gateway = _container.get<MailGateway>();
    std::exception_ptr failure;
    try {
        const EmailAccount target = *account;
        // The body runs _carryOut for the whole account, so this change goes out together with
        // every other due change of the account.
        MailGateway::Body<void> body = [this, target](MailRemote &remote) { return _carryOut(target, remote); };
        QCoro::Task<> sending = gateway->use<void>(*account, std::move(body));
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    // _settle ran for this id: done returns true, while refused or gone triggers a resync and,
    // when awaited, rethrows the stored error to the caller.
    if (const auto done = _finished.find(id); done != _finished.end()) {
        const Result result = done->second;
        _finished.erase(done);
        if (result.outcome == Outcome::done)
            co_return true;
        _resync(accountId);
        if (awaited)
            std::rethrow_exception(result.error);
        co_return true;
    }
    // No result was recorded, so this id was not settled by the body above.
    const auto still = _entries.find(id);
    if (still == _entries.end())
        co_return true; // undone meanwhile
    // Not sent: whoever sends it later tells of a refusal.
    still->second.awaited = false;
    still->second.sending = false;
    if (failure)
        qCDebug(lcActions).noquote() << "kept for the next pass:"
                                     << accountId + QStringLiteral(": ") + describeForLog(failure);
    // The account's sync status then shows why, and a pass once the server is back sends it.
    _resync(accountId);
    // false tells the caller the change is still queued.
    co_return false;
}

QCoro::Task<> PendingActions::carryOut(EmailAccount account, MailRemote &remote)
{
    const std::shared_ptr<PendingActions> self = shared_from_this();
    // load() first, so changes kept in mail.db from an earlier run are sent as well.
    co_await load();
    co_await _carryOut(std::move(account), remote);
}

QCoro::Task<> PendingActions::_carryOut(EmailAccount account, MailRemote &remote)
{
    const std::shared_ptr<PendingActions> self = shared_from_this();
    std::vector<qint64> due;
    // Ids are collected first, because each await lets other code change _entries; each one is
    // checked again below.
    for (const auto &[id, entry] : _entries) {
        if (entry.change.ref.accountId == account.id && !entry.held && !entry.running)
            due.push_back(id);
    }
    for (qint64 id : due) {
        const auto it = _entries.find(id);
        if (it == _entries.end() || it->second.held || it->second.running)
            continue; // undone, or taken by another body meanwhile
        // running keeps a concurrent _carryOut from sending the same change twice.
        it->second.running = true;
        const PendingAction change = it->second.change;
        std::exception_ptr unreachable;
        Result result;
        try {
            QCoro::Task<Result> attempt = _attempt(remote, change);
            result = co_await std::move(attempt);
        } catch (...) {
            unreachable = std::current_exception();
        }
        // Anything but a refusal ends the whole pass; this entry is freed for a later pass.
        if (unreachable) {
            if (const auto again = _entries.find(id); again != _entries.end())
                again->second.running = false;
            std::rethrow_exception(unreachable); // the rest wait with it
        }
        co_await _settle(id, std::move(result));
    }
}

QCoro::Task<PendingActions::Result> PendingActions::_attempt(MailRemote &remote, PendingAction change)
{
    // A refusal leads to a flags lookup for the UID: present gives refused, while absent or a
    // refused lookup gives gone. A failure that is not a refusal propagates from either step.
    std::exception_ptr refusal;
    try {
        QCoro::Task<> performing = perform(remote, change);
        co_await std::move(performing);
        co_return Result{Outcome::done, nullptr};
    } catch (...) {
        refusal = std::current_exception();
        if (!isRefusal(refusal))
            throw;
    }
    // Refused: for good when the message is no longer in its folder (or the folder is gone).
    bool present = true;
    try {
        const QMap<qint64, FlagState> flags = co_await remote.flags(change.ref.mailbox, change.ref.uid);
        // The flags answer has a key only for UIDs the folder still holds, so a missing key means
        // the message has gone.
        present = flags.contains(change.ref.uid);
    } catch (...) {
        if (!isRefusal(std::current_exception()))
            throw;
        present = false;
    }
    co_return Result{present ? Outcome::refused : Outcome::gone, refusal};
}

QCoro::Task<> PendingActions::_settle(qint64 id, Result result)
{
    const std::shared_ptr<PendingActions> self = shared_from_this();
    const auto it = _entries.find(id);
    if (it == _entries.end())
        co_return;
    // The entry leaves _entries before any await, so a concurrent send() or pass sees it as
    // finished.
    Entry entry = std::move(it->second);
    _entries.erase(it);
    const PendingAction &change = entry.change;
    std::shared_ptr<MailCache> cache = _container.get<MailCache>();
    std::exception_ptr writeFailure;
    try {
        // If deleting the row fails, the cache writes are skipped, but the mark is still released
        // below.
        co_await _store().remove(id);
        const bool seen = change.kind == PendingAction::Kind::seen;
        // Computed before the release below, while this ticket's mark still exists; an entry
        // without a ticket counts as latest.
        const bool latest = !entry.intent || _isLatest(*entry.intent, seen);
        if (change.removes() && result.outcome != Outcome::refused) {
            // A row that a search or an interrupted start stored meanwhile goes as well.
            const QList<qint64> uids{change.ref.uid};
            co_await cache->deleteMessages(change.ref.accountId, change.ref.mailbox, uids);
        } else if (change.removes()) {
            const MessageItem &before = change.before;
            QList<std::pair<Classification, MailSummary>> rows{{before.classification(), before.summary}};
            co_await cache->upsertMessages(change.ref.accountId, change.ref.mailbox, std::move(rows), before.role, 0);
        } else if (latest && result.outcome != Outcome::gone) {
            // A pass may have written the server's old state while the change waited: the cache
            // takes the change again once taken, and the old state once refused.
            const bool value = result.outcome == Outcome::done
                ? change.value
                : (seen ? change.before.summary.seen : change.before.summary.flagged);
            // Taking the before value: a refused seen=true on a message that was unseen writes
            // seen=false again.
            if (seen)
                co_await cache->setSeen(change.ref, value, change.copiesOf);
            else
                co_await cache->setFlagged(change.ref, value, change.copiesOf);
        }
    } catch (...) {
        writeFailure = std::current_exception();
    }
    // Released whatever the writes did, so a mark never outlives its change.
    if (entry.intent)
        entry.intent->release();
    if (writeFailure)
        logFailure(lcActions(), describeChange(change), writeFailure);
    if (entry.sending)
        _finished[id] = result; // for its send() to read
    if (entry.awaited)
        co_return; // its caller gets the refusal
    if (result.outcome == Outcome::gone) {
        qCDebug(lcActions).noquote() << "dropped, the message is gone:" << describeChange(change);
    } else if (result.outcome == Outcome::refused) {
        qCDebug(lcActions).noquote() << "refused:" << describeChange(change) << describeForLog(result.error);
        // Only refusals nobody awaits are signalled; a gone change is dropped silently because its
        // message no longer exists.
        Q_EMIT refused(change.ref, result.error);
    }
}

void PendingActions::_resync(const QString &accountId)
{
    std::shared_ptr<MailSync> sync = _container.get<MailSync>();
    const std::optional<EmailAccount> account = _container.get<AccountsController>()->byId(accountId);
    if (!account)
        return;
    // A pass already running may have read the folder before the answer: a fresh one follows it.
    const auto resync = [](std::shared_ptr<MailSync> sync, EmailAccount account) -> QCoro::Task<> {
        // Waits for the pass that may be running, then starts a fresh one for the account.
        co_await sync->settled(account.id);
        co_await sync->syncAccount(account);
    };
    QCoro::Task<> work = resync(sync, *account);
    // Not awaited: the caller returns without waiting for the resync.
    startHolding(_container, std::move(sync), std::move(work), lcActions(),
                 QStringLiteral("пересинхронизация после ошибки"));
}

void providePendingActions(ServiceContainer &container)
{
    container.provide<PendingActions>([](ServiceContainer &c) { return std::make_shared<PendingActions>(c); });
}

} // namespace velmo
