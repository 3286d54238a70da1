/*
 * Builds the folders page: one FoldersValue per account, kept in a hash by account id and rebuilt
 * as the accounts list changes, is flattened into a QVariantList of accounts and their folders
 * whenever any value changes. The list is rebuilt whole but only announced when it differs from
 * the last one. open() pushes the route of a folder found in the cached list, and refresh() syncs
 * every mailbox.
 */
#include "features/mail/presentation/folders_view_model.h"

#include "core/async/async.h"
#include "core/async/held_work.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/presentation/inbox_pager.h"
#include "ui/navigation/app_routes.h"

#include <QPointer>

namespace velmo {

FoldersViewModel::FoldersViewModel(QObject *parent) : ScreenModel(parent)
{
    // Without an accounts controller the page keeps an empty account list.
    if (container().has<AccountsController>()) {
        connect(service<AccountsController>().get(), &AccountsController::changed, this,
                &FoldersViewModel::_followAccounts);
    }
    _followAccounts();
}

FoldersViewModel::~FoldersViewModel() = default;

QString FoldersViewModel::roleIcon(MailboxRole role)
{
    // Each listed role maps to its own icon name; other falls through to the plain folder after
    // the switch.
    switch (role) {
    case MailboxRole::inbox:
        return QStringLiteral("inbox");
    case MailboxRole::sent:
        return QStringLiteral("folder-sent");
    case MailboxRole::drafts:
        return QStringLiteral("file");
    case MailboxRole::junk:
        return QStringLiteral("folder-spam");
    case MailboxRole::trash:
        return QStringLiteral("trash");
    case MailboxRole::archive:
        return QStringLiteral("archive");
    case MailboxRole::other:
        break;
    }
    return QStringLiteral("folder");
}

void FoldersViewModel::_followAccounts()
{
    QHash<QString, FoldersValue *> kept;
    if (container().has<AccountsController>()) {
        for (const EmailAccount &a : service<AccountsController>()->state()) {
            // Values of accounts still listed are moved over, so their state and watch survive;
            // the values left behind belong to removed accounts and are deleted below.
            FoldersValue *value = _folders.take(a.id);
            if (!value) {
                value = new FoldersValue(a.id, this);
                connect(value, &CacheValueHandle::changed, this, &FoldersViewModel::_read);
            }
            kept.insert(a.id, value);
        }
    }
    qDeleteAll(_folders);
    _folders = std::move(kept);
    _read();
}

void FoldersViewModel::_read()
{
    QVariantList accounts;
    if (container().has<AccountsController>()) {
        for (const EmailAccount &a : service<AccountsController>()->state()) {
            QVariantList folders;
            // Loading or failed, the list counts as empty.
            if (FoldersValue *value = _folders.value(a.id); value && value->ready()) {
                for (const MailFolder &f : value->folders()) {
                    folders.append(QVariantMap{{QStringLiteral("accountId"), f.accountId},
                                               {QStringLiteral("path"), f.path},
                                               {QStringLiteral("title"), AppRoutes::folderTitle(f)},
                                               {QStringLiteral("icon"), roleIcon(f.role)},
                                               {QStringLiteral("unread"), f.unread}});
                }
            }
            accounts.append(QVariantMap{{QStringLiteral("id"), a.id},
                                        {QStringLiteral("email"), a.email},
                                        {QStringLiteral("provider"), a.provider.id()},
                                        {QStringLiteral("folders"), folders}});
        }
    }
    // The comparison avoids an emit when a value changed without changing what the page shows, for
    // example a recompute that gave the same folders.
    if (accounts == _accounts)
        return;
    _accounts = std::move(accounts);
    Q_EMIT accountsChanged();
}

void FoldersViewModel::open(const QString &accountId, const QString &path)
{
    FoldersValue *value = _folders.value(accountId);
    if (!value || !container().has<AppRouter>())
        return;
    // Only a path in the account's current folder list opens; any other path, or an unknown
    // account, does nothing.
    for (const MailFolder &f : value->folders()) {
        if (f.path == path) {
            router()->push(AppRoutes::folder(f));
            return;
        }
    }
}

void FoldersViewModel::refresh()
{
    // A pull while one is running starts nothing.
    if (_refreshing)
        return;
    startHolding(container(), service<MailSync>(), _refresh(), lcScreens(), QStringLiteral("обновить почту"));
}

QCoro::Task<> FoldersViewModel::_refresh()
{
    const QPointer<FoldersViewModel> self(this);
    std::shared_ptr<MailSync> sync = service<MailSync>();
    _refreshing = true;
    Q_EMIT refreshingChanged();
    try {
        QCoro::Task<> all = sync->refreshAll();
        co_await std::move(all);
    } catch (...) {
        // Each account keeps its own failure for the inbox banner.
    }
    if (!self)
        co_return;
    // The flag drops whether refreshAll succeeded or failed, unless the page was destroyed in the
    // meantime.
    _refreshing = false;
    Q_EMIT refreshingChanged();
}

} // namespace velmo
