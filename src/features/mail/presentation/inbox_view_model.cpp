/*
 * Gathers the inbox page's state from the app-wide MailScreenState (tab, mailbox filter, pager,
 * selection) and from four cache values it owns: the message list for the current tab and filter,
 * unread and total counts per category, and recent codes. The constructor wires the changes of
 * each source to the QML signals that depend on it; a change of tab or filter re-keys the values
 * in place rather than recreating them. Account and sync-status changes rebuild the banner list, a
 * timer drops the fresh-code card when its code ages out, and paging and refresh go to the pager
 * and to MailSync.
 */
#include "features/mail/presentation/inbox_view_model.h"

#include "core/async/guarded.h"
#include "core/async/held_work.h"

#include "core/async/async.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/sync_status.h"
#include "features/mail/presentation/inbox_account_filter.h"
#include "features/mail/presentation/inbox_pager.h"
#include "features/mail/presentation/mail_screen_state.h"
#include "features/mail/presentation/mail_values.h"
#include "features/mail/presentation/message_selection.h"
#include "features/mail/presentation/qml_message_item.h"
#include "features/mail/presentation/selected_category.h"
#include "quillbase/connection/mail_auth_exception.h"
#include "shared/domain/mail_errors.h"
#include "shared/domain/shown_text.h"
#include "ui/elements/mail_categories.h"
#include "ui/navigation/app_routes.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

namespace velmo {

namespace {

// Tab value of the all tab; tabLabel, tabIcon, tabs and emptyIcon test for it before handing a
// value to MailCategories::info.
constexpr int kAllTab = -1;

// The tabs in their order; -1 is the all tab.
const QList<int> &tabOrder()
{
    static const QList<int> order{int(MailCategory::important),
                                  int(MailCategory::codes),
                                  int(MailCategory::notifications),
                                  int(MailCategory::newsletters),
                                  kAllTab,
                                  int(MailCategory::spam)};
    return order;
}

QString tabLabel(int category)
{
    return category == kAllTab ? QStringLiteral("Все") : MailCategories::info(MailCategory(category)).label;
}

QString tabIcon(int category)
{
    return category == kAllTab ? QStringLiteral("mailboxes") : MailCategories::info(MailCategory(category)).icon;
}

// Raw UTF-16 literals, turned into QString only when emptyTitle or emptyMessage read them.
struct EmptyText {
    const char16_t *title;
    const char16_t *message;
};

// The default branch covers the all tab and any value that is not one of the listed categories.
EmptyText emptyTextOf(int category)
{
    switch (category) {
    case int(MailCategory::important):
        return {u"Важных писем нет",
                u"Здесь появятся письма от людей. Рассылки и уведомления сервисов не будут мешать."};
    case int(MailCategory::codes):
        return {u"Кодов пока нет",
                u"Коды для входа появятся здесь и в уведомлении — их можно скопировать одним нажатием."};
    case int(MailCategory::notifications):
        return {u"Уведомлений нет", u"Сюда попадают письма о заказах, доставке, платежах."};
    case int(MailCategory::newsletters):
        return {u"Рассылок нет", u"Акции и дайджесты собираются здесь, чтобы не теряться среди важного."};
    case int(MailCategory::spam):
        return {u"Спама нет", u"Чисто. Подозрительные письма окажутся здесь."};
    default:
        return {u"Входящие пусты", u"Новые письма появятся здесь."};
    }
}

// An account with no sender name gets an empty name rather than a missing key.
QVariantMap accountMap(const EmailAccount &a)
{
    return {{QStringLiteral("id"), a.id},
            {QStringLiteral("email"), a.email},
            {QStringLiteral("name"), a.senderName.value_or(QString())}};
}

// Tells the failure kind by rethrowing it and catching by type; any exception other than
// MailAuthException counts as not an auth failure. The pointer must be non-null, which
// _readProblems checks before calling.
bool isAuthFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MailAuthException &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// The four cache values start as null and are built only after _accountsChanged has had a chance
// to clear a stale filter, so they are keyed with the filter that survives.
InboxViewModel::InboxViewModel(QObject *parent)
    : ScreenModel(parent),
      _rows(new MessageListModel(this)),
      _messages(nullptr),
      _unread(nullptr),
      _totals(nullptr),
      _codes(nullptr)
{
    MailScreenState *state = _state();
    // A filter left on a mailbox that is gone would show nothing, with no menu to change it.
    _accountsChanged();
    // With no MailScreenState registered, the page falls back to the important tab and no mailbox
    // filter.
    const std::optional<MailCategory> category = state ? state->selectedCategory()->state() : MailCategory::important;
    const std::optional<QString> filter = state ? state->accountFilter()->state() : std::nullopt;
    _messages = new InboxMessagesValue(category, filter, this);
    _unread = new CategoryCountsValue(filter, true, this);
    _totals = new CategoryCountsValue(filter, false, this);
    _codes = new RecentCodesValue(this);
    // With no single category chosen, each row shows its own category.
    _rows->setShowCategory(!category.has_value());
    _rows->setSource(_messages);

    connect(_unread, &CacheValueHandle::changed, this, &InboxViewModel::tabsChanged);
    connect(_totals, &CacheValueHandle::changed, this, &InboxViewModel::elsewhereChanged);
    connect(_codes, &CacheValueHandle::changed, this, &InboxViewModel::_readFreshCode);
    // hasMore reads the message count, so a new list can change it as well as a pager change.
    connect(_messages, &CacheValueHandle::changed, this, &InboxViewModel::pagerChanged);
    // Once the tab shown has its page, the others get theirs: a first switch then waits for no query.
    connect(_messages, &CacheValueHandle::changed, this, [this] {
        MailScreenState *state = _state();
        if (state && _messages->value() && !_messages->value()->loading())
            state->prepareInboxTabs(state->selectedCategory()->state(), state->accountFilter()->state());
    });
    if (state) {
        connect(state->selectedCategory(), &SelectedCategory::changed, this, &InboxViewModel::_choiceChanged);
        connect(state->accountFilter(), &InboxAccountFilter::changed, this, &InboxViewModel::_choiceChanged);
        connect(state->pager(), &InboxPager::changed, this, &InboxViewModel::pagerChanged);
        connect(state, &MailScreenState::syncingChanged, this, [this] {
            Q_EMIT syncingChanged();
            // An empty tab says "Загружаем почту" instead of offering other tabs while a sync runs.
            Q_EMIT elsewhereChanged();
        });
    }
    // Both services are optional; without them the accounts menu and the banners stay empty.
    if (container().has<AccountsController>()) {
        connect(service<AccountsController>().get(), &AccountsController::changed, this,
                &InboxViewModel::_accountsChanged);
    }
    if (container().has<SyncStatusController>()) {
        connect(service<SyncStatusController>().get(), &SyncStatusController::changed, this,
                &InboxViewModel::_readProblems);
    }
    // Runs once here because the status may already hold errors before any change is signalled.
    _readProblems();
    _readFreshCode();
}

InboxViewModel::~InboxViewModel() = default;

// Null when the container has no MailScreenState; every caller checks for this.
MailScreenState *InboxViewModel::_state() const
{
    if (!container().has<MailScreenState>())
        return nullptr;
    return service<MailScreenState>().get();
}

// ---- tab and mailbox ----

int InboxViewModel::category() const
{
    MailScreenState *state = _state();
    return state ? state->selectedCategory()->value() : int(MailCategory::important);
}

void InboxViewModel::setCategory(int category)
{
    if (MailScreenState *state = _state())
        state->selectedCategory()->setValue(category);
}

QString InboxViewModel::accountFilter() const
{
    MailScreenState *state = _state();
    return state ? state->accountFilter()->value() : QString();
}

void InboxViewModel::setAccountFilter(const QString &id)
{
    if (MailScreenState *state = _state())
        state->accountFilter()->setValue(id);
}

// Re-keys the existing cache values for the new tab and filter and re-announces every property
// that depends on them.
void InboxViewModel::_choiceChanged()
{
    MailScreenState *state = _state();
    if (!state)
        return;
    // A selection belongs to the list it was made in.
    state->selection()->clear();
    const std::optional<MailCategory> category = state->selectedCategory()->state();
    const std::optional<QString> filter = state->accountFilter()->state();
    _messages->setKey(category, filter);
    // An empty text stands for all mailboxes in the counts.
    _unread->setAccountIdText(filter.value_or(QString()));
    _totals->setAccountIdText(filter.value_or(QString()));
    _rows->setShowCategory(!category.has_value());
    Q_EMIT categoryChanged();
    Q_EMIT accountFilterChanged();
    Q_EMIT tabsChanged();
    Q_EMIT elsewhereChanged();
    Q_EMIT pagerChanged();
    _readFreshCode();
}

QVariantList InboxViewModel::tabs() const
{
    QVariantList list;
    // Unread counts come from _unread, so the badges follow the current mailbox filter.
    for (int category : tabOrder()) {
        list.append(QVariantMap{{QStringLiteral("category"), category},
                                {QStringLiteral("label"), tabLabel(category)},
                                {QStringLiteral("icon"), tabIcon(category)},
                                // The all tab never has a badge.
                                {QStringLiteral("unread"), category == kAllTab ? 0 : _unread->countOf(category)}});
    }
    return list;
}

QVariantList InboxViewModel::accounts() const
{
    QVariantList list;
    if (!container().has<AccountsController>())
        return list;
    for (const EmailAccount &a : service<AccountsController>()->state())
        list.append(accountMap(a));
    return list;
}

bool InboxViewModel::showAccountMenu() const
{
    // A single mailbox needs no menu, so two or more accounts are required.
    return container().has<AccountsController>() && service<AccountsController>()->state().size() >= 2;
}

QVariantMap InboxViewModel::filteredAccount() const
{
    const QString id = accountFilter();
    if (id.isEmpty() || !container().has<AccountsController>())
        return {};
    const std::optional<EmailAccount> a = service<AccountsController>()->byId(id);
    return a ? accountMap(*a) : QVariantMap{};
}

// During construction the filter signals are not yet connected; clearing the filter then only
// changes what the cache values are built with afterwards.
void InboxViewModel::_accountsChanged()
{
    MailScreenState *state = _state();
    if (state && container().has<AccountsController>()) {
        const std::optional<QString> &filter = state->accountFilter()->state();
        if (filter && !service<AccountsController>()->byId(*filter))
            state->accountFilter()->set(std::nullopt); // notifies: the list follows
    }
    Q_EMIT accountsChanged();
    Q_EMIT accountFilterChanged();
    Q_EMIT pagerChanged();
    _readProblems();
}

// The accounts the pager checks for more mail: the filtered one alone, or every account in list
// order.
QStringList InboxViewModel::_shownAccounts() const
{
    const QString filter = accountFilter();
    if (!filter.isEmpty())
        return {filter};
    QStringList ids;
    if (container().has<AccountsController>()) {
        for (const EmailAccount &a : service<AccountsController>()->state())
            ids.append(a.id);
    }
    return ids;
}

// ---- banners ----

void InboxViewModel::_readProblems()
{
    // One banner per account whose sync status holds an error; accounts with no error are skipped.
    QVariantList problems;
    if (container().has<AccountsController>() && container().has<SyncStatusController>()) {
        std::shared_ptr<SyncStatusController> status = service<SyncStatusController>();
        for (const EmailAccount &a : service<AccountsController>()->state()) {
            const std::exception_ptr error = status->of(a.id).error;
            if (!error)
                continue;
            problems.append(QVariantMap{
                {QStringLiteral("accountId"), a.id},
                {QStringLiteral("email"), a.email},
                {QStringLiteral("text"), a.email + QStringLiteral(": ") + describeMailError(error, a.provider, a.auth)},
                {QStringLiteral("signIn"), isAuthFailure(error)},
            });
        }
    }
    // Skips the signal when nothing changed, since this runs on every sync status change.
    if (problems == _problems)
        return;
    _problems = std::move(problems);
    Q_EMIT problemsChanged();
}

void InboxViewModel::signIn(const QString &accountId)
{
    if (!container().has<AccountsController>())
        return;
    const std::optional<EmailAccount> a = service<AccountsController>()->byId(accountId);
    if (!a || !container().has<AppRouter>())
        return;
    // Passes the account's provider and id so the add-account screen reopens that mailbox rather
    // than a new one.
    router()->push(AppRoutes::addAccount(a->provider, a->id));
}

void InboxViewModel::watchFirstRows(QObject *page)
{
    // Static, so the line is logged once in the process even across several view models or pages.
    static bool logged = false;
    auto *item = qobject_cast<QQuickItem *>(page);
    if (logged || !item)
        return;
    // What a frame shows is settled as it animates (on this thread, before the scene is
    // synchronised); it is on screen when swapped, which may be told from the render thread.
    auto rowsInFrame = std::make_shared<bool>(false);
    const auto watch = [this, rowsInFrame](QQuickWindow *window) {
        if (!window)
            return;
        // Records whether rows exist for the frame being prepared; the queued frameSwapped handler
        // reads the flag later, on this object's thread.
        connect(window, &QQuickWindow::afterAnimating, this,
                [this, rowsInFrame] { *rowsInFrame = _rows->messageCount() > 0; });
        connect(
            window, &QQuickWindow::frameSwapped, this,
            [window, rowsInFrame, this] {
                if (logged || !*rowsInFrame)
                    return;
                logged = true;
                // Drops every connection from this window to this object, including the
                // afterAnimating one.
                disconnect(window, nullptr, this, nullptr);
                qCInfo(lcScreens) << "the first frame with rows of the inbox is on screen";
            },
            Qt::QueuedConnection);
    };
    watch(item->window());
    // The page may get its window, or a new one, after this call; each new window is watched too.
    connect(item, &QQuickItem::windowChanged, this, watch);
}

// ---- fresh code ----

void InboxViewModel::_readFreshCode()
{
    // Takes the first message of _codes, in its order, whose code is still fresh.
    std::optional<MessageItem> fresh;
    const Clock &now = clock();
    for (const MessageItem &m : _codes->messages()) {
        if (m.hasFreshCode(now)) {
            fresh = m;
            break;
        }
    }
    // The card goes when its code stops being fresh, not only with the next write to the cache.
    if (fresh)
        _freshExpiry =
            clock().singleShot(std::max<qint64>(fresh->summary.date + MessageItem::kFreshCodeMs - now.nowMs(), 0) + 1,
                               [this] { _readFreshCode(); });
    else
        _freshExpiry.reset();
    // The list of recent codes can change without changing which code is shown; then nothing is
    // signalled.
    if (fresh == _freshCode)
        return;
    _freshCode = std::move(fresh);
    Q_EMIT freshCodeChanged();
}

QVariant InboxViewModel::freshCode() const
{
    // With no fresh code QML gets a default QmlMessageItem rather than an empty variant.
    return _freshCode ? toQml(*_freshCode) : QVariant::fromValue(QmlMessageItem());
}

QString InboxViewModel::freshCodeSender() const
{
    return _freshCode ? shownName(_freshCode->summary.from) : QString();
}

// ---- sync, paging ----

bool InboxViewModel::syncing() const
{
    MailScreenState *state = _state();
    return state && state->isSyncing();
}

bool InboxViewModel::loadingMore() const
{
    MailScreenState *state = _state();
    return state && state->pager()->loading();
}

bool InboxViewModel::hasMore() const
{
    MailScreenState *state = _state();
    // The pager decides from how many messages the list shows and which accounts it covers.
    return state && state->pager()->hasMore(_messages->count(), _shownAccounts());
}

void InboxViewModel::loadMore()
{
    if (MailScreenState *state = _state())
        state->pager()->startLoadMore(_messages->count());
}

void InboxViewModel::scrolled(double remaining)
{
    MailScreenState *state = _state();
    // Needs the list to be within kLoadMoreWithin px of its end, no fetch running and at least one
    // message shown, so an empty list never pages on scroll.
    if (!state || remaining >= kLoadMoreWithin || state->pager()->loading() || _messages->count() < 1)
        return;
    if (!hasMore())
        return;
    state->pager()->startLoadMore(_messages->count());
}

void InboxViewModel::refresh()
{
    // Ignores further calls while a refresh runs, so pull-to-refresh and F5 together start one
    // refreshAll.
    if (_refreshing)
        return;
    startHeld(_refresh(), lcScreens(), QStringLiteral("обновить почту"));
}

QCoro::Task<> InboxViewModel::_refresh()
{
    const QPointer<InboxViewModel> self(this);
    std::shared_ptr<MailSync> sync = service<MailSync>();
    // Set before refreshAll starts, so a call from a signal emitted during it is already ignored.
    _refreshing = true;
    Q_EMIT refreshingChanged();
    QCoro::Task<> all = sync->refreshAll();
    co_await guarded(self, std::move(all));
    _refreshing = false;
    Q_EMIT refreshingChanged();
}

// ---- empty tab ----

QString InboxViewModel::emptyTitle() const
{
    return QString::fromUtf16(emptyTextOf(category()).title);
}

QString InboxViewModel::emptyMessage() const
{
    return QString::fromUtf16(emptyTextOf(category()).message);
}

QString InboxViewModel::emptyIcon() const
{
    const int c = category();
    return c == kAllTab ? QStringLiteral("inbox") : tabIcon(c);
}

QVariantList InboxViewModel::elsewhere() const
{
    QVariantList list;
    // Only categories other than the shown one with a positive total are offered, in
    // allMailCategories order.
    const int shown = category();
    for (MailCategory c : allMailCategories) {
        if (int(c) == shown)
            continue;
        const int total = _totals->countOf(int(c));
        if (total <= 0)
            continue;
        const QString label = MailCategories::info(c).label;
        list.append(QVariantMap{{QStringLiteral("category"), int(c)},
                                {QStringLiteral("label"), label},
                                {QStringLiteral("icon"), MailCategories::info(c).icon},
                                {QStringLiteral("total"), total},
                                {QStringLiteral("text"), label + QStringLiteral(" · ") + QString::number(total)}});
    }
    return list;
}

} // namespace velmo
