/*
 * Holds the in-memory account list, loaded once from the repository when constructed. Every change
 * builds a new list, swaps it in and emits changed, and only then awaits the repository save.
 * Readers therefore see a change before it is persisted, and a failed save does not roll the list
 * back.
 */
#include "features/accounts/data/accounts_controller.h"
#include "core/async/guarded.h"

namespace velmo {

AccountsController::AccountsController(std::shared_ptr<AccountRepository> repository, QObject *parent)
    : QObject(parent), _repository(std::move(repository)), _state(_repository->load())
{
}

std::optional<EmailAccount> AccountsController::byId(const QString &id) const
{
    for (const EmailAccount &account : _state) {
        if (account.id == id)
            return account;
    }
    return std::nullopt;
}

void AccountsController::setState(QList<EmailAccount> accounts)
{
    _state = std::move(accounts);
    Q_EMIT changed();
}

QCoro::Task<EmailAccount> AccountsController::add(EmailAccount account, std::shared_ptr<const AccountSecret> secret)
{
    EmailAccount result = account;
    for (const EmailAccount &stored : _state) {
        if (stored.email != account.email)
            continue;
        result.id = stored.id;
        result.createdAt = stored.createdAt;
        result.signatureText = stored.signatureText;
        result.notificationsEnabled = stored.notificationsEnabled;
        result.senderName = stored.senderName ? stored.senderName : account.senderName;
        break;
    }
    // The repository outlives any one call; the controller is guarded for the writes below.
    auto repository = _repository;
    const QPointer<AccountsController> self(this);
    if (secret)
        co_await guarded(self, repository->writeSecret(result.id, secret));
    QList<EmailAccount> next;
    for (const EmailAccount &stored : _state) {
        if (stored.id != result.id)
            next.append(stored);
    }
    // The merged account is removed from its old place and appended; re-adding B to [A, B, C]
    // gives [A, C, B].
    next.append(result);
    setState(next);
    co_await repository->save(next);
    co_return result;
}

QCoro::Task<> AccountsController::update(EmailAccount account)
{
    QList<EmailAccount> next = _state;
    // An id that is not listed changes nothing, but the list is still re-emitted and saved.
    for (EmailAccount &stored : next) {
        if (stored.id == account.id)
            stored = account;
    }
    setState(next);
    co_await _repository->save(next);
}

QCoro::Task<> AccountsController::remove(QString id)
{
    QList<EmailAccount> next;
    for (const EmailAccount &stored : _state) {
        if (stored.id != id)
            next.append(stored);
    }
    // A local copy of the shared pointer keeps the repository alive across both awaits.
    auto repository = _repository;
    setState(next);
    co_await repository->save(next);
    // The secret is deleted only after the list save succeeds; if the save throws, the secret
    // stays.
    co_await repository->deleteSecret(id);
}

} // namespace velmo
