/*
 * Holds the add-account form, with each field bound both ways. Setters go through assign so that a
 * signal is emitted only on a real change. submit validates the fields, normalizes the address and
 * password, then starts the _submit coroutine. _submit finds the servers unless the manual servers
 * are shown, verifies the login, stores the account with a new or given id and opens the inbox.
 * Failures become an error text and, for some refused logins, a link. With an account id,
 * _fillFromAccount locks the address and, for a custom-provider mailbox, copies its stored servers
 * and shows them. The busy flag blocks a second submission and opening the manual servers while a
 * run is under way.
 */
#include "add_account_view_model.h"

#include "core/async/guarded.h"
#include "core/async/held_work.h"

#include "account_screens_log.h"
#include "core/async/async.h"
#include "external_link.h"
#include "features/accounts/data/account_manager.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/domain/account_secret.h"
#include "features/accounts/domain/email_account.h"
#include "provider_texts.h"
#include "quillbase/connection/mail_auth_exception.h"
#include "quillbase/connection/mail_credentials.h"
#include "shared/domain/mail_errors.h"

#include <QPointer>
#include <QUuid>

namespace velmo {

namespace {

// Shared by the four manual server fields when one is left blank.
const QString kFillField = QStringLiteral("Заполните поле");

ConnectionSecurity securityAt(int index)
{
    // Index 1 gives STARTTLS; every other index, including out-of-range ones, gives TLS.
    return index == 1 ? ConnectionSecurity::starttls : ConnectionSecurity::tls;
}

template<typename T>
bool assign(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

AddAccountViewModel::AddAccountViewModel(QObject *parent) : ScreenModel(parent)
{
}

AddAccountViewModel::~AddAccountViewModel() = default;

void AddAccountViewModel::componentComplete()
{
    _complete = true;
    // Runs after QML has set accountId, so signing in again sees the id from the route.
    _fillFromAccount();
}

void AddAccountViewModel::setProvider(const QString &id)
{
    const MailProvider parsed = MailProvider::parse(id);
    // The parsed providers are compared, not the texts, so two ids that parse to the same provider
    // emit nothing.
    if (parsed == _provider)
        return;
    _provider = parsed;
    Q_EMIT providerChanged();
}

void AddAccountViewModel::setAccountId(const QString &id)
{
    if (!assign(_accountId, id))
        return;
    Q_EMIT accountIdChanged();
    if (_complete)
        _fillFromAccount();
}

QString AddAccountViewModel::headline() const
{
    return providerTexts(_provider).headline;
}

QString AddAccountViewModel::hintKind() const
{
    // The app-password hint wins when a provider has both links; hintTitle, hintText and
    // openHintLink use the same order.
    if (_provider.appPasswordUrl())
        return QStringLiteral("appPassword");
    if (_provider.mailAppsUrl())
        return QStringLiteral("mailApps");
    return {};
}

QString AddAccountViewModel::hintTitle() const
{
    if (_provider.appPasswordUrl())
        return QStringLiteral("Нужен пароль приложения");
    if (_provider.mailAppsUrl())
        return QStringLiteral("Включите доступ для почтовых программ");
    return {};
}

QString AddAccountViewModel::hintText() const
{
    if (_provider.appPasswordUrl())
        return _provider.title()
            + QStringLiteral(" не пускает почтовые программы по обычному паролю. Пароль приложения — отдельный, его "
                             "можно отозвать в любой момент.");
    if (_provider.mailAppsUrl())
        return QStringLiteral("В почте ") + providerTexts(_provider).genitive
            + QStringLiteral(": Настройки → «Программы» → «Доступ к почтовому ящику с помощью почтовых клиентов» — "
                             "включите. Пароль — обычный, от почты.");
    return {};
}

QStringList AddAccountViewModel::hintSteps() const
{
    // Steps are numbered from one only for the app-password hint. For example, steps "Open",
    // "Create" give "1. Open" and "2. Create".
    if (!_provider.appPasswordUrl())
        return {};
    QStringList lines;
    const QStringList &steps = providerTexts(_provider).steps;
    for (qsizetype i = 0; i < steps.size(); ++i)
        lines.append(QStringLiteral("%1. %2").arg(i + 1).arg(steps[i]));
    return lines;
}

QString AddAccountViewModel::hintButton() const
{
    // No button text when there is no hint card.
    if (hintKind().isEmpty())
        return {};
    return QStringLiteral("Открыть настройки ") + providerTexts(_provider).genitive;
}

QString AddAccountViewModel::passwordLabel() const
{
    return providerTexts(_provider).passwordLabel;
}

QString AddAccountViewModel::exampleAddress() const
{
    return providerTexts(_provider).exampleAddress;
}

void AddAccountViewModel::setAddress(const QString &text)
{
    // A mailbox signed in again is the mailbox it was: its address does not change here.
    if (_addressLocked || !assign(_address, text))
        return;
    Q_EMIT addressChanged();
}

void AddAccountViewModel::setPassword(const QString &text)
{
    if (assign(_password, text))
        Q_EMIT passwordChanged();
}

void AddAccountViewModel::setImapHost(const QString &text)
{
    if (assign(_imapHost, text))
        Q_EMIT imapHostChanged();
}

void AddAccountViewModel::setImapPort(const QString &text)
{
    if (assign(_imapPort, text))
        Q_EMIT imapPortChanged();
}

void AddAccountViewModel::setSmtpHost(const QString &text)
{
    if (assign(_smtpHost, text))
        Q_EMIT smtpHostChanged();
}

void AddAccountViewModel::setSmtpPort(const QString &text)
{
    if (assign(_smtpPort, text))
        Q_EMIT smtpPortChanged();
}

void AddAccountViewModel::setLogin(const QString &text)
{
    if (assign(_login, text))
        Q_EMIT loginChanged();
}

void AddAccountViewModel::togglePasswordHidden()
{
    // Always flips the value and emits the signal, with no change check.
    _passwordHidden = !_passwordHidden;
    Q_EMIT passwordHiddenChanged();
}

void AddAccountViewModel::chooseImapSecurity(int index)
{
    const ConnectionSecurity security = securityAt(index);
    // A change of choice puts its port, even over one typed before; the same choice again keeps it.
    if (!assign(_imapSecurity, security))
        return;
    Q_EMIT imapSecurityChanged();
    // For example, choosing index 1 sets the IMAP port to 143, and choosing index 0 again sets it
    // back to 993.
    setImapPort(security == ConnectionSecurity::tls ? QStringLiteral("993") : QStringLiteral("143"));
}

void AddAccountViewModel::chooseSmtpSecurity(int index)
{
    const ConnectionSecurity security = securityAt(index);
    if (!assign(_smtpSecurity, security))
        return;
    Q_EMIT smtpSecurityChanged();
    // SMTP defaults: 465 for TLS and 587 for STARTTLS.
    setSmtpPort(security == ConnectionSecurity::tls ? QStringLiteral("465") : QStringLiteral("587"));
}

void AddAccountViewModel::openHintLink()
{
    const std::optional<QString> &url =
        _provider.appPasswordUrl() ? _provider.appPasswordUrl() : _provider.mailAppsUrl();
    if (url)
        openExternalLink(this, *url);
}

void AddAccountViewModel::openErrorLink()
{
    // The link is the one _fail set together with the error text.
    openExternalLink(this, _errorLink);
}

bool AddAccountViewModel::_looksLikeEmail(const QString &text)
{
    // One "@" with text on both sides, a dot inside the domain (not at its ends), and no space of
    // any script anywhere.
    const QString trimmed = text.trimmed();
    const qsizetype at = trimmed.indexOf(u'@');
    if (at <= 0 || trimmed.indexOf(u'@', at + 1) >= 0)
        return false;
    for (QChar c : trimmed) {
        if (c.isSpace())
            return false;
    }
    const QStringView domain = QStringView(trimmed).mid(at + 1);
    for (qsizetype i = 1; i + 1 < domain.size(); ++i) {
        if (domain[i] == u'.')
            return true;
    }
    return false;
}

// QChar::isSpace also matches non-ASCII whitespace such as a non-breaking space.
QString AddAccountViewModel::_withoutSpaces(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (!c.isSpace())
            out.append(c);
    }
    return out;
}

int AddAccountViewModel::_port(const QString &text, int fallback)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok, 10);
    // A port the connection cannot carry is no port: it would be cut to 16 bits when connecting and
    // refused when the account is read back.
    return ok && port >= 1 && port <= 65535 ? port : fallback;
}

ServerSettings AddAccountViewModel::_manualSettings(const QString &address) const
{
    // A blank login field makes the address the username.
    const QString login = _login.trimmed();
    return ServerSettings{
        MailProvider::custom, ServerEndpoint{_imapHost.trimmed(), _port(_imapPort, 993), _imapSecurity},
        ServerEndpoint{_smtpHost.trimmed(), _port(_smtpPort, 465), _smtpSecurity}, login.isEmpty() ? address : login};
}

void AddAccountViewModel::_prefillManual(const QString &address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    const QString domain = at >= 0 ? address.mid(at + 1) : QString();
    // Only empty fields are filled, so typed hosts and login stay. An address without "@" sets
    // only the login.
    if (_imapHost.isEmpty() && !domain.isEmpty())
        setImapHost(QStringLiteral("imap.") + domain);
    if (_smtpHost.isEmpty() && !domain.isEmpty())
        setSmtpHost(QStringLiteral("smtp.") + domain);
    if (_login.isEmpty())
        setLogin(address);
}

void AddAccountViewModel::showManual()
{
    if (_busy)
        return;
    // Normalized as in submit, so the prefilled login matches the address that will be sent.
    _prefillManual(_address.trimmed().toLower());
    _setManualShown(true);
}

void AddAccountViewModel::_fillFromAccount()
{
    if (_accountId.isEmpty())
        return;
    std::optional<EmailAccount> account;
    try {
        account = service<AccountsController>()->byId(_accountId);
    } catch (const std::exception &e) {
        qCWarning(lcAccountScreens, "no account list: %s", e.what());
    }
    if (!account)
        return;
    // Unlocked for a moment so setAddress passes its own guard, then locked again;
    // addressLockedChanged is emitted each time.
    _addressLocked = false;
    setAddress(account->email);
    _addressLocked = true;
    Q_EMIT addressLockedChanged();
    // For other providers only the address is fixed, and submit finds the servers as usual.
    if (account->provider != MailProvider::custom)
        return;
    // Its servers as stored: a new login goes to the same place unless the user changes them here.
    setImapHost(account->imap.host);
    setImapPort(QString::number(account->imap.port));
    // Assigned directly rather than through chooseImapSecurity, which would overwrite the stored
    // port with the choice's default.
    if (assign(_imapSecurity, account->imap.security))
        Q_EMIT imapSecurityChanged();
    setSmtpHost(account->smtp.host);
    setSmtpPort(QString::number(account->smtp.port));
    if (assign(_smtpSecurity, account->smtp.security))
        Q_EMIT smtpSecurityChanged();
    setLogin(account->username);
    // With the manual servers shown, submit uses these settings and skips discovery.
    _setManualShown(true);
}

bool AddAccountViewModel::_validate()
{
    // Every message is computed before any check returns, so all failing fields show at once.
    _addressError = _looksLikeEmail(_address) ? QString() : QStringLiteral("Введите адрес почты");
    // Not trimmed: a password of spaces is a password.
    _passwordError = _password.isEmpty() ? QStringLiteral("Введите пароль") : QString();
    auto filled = [this](const QString &text) {
        // The manual fields are required only while they are shown.
        return !_manualShown || !text.trimmed().isEmpty() ? QString() : kFillField;
    };
    _imapHostError = filled(_imapHost);
    _imapPortError = filled(_imapPort);
    _smtpHostError = filled(_smtpHost);
    _smtpPortError = filled(_smtpPort);
    Q_EMIT validationChanged();
    for (const QString *message :
         {&_addressError, &_passwordError, &_imapHostError, &_imapPortError, &_smtpHostError, &_smtpPortError}) {
        if (!message->isEmpty())
            return false;
    }
    return true;
}

void AddAccountViewModel::submit()
{
    // One submission at a time: Enter pressed again while the servers answer does nothing.
    if (_busy)
        return;
    if (!_validate())
        return;
    const QString address = _address.trimmed().toLower();
    // A custom provider's password is kept exactly as typed; for other providers every whitespace
    // character is removed.
    const QString password = isCustom() ? _password : _withoutSpaces(_password);
    startHeld(_submit(address, password), lcAccountScreens(), QStringLiteral("add account"));
}

QCoro::Task<> AddAccountViewModel::_submit(QString address, QString password)
{
    const QPointer<AddAccountViewModel> self(this);
    // What the run needs after its first wait is taken now: the page may close while a server
    // answers, and the run then finishes without it.
    const MailProvider screenProvider = _provider;
    const QString givenId = _accountId;
    const bool manual = _manualShown;
    std::optional<ServerSettings> settings;
    // Manual settings are built now from the current fields, before any wait.
    if (manual)
        settings = _manualSettings(address);
    _setBusy(true);
    _setError({}, {});
    _setProgress(kSearching);

    std::exception_ptr failure;
    try {
        auto setup = service<AccountSetup>();
        auto manager = service<AccountManager>();
        if (!manual) {
            QCoro::Task<std::optional<ServerSettings>> discovering = setup->discover(address);
            // A nullopt result means discovery found nothing, which is not an error. The manual
            // servers are prefilled and shown, the run stops with kNotDiscovered, and no exception
            // is raised.
            settings = co_await guarded(self, std::move(discovering));
            if (!settings) {
                _prefillManual(address);
                _setManualShown(true);
                _setError(kNotDiscovered, {});
                _setBusy(false);
                co_return;
            }
        }
        _setProgress(kVerifying);
        // Named, not temporaries: GCC mishandles temporaries with destructors inside co_await.
        const std::shared_ptr<const MailCredentials> credentials =
            std::make_shared<PasswordCredentials>(settings->username, password);
        // Verification uses the found or typed settings and the password credentials; the account
        // is stored only when it succeeds.
        QCoro::Task<> verifying = setup->verify(*settings, credentials);
        co_await std::move(verifying);

        EmailAccount account;
        // Signing in again keeps the mailbox's own id; a new mailbox gets a fresh UUID without
        // braces.
        account.id = givenId.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : givenId;
        account.email = address;
        account.provider = settings->provider;
        account.username = settings->username;
        account.imap = settings->imap;
        account.smtp = settings->smtp;
        account.auth = AuthMethod::password;
        account.createdAt = appClock(container()).nowMs();
        account.notificationsEnabled = true;
        account.onRelay = false;
        const std::shared_ptr<const AccountSecret> secret = std::make_shared<PasswordSecret>(password);
        QCoro::Task<EmailAccount> adding = manager->add(std::move(account), secret);
        co_await guarded(self, std::move(adding));
        // The inbox opens only after the account was stored.
        router()->go(QStringLiteral("/inbox"));
    } catch (...) {
        // Kept so the self check below runs before any error is shown; a page that has gone gets
        // no error.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        _fail(failure, _failureProvider(settings, screenProvider));
    // Reached after success and after failure alike, so busy always ends here unless the page has
    // gone.
    _setBusy(false);
}

MailProvider AddAccountViewModel::_failureProvider(const std::optional<ServerSettings> &settings, MailProvider screen)
{
    // For example, settings whose provider is custom, or no settings at all, give the screen's
    // provider.
    return settings && settings->provider != MailProvider::custom ? settings->provider : screen;
}

void AddAccountViewModel::_fail(const std::exception_ptr &error, MailProvider provider)
{
    bool refused = false;
    try {
        std::rethrow_exception(error);
    } catch (const MailAuthException &) {
        refused = true;
    } catch (...) {
    }
    // The link is set only for a refused login whose provider has a mail-apps page.
    const QString link = refused && provider.mailAppsUrl() ? *provider.mailAppsUrl() : QString();
    _setError(describeMailError(error, provider, AuthMethod::password), link);
}

void AddAccountViewModel::_setBusy(bool busy)
{
    if (assign(_busy, busy))
        Q_EMIT busyChanged();
}

void AddAccountViewModel::_setProgress(const QString &text)
{
    if (assign(_progressText, text))
        Q_EMIT progressChanged();
}

void AddAccountViewModel::_setError(const QString &text, const QString &link)
{
    // Both text and link are compared, so a changed link alone still emits errorChanged.
    if (_errorText == text && _errorLink == link)
        return;
    _errorText = text;
    _errorLink = link;
    Q_EMIT errorChanged();
}

void AddAccountViewModel::_setManualShown(bool shown)
{
    if (assign(_manualShown, shown))
        Q_EMIT manualShownChanged();
}

} // namespace velmo
