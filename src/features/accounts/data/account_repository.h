#pragma once

// The stored account list ("accounts" in the preferences, the JSON array of the accounts in list
// order) and each account's secret ("account_secret.<id>" in the secure store, its JSON).

#include "features/accounts/domain/account_secret.h"
#include "features/accounts/domain/email_account.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>

namespace velmo {

class PreferencesStore;
class SecureStore;

class AccountRepository {
public:
    static inline const QString kAccountsKey = QStringLiteral("accounts");
    static inline const QString kSecretPrefix = QStringLiteral("account_secret.");

    AccountRepository(std::shared_ptr<PreferencesStore> preferences, std::shared_ptr<SecureStore> secure);

    // The stored list. Text that is not a JSON array gives no accounts; an element that cannot be
    // read is left out (with a log line) and the others load.
    QList<EmailAccount> load() const;
    QCoro::Task<> save(QList<EmailAccount> accounts);

    // None when nothing is stored for the id.
    QCoro::Task<std::shared_ptr<const AccountSecret>> readSecret(QString id);
    QCoro::Task<> writeSecret(QString id, std::shared_ptr<const AccountSecret> secret);
    QCoro::Task<> deleteSecret(QString id);

    static QString _secretKey(const QString &id) { return kSecretPrefix + id; }

private:
    std::shared_ptr<PreferencesStore> _preferences;
    std::shared_ptr<SecureStore> _secure;
};

} // namespace velmo
