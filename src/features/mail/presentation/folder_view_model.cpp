/*
 * Backs a folder's page: binds a FolderMessagesValue for the account and path, mirrors its
 * messages into the row model, and raises the value's limit by kStep as the user pages. When the
 * cache holds fewer rows than the limit, older mail is fetched through MailSync and the limit is
 * raised again, so the new rows come in through the value. start() and refresh() run the folder
 * sync and then read the mailbox total from the cache; while a sync runs, no older mail is
 * fetched. Each coroutine checks a QPointer after its awaits before it touches members.
 */
#include "features/mail/presentation/folder_view_model.h"

#include "core/async/async.h"
#include "core/async/guarded.h"
#include "core/async/held_work.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/presentation/folders_view_model.h"
#include "features/mail/presentation/inbox_pager.h"
#include "features/mail/presentation/mail_screen_state.h"
#include "features/mail/presentation/message_selection.h"
#include "shared/domain/mail_errors.h"

#include <QMetaObject>
#include <QPointer>

namespace velmo {

FolderViewModel::FolderViewModel(QObject *parent)
    : ScreenModel(parent), _rows(new MessageListModel(this)), _value(nullptr)
{
    // The selection is shared through MailScreenState; without that service none is kept, and the
    // destructor clears nothing.
    if (container().has<MailScreenState>())
        _selection = service<MailScreenState>()->selection();
}

FolderViewModel::~FolderViewModel()
{
    // The clear is queued and checks the pointer again, so it runs after this model is gone and
    // skips a selection deleted in the meantime.
    if (QPointer<MessageSelection> selection = _selection)
        QMetaObject::invokeMethod(
            selection,
            [selection] {
                if (selection)
                    selection->clear();
            },
            Qt::QueuedConnection);
}

void FolderViewModel::setAccountId(const QString &id)
{
    // Setting the same id again keeps the bound value and its rows.
    if (id == _accountId)
        return;
    _accountId = id;
    _rebind();
}

void FolderViewModel::setPath(const QString &path)
{
    if (path == _path)
        return;
    _path = path;
    _rebind();
}

void FolderViewModel::setTitle(const QString &title)
{
    if (title == _title)
        return;
    _title = title;
    Q_EMIT folderChanged();
}

void FolderViewModel::_rebind()
{
    // A new account or path drops the old value and all paging state and starts again at
    // kFirstLimit; while either field is empty no value is bound and the list stays empty.
    delete _value;
    _value = nullptr;
    _shown.clear();
    _loaded = false;
    _pending = false;
    _limit = kFirstLimit;
    if (!_accountId.isEmpty() && !_path.isEmpty()) {
        _value = new FolderMessagesValue(_accountId, _path, _limit, this);
        connect(_value, &CacheValueHandle::changed, this, &FolderViewModel::_valueChanged);
    }
    // The rows are emptied before _valueChanged runs; a freshly made value is still loading, so
    // the list stays empty until its first computation.
    _rows->setMessages({});
    Q_EMIT folderChanged();
    _valueChanged();
}

void FolderViewModel::_valueChanged()
{
    // A larger page being computed: the rows of the last one stay until it is in.
    if (!_value || _value->loading()) {
        Q_EMIT listChanged();
        return;
    }
    // Every computed value clears _pending, which ends a running step, and replaces the shown rows
    // whole.
    _loaded = true;
    _pending = false;
    _shown = _value->messages();
    _rows->setMessages(_shown);
    Q_EMIT listChanged();
}

bool FolderViewModel::hasMore() const
{
    // True when the shown rows fill the limit (the cache may hold more), or when the server may
    // have older mail and a known total is not yet reached. Example: 100 shown at limit 100 gives
    // true; 80 shown with _moreOnServer false gives false.
    const int n = count();
    return n >= _limit || (_moreOnServer && (!_total || n < *_total));
}

QString FolderViewModel::errorText() const
{
    // No error gives an empty string; the account's provider and auth are passed only while the
    // account is still known.
    if (!_error)
        return {};
    const std::optional<EmailAccount> account = _account();
    return account ? describeMailError(_error, account->provider, account->auth) : describeMailError(_error);
}

QString FolderViewModel::emptyIcon() const
{
    const std::optional<MailFolder> folder = _folder();
    return FoldersViewModel::roleIcon(folder ? folder->role : MailboxRole::other);
}

void FolderViewModel::_setError(std::exception_ptr error)
{
    // Clearing an absent error emits nothing; every other call emits errorChanged, including one
    // where a new error replaces an old one.
    if (!error && !_error)
        return;
    _error = std::move(error);
    Q_EMIT errorChanged();
}

std::optional<EmailAccount> FolderViewModel::_account() const
{
    // Without an accounts controller there is no account, so errors are described without provider
    // details and no server fetch starts.
    if (!container().has<AccountsController>())
        return std::nullopt;
    return service<AccountsController>()->byId(_accountId);
}

std::optional<MailFolder> FolderViewModel::_folder() const
{
    // Read without watching: the folders page (or the sync) keeps the list current.
    if (!container().has<MailScreenState>() || _accountId.isEmpty())
        return std::nullopt;
    const std::optional<MailScreenState::Folders> folders = service<MailScreenState>()->folders(_accountId)->value();
    if (!folders)
        return std::nullopt;
    // Linear search by path over the account's cached folders; no match gives none.
    for (const MailFolder &f : *folders) {
        if (f.path == _path)
            return f;
    }
    return std::nullopt;
}

// ---- paging ----

void FolderViewModel::loadMore()
{
    _loadMore(count());
}

void FolderViewModel::scrolled(double remaining)
{
    // Pages only when fewer than kLoadMoreWithin pixels remain and hasMore holds; the footer's
    // loadMore skips the hasMore check and relies on the guards in _loadMore.
    if (remaining < kLoadMoreWithin && hasMore())
        _loadMore(count());
}

void FolderViewModel::_loadMore(int count)
{
    // Before the first value there is nothing to count from.
    if (!_loaded || stepping() || !_value)
        return;
    // Example: 100 shown at limit 100 asks the value for 150 rows and marks the step pending until
    // _valueChanged takes the larger page.
    if (count >= _limit) {
        // The cache holds more than shown.
        _limit += kStep;
        _pending = true;
        _value->setLimit(_limit);
        Q_EMIT listChanged();
        return;
    }
    // The folder's sync fetches the newest mail first: older mail is fetched after it, from where
    // it left the cache (a list still empty while it runs would fetch the newest twice).
    if (!_moreOnServer || _syncing > 0)
        return;
    // If the account or the folder is not found, nothing is fetched and _loadingMore stays false.
    std::optional<EmailAccount> account = _account();
    std::optional<MailFolder> folder = _folder();
    if (!account || !folder)
        return;
    _loadingMore = true;
    Q_EMIT listChanged();
    startHolding(container(), service<MailSync>(), _fetchOlder(std::move(*account), std::move(*folder)), lcScreens(),
                 QStringLiteral("загрузить старые письма"));
}

QCoro::Task<> FolderViewModel::_fetchOlder(EmailAccount account, MailFolder folder)
{
    const QPointer<FolderViewModel> self(this);
    std::shared_ptr<MailSync> sync = service<MailSync>();
    std::exception_ptr failure;
    bool more = true;
    try {
        QCoro::Task<bool> older = sync->loadOlder(std::move(account), std::move(folder));
        more = co_await std::move(older);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    _loadingMore = false;
    // A failed fetch sets the error but keeps the limit and _moreOnServer, so the next step asks
    // the server again.
    if (failure) {
        _setError(failure);
    } else {
        // loadOlder's result says whether the server still has older mail; the limit grows by
        // kStep in either case so the rows just fetched are shown.
        _moreOnServer = more;
        _limit += kStep;
        if (_value) {
            _pending = true;
            _value->setLimit(_limit);
        }
    }
    Q_EMIT listChanged();
}

// ---- sync ----

void FolderViewModel::start()
{
    startHolding(container(), service<MailSync>(), _sync(), lcScreens(), QStringLiteral("синхронизировать папку"));
}

QCoro::Task<> FolderViewModel::_sync()
{
    const QPointer<FolderViewModel> self(this);
    std::optional<EmailAccount> account = _account();
    std::optional<MailFolder> folder = _folder();
    if (!account || !folder)
        co_return;
    std::shared_ptr<MailSync> sync = service<MailSync>();
    std::exception_ptr failure;
    // The counter rises only after the account and the folder are found, and it falls after the
    // total is read; _loadMore fetches no older mail while it is above zero.
    ++_syncing;
    try {
        QCoro::Task<> run = sync->syncFolder(*account, *folder);
        co_await std::move(run);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A successful sync passes a null failure here, which clears an earlier error.
    _setError(failure);
    QCoro::Task<> total = _readTotal();
    co_await guarded(self, std::move(total));
    --_syncing;
}

QCoro::Task<> FolderViewModel::_readTotal()
{
    const QPointer<FolderViewModel> self(this);
    std::shared_ptr<MailCache> cache = service<MailCache>();
    std::optional<MailboxState> state;
    try {
        QCoro::Task<std::optional<MailboxState>> read = cache->mailboxState(_accountId, _path);
        state = co_await std::move(read);
    } catch (...) {
        // A failed read keeps the previous total. A missing mailbox state clears the total, and
        // hasMore then no longer caps paging by it.
        co_return; // the total stays as it was
    }
    if (!self)
        co_return;
    _total = state ? state->total : std::nullopt;
    Q_EMIT listChanged();
}

void FolderViewModel::refresh()
{
    // A second pull while one is being waited for starts nothing.
    if (_refreshing)
        return;
    startHolding(container(), service<MailSync>(), _refresh(), lcScreens(), QStringLiteral("обновить папку"));
}

QCoro::Task<> FolderViewModel::_refresh()
{
    const QPointer<FolderViewModel> self(this);
    _refreshing = true;
    Q_EMIT refreshingChanged();
    // Past the wait the sync goes on by itself, holding the services until it ends.
    const auto wait = [](Completion<> c) -> QCoro::Task<> { co_await c; };
    Completion<> running = share(_sync());
    startHolding(container(), service<MailSync>(), wait(running), lcScreens(),
                 QStringLiteral("синхронизировать папку"));
    try {
        // A timeout or a failed sync is swallowed here, since _sync stores its own error; in both
        // cases the refreshing flag drops after at most kRefreshWaitMs.
        co_await withTimeout(clock(), kRefreshWaitMs, wait(running));
    } catch (...) {
    }
    if (!self)
        co_return;
    _refreshing = false;
    Q_EMIT refreshingChanged();
}

} // namespace velmo
