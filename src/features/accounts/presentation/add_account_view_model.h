#pragma once

// The add-account screen's state and its one submission: find the servers (or take the typed
// ones), check the login on both, store the mailbox with its password and open the inbox. Opened
// with an account id it signs that mailbox in again: the address is fixed, and a mailbox of the
// custom provider shows its stored servers, so a new login never moves it elsewhere unseen.
//
// Field texts live here (the page binds them both ways); validation runs only on submit and its
// messages stay until the next one.

#include "features/accounts/data/account_setup.h"
#include "quillbase/connection/mail_provider.h"
#include "ui/screen_model.h"

#include <QCoroTask>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <optional>

namespace velmo {

class AddAccountViewModel : public ScreenModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    // Set by the page from the route.
    Q_PROPERTY(QString provider READ providerId WRITE setProvider NOTIFY providerChanged)
    Q_PROPERTY(QString accountId READ accountId WRITE setAccountId NOTIFY accountIdChanged)

    // The provider's texts.
    Q_PROPERTY(QString title READ title NOTIFY providerChanged)
    Q_PROPERTY(QString headline READ headline NOTIFY providerChanged)
    Q_PROPERTY(bool custom READ isCustom NOTIFY providerChanged)
    // "appPassword", "mailApps" or "" (no hint card).
    Q_PROPERTY(QString hintKind READ hintKind NOTIFY providerChanged)
    Q_PROPERTY(QString hintTitle READ hintTitle NOTIFY providerChanged)
    Q_PROPERTY(QString hintText READ hintText NOTIFY providerChanged)
    // Numbered: "1. …".
    Q_PROPERTY(QStringList hintSteps READ hintSteps NOTIFY providerChanged)
    Q_PROPERTY(QString hintButton READ hintButton NOTIFY providerChanged)
    Q_PROPERTY(QString passwordLabel READ passwordLabel NOTIFY providerChanged)
    Q_PROPERTY(QString exampleAddress READ exampleAddress NOTIFY providerChanged)

    // The fields, in the form's order.
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY addressChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString imapHost READ imapHost WRITE setImapHost NOTIFY imapHostChanged)
    Q_PROPERTY(QString imapPort READ imapPort WRITE setImapPort NOTIFY imapPortChanged)
    Q_PROPERTY(QString smtpHost READ smtpHost WRITE setSmtpHost NOTIFY smtpHostChanged)
    Q_PROPERTY(QString smtpPort READ smtpPort WRITE setSmtpPort NOTIFY smtpPortChanged)
    Q_PROPERTY(QString login READ login WRITE setLogin NOTIFY loginChanged)
    // 0 SSL/TLS, 1 STARTTLS: the segments of the choice.
    Q_PROPERTY(int imapSecurity READ imapSecurity NOTIFY imapSecurityChanged)
    Q_PROPERTY(int smtpSecurity READ smtpSecurity NOTIFY smtpSecurityChanged)
    // A mailbox signed in again keeps its address.
    Q_PROPERTY(bool addressLocked READ addressLocked NOTIFY addressLockedChanged)

    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool passwordHidden READ passwordHidden NOTIFY passwordHiddenChanged)
    Q_PROPERTY(bool manualShown READ manualShown NOTIFY manualShownChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorChanged)
    Q_PROPERTY(QString errorLink READ errorLink NOTIFY errorChanged)

    // Validation messages of the last submit ("" for a field that passed).
    Q_PROPERTY(QString addressError READ addressError NOTIFY validationChanged)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY validationChanged)
    Q_PROPERTY(QString imapHostError READ imapHostError NOTIFY validationChanged)
    Q_PROPERTY(QString imapPortError READ imapPortError NOTIFY validationChanged)
    Q_PROPERTY(QString smtpHostError READ smtpHostError NOTIFY validationChanged)
    Q_PROPERTY(QString smtpPortError READ smtpPortError NOTIFY validationChanged)

public:
    static inline const QString kSearching = QStringLiteral("Ищем настройки сервера…");
    static inline const QString kVerifying = QStringLiteral("Проверяем вход…");
    static inline const QString kNotDiscovered =
        QStringLiteral("Не удалось найти настройки автоматически. Проверьте серверы ниже — обычно их пишут в справке "
                       "почтового сервиса.");

    explicit AddAccountViewModel(QObject *parent = nullptr);
    ~AddAccountViewModel() override;

    void classBegin() override {}
    void componentComplete() override;

    QString providerId() const { return _provider.id(); }
    MailProvider provider() const { return _provider; }
    void setProvider(const QString &id);
    QString accountId() const { return _accountId; }
    void setAccountId(const QString &id);

    QString title() const { return _provider.title(); }
    QString headline() const;
    bool isCustom() const { return _provider == MailProvider::custom; }
    QString hintKind() const;
    QString hintTitle() const;
    QString hintText() const;
    QStringList hintSteps() const;
    QString hintButton() const;
    QString passwordLabel() const;
    QString exampleAddress() const;

    QString address() const { return _address; }
    void setAddress(const QString &text);
    QString password() const { return _password; }
    void setPassword(const QString &text);
    QString imapHost() const { return _imapHost; }
    void setImapHost(const QString &text);
    QString imapPort() const { return _imapPort; }
    void setImapPort(const QString &text);
    QString smtpHost() const { return _smtpHost; }
    void setSmtpHost(const QString &text);
    QString smtpPort() const { return _smtpPort; }
    void setSmtpPort(const QString &text);
    QString login() const { return _login; }
    void setLogin(const QString &text);
    int imapSecurity() const { return int(_imapSecurity); }
    int smtpSecurity() const { return int(_smtpSecurity); }
    bool addressLocked() const { return _addressLocked; }

    bool busy() const { return _busy; }
    bool passwordHidden() const { return _passwordHidden; }
    bool manualShown() const { return _manualShown; }
    QString progressText() const { return _progressText; }
    QString errorText() const { return _errorText; }
    QString errorLink() const { return _errorLink; }

    QString addressError() const { return _addressError; }
    QString passwordError() const { return _passwordError; }
    QString imapHostError() const { return _imapHostError; }
    QString imapPortError() const { return _imapPortError; }
    QString smtpHostError() const { return _smtpHostError; }
    QString smtpPortError() const { return _smtpPortError; }

    // "Подключить", or the password's (or a manual field's) Enter. Ignored while busy.
    Q_INVOKABLE void submit();
    // "Настроить серверы вручную".
    Q_INVOKABLE void showManual();
    Q_INVOKABLE void togglePasswordHidden();
    // A segment of a server group's security choice: the port field takes that choice's default.
    Q_INVOKABLE void chooseImapSecurity(int index);
    Q_INVOKABLE void chooseSmtpSecurity(int index);
    // The hint card's button and the error card's button, in the external browser.
    Q_INVOKABLE void openHintLink();
    Q_INVOKABLE void openErrorLink();

    // The rules of the form, for their own tests.
    static bool _looksLikeEmail(const QString &text);
    // Every whitespace character taken out (pasted app passwords come in groups).
    static QString _withoutSpaces(const QString &text);
    // The trimmed text as a port (1 to 65535), else `fallback`.
    static int _port(const QString &text, int fallback);
    ServerSettings _manualSettings(const QString &address) const;
    // Whose words explain a failure: the provider that discovery found for the address (the servers
    // that answered are its), else the screen's.
    static MailProvider _failureProvider(const std::optional<ServerSettings> &settings, MailProvider screen);

Q_SIGNALS:
    void providerChanged();
    void accountIdChanged();
    void addressChanged();
    void passwordChanged();
    void imapHostChanged();
    void imapPortChanged();
    void smtpHostChanged();
    void smtpPortChanged();
    void loginChanged();
    void imapSecurityChanged();
    void smtpSecurityChanged();
    void addressLockedChanged();
    void busyChanged();
    void passwordHiddenChanged();
    void manualShownChanged();
    void progressChanged();
    void errorChanged();
    void validationChanged();

private:
    bool _validate();
    void _prefillManual(const QString &address);
    void _fillFromAccount();
    void _setBusy(bool busy);
    void _setProgress(const QString &text);
    void _setError(const QString &text, const QString &link);
    void _setManualShown(bool shown);
    QCoro::Task<> _submit(QString address, QString password);
    void _fail(const std::exception_ptr &error, MailProvider provider);

    MailProvider _provider = MailProvider::custom;
    QString _accountId;
    bool _complete = false;

    QString _address;
    QString _password;
    QString _imapHost;
    QString _imapPort = QStringLiteral("993");
    QString _smtpHost;
    QString _smtpPort = QStringLiteral("465");
    QString _login;
    ConnectionSecurity _imapSecurity = ConnectionSecurity::tls;
    ConnectionSecurity _smtpSecurity = ConnectionSecurity::tls;
    bool _addressLocked = false;

    bool _busy = false;
    bool _passwordHidden = true;
    bool _manualShown = false;
    QString _progressText;
    QString _errorText;
    QString _errorLink;

    QString _addressError;
    QString _passwordError;
    QString _imapHostError;
    QString _imapPortError;
    QString _smtpHostError;
    QString _smtpPortError;
};

} // namespace velmo
