#pragma once

// One mailbox's page: its sync status, signing in again after a refused login, the sender name and
// signature (saved on leaving, on Enter in the name, and when the page goes with the window), the
// notification switch and the removal.
//
// The fields are filled once per account id; later changes of the stored account (a switch, a new
// login) leave them alone. A save applies the name and signature to the account as stored at that
// moment, so nothing else of it is undone.

#include "features/accounts/domain/email_account.h"
#include "ui/screen_model.h"

#include <QCoroTask>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmo {

class AccountSettingsViewModel : public ScreenModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(QString accountId READ accountId WRITE setAccountId NOTIFY accountIdChanged)
    // False when no stored account has the id (after its removal): the page shows an empty bar.
    Q_PROPERTY(bool found READ found NOTIFY accountChanged)
    Q_PROPERTY(QString email READ email NOTIFY accountChanged)
    Q_PROPERTY(QString providerId READ providerId NOTIFY accountChanged)
    Q_PROPERTY(bool showNotifications READ showNotifications NOTIFY accountChanged)
    Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled NOTIFY accountChanged)
    // "IMAP host:port", a line break, "SMTP host:port".
    Q_PROPERTY(QString serversText READ serversText NOTIFY accountChanged)

    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(bool statusIsError READ statusIsError NOTIFY statusChanged)
    // The last sync's login was refused: "Войти снова" shows.
    Q_PROPERTY(bool canSignInAgain READ canSignInAgain NOTIFY statusChanged)

    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString signature READ signature WRITE setSignature NOTIFY signatureChanged)

public:
    explicit AccountSettingsViewModel(QObject *parent = nullptr);
    // Saves what the page holds: the window may close without popping it.
    ~AccountSettingsViewModel() override;

    void classBegin() override {}
    void componentComplete() override;

    QString accountId() const { return _accountId; }
    void setAccountId(const QString &id);

    bool found() const { return _account.has_value(); }
    QString email() const;
    QString providerId() const;
    bool showNotifications() const;
    bool notificationsEnabled() const;
    QString serversText() const;

    QString statusText() const { return _statusText; }
    bool statusIsError() const { return _statusIsError; }
    bool canSignInAgain() const { return _canSignInAgain; }

    QString name() const { return _name; }
    // Follows the name with the signature while it is the untouched default.
    void setName(const QString &text);
    QString signature() const { return _signature; }
    void setSignature(const QString &text);

    // The switch's wish: the stored account with the new value (not waited for).
    Q_INVOKABLE void setNotifications(bool enabled);
    // The add-account screen for this mailbox's provider and id.
    Q_INVOKABLE void signInAgain();
    // Writes the name and signature when they differ from the stored account (not waited for).
    Q_INVOKABLE void save();
    // The dialog's "Удалить": removes the mailbox, then pops the page while it is shown.
    Q_INVOKABLE void remove();

Q_SIGNALS:
    void accountIdChanged();
    void accountChanged();
    void statusChanged();
    void nameChanged();
    void signatureChanged();

private:
    void _connect();
    void _refresh();
    void _refreshStatus();
    void _followName(const QString &name);
    QCoro::Task<> _remove(QString id);

    QString _accountId;
    bool _complete = false;
    bool _connected = false;
    // The stored account as last seen, and the id the fields were last filled for.
    std::optional<EmailAccount> _account;
    QString _filledFor;
    QString _lastName;
    QString _name;
    QString _signature;
    QString _statusText;
    bool _statusIsError = false;
    bool _canSignInAgain = false;
};

} // namespace velmo
