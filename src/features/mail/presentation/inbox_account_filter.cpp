/*
 * Holds the inbox's account filter, treats an empty id as no filter, and emits changed only when
 * the stored state moves.
 */
#include "features/mail/presentation/inbox_account_filter.h"

namespace velmo {

void InboxAccountFilter::set(std::optional<QString> accountId)
{
    if (accountId && accountId->isEmpty())
        accountId.reset();
    if (_state == accountId)
        return;
    _state = std::move(accountId);
    Q_EMIT changed();
}

void InboxAccountFilter::setValue(const QString &accountId)
{
    set(accountId.isEmpty() ? std::nullopt : std::optional<QString>(accountId));
}

} // namespace velmo
