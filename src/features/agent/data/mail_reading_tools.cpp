/*
 * Carries out the reading mail tools for agents. Each function takes the service container and the
 * call's JSON arguments, gets the services it needs from the container on that call, and returns a
 * JSON object for the agent. Accounts come from the accounts state, and message lists and searches
 * come from the mail cache, with a folder sync or a server search run first when asked. One
 * message's body comes from the message loader. Refresh drives MailSync and then reads each
 * account's error from the sync status. Bad arguments and unknown ids end the call by throwing
 * McpToolError, whose message goes back to the agent.
 */
#include "features/agent/data/mail_reading_tools.h"

#include "core/async/async.h"
#include "core/container/service_container.h"
#include "features/agent/data/mail_tool_lookups.h"
#include "features/agent/data/mail_tools.h"
#include "features/agent/data/mcp_arguments.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/message_loader.h"
#include "features/mail/data/sync_status.h"
#include "quillbase/text/mail_text.h"
#include "shared/domain/mail_errors.h"

#include <QStringList>

namespace velmo::mail_tools {

// Lists each configured account with its id, address and provider id. "name" is added only when
// the sender name is set and not empty. The arguments are ignored.
QCoro::Task<Json> listAccounts(ServiceContainer *c, Json)
{
    Json list = Json::array();
    for (const EmailAccount &a : accountsOf(*c)) {
        Json o = Json::object();
        o["id"] = json::toStd(a.id);
        o["email"] = json::toStd(a.email);
        o["provider"] = json::toStd(a.provider.id());
        if (a.senderName && !a.senderName->isEmpty())
            o["name"] = json::toStd(*a.senderName);
        list.push_back(std::move(o));
    }
    co_return Json{{"accounts", std::move(list)}};
}

QCoro::Task<Json> listMessages(ServiceContainer *c, Json arguments)
{
    const McpArguments args(arguments);
    // An absent limit gives 20. A given one is cut to a whole number in [1, 100], so 0 gives 1,
    // 250 gives 100 and 7.9 gives 7.
    const int count = int(args.integer("limit", 20, 1, 100));
    const bool unreadOnly = args.flag("unread_only") == true;
    // The unread filter picks from the whole window; otherwise the first `count` rows are the answer.
    const int window = unreadOnly ? MailTools::kListWindow : count;
    const std::optional<QString> accountId = args.string("account_id");
    // Called only for its throw: an unknown account id fails the call before any cache read.
    if (accountId)
        accountById(*c, *accountId);
    const std::optional<QString> folder = args.string("folder");
    auto cache = c->get<MailCache>();
    QList<MessageItem> items;
    // No folder, or "inbox" without an account, reads the cache's combined inbox, filtered by
    // account and category when given. "inbox" with an account goes through the folder branch,
    // which also syncs that folder.
    if (!folder || (*folder == QLatin1String("inbox") && !accountId)) {
        std::optional<MailCategory> category;
        if (const std::optional<QString> wire = args.string("category"))
            category = tryParseMailCategory(*wire);
        items = co_await cache->inbox(accountId, category, window);
    } else {
        if (!accountId)
            throw McpToolError(QStringLiteral("Для папки нужен account_id"));
        const QList<MailFolder> folders = co_await cache->mailboxes(*accountId);
        std::optional<MailFolder> picked;
        // A folder is matched by its role's wire name first, and by its path only when no role
        // matches. So a folder whose path equals a role name loses to the folder holding that
        // role.
        for (const MailFolder &f : folders) {
            if (mailbox_role::wire(f.role) == *folder) {
                picked = f;
                break;
            }
        }
        if (!picked) {
            for (const MailFolder &f : folders) {
                if (f.path == *folder) {
                    picked = f;
                    break;
                }
            }
        }
        // The error lists every folder path of the account, so the agent can retry with a valid
        // one.
        if (!picked) {
            QStringList paths;
            for (const MailFolder &f : folders)
                paths << f.path;
            throw McpToolError(QStringLiteral("Папки %1 нет. Есть: %2").arg(*folder, paths.join(QStringLiteral(", "))));
        }
        const EmailAccount account = accountById(*c, *accountId);
        // The folder sync is awaited before the cache read, so the rows are read only after it
        // completes.
        co_await c->get<MailSync>()->syncFolder(account, *picked);
        items = co_await cache->folder(*accountId, picked->path, window);
    }
    // Example: limit 20 with unread_only reads up to 500 rows and keeps the unseen ones. The cut
    // below then leaves the first 20 of those.
    if (unreadOnly) {
        QList<MessageItem> unread;
        for (const MessageItem &m : items) {
            if (!m.summary.seen)
                unread.push_back(m);
        }
        items = std::move(unread);
    }
    // Without unread_only the window already equals count, so this cut matters only after
    // filtering.
    if (items.size() > count)
        items.resize(count);
    co_return Json{{"messages", briefs(items, accountsOf(*c))}};
}

QCoro::Task<Json> searchMessages(ServiceContainer *c, Json arguments)
{
    const McpArguments args(arguments);
    // A missing query and a query of only spaces are both rejected.
    const QString query = args.string("query").value_or(QString()).trimmed();
    if (query.isEmpty())
        throw McpToolError(QStringLiteral("Пустой запрос"));
    const bool server = args.flag("server") == true;
    const int count = int(args.integer("limit", 20, 1, 100));
    // The server search is awaited before the cache search, and the reply always comes from the
    // cache search.
    if (server)
        co_await c->get<MailSync>()->searchServer(query);
    const QList<MessageItem> items = co_await c->get<MailCache>()->search(query, count);
    co_return Json{{"messages", briefs(items, accountsOf(*c))}};
}

QCoro::Task<Json> readMessage(ServiceContainer *c, Json arguments)
{
    const McpArguments args(arguments);
    // The id is resolved first, so an unknown or malformed id fails before any body is loaded.
    const MessageItem m = co_await item(*c, args.value("id"));
    const MessageBody body = co_await c->get<MessageLoader>()->body(m);
    QString plain = body.plain.value_or(QString()).trimmed();
    // HTML is converted to text only when the plain part is absent or only whitespace.
    if (plain.isEmpty())
        plain = htmlToText(body.html.value_or(QString()));
    // Parts keep the line ends of the mail (CRLF, some CR) and are joined with LF: one kind here.
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // This runs after the CRLF replace. In the other order, each "\r\n" would become "\n\n" and
    // double every line break.
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    bool truncated = false;
    // A long text is cut to kTextLimit UTF-16 units plus "…". "truncated": true is added only when
    // a cut happened.
    const QString shown = MailTools::truncatedText(plain, &truncated);

    // Starts from the same brief record the lists return, then adds the recipients, the text and
    // the attachments.
    Json out = MailTools::brief(m, emailOf(accountsOf(*c), m.ref.accountId));
    out["to"] = contacts(m.summary.to);
    out["cc"] = contacts(m.summary.cc);
    if (m.summary.replyTo)
        out["reply_to"] = m.summary.replyTo->toJson();
    out["text"] = json::toStd(shown);
    if (truncated)
        out["truncated"] = true;
    Json files = Json::array();
    for (const AttachmentInfo &a : body.attachments) {
        Json f = Json::object();
        f["name"] = json::toStd(a.fileName);
        f["type"] = json::toStd(a.mediaType);
        // The size is written only when it is known.
        if (a.size)
            f["size"] = *a.size;
        files.push_back(std::move(f));
    }
    out["attachments"] = std::move(files);
    co_return out;
}

// Returns the cache's recent-code messages that carry a code, skipping any without one. The
// arguments are ignored.
QCoro::Task<Json> recentCodes(ServiceContainer *c, Json)
{
    const QList<MessageItem> items = co_await c->get<MailCache>()->recentCodes();
    Json list = Json::array();
    for (const MessageItem &m : items) {
        if (!m.code)
            continue;
        Json o = Json::object();
        o["code"] = json::toStd(*m.code);
        o["from"] = json::toStd(m.summary.from.displayName());
        o["subject"] = json::toStd(m.summary.subject);
        o["date"] = json::toStd(localIso(m.summary.date));
        o["id"] = json::toStd(MailTools::messageId(m.ref));
        list.push_back(std::move(o));
    }
    co_return Json{{"codes", std::move(list)}};
}

QCoro::Task<Json> refresh(ServiceContainer *c, Clock *clock, Json)
{
    auto sync = c->get<MailSync>();
    // The sync task is created first and handed whole to withTimeout, which bounds the wait by
    // kRefreshAllLimitMs on the given clock.
    QCoro::Task<> all = sync->syncAll();
    // The syncs go on after the wait; the agent learns that they have not finished.
    QCoro::Task<> bounded =
        withTimeout<void>(*clock, MailSync::kRefreshAllLimitMs, std::move(all), {}, QStringLiteral("refresh"));
    try {
        co_await std::move(bounded);
    } catch (const TimeoutError &) {
        throw McpToolError(QStringLiteral("Почта проверяется дольше 20 секунд — загляни позже"));
    }
    // Each account's sync keeps its failure in the sync status instead of throwing it.
    auto status = c->get<SyncStatusController>();
    QStringList failed;
    // Each current account with an error in its sync state adds "address: description". All of
    // them are joined into one error, and "ok" is returned only when none failed.
    for (const EmailAccount &a : accountsOf(*c)) {
        const AccountSyncState state = status->of(a.id);
        if (state.error)
            failed << a.email + QStringLiteral(": ") + describeMailError(state.error, a.provider);
    }
    if (!failed.isEmpty())
        throw McpToolError(QStringLiteral("Не удалось проверить почту. ") + failed.join(QStringLiteral("; ")));
    co_return Json{{"ok", true}};
}

} // namespace velmo::mail_tools
