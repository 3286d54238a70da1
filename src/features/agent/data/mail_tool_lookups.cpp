/*
 * Shared lookups for the mail tool bodies. Accounts are read from AccountsController's state and
 * messages from MailCache on each call. JSON helpers render times, contacts and brief message
 * lists. Lookups that must succeed throw McpToolError with a hint naming the tool that lists valid
 * ids. emailOf and accountName instead return nothing or the raw id.
 */
#include "features/agent/data/mail_tool_lookups.h"

#include "core/container/service_container.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/agent/data/mail_tools.h"
#include "features/agent/data/mcp_arguments.h"
#include "features/mail/data/mail_cache.h"

#include <QDateTime>

namespace velmo::mail_tools {

namespace {

// Renders the offending id for error text: absent as "null", a string as it is, anything else as
// its JSON dump.
QString shownValue(const Json *value)
{
    if (!value)
        return QStringLiteral("null");
    if (value->is_string())
        return json::toQString(value->get_ref<const std::string &>());
    return QString::fromUtf8(json::dump(*value));
}

} // namespace

QString localIso(qint64 ms)
{
    // Uses the machine's local time zone and includes milliseconds.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

Json contacts(const QList<MailContact> &list)
{
    Json out = Json::array();
    for (const MailContact &c : list)
        out.push_back(c.toJson());
    return out;
}

QList<EmailAccount> accountsOf(ServiceContainer &c)
{
    // Copies the current state into a list the caller can keep.
    return QList<EmailAccount>(c.get<AccountsController>()->state());
}

EmailAccount accountById(ServiceContainer &c, const QString &id)
{
    for (const EmailAccount &a : c.get<AccountsController>()->state()) {
        if (a.id == id)
            return a;
    }
    throw McpToolError(QStringLiteral("Ящика %1 нет — смотри list_accounts").arg(id));
}

std::optional<QString> emailOf(const QList<EmailAccount> &accounts, const QString &accountId)
{
    for (const EmailAccount &a : accounts) {
        if (a.id == accountId)
            return a.email;
    }
    return std::nullopt;
}

QString accountName(ServiceContainer &c, const QString &accountId)
{
    // Falls back to the raw id when no current account has it.
    return emailOf(accountsOf(c), accountId).value_or(accountId);
}

Json briefs(const QList<MessageItem> &items, const QList<EmailAccount> &accounts)
{
    Json list = Json::array();
    for (const MessageItem &m : items)
        list.push_back(MailTools::brief(m, emailOf(accounts, m.ref.accountId)));
    return list;
}

QCoro::Task<MessageItem> item(ServiceContainer &c, const Json *value)
{
    std::optional<MessageRef> ref;
    // A non-string id, an id that does not parse and an id the cache lacks all end in the same
    // error.
    if (value && value->is_string())
        ref = MailTools::parseMessageId(json::toQString(value->get_ref<const std::string &>()));
    std::optional<MessageItem> found;
    if (ref)
        found = co_await c.get<MailCache>()->message(*ref);
    if (!found)
        throw McpToolError(
            QStringLiteral("Письма %1 нет — возьми id из list_messages или search_messages").arg(shownValue(value)));
    co_return MessageItem(*found);
}

// Every id is resolved before anything changes, so one unknown id changes nothing.
QCoro::Task<QList<MessageItem>> items(ServiceContainer &c, const McpArguments &args)
{
    const Json *ids = args.value("ids");
    // Absent, non-array and empty ids are all rejected.
    if (!ids || !ids->is_array() || ids->empty())
        throw McpToolError(QStringLiteral("Нужны ids"));
    QList<MessageItem> out;
    for (const Json &value : *ids) {
        const Json *one = &value;
        // The ids are resolved one at a time. The first unknown id throws, and the whole list is
        // dropped.
        MessageItem m = co_await item(c, one);
        out.push_back(std::move(m));
    }
    co_return out;
}

} // namespace velmo::mail_tools
