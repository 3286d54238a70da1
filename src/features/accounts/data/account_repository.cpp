/*
 * Persists the account list as one JSON array under a single preferences key, and each account's
 * secret as JSON under a per-id key in the secure store. Loading reads the preferences
 * synchronously and tolerates damage: a missing value, invalid JSON or a non-array all give an
 * empty list. A bad element is skipped and its index logged. Secret reads and writes are
 * asynchronous and do not recover from errors.
 */
#include "features/accounts/data/account_repository.h"

#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/accounts_log.h"

// The category definition lives here; other files reach lcAccounts through accounts_log.h.
Q_LOGGING_CATEGORY(lcAccounts, "velmo.accounts")

namespace velmo {

AccountRepository::AccountRepository(std::shared_ptr<PreferencesStore> preferences, std::shared_ptr<SecureStore> secure)
    : _preferences(std::move(preferences)), _secure(std::move(secure))
{
}

QList<EmailAccount> AccountRepository::load() const
{
    const std::optional<QString> text = _preferences->getString(kAccountsKey);
    // No stored key means no accounts; this is not logged, unlike malformed text.
    if (!text)
        return {};
    Json list;
    try {
        list = json::parse(text->toUtf8());
    } catch (const FormatError &error) {
        qCWarning(lcAccounts).noquote() << "stored account list is not JSON:" << error.detail();
        return {};
    }
    if (!list.is_array()) {
        qCWarning(lcAccounts) << "stored account list is not an array";
        return {};
    }
    QList<EmailAccount> accounts;
    int index = 0;
    for (const Json &element : list) {
        try {
            accounts.append(EmailAccount::fromJson(element));
        } catch (const FormatError &error) {
            // One damaged entry must not hide the other mailboxes.
            qCWarning(lcAccounts).noquote() << "stored account" << index << "skipped:" << error.detail();
        }
        // Counts skipped elements too, so the logged index is the element's position in the stored
        // array.
        ++index;
    }
    return accounts;
}

QCoro::Task<> AccountRepository::save(QList<EmailAccount> accounts)
{
    Json list = Json::array();
    for (const EmailAccount &account : accounts)
        list.push_back(account.toJson());
    // Replaces the whole stored list each time; there is no per-account write.
    co_await _preferences->setString(kAccountsKey, QString::fromUtf8(json::dump(list)));
}

QCoro::Task<std::shared_ptr<const AccountSecret>> AccountRepository::readSecret(QString id)
{
    const std::optional<QString> text = co_await _secure->read(_secretKey(id));
    if (!text)
        co_return std::shared_ptr<const AccountSecret>();
    // Unlike load, a parse or format error here is not caught and reaches the caller.
    co_return AccountSecret::fromJson(json::parse(text->toUtf8()));
}

QCoro::Task<> AccountRepository::writeSecret(QString id, std::shared_ptr<const AccountSecret> secret)
{
    // Dereferences secret, so callers must pass a non-null one; the controller only calls this
    // when it has a secret.
    co_await _secure->write(_secretKey(id), QString::fromUtf8(json::dump(secret->toJson())));
}

QCoro::Task<> AccountRepository::deleteSecret(QString id)
{
    co_await _secure->remove(_secretKey(id));
}

} // namespace velmo
