/*
 * Carries out the user's actions on messages: removals (trash, archive, move to inbox, spam, not
 * spam), read and flag marks, and moves between categories. A removal holds an intent in
 * PendingActions, keeps the change, deletes the row from the cache at once and returns a
 * PendingRemoval. Its commit sends the change to the server, and its undo forgets the change and
 * writes the row back. Spam and not-spam teach ClassificationService before anything is moved.
 * Marks update the cache first, then keep the change and send it at once. Services are fetched
 * from the container at each call.
 */
#include "features/mail/data/mail_actions.h"

#include "core/async/async.h"
#include "core/container/service_container.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/classification_service.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/pending_actions.h"
#include "quillbase/remote/state_error.h"

// Coroutine rule 1 (README, "Coroutine rules"): lambdas are named locals.

namespace velmo {

MailActions::MailActions(ServiceContainer &container, Clock &clock) : _container(container), _clock(clock)
{
}

MailActions::~MailActions()
{
    // Removals still held elsewhere are abandoned, because their commit and undo steps capture
    // this object.
    for (const std::weak_ptr<PendingRemoval> &r : _removals) {
        if (const PendingRemovalPtr removal = r.lock())
            removal->abandon();
    }
}

bool MailActions::canMoveToInbox(const MessageItem &item)
{
    return removalApplies(item, RemovalAction::toInbox);
}

std::optional<QString> MailActions::_gmailCopies(const MessageItem &item) const
{
    const std::optional<EmailAccount> account = _container.get<AccountsController>()->byId(item.ref.accountId);
    // Only accounts with Gmail extensions pass the summary's messageId to the cache and into the
    // change as copiesOf; every other account gets nullopt.
    if (account && account->provider.gmailExtensions())
        return item.summary.messageId;
    return std::nullopt;
}

QCoro::Task<> MailActions::_syncAccount(QString accountId)
{
    const std::optional<EmailAccount> account = _container.get<AccountsController>()->byId(accountId);
    // An account removed meanwhile has nothing to sync.
    if (!account)
        co_return;
    std::shared_ptr<MailSync> sync = _container.get<MailSync>();
    co_await sync->syncAccount(*account);
}

MailActions::Step MailActions::_learnStep(MessageItem item, MailCategory category)
{
    // Used as a spam mark's undo with the category the item had before the mark, so undo teaches
    // the classifier back.
    return [this, item, category]() -> QCoro::Task<> {
        std::shared_ptr<ClassificationService> classifier = _container.get<ClassificationService>();
        co_await classifier->learn(item, category);
    };
}

QCoro::Task<PendingRemovalPtr> MailActions::_remove(MessageItem item, Removal removal, Step afterCommit, Step restore)
{
    std::shared_ptr<MailCache> cache = _container.get<MailCache>();
    std::shared_ptr<PendingActions> pending = _container.get<PendingActions>();
    // From before the row goes until the server has answered or the undo: the lists keep it away
    // and a sync meanwhile does not store it again.
    PendingActions::TicketPtr intent = pending->hold(item.ref, PendingActions::Intent::remove);
    PendingAction change;
    // An empty target means the message is erased rather than moved.
    change.kind = removal.target.isEmpty() ? PendingAction::Kind::erase : PendingAction::Kind::move;
    change.ref = item.ref;
    change.target = removal.target;
    change.before = item;
    change.createdAt = _clock.nowMs();
    const qint64 id = co_await pending->keep(change, intent, /*held*/ true);
    const QList<qint64> uids{item.ref.uid};
    // The cache row goes before the removal is returned, so the lists drop it without waiting for
    // the server.
    co_await cache->deleteMessages(item.ref.accountId, item.ref.mailbox, uids);

    PendingRemoval::Commit commit = [pending, id, afterCommit](bool awaited) -> QCoro::Task<> {
        const bool taken = co_await pending->send(id, awaited);
        // afterCommit runs only when send reports the change as taken.
        if (taken && afterCommit)
            co_await afterCommit();
    };
    PendingRemoval::Action undo = [this, pending, id, intent, item, restore]() -> QCoro::Task<> {
        co_await pending->forget(id);
        // Released before the row is written: should the write fail, the next sync restores it.
        intent->release();
        // The stored row is rebuilt from the item as it was before removal, with its
        // classification and summary.
        QList<std::pair<Classification, MailSummary>> rows{{item.classification(), item.summary}};
        std::shared_ptr<MailCache> mailCache = _container.get<MailCache>();
        co_await mailCache->upsertMessages(item.ref.accountId, item.ref.mailbox, std::move(rows), item.role, 0);
        if (restore)
            co_await restore();
    };
    PendingRemovalPtr made = PendingRemoval::create(removal.kind, std::move(commit), std::move(undo), &_clock);
    // Expired entries are pruned on each removal so the list stays as long as the removals still
    // alive.
    std::erase_if(_removals, [](const std::weak_ptr<PendingRemoval> &r) { return r.expired(); });
    _removals.push_back(made);
    co_return made;
}

QCoro::Task<PendingRemovalPtr> MailActions::remove(MessageItem item, RemovalAction action, RemovalRules rules)
{
    std::shared_ptr<ClassificationService> classifier = _container.get<ClassificationService>();
    // Learning comes first, so the classifier has learnt even when no removal applies below.
    if (action == RemovalAction::spam)
        co_await classifier->learn(item, MailCategory::spam);
    else if (action == RemovalAction::notSpam)
        co_await classifier->learn(item, MailCategory::important);
    std::shared_ptr<MailCache> cache = _container.get<MailCache>();
    const QList<MailFolder> folders = co_await cache->mailboxes(item.ref.accountId);
    const RemovalDecision decision = decideRemoval(item, folders, action, rules);
    Step relearn = action == RemovalAction::spam ? _learnStep(item, item.category) : Step{};
    if (!decision.removal) {
        // Here the spam action always yields a removal, with nothing to commit and relearn as its
        // undo, so markSpam never returns null.
        if (action == RemovalAction::spam) {
            // Already in junk, or no junk folder: only the classifier learnt; undo teaches it back.
            PendingRemoval::Commit nothing = [](bool) -> QCoro::Task<> { co_return; };
            co_return PendingRemoval::create(RemovalKind::spam, std::move(nothing), std::move(relearn), nullptr);
        }
        // A missing inbox is an error for the other actions; not-spam then returns null, its
        // learning already done.
        if (decision.refusal == RemovalRefusal::noInbox && action != RemovalAction::notSpam)
            throw StateError(QStringLiteral("У ящика нет папки «Входящие»"));
        co_return PendingRemovalPtr();
    }
    const Removal removal = *decision.removal;
    Step afterCommit;
    if (removal.kind == RemovalKind::toInbox || removal.kind == RemovalKind::notSpam) {
        // The message shows in the inbox once a sync has read it there.
        const QString accountId = item.ref.accountId;
        // toInbox and notSpam are followed by a sync of the account once committed.
        afterCommit = [this, accountId]() { return _syncAccount(accountId); };
    }
    co_return co_await _remove(item, removal, std::move(afterCommit), std::move(relearn));
}

QCoro::Task<PendingRemovalPtr> MailActions::trash(MessageItem item)
{
    co_return co_await remove(std::move(item), RemovalAction::trash, kOwnRules);
}

QCoro::Task<PendingRemovalPtr> MailActions::archive(MessageItem item)
{
    co_return co_await remove(std::move(item), RemovalAction::archive, kOwnRules);
}

QCoro::Task<PendingRemovalPtr> MailActions::moveToInbox(MessageItem item)
{
    co_return co_await remove(std::move(item), RemovalAction::toInbox, kOwnRules);
}

QCoro::Task<PendingRemovalPtr> MailActions::markSpam(MessageItem item)
{
    co_return co_await remove(std::move(item), RemovalAction::spam, kOwnRules);
}

QCoro::Task<PendingRemovalPtr> MailActions::markNotSpam(MessageItem item)
{
    co_return co_await remove(std::move(item), RemovalAction::notSpam, kOwnRules);
}

QCoro::Task<> MailActions::moveToCategory(MessageItem item, MailCategory category)
{
    // Spam is committed at once, with no undo window.
    if (category == MailCategory::spam) {
        PendingRemovalPtr removal = co_await markSpam(item);
        co_await removal->commitNow();
        co_return;
    }
    // In the junk folder the message first leaves as not-spam; the removal may be null when no
    // inbox exists.
    if (item.role == MailboxRole::junk) {
        PendingRemovalPtr removal = co_await markNotSpam(item);
        if (removal)
            co_await removal->commitNow();
        if (category == MailCategory::important)
            co_return; // learnt by markNotSpam
    }
    std::shared_ptr<ClassificationService> classifier = _container.get<ClassificationService>();
    co_await classifier->learn(item, category);
}

QCoro::Task<> MailActions::_mark(MessageItem item, PendingAction::Kind kind, bool value)
{
    const bool seen = kind == PendingAction::Kind::seen;
    std::shared_ptr<MailCache> cache = _container.get<MailCache>();
    std::shared_ptr<PendingActions> pending = _container.get<PendingActions>();
    PendingActions::TicketPtr intent =
        pending->hold(item.ref,
                      seen ? (value ? PendingActions::Intent::seen : PendingActions::Intent::unseen)
                           : (value ? PendingActions::Intent::flag : PendingActions::Intent::unflag));
    // Computed before the cache write so the cache and the kept change name the same copies.
    const std::optional<QString> copies = _gmailCopies(item);
    if (seen)
        co_await cache->setSeen(item.ref, value, copies);
    else
        co_await cache->setFlagged(item.ref, value, copies);
    PendingAction change;
    change.kind = kind;
    change.ref = item.ref;
    change.value = value;
    change.copiesOf = copies;
    change.before = item;
    change.createdAt = _clock.nowMs();
    // Not held, unlike a removal, and sent right away with the server's answer awaited.
    const qint64 id = co_await pending->keep(change, intent, /*held*/ false);
    co_await pending->send(id, /*awaited*/ true);
}

QCoro::Task<> MailActions::setSeen(MessageItem item, bool read)
{
    // An unchanged read state is skipped; setFlagged has no such check.
    if (item.summary.seen == read)
        co_return;
    co_await _mark(std::move(item), PendingAction::Kind::seen, read);
}

QCoro::Task<> MailActions::setFlagged(MessageItem item, bool flagged)
{
    co_await _mark(std::move(item), PendingAction::Kind::flagged, flagged);
}

void provideMailActions(ServiceContainer &container)
{
    container.provide<MailActions>([](ServiceContainer &c) { return std::make_shared<MailActions>(c); });
}

} // namespace velmo
