/*
 * Pages the inbox. InboxPagerState holds the row limit, a loading flag and the set of accounts
 * whose older mail is used up. loadMore either raises the limit by kStep when the shown rows
 * already fill it, or first asks every unexhausted account (or only the filtered one) for older
 * inbox mail in parallel. When the follow callback says the list is watched, loading stays set
 * until listed() reports at least the awaited limit. An account whose folders were never cached is
 * marked exhausted only until the sync status shows a newer sync for it.
 */
#include "features/mail/presentation/inbox_pager.h"

#include "core/async/held_work.h"

#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/sync_status.h"
#include "features/mail/presentation/inbox_account_filter.h"

#include <QPointer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcScreens, "velmo.screens")

namespace velmo {

InboxPagerState InboxPagerState::copy(const Changes &changes) const
{
    // Only the fields given in Changes replace those of the copy; every unset field keeps this
    // state's value.
    InboxPagerState next = *this;
    if (changes.limit)
        next.limit = *changes.limit;
    if (changes.loading)
        next.loading = *changes.loading;
    if (changes.exhausted)
        next.exhausted = *changes.exhausted;
    return next;
}

InboxPager::InboxPager(ServiceContainer &container, InboxAccountFilter &filter, QObject *parent)
    : QObject(parent), _container(container), _filter(filter)
{
}

QStringList InboxPager::exhaustedIds() const
{
    // The ids are sorted, so their order does not depend on the set's hashing.
    QStringList ids(_state.exhausted.cbegin(), _state.exhausted.cend());
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool InboxPager::hasMore(int count, const QStringList &accountIds) const
{
    // Otherwise there is more when any of the given accounts is not exhausted; an empty id list
    // gives false.
    if (count >= _state.limit)
        return true; // the cache may hold more than is shown
    return std::any_of(accountIds.cbegin(), accountIds.cend(),
                       [this](const QString &id) { return !_state.exhausted.contains(id); });
}

void InboxPager::_setState(InboxPagerState state)
{
    // Equal states emit nothing; limitChanged follows changed only when the limit moved.
    if (state == _state)
        return;
    const bool limitMoved = state.limit != _state.limit;
    _state = std::move(state);
    Q_EMIT changed();
    if (limitMoved)
        Q_EMIT limitChanged();
}

InboxPagerState InboxPager::_raised(int limit, QSet<QString> exhausted) const
{
    // Without a follow callback, or when it returns false, the raised state is not loading, so no
    // listed() call is awaited.
    const bool followed = _followed && _followed();
    return _state.copy({.limit = limit, .loading = followed, .exhausted = std::move(exhausted)});
}

void InboxPager::listed(int limit)
{
    // A report of a smaller limit belongs to an earlier page and leaves loading set; with nothing
    // awaited the call does nothing.
    if (!_awaited || limit < *_awaited)
        return;
    _awaited.reset();
    _setState(_state.copy({.loading = false}));
}

QCoro::Task<> InboxPager::loadMore(int count)
{
    // A step that is running drops any new request.
    if (_state.loading)
        co_return;
    if (count >= _state.limit) {
        // The cache still holds more: nothing to fetch, and nothing until the list shows it.
        const int limit = _state.limit + InboxPagerState::kStep;
        InboxPagerState next = _raised(limit, _state.exhausted);
        // Example: limit 100 with 100 shown gives 150; when the list is followed, the state stays
        // loading until listed(150) or more.
        if (next.loading)
            _awaited = limit;
        _setState(std::move(next));
        co_return;
    }
    const std::optional<QString> only = _filter.state();
    QList<EmailAccount> accounts;
    // The filter narrows the request to one account; an id with no matching account leaves the
    // list empty, and nothing is done.
    for (const EmailAccount &account : _container.get<AccountsController>()->state()) {
        if (only && account.id != *only)
            continue;
        if (!_state.exhausted.contains(account.id))
            accounts.append(account);
    }
    if (accounts.isEmpty())
        co_return;

    _setState(_state.copy({.loading = true}));
    QSet<QString> exhausted = _state.exhausted;
    const QPointer<InboxPager> self(this);
    std::vector<Completion<Outcome>> running;
    std::vector<std::optional<qint64>> synced;
    running.reserve(accounts.size());
    synced.reserve(accounts.size());
    // Each account's last-sync stamp is read and its fetch started before any is awaited, so all
    // fetches run at once.
    for (const EmailAccount &account : accounts) {
        synced.push_back(_lastSynced(account.id));
        running.push_back(share(_loadOlder(account)));
    }
    QHash<QString, std::optional<qint64>> unlisted;
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        // An outcome of more or skipped leaves the account unexhausted, so a failed fetch is tried
        // again on the next step.
        const Outcome outcome = co_await running[size_t(i)]; // never fails
        if (outcome == Outcome::exhausted || outcome == Outcome::unlisted)
            exhausted.insert(accounts[i].id);
        if (outcome == Outcome::unlisted)
            unlisted.insert(accounts[i].id, synced[size_t(i)]);
    }
    if (!self)
        co_return;
    // The recorded stamps are those from before the fetch, so a sync that ends later gives a
    // different stamp and lifts the mark.
    for (auto it = unlisted.cbegin(); it != unlisted.cend(); ++it)
        _unlisted.insert(it.key(), it.value());
    // The status controller is connected once, when the first unlisted account appears.
    if (!unlisted.isEmpty() && !_followsSyncs && _container.has<SyncStatusController>()) {
        _followsSyncs = true;
        connect(_container.get<SyncStatusController>().get(), &SyncStatusController::changed, this,
                &InboxPager::_resetSynced);
    }
    // The page is in the cache; the list shows it with the larger limit.
    const int limit = _state.limit + InboxPagerState::kStep;
    InboxPagerState next = _raised(limit, std::move(exhausted));
    if (next.loading)
        _awaited = limit;
    _setState(std::move(next));
    // A sync that went through while the servers were asked counts too.
    if (!unlisted.isEmpty())
        _resetSynced();
}

std::optional<qint64> InboxPager::_lastSynced(const QString &accountId) const
{
    if (!_container.has<SyncStatusController>())
        return std::nullopt;
    return _container.get<SyncStatusController>()->of(accountId).lastSyncedAt;
}

void InboxPager::_resetSynced()
{
    if (_unlisted.isEmpty())
        return;
    QSet<QString> exhausted = _state.exhausted;
    for (auto it = _unlisted.begin(); it != _unlisted.end();) {
        const std::optional<qint64> now = _lastSynced(it.key());
        // An account with no stamp yet stays marked; one whose stamp moved since it was marked is
        // unmarked and forgotten, so the next step asks its server again.
        if (now && now != it.value()) {
            exhausted.remove(it.key());
            it = _unlisted.erase(it);
        } else {
            ++it;
        }
    }
    if (exhausted != _state.exhausted)
        _setState(_state.copy({.exhausted = std::move(exhausted)}));
}

void InboxPager::startLoadMore(int count)
{
    startHeld(loadMore(count), lcScreens(), QStringLiteral("старые письма"));
}

QCoro::Task<InboxPager::Outcome> InboxPager::_loadOlder(EmailAccount account)
{
    // Only values and services held here: the pager may go while the servers answer.
    try {
        std::shared_ptr<MailCache> cache = _container.get<MailCache>();
        std::shared_ptr<MailSync> sync = _container.get<MailSync>();
        const QList<MailFolder> folders = co_await cache->mailboxes(account.id);
        if (folders.isEmpty()) {
            // Its folders were never cached (first sync running or failed): nothing to page until
            // a sync brings them.
            qCInfo(lcScreens).noquote() << account.email + QStringLiteral(": папки ещё не загружены");
            co_return Outcome::unlisted;
        }
        const auto inbox = std::find_if(folders.cbegin(), folders.cend(),
                                        [](const MailFolder &f) { return f.role == MailboxRole::inbox; });
        // A mailbox without an inbox folder has nothing to page and counts as exhausted.
        if (inbox == folders.cend())
            co_return Outcome::exhausted;
        const bool more = co_await sync->loadOlder(account, *inbox);
        co_return more ? Outcome::more : Outcome::exhausted;
    } catch (...) {
        // Any failure is logged and reported as skipped rather than thrown, so the loop in
        // loadMore never receives an exception.
        qCWarning(lcScreens).noquote() << account.email + QStringLiteral(": ")
                + describeForLog(std::current_exception());
        co_return Outcome::skipped;
    }
}

} // namespace velmo
