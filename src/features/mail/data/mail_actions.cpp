#include "features/mail/data/mail_actions.h"

#include "core/async/async.h"
#include "core/container/service_container.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/classification_service.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/message_loader.h"
#include "features/mail/data/pending_removals.h"
#include "quillbase/remote/state_error.h"

// Coroutine rule 1 (README, "Coroutine rules"): lambdas are named locals.

namespace velmo {

MailActions::MailActions(ServiceContainer &container, Clock &clock) : _container(container), _clock(clock)
{
}

MailActions::~MailActions()
{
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
    if (account && account->provider.gmailExtensions())
        return item.summary.messageId;
    return std::nullopt;
}

QCoro::Task<> MailActions::_syncAccount(QString accountId)
{
    const std::optional<EmailAccount> account = _container.get<AccountsController>()->byId(accountId);
    if (!account)
        co_return;
    std::shared_ptr<MailSync> sync = _container.get<MailSync>();
    co_await sync->syncAccount(*account);
}

QCoro::Task<> MailActions::_resync(QString accountId)
{
    // A pass already running may have read the folder before the failure: a fresh one follows it.
    std::shared_ptr<MailSync> sync = _container.get<MailSync>();
    co_await sync->settled(accountId);
    co_await _syncAccount(accountId);
}

QCoro::Task<> MailActions::_guard(MessageItem item, MailGateway::Body<void> operation, std::function<void()> answered)
{
    const EmailAccount account = requireAccount(_container, item.ref.accountId);
    std::shared_ptr<MailGateway> gateway = _container.get<MailGateway>();
    std::exception_ptr failure;
    try {
        co_await gateway->use<void>(account, std::move(operation));
    } catch (...) {
        failure = std::current_exception();
    }
    if (answered)
        answered();
    if (failure) {
        // The server keeps the truth: the resync puts back what the cache changed too early.
        startDetached(_resync(account.id), lcActions(), QStringLiteral("пересинхронизация после ошибки"));
        std::rethrow_exception(failure);
    }
}

MailGateway::Body<void> MailActions::_move(const MessageItem &item, const QString &target)
{
    const QString path = item.ref.mailbox;
    const qint64 uid = item.ref.uid;
    return [path, uid, target](MailRemote &remote) { return remote.move(path, {uid}, target); };
}

MailActions::Step MailActions::_learnStep(MessageItem item, MailCategory category)
{
    return [this, item, category]() -> QCoro::Task<> {
        std::shared_ptr<ClassificationService> classifier = _container.get<ClassificationService>();
        co_await classifier->learn(item, category);
    };
}

QCoro::Task<PendingRemovalPtr> MailActions::_remove(MessageItem item, RemovalKind kind,
                                                    MailGateway::Body<void> operation, Step afterCommit, Step restore)
{
    std::shared_ptr<MailCache> cache = _container.get<MailCache>();
    const QList<qint64> uids{item.ref.uid};
    // Held from before the row goes until the server has answered or the undo: a sync meanwhile
    // must not store the message again. Released before a failure's resync, which restores it.
    const std::shared_ptr<PendingRemovals::Hold> hold = _container.get<PendingRemovals>()->hold(item.ref);
    co_await cache->deleteMessages(item.ref.accountId, item.ref.mailbox, uids);

    PendingRemoval::Action commit = [this, item, operation, afterCommit, hold]() -> QCoro::Task<> {
        std::function<void()> answered = [hold] { hold->release(); };
        co_await _guard(item, operation, std::move(answered));
        if (afterCommit)
            co_await afterCommit();
    };
    PendingRemoval::Action undo = [this, item, restore, hold]() -> QCoro::Task<> {
        // Released first: should the write below fail, the next sync restores the row.
        hold->release();
        Classification classification;
        classification.category = item.category;
        classification.source = item.categorySource;
        classification.reason = item.categoryReason;
        classification.code = item.code;
        QList<std::pair<Classification, MailSummary>> rows{{classification, item.summary}};
        std::shared_ptr<MailCache> mailCache = _container.get<MailCache>();
        co_await mailCache->upsertMessages(item.ref.accountId, item.ref.mailbox, std::move(rows), item.role, 0);
        if (restore)
            co_await restore();
    };
    PendingRemovalPtr removal = PendingRemoval::create(kind, std::move(commit), std::move(undo), &_clock);
    std::erase_if(_removals, [](const std::weak_ptr<PendingRemoval> &r) { return r.expired(); });
    _removals.push_back(removal);
    co_return removal;
}

QCoro::Task<PendingRemovalPtr> MailActions::remove(MessageItem item, RemovalAction action, RemovalRules rules)
{
    std::shared_ptr<ClassificationService> classifier = _container.get<ClassificationService>();
    if (action == RemovalAction::spam)
        co_await classifier->learn(item, MailCategory::spam);
    else if (action == RemovalAction::notSpam)
        co_await classifier->learn(item, MailCategory::important);
    std::shared_ptr<MailCache> cache = _container.get<MailCache>();
    const QList<MailFolder> folders = co_await cache->mailboxes(item.ref.accountId);
    const RemovalDecision decision = decideRemoval(item, folders, action, rules);
    Step relearn = action == RemovalAction::spam ? _learnStep(item, item.category) : Step{};
    if (!decision.removal) {
        if (action == RemovalAction::spam) {
            // Already in junk, or no junk folder: only the classifier learnt; undo teaches it back.
            PendingRemoval::Action nothing = []() -> QCoro::Task<> { co_return; };
            co_return PendingRemoval::create(RemovalKind::spam, std::move(nothing), std::move(relearn), nullptr);
        }
        if (decision.refusal == RemovalRefusal::noInbox && action != RemovalAction::notSpam)
            throw StateError(QStringLiteral("У ящика нет папки «Входящие»"));
        co_return PendingRemovalPtr();
    }
    const Removal removal = *decision.removal;
    MailGateway::Body<void> operation;
    if (removal.kind == RemovalKind::deleteForever) {
        const QString path = item.ref.mailbox;
        const qint64 uid = item.ref.uid;
        operation = [path, uid](MailRemote &remote) { return remote.deleteForever(path, {uid}); };
    } else {
        operation = _move(item, removal.target);
    }
    Step afterCommit;
    if (removal.kind == RemovalKind::toInbox || removal.kind == RemovalKind::notSpam) {
        // The message shows in the inbox once a sync has read it there.
        const QString accountId = item.ref.accountId;
        afterCommit = [this, accountId]() { return _syncAccount(accountId); };
    }
    co_return co_await _remove(item, removal.kind, std::move(operation), std::move(afterCommit), std::move(relearn));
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
    if (category == MailCategory::spam) {
        PendingRemovalPtr removal = co_await markSpam(item);
        co_await removal->commitNow();
        co_return;
    }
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

QCoro::Task<> MailActions::setSeen(MessageItem item, bool read)
{
    if (item.summary.seen == read)
        co_return;
    std::shared_ptr<MailCache> cache = _container.get<MailCache>();
    co_await cache->setSeen(item.ref, read, _gmailCopies(item));
    const QString path = item.ref.mailbox;
    const qint64 uid = item.ref.uid;
    MailGateway::Body<void> flag = [path, uid, read](MailRemote &remote) {
        return remote.setFlag(path, {uid}, MailFlag::seen, read);
    };
    co_await _guard(item, std::move(flag));
}

QCoro::Task<> MailActions::setFlagged(MessageItem item, bool flagged)
{
    std::shared_ptr<MailCache> cache = _container.get<MailCache>();
    co_await cache->setFlagged(item.ref, flagged, _gmailCopies(item));
    const QString path = item.ref.mailbox;
    const qint64 uid = item.ref.uid;
    MailGateway::Body<void> flag = [path, uid, flagged](MailRemote &remote) {
        return remote.setFlag(path, {uid}, MailFlag::flagged, flagged);
    };
    co_await _guard(item, std::move(flag));
}

void provideMailActions(ServiceContainer &container)
{
    providePendingRemovals(container);
    container.provide<MailActions>([](ServiceContainer &c) { return std::make_shared<MailActions>(c); });
}

} // namespace velmo
