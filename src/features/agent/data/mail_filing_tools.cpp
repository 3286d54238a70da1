#include "features/agent/data/mail_filing_tools.h"

#include "core/container/service_container.h"
#include "features/agent/data/mail_tool_lookups.h"
#include "features/agent/data/mail_tools.h"
#include "features/agent/data/mcp_arguments.h"
#include "features/mail/data/mail_actions.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/pending_actions.h"
#include "features/mail/domain/removal_decision.h"

#include <QHash>

#include <vector>

namespace velmo::mail_tools {

QCoro::Task<Json> markRead(ServiceContainer *c, Json arguments)
{
    const McpArguments args(arguments);
    const bool read = args.flag("read").value_or(true);
    const QList<MessageItem> list = co_await items(*c, args);
    auto actions = c->get<MailActions>();
    for (const MessageItem &m : list) {
        MessageItem one = m;
        co_await actions->setSeen(std::move(one), read);
    }
    co_return Json{{"ok", true}};
}

// Mail handed to an agent is never deleted for good: where the message actions would erase a
// message (no trash folder, folders never loaded, or the trash is the message's own folder), the
// tool refuses and the message stays. An archive of archived mail brings it back to the inbox.
QCoro::Task<Json> removeMessages(ServiceContainer *c, bool toTrash, Json arguments)
{
    const McpArguments args(arguments);
    const QList<MessageItem> list = co_await items(*c, args);
    auto cache = c->get<MailCache>();
    const RemovalAction action = toTrash ? RemovalAction::trash : RemovalAction::archive;
    constexpr RemovalRules rules{.archiveToggles = true, .keepForever = true};

    // Each account's folders are read once, however many of its messages are named; every
    // message is decided before any is moved.
    QHash<QString, QList<MailFolder>> foldersOf;
    QList<MessageItem> moving;
    auto pending = c->get<PendingActions>();
    for (const MessageItem &m : list) {
        // Being acted on in a screen, or its removal is on its way already: left to that.
        if (pending->acting(m.ref) || pending->removing(m.ref))
            continue;
        if (!foldersOf.contains(m.ref.accountId)) {
            QList<MailFolder> folders = co_await cache->mailboxes(m.ref.accountId);
            foldersOf.insert(m.ref.accountId, std::move(folders));
        }
        const RemovalDecision decision = decideRemoval(m, foldersOf[m.ref.accountId], action, rules);
        if (decision.removal) {
            moving.push_back(m);
            continue;
        }
        switch (decision.refusal) {
        case RemovalRefusal::wouldErase: {
            const QString what = toTrash ? QStringLiteral("корзины") : QStringLiteral("ни архива, ни корзины");
            throw McpToolError(QStringLiteral("У ящика %1 нет %2 (или его папки ещё не загружены), а навсегда "
                                              "письма не удаляются — %3 осталось на месте")
                                   .arg(accountName(*c, m.ref.accountId), what, MailTools::messageId(m.ref)));
        }
        case RemovalRefusal::noInbox:
            throw McpToolError(QStringLiteral("У ящика нет папки «Входящие»"));
        default:
            break; // already in the trash
        }
    }

    // Held while the tool works, so that a screen does not start on the same messages.
    std::vector<PendingActions::TicketPtr> intents;
    for (const MessageItem &m : moving)
        intents.push_back(pending->hold(m.ref, PendingActions::Intent::remove, /*acting*/ true));
    auto actions = c->get<MailActions>();
    int done = 0;
    for (const MessageItem &m : moving) {
        MessageItem one = m;
        const PendingRemovalPtr removal = co_await actions->remove(std::move(one), action, rules);
        if (!removal) {
            // The folders changed since the check above: nothing was removed.
            throw McpToolError(QStringLiteral("Корзина ящика %1 пропала — %2 осталось на месте")
                                   .arg(accountName(*c, m.ref.accountId), MailTools::messageId(m.ref)));
        }
        co_await removal->commitNow();
        ++done;
    }
    co_return Json{{"done", done}};
}

QCoro::Task<Json> setCategory(ServiceContainer *c, Json arguments)
{
    const McpArguments args(arguments);
    const MessageItem m = co_await item(*c, args.value("id"));
    const std::optional<QString> wire = args.string("category");
    const std::optional<MailCategory> category = wire ? tryParseMailCategory(*wire) : std::nullopt;
    if (!category)
        throw McpToolError(QStringLiteral("Нет такой категории"));
    auto actions = c->get<MailActions>();
    MessageItem one = m;
    co_await actions->moveToCategory(std::move(one), *category);
    co_return Json{{"ok", true}};
}

} // namespace velmo::mail_tools
