/*
 * Builds the MCP tool table for the app's mail. Each entry pairs a name, title, description and
 * JSON input schema with a handler that forwards to a mail_tools function, plus hints taken from
 * the tool's effect. MailTools holds only references to the container and a clock, and the
 * handlers capture the container pointer and call into it on each invocation. The file also
 * defines the agent-facing message id format and its parser, the brief record used in lists, and
 * the text cut used by read_message. provideMailTools registers a factory that builds MailTools
 * with the system clock.
 */
#include "features/agent/data/mail_tools.h"

#include "core/container/service_container.h"
#include "features/agent/data/mail_filing_tools.h"
#include "features/agent/data/mail_reading_tools.h"
#include "features/agent/data/mail_sending_tools.h"
#include "features/agent/data/mail_tool_lookups.h"

#include <QStringList>

namespace velmo {

namespace {

// The shared description for every single-message id argument.
const char *const kMessageIdText = "id письма из list_messages или search_messages";

Json text(const char *description)
{
    return Json{{"type", "string"}, {"description", description}};
}

Json categoryChoice(const char *description)
{
    Json values = Json::array();
    // The enum offers these five categories in this order, each written by its wire name.
    for (MailCategory c : {MailCategory::important, MailCategory::codes, MailCategory::notifications,
                           MailCategory::newsletters, MailCategory::spam})
        values.push_back(json::toStd(wireName(c)));
    return Json{{"type", "string"}, {"enum", values}, {"description", description}};
}

Json flag()
{
    return Json{{"type", "boolean"}};
}

// Mirrors the bounds and default that listMessages and searchMessages apply through
// McpArguments::integer, so an agent that follows the schema is never clamped.
Json limit()
{
    return Json{
        {"type", "integer"}, {"minimum", 1}, {"maximum", 100}, {"description", "Сколько писем, по умолчанию 20"}};
}

Json idList()
{
    // minItems 1 matches items(), which rejects an empty ids list.
    return Json{{"type", "array"}, {"items", text(kMessageIdText)}, {"minItems", 1}};
}

Json addressList()
{
    return Json{{"type", "array"}, {"items", text("Адрес или «Имя <адрес>»")}};
}

// What a tool does to mail, for its hints: only reads it, changes it, or discards it (the trash).
enum class Effect { reads, changes, discards };

// The hints follow from the effect: readOnlyHint only for reads, destructiveHint only for
// discards. "changes" sets neither hint, and the default effect marks a tool read-only.
McpTool tool(const char *name, const char *title, const char *description, Json schema, McpTool::Handler handler,
             Effect effect = Effect::reads)
{
    McpTool t;
    t.name = QString::fromUtf8(name);
    t.title = QString::fromUtf8(title);
    t.description = QString::fromUtf8(description);
    t.inputSchema = std::move(schema);
    t.handler = std::move(handler);
    t.readOnlyHint = effect == Effect::reads;
    t.destructiveHint = effect == Effect::discards;
    return t;
}

} // namespace

MailTools::MailTools(ServiceContainer &container, Clock &clock) : _container(container), _clock(clock)
{
}

QString MailTools::messageId(const MessageRef &ref)
{
    // Example: account "acc", uid 42 and mailbox "Lists/Team" give "acc/42/Lists/Team".
    return ref.accountId + QLatin1Char('/') + QString::number(ref.uid) + QLatin1Char('/') + ref.mailbox;
}

std::optional<MessageRef> MailTools::parseMessageId(const QString &id)
{
    // The account is the first part and the uid the second. Every later part is rejoined, so a
    // mailbox path containing "/" survives the round trip.
    const QStringList parts = id.split(QLatin1Char('/'));
    // Fewer than three parts, or a uid that is not a number, gives nullopt, which item() turns
    // into a not-found error.
    if (parts.size() < 3)
        return std::nullopt;
    bool ok = false;
    const qint64 uid = parts.at(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return MessageRef(parts.at(0), parts.mid(2).join(QLatin1Char('/')), uid);
}

// The optional keys (account, flagged, code, has_attachments) appear only when set. unread is
// always present, as the inverse of seen.
Json MailTools::brief(const MessageItem &m, const std::optional<QString> &accountEmail)
{
    Json o = Json::object();
    o["id"] = json::toStd(messageId(m.ref));
    if (accountEmail)
        o["account"] = json::toStd(*accountEmail);
    o["folder"] = json::toStd(mailbox_role::wire(m.role));
    o["from"] = m.summary.from.toJson();
    o["subject"] = json::toStd(m.summary.subject);
    o["date"] = json::toStd(mail_tools::localIso(m.summary.date));
    o["preview"] = json::toStd(m.summary.preview);
    o["unread"] = !m.summary.seen;
    if (m.summary.flagged)
        o["flagged"] = true;
    o["category"] = json::toStd(wireName(m.category));
    if (m.code)
        o["code"] = json::toStd(*m.code);
    if (m.summary.hasAttachments)
        o["has_attachments"] = true;
    return o;
}

QString MailTools::truncatedText(const QString &text, bool *truncated)
{
    *truncated = text.size() > kTextLimit;
    if (!*truncated)
        return text;
    // Example: with a high surrogate at index 39999, the cut drops to 39999 so the pair is not
    // split. The "…" then adds one more unit.
    qsizetype cut = kTextLimit;
    // Never leave half of a surrogate pair at the end.
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("…");
}

std::vector<McpTool> MailTools::tools(bool allowChanges)
{
    // The handlers keep this raw pointer, so they must not be called after the container is gone.
    ServiceContainer *c = &_container;
    // bind adapts a (container, arguments) function to the one-argument handler. refresh also
    // needs the clock, and the two removal tools need a fixed bool, so those use their own
    // lambdas.
    auto bind = [c](QCoro::Task<Json> (*fn)(ServiceContainer *, Json)) {
        return [c, fn](Json args) { return fn(c, std::move(args)); };
    };
    using S = McpToolTable;

    McpToolTable table;
    table.add(tool("list_accounts", "Ящики", "Подключённые почтовые ящики: id, адрес, провайдер.", S::objectSchema(),
                   bind(&mail_tools::listAccounts)));
    table.add(
        tool("list_messages", "Письма",
             "Последние письма. Без folder — «Входящие» всех ящиков (или одного, с account_id), можно по категории. С "
             "folder — папка ящика: inbox, sent, drafts, archive, trash, junk или путь папки.",
             S::objectSchema(Json{{"account_id", text("Ящик из list_accounts; нет — все ящики")},
                                  {"category", categoryChoice("Категория «Входящих»; нет — все, кроме спама")},
                                  {"folder", text("Роль или путь папки; нужен account_id")},
                                  {"unread_only", flag()},
                                  {"limit", limit()}}),
             bind(&mail_tools::listMessages)));
    table.add(tool(
        "search_messages", "Поиск писем",
        "Поиск по отправителю, теме и началу текста среди загруженных писем. server: true — ещё и "
        "на почтовых серверах (во «Входящих», дольше).",
        S::objectSchema(Json{{"query", text("Слова для поиска")}, {"server", flag()}, {"limit", limit()}}, {"query"}),
        bind(&mail_tools::searchMessages)));
    table.add(tool("read_message", "Прочитать письмо",
                   "Письмо целиком: адресаты, текст, вложения. Прочитанным письмо не отмечает — для этого "
                   "mark_read.",
                   S::objectSchema(Json{{"id", text(kMessageIdText)}}, {"id"}), bind(&mail_tools::readMessage)));
    table.add(tool("recent_codes", "Свежие коды", "Коды подтверждения из писем за последние 15 минут.",
                   S::objectSchema(), bind(&mail_tools::recentCodes)));
    Clock *clock = &_clock;
    table.add(tool("refresh", "Проверить почту", "Забрать новые письма со всех серверов.", S::objectSchema(),
                   [c, clock](Json args) { return mail_tools::refresh(c, clock, std::move(args)); }));
    table.add(tool(
        "send_message", "Отправить письмо",
        "Новое письмо или ответ (reply_to_id). Уходит через 30 секунд — человек может отменить его в окне Velmo. "
        "Подпись ящика добавляется сама.",
        S::objectSchema(Json{{"to", addressList()},
                             {"cc", addressList()},
                             {"bcc", addressList()},
                             {"subject", text("Тема; у ответа — «Re: …» сама")},
                             {"body", text("Текст письма, без подписи")},
                             {"account_id", text("С какого ящика; нет — первый или ящик письма, на которое отвечаем")},
                             {"reply_to_id", text("id письма, на которое отвечаем")},
                             {"reply_all", flag()}},
                        {"body"}),
        bind(&mail_tools::sendMessage), Effect::changes));
    table.add(tool(
        "mark_read", "Прочитано", "Отметить письма прочитанными или новыми.",
        S::objectSchema(Json{{"ids", idList()}, {"read", Json{{"type", "boolean"}, {"description", "false — новыми"}}}},
                        {"ids"}),
        bind(&mail_tools::markRead), Effect::changes));
    table.add(tool(
        "archive", "В архив", "Убрать письма в архив (или в корзину, если архива нет).",
        S::objectSchema(Json{{"ids", idList()}}, {"ids"}),
        [c](Json args) { return mail_tools::removeMessages(c, false, std::move(args)); }, Effect::changes));
    table.add(tool(
        "trash", "В корзину", "Перенести письма в корзину. Навсегда не удаляет: письма из корзины пропускаются.",
        S::objectSchema(Json{{"ids", idList()}}, {"ids"}),
        [c](Json args) { return mail_tools::removeMessages(c, true, std::move(args)); }, Effect::discards));
    table.add(tool("set_category", "Переложить в категорию",
                   "Переложить письмо в категорию. Velmo запомнит отправителя и будет раскладывать его письма "
                   "так же.",
                   S::objectSchema(Json{{"id", text(kMessageIdText)}, {"category", categoryChoice("Новая категория")}},
                                   {"id", "category"}),
                   bind(&mail_tools::setCategory), Effect::changes));
    // Every tool is added here, and McpToolTable::tools picks which ones to return for
    // allowChanges.
    return table.tools(allowChanges);
}

void provideMailTools(ServiceContainer &container)
{
    // The factory builds MailTools with the system clock, which is the constructor's default.
    container.provide<McpToolSource>(
        [](ServiceContainer &c) -> std::shared_ptr<McpToolSource> { return std::make_shared<MailTools>(c); });
}

} // namespace velmo
