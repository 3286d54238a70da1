#pragma once

// What the mail tools' bodies share: the accounts and messages an agent names, and the brief
// records of messages. An unknown account or message id fails the call with a McpToolError that
// tells the agent where to find a valid one.

#include "core/json/json.h"
#include "features/accounts/domain/email_account.h"
#include "features/mail/domain/message_item.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace velmo {

class McpArguments;
class ServiceContainer;

namespace mail_tools {

// The local time as "yyyy-MM-ddTHH:mm:ss.zzz".
QString localIso(qint64 ms);
Json contacts(const QList<MailContact> &list);

QList<EmailAccount> accountsOf(ServiceContainer &c);
EmailAccount accountById(ServiceContainer &c, const QString &id);
std::optional<QString> emailOf(const QList<EmailAccount> &accounts, const QString &accountId);
// The account's address, or its id when it has gone.
QString accountName(ServiceContainer &c, const QString &accountId);
// MailTools::brief of each message, with its account's address.
Json briefs(const QList<MessageItem> &items, const QList<EmailAccount> &accounts);

// The cached message of an id value.
QCoro::Task<MessageItem> item(ServiceContainer &c, const Json *value);
// The messages of "ids", every one resolved before anything changes.
QCoro::Task<QList<MessageItem>> items(ServiceContainer &c, const McpArguments &args);

} // namespace mail_tools

} // namespace velmo
