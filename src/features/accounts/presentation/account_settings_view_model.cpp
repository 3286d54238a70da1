/*
 * Backs one mailbox's settings page from two services: the accounts list and the per-account sync
 * status. Once QML has set the properties, componentComplete subscribes to both services' change
 * signals and refreshes. Each refresh looks up the account by id, fills the editable name and
 * signature only the first time it sees that id, and then derives the status line. Edits stay
 * local until save, which the destructor also calls. Save, the notification switch and removal all
 * re-read the stored account first, so they write onto its current values.
 */
#include "account_settings_view_model.h"

#include "core/async/guarded.h"
#include "core/async/held_work.h"
#include "ui/controls/snack_bar_messenger.h"

#include "account_screens_log.h"
#include "core/async/async.h"
#include "features/accounts/data/account_manager.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/domain/signature.h"
#include "features/mail/data/sync_status.h"
#include "quillbase/connection/mail_auth_exception.h"
#include "shared/domain/mail_errors.h"
#include "shared/domain/relative_date.h"
#include "ui/navigation/app_routes.h"

#include <QPointer>

namespace velmo {

namespace {

// Rethrows the stored exception only to test its type: a MailAuthException gives true, while a
// null pointer or any other exception gives false.
bool refusedLogin(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const MailAuthException &) {
        return true;
    } catch (...) {
    }
    return false;
}

// For example, host "imap.example.com" with port 993 gives "imap.example.com:993".
QString endpointText(const ServerEndpoint &endpoint)
{
    return endpoint.host + u':' + QString::number(endpoint.port);
}

} // namespace

AccountSettingsViewModel::AccountSettingsViewModel(QObject *parent) : ScreenModel(parent)
{
}

AccountSettingsViewModel::~AccountSettingsViewModel()
{
    // An exception escaping a destructor would terminate the program, and save can throw from its
    // service lookup, so the error is only logged.
    try {
        save();
    } catch (const std::exception &e) {
        qCWarning(lcAccountScreens, "account settings not saved: %s", e.what());
    }
}

void AccountSettingsViewModel::componentComplete()
{
    // Waiting for completion means accountId already holds its bound value when the account is
    // first looked up.
    _complete = true;
    _connect();
    _refresh();
}

void AccountSettingsViewModel::setAccountId(const QString &id)
{
    if (id == _accountId)
        return;
    _accountId = id;
    Q_EMIT accountIdChanged();
    // Before completion only the id is kept; componentComplete does the first refresh.
    if (_complete)
        _refresh();
}

void AccountSettingsViewModel::_connect()
{
    // Qt allows duplicate connections, so connecting a second time would run every refresh twice
    // for each change.
    if (_connected)
        return;
    try {
        auto accounts = service<AccountsController>();
        connect(accounts.get(), &AccountsController::changed, this, &AccountSettingsViewModel::_refresh);
        auto status = service<SyncStatusController>();
        connect(status.get(), &SyncStatusController::changed, this, &AccountSettingsViewModel::_refreshStatus);
        // Set only after both connections succeed; a missing service leaves the page working
        // without live updates.
        _connected = true;
    } catch (const std::exception &e) {
        qCWarning(lcAccountScreens, "account settings without services: %s", e.what());
    }
}

void AccountSettingsViewModel::_refresh()
{
    // Stays empty when the lookup throws, so the page then reads as not found.
    std::optional<EmailAccount> account;
    try {
        account = service<AccountsController>()->byId(_accountId);
    } catch (const std::exception &e) {
        qCWarning(lcAccountScreens, "no account list: %s", e.what());
    }
    // Computed before _account is replaced. A later change of the same account leaves typed text
    // alone: if the name was edited and a sync updates the account, the id still equals
    // _filledFor, so fill is false.
    const bool fill = account && account->id != _filledFor;
    if (account != _account) {
        _account = account;
        Q_EMIT accountChanged();
    }
    if (fill) {
        // The stored sender name becomes the name the signature is assumed to follow, for
        // _followName.
        _filledFor = account->id;
        _lastName = account->senderName.value_or(QString());
        _signature = signatureFor(*account);
        _name = account->senderName.value_or(QString());
        Q_EMIT signatureChanged();
        Q_EMIT nameChanged();
    }
    // Runs on every refresh, because a different account or a new id changes what the status
    // describes.
    _refreshStatus();
}

// Error takes priority over syncing, syncing over "never synced" (the provider's title), and the
// last sync date comes last. If the lookup throws, the default state is used.
void AccountSettingsViewModel::_refreshStatus()
{
    QString text;
    bool isError = false;
    bool signIn = false;
    if (_account) {
        AccountSyncState state;
        try {
            state = service<SyncStatusController>()->of(_account->id);
        } catch (const std::exception &e) {
            qCWarning(lcAccountScreens, "no sync status: %s", e.what());
        }
        if (state.error) {
            text = describeMailError(state.error, _account->provider, _account->auth);
            isError = true;
            signIn = refusedLogin(state.error);
        } else if (state.syncing) {
            text = QStringLiteral("Обновляется…");
        } else if (!state.lastSyncedAt) {
            text = _account->provider.title();
        } else {
            text = QStringLiteral("Обновлено ") + shortMailDate(*state.lastSyncedAt);
        }
    }
    // Status changes fire often, so the signal is emitted only when one of the three values
    // differs.
    if (text == _statusText && isError == _statusIsError && signIn == _canSignInAgain)
        return;
    _statusText = text;
    _statusIsError = isError;
    _canSignInAgain = signIn;
    Q_EMIT statusChanged();
}

QString AccountSettingsViewModel::email() const
{
    return _account ? _account->email : QString();
}

QString AccountSettingsViewModel::providerId() const
{
    return _account ? _account->provider.id() : QString();
}

bool AccountSettingsViewModel::showNotifications() const
{
    return _account && !_account->onRelay;
}

bool AccountSettingsViewModel::notificationsEnabled() const
{
    return _account && _account->notificationsEnabled;
}

QString AccountSettingsViewModel::serversText() const
{
    if (!_account)
        return {};
    return QStringLiteral("IMAP ") + endpointText(_account->imap) + u'\n' + QStringLiteral("SMTP ")
        + endpointText(_account->smtp);
}

void AccountSettingsViewModel::setName(const QString &text)
{
    if (text == _name)
        return;
    _name = text;
    Q_EMIT nameChanged();
    // Runs after nameChanged and may replace the signature through setSignature.
    _followName(text);
}

void AccountSettingsViewModel::setSignature(const QString &text)
{
    if (text == _signature)
        return;
    _signature = text;
    Q_EMIT signatureChanged();
}

void AccountSettingsViewModel::_followName(const QString &name)
{
    // A signature still equal to the default of the name it last followed was not edited by hand.
    if (_signature.trimmed() == defaultSignature(_lastName))
        setSignature(defaultSignature(name));
    // Updated even when the signature was not followed, so the next comparison uses the newest
    // name.
    _lastName = name;
}

void AccountSettingsViewModel::save()
{
    // An empty id means the fields were never filled, so nothing typed belongs to any account.
    if (_filledFor.isEmpty())
        return;
    // The account as stored now: a switch or a new login since the page was filled stays as it is.
    // Gone (the pop after its removal): nothing to write.
    const std::optional<EmailAccount> stored = service<AccountsController>()->byId(_filledFor);
    if (!stored)
        return;
    const QString name = _name.trimmed();
    const QString text = _signature.trimmed();
    // The default keeps following the name when it is stored as none.
    const std::optional<QString> signature = text == defaultSignature(name) ? std::nullopt : std::optional(text);
    // Nothing is written when both already match, so leaving an unchanged page starts no update.
    if (name == stored->senderName.value_or(QString()) && signature == stored->signatureText)
        return;
    EmailAccount::Changes changes;
    changes.senderName = name;
    // The outer optional is engaged explicitly, so the signature is part of the changes even when
    // it is to be stored as none.
    changes.signature = std::optional<std::optional<QString>>(signature);
    startHeldReported(service<AccountManager>()->update(stored->copyWith(changes)), lcAccountScreens(),
                      QStringLiteral("account settings"));
}

void AccountSettingsViewModel::setNotifications(bool enabled)
{
    if (!_account)
        return;
    // The fresh stored account is used, not the _account snapshot, so only the switch's value
    // changes.
    const std::optional<EmailAccount> stored = service<AccountsController>()->byId(_account->id);
    if (!stored)
        return;
    EmailAccount::Changes changes;
    changes.notificationsEnabled = enabled;
    startHeldReported(service<AccountManager>()->update(stored->copyWith(changes)), lcAccountScreens(),
                      QStringLiteral("notifications switch"));
}

void AccountSettingsViewModel::signInAgain()
{
    if (!_account)
        return;
    router()->push(AppRoutes::addAccount(_account->provider, _account->id));
}

void AccountSettingsViewModel::remove()
{
    if (!_account)
        return;
    // The id is passed by value, so the coroutine keeps its own copy.
    startHeldReported(_remove(_account->id), lcAccountScreens(), QStringLiteral("remove account"));
}

QCoro::Task<> AccountSettingsViewModel::_remove(QString id)
{
    // Taken before the first wait, so the object's deletion during the removal can be observed by
    // guarded.
    const QPointer<AccountSettingsViewModel> self(this);
    auto manager = service<AccountManager>();
    QCoro::Task<> removing = manager->remove(id);
    co_await guarded(self, std::move(removing));
    // Only this page goes: when the last mailbox went, the router has moved to the welcome page.
    auto appRouter = router();
    // The pop happens only while this exact page is current and there is something under it.
    // Otherwise, for example after the router moved to the welcome page, nothing is popped.
    if (appRouter->location() == AppRoutes::accountSettings(id) && appRouter->canPop())
        appRouter->pop();
}

} // namespace velmo
