#pragma once

// The configured mailboxes, in list order, as every screen and service reads them. Each change
// replaces the list, announces it at once and then writes it.

#include "features/accounts/data/account_repository.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace velmo {

class AccountsController : public QObject {
    Q_OBJECT
public:
    explicit AccountsController(std::shared_ptr<AccountRepository> repository, QObject *parent = nullptr);

    const QList<EmailAccount> &state() const { return _state; }
    std::optional<EmailAccount> byId(const QString &id) const;

    // Stores a new account, or merges it into the stored one with exactly the same address (which
    // keeps its id, creation time, signature, notification switch and sender name when it had
    // one); the result moves to the end of the list. A given secret is written first: when that
    // fails nothing changes.
    QCoro::Task<EmailAccount> add(EmailAccount account, std::shared_ptr<const AccountSecret> secret = nullptr);
    // Replaces the account with the same id in place.
    QCoro::Task<> update(EmailAccount account);
    // Drops the account, then its secret.
    QCoro::Task<> remove(QString id);

    const std::shared_ptr<AccountRepository> &repository() const { return _repository; }

Q_SIGNALS:
    void changed();

private:
    void setState(QList<EmailAccount> accounts);

    std::shared_ptr<AccountRepository> _repository;
    QList<EmailAccount> _state;
};

} // namespace velmo
