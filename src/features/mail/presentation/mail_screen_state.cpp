#include "features/mail/presentation/mail_screen_state.h"

#include "core/async/guarded.h"
#include "core/errors/velmo_error.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/cache_revision.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/message_loader.h"
#include "features/mail/data/pending_actions.h"
#include "features/mail/data/sync_status.h"
#include "features/mail/presentation/inbox_account_filter.h"
#include "features/mail/presentation/inbox_pager.h"
#include "features/mail/presentation/message_action_runner.h"
#include "features/mail/presentation/message_selection.h"
#include "features/mail/presentation/selected_category.h"
#include "quillbase/remote/state_error.h"
#include "ui/controls/snack_bar_messenger.h"

#include <QPointer>
#include <QQmlEngine>

#include <algorithm>

// The computations are free coroutines taking their inputs by value; the values' lambdas only
// forward to them, so nothing a coroutine uses lives in a lambda object that may go meanwhile.
// After each await they check that the state still lives before they touch it or its container,
// and, when more is to come, that the value that asked still lives.

namespace velmo {

namespace {

using Items = MailScreenState::Items;
using State = QPointer<MailScreenState>;

ServiceContainer &containerOf(const State &state)
{
    if (!state)
        throw CancelledError(QStringLiteral("mail screen state gone"));
    return state->container();
}

// After an await: the value that asked may have gone with its last watcher.
void requireAlive(const Lifetime::Guard &alive)
{
    requireOwner(alive, QStringLiteral("value dropped"));
}

QCoro::Task<MailScreenState::Folders> foldersOf(State state, QString accountId)
{
    std::shared_ptr<MailCache> cache = containerOf(state).get<MailCache>();
    co_return co_await cache->mailboxes(accountId);
}

QCoro::Task<Items> inboxOf(State state, std::optional<MailCategory> category, std::optional<QString> accountId)
{
    std::shared_ptr<MailCache> cache = containerOf(state).get<MailCache>();
    const int limit = state->pager()->limit();
    std::optional<Items> items;
    std::exception_ptr failure;
    try {
        items = co_await cache->inbox(accountId, category, limit);
    } catch (...) {
        failure = std::current_exception();
    }
    // The pager waits for a list of its limit (a failed one ends the wait too): told once the
    // value has taken this answer.
    if (state) {
        QPointer<InboxPager> pager = state->pager();
        QMetaObject::invokeMethod(
            pager,
            [pager, limit] {
                if (pager)
                    pager->listed(limit);
            },
            Qt::QueuedConnection);
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*items);
}

QCoro::Task<MailScreenState::Counts> countsOf(State state, std::optional<QString> accountId, bool unreadOnly)
{
    std::shared_ptr<MailCache> cache = containerOf(state).get<MailCache>();
    co_return co_await cache->categoryCounts(accountId, unreadOnly);
}

QCoro::Task<Items> recentCodesOf(State state)
{
    std::shared_ptr<MailCache> cache = containerOf(state).get<MailCache>();
    co_return co_await cache->recentCodes();
}

QCoro::Task<Items> folderOf(State state, QString accountId, QString path, int limit)
{
    std::shared_ptr<MailCache> cache = containerOf(state).get<MailCache>();
    co_return co_await cache->folder(accountId, path, limit);
}

QCoro::Task<Items> threadOf(State state, MessageRef ref, Lifetime::Guard alive)
{
    std::shared_ptr<MailCache> cache = containerOf(state).get<MailCache>();
    const std::optional<MessageItem> item = co_await cache->message(ref);
    requireAlive(alive);
    if (!item)
        co_return Items{};
    co_return co_await cache->thread(*item);
}

// `synced` belongs to one value: its account is synchronised at most once. Every sync pass bumps
// the revision (it saves the folder list), so syncing again on each recompute would never end.
QCoro::Task<std::optional<MessageItem>> messageItemOf(State state, MessageRef ref, std::shared_ptr<bool> synced,
                                                      Lifetime::Guard alive)
{
    std::shared_ptr<MailCache> cache = containerOf(state).get<MailCache>();
    std::optional<MessageItem> item = co_await cache->message(ref);
    if (item)
        co_return item;
    requireAlive(alive);
    const std::optional<EmailAccount> account = containerOf(state).get<AccountsController>()->byId(ref.accountId);
    if (!account)
        co_return std::nullopt;
    if (!*synced) {
        *synced = true;
        std::shared_ptr<MailSync> sync = containerOf(state).get<MailSync>();
        co_await sync->syncAccount(*account);
        requireAlive(alive);
        item = co_await cache->message(ref);
        if (item)
            co_return item;
        requireAlive(alive);
    }
    // syncAccount never fails: a failure lands in the sync status. Offline, the message is not
    // gone; the value is the failure that keeps it from being fetched. Unless the last sync of its
    // folder that went through already covered its UID: then the server no longer has it, whatever
    // failed since.
    ServiceContainer &container = containerOf(state);
    if (container.has<SyncStatusController>()) {
        const AccountSyncState status = container.get<SyncStatusController>()->of(ref.accountId);
        if (status.error) {
            const std::optional<MailboxState> folder = co_await cache->mailboxState(ref.accountId, ref.mailbox);
            requireAlive(alive);
            const bool covered = folder && folder->uidValidity && folder->uidNext && folder->oldestUid
                && *folder->oldestUid <= ref.uid && ref.uid < *folder->uidNext;
            if (!covered)
                std::rethrow_exception(status.error);
        }
    }
    co_return std::nullopt;
}

QCoro::Task<MessageBody> bodyOf(State state, MessageRef ref, Lifetime::Guard alive)
{
    std::shared_ptr<MailCache> cache = containerOf(state).get<MailCache>();
    const std::optional<MessageItem> item = co_await cache->message(ref);
    requireAlive(alive);
    if (!item)
        throw StateError(QStringLiteral("Письмо не найдено"));
    std::shared_ptr<MessageLoader> loader = containerOf(state).get<MessageLoader>();
    co_return co_await loader->body(*item);
}

QCoro::Task<Items> searchOf(State state, QString query)
{
    std::shared_ptr<MailCache> cache = containerOf(state).get<MailCache>();
    co_return co_await cache->search(query);
}

// The entry of `key`, made by `make` when there is none or it has gone.
template<typename K, typename T, typename Make>
std::shared_ptr<CacheValue<T>> released(std::map<K, std::weak_ptr<CacheValue<T>>> &family, const K &key, Make make)
{
    if (auto it = family.find(key); it != family.end()) {
        if (auto alive = it->second.lock())
            return alive;
    }
    std::erase_if(family, [](const auto &entry) { return entry.second.expired(); });
    std::shared_ptr<CacheValue<T>> value = make();
    family[key] = value;
    return value;
}

template<typename K, typename T, typename Make>
std::shared_ptr<CacheValue<T>> kept(std::map<K, std::shared_ptr<CacheValue<T>>> &family, const K &key, Make make)
{
    if (auto it = family.find(key); it != family.end())
        return it->second;
    std::shared_ptr<CacheValue<T>> value = make();
    family.emplace(key, value);
    return value;
}

} // namespace

MailScreenState::MailScreenState(ServiceContainer &container, QObject *parent)
    : QObject(parent),
      _container(container),
      _selectedCategory(new SelectedCategory(this)),
      _accountFilter(new InboxAccountFilter(this)),
      _selection(new MessageSelection(this)),
      _pager(new InboxPager(container, *_accountFilter, this))
{
    _pager->setListFollowed([this] {
        return std::any_of(_inbox.cbegin(), _inbox.cend(),
                           [](const auto &entry) { return entry.second->watchers() > 0; });
    });
    if (_container.has<SyncStatusController>()) {
        std::shared_ptr<SyncStatusController> status = _container.get<SyncStatusController>();
        connect(status.get(), &SyncStatusController::changed, this, &MailScreenState::_updateSyncing);
        _updateSyncing();
    }
    // A change the server refused after its screen had gone (a removal once its undo window
    // ended, a change sent again when the server came back): its row is back, and this says why.
    std::shared_ptr<PendingActions> pending = _container.get<PendingActions>();
    connect(pending.get(), &PendingActions::refused, this, [this](const MessageRef &, const std::exception_ptr &error) {
        if (const std::shared_ptr<SnackBarMessenger> messenger = _container.find<SnackBarMessenger>())
            showActionError(*messenger, error);
    });
}

MailScreenState::~MailScreenState() = default;

MailScreenState *MailScreenState::create(QQmlEngine *, QJSEngine *)
{
    try {
        MailScreenState *state = ServiceContainer::instance().get<MailScreenState>().get();
        // The container owns it, never the JS heap.
        QQmlEngine::setObjectOwnership(state, QQmlEngine::CppOwnership);
        return state;
    } catch (const std::exception &e) {
        qCritical("MailScreenState is not available: %s", e.what());
        return nullptr;
    }
}

void MailScreenState::_updateSyncing()
{
    bool syncing = false;
    for (const AccountSyncState &entry : _container.get<SyncStatusController>()->state())
        syncing = syncing || entry.syncing;
    if (syncing == _syncing)
        return;
    _syncing = syncing;
    Q_EMIT syncingChanged();
}

void MailScreenState::_followRevision(CacheValueBase &value, std::initializer_list<std::string_view> tables)
{
    std::shared_ptr<CacheRevision> revision = _container.get<CacheRevision>();
    connect(revision.get(), &CacheRevision::changed, &value, &CacheValueBase::revise);
    // Most revisions write to a few folders or only to the folder list: the values that read
    // nothing written answer them without a query.
    value.setInputStamp([state = State(this), tables = std::vector<std::string_view>(tables)]() -> InputStamp {
        if (!state || !state->_container.has<MailCache>())
            return {};
        const std::shared_ptr<Database> &db = state->_container.get<MailCache>()->database();
        if (!db)
            return {};
        InputStamp stamp{db->writesSource(), 0};
        for (std::string_view table : tables)
            stamp.writes += db->writesTo(table);
        return stamp;
    });
}

std::shared_ptr<CacheValue<MailScreenState::Folders>> MailScreenState::folders(const QString &accountId)
{
    return kept(_folders, accountId, [&] {
        auto value = std::make_shared<CacheValue<Folders>>(
            [self = State(this), accountId](Lifetime::Guard) { return foldersOf(self, accountId); });
        // The folders and their unread counts.
        _followRevision(*value, {"mailboxes", "messages"});
        return value;
    });
}

std::shared_ptr<CacheValue<Items>> MailScreenState::inboxMessages(std::optional<MailCategory> category,
                                                                  std::optional<QString> accountId)
{
    return kept(_inbox, std::make_pair(category, accountId), [&] {
        auto value = std::make_shared<CacheValue<Items>>(
            [self = State(this), category, accountId](Lifetime::Guard) { return inboxOf(self, category, accountId); });
        _followRevision(*value);
        // Of the pager only the limit: its loading flag does not re-run the query.
        connect(_pager, &InboxPager::limitChanged, value.get(), &CacheValueBase::invalidate);
        return value;
    });
}

void MailScreenState::prepareInboxTabs(std::optional<MailCategory> shown, std::optional<QString> accountId)
{
    std::vector<std::optional<MailCategory>> tabs{std::nullopt};
    for (MailCategory c : allMailCategories)
        tabs.emplace_back(c);
    for (const std::optional<MailCategory> &tab : tabs) {
        if (tab == shown)
            continue;
        const std::shared_ptr<CacheValue<Items>> value = inboxMessages(tab, accountId);
        // One query each on the database's worker, after those already asked.
        if (value->loading() && !value->computing())
            value->refresh();
    }
}

std::shared_ptr<CacheValue<MailScreenState::Counts>> MailScreenState::categoryCounts(std::optional<QString> accountId,
                                                                                     bool unreadOnly)
{
    return kept(_counts, std::make_pair(accountId, unreadOnly), [&] {
        auto value = std::make_shared<CacheValue<Counts>>([self = State(this), accountId, unreadOnly](Lifetime::Guard) {
            return countsOf(self, accountId, unreadOnly);
        });
        _followRevision(*value);
        return value;
    });
}

std::shared_ptr<CacheValue<Items>> MailScreenState::recentCodes()
{
    if (!_recentCodes) {
        _recentCodes =
            std::make_shared<CacheValue<Items>>([self = State(this)](Lifetime::Guard) { return recentCodesOf(self); });
        _followRevision(*_recentCodes);
        // Codes leave with the time as well: only none stay none while nothing is written.
        _recentCodes->setKeepsUnwritten([](const Items &codes) { return codes.isEmpty(); });
    }
    return _recentCodes;
}

std::shared_ptr<CacheValue<Items>> MailScreenState::folderMessages(const QString &accountId, const QString &path,
                                                                   int limit)
{
    return released(_folderMessages, std::make_tuple(accountId, path, limit), [&] {
        auto value = std::make_shared<CacheValue<Items>>([self = State(this), accountId, path, limit](Lifetime::Guard) {
            return folderOf(self, accountId, path, limit);
        });
        _followRevision(*value);
        return value;
    });
}

std::shared_ptr<CacheValue<Items>> MailScreenState::thread(const MessageRef &ref)
{
    return released(_threads, ref.key(), [&] {
        auto value = std::make_shared<CacheValue<Items>>(
            [self = State(this), ref](Lifetime::Guard alive) { return threadOf(self, ref, alive); });
        _followRevision(*value);
        return value;
    });
}

std::shared_ptr<CacheValue<std::optional<MessageItem>>> MailScreenState::messageItem(const MessageRef &ref)
{
    return released(_messageItems, ref.key(), [&] {
        auto synced = std::make_shared<bool>(false);
        auto value = std::make_shared<CacheValue<std::optional<MessageItem>>>(
            [self = State(this), ref, synced](Lifetime::Guard alive) {
                return messageItemOf(self, ref, synced, alive);
            });
        _followRevision(*value);
        // A missing message also follows its account's sync state.
        value->setKeepsUnwritten([](const std::optional<MessageItem> &item) { return item.has_value(); });
        return value;
    });
}

std::shared_ptr<CacheValue<MessageBody>> MailScreenState::messageBody(const MessageRef &ref)
{
    return released(_bodies, ref.key(), [&] {
        return std::make_shared<CacheValue<MessageBody>>(
            [self = State(this), ref](Lifetime::Guard alive) { return bodyOf(self, ref, alive); });
    });
}

std::shared_ptr<CacheValue<Items>> MailScreenState::searchResults(const QString &query)
{
    return released(_searches, query, [&] {
        auto value = std::make_shared<CacheValue<Items>>(
            [self = State(this), query](Lifetime::Guard) { return searchOf(self, query); });
        _followRevision(*value);
        return value;
    });
}

void provideMailScreenState(ServiceContainer &container)
{
    container.provide<MailScreenState>([](ServiceContainer &c) {
        auto state = std::make_shared<MailScreenState>(c);
        QQmlEngine::setObjectOwnership(state.get(), QQmlEngine::CppOwnership);
        return state;
    });
}

} // namespace velmo
