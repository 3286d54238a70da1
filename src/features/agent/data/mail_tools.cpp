#include "features/agent/data/mail_tools.h"

#include "core/container/service_container.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/domain/signature.h"
#include "features/agent/data/mcp_arguments.h"
#include "features/compose/data/outbox_controller.h"
#include "features/compose/domain/outgoing_message.h"
#include "core/async/async.h"
#include "features/mail/data/mail_actions.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/message_loader.h"
#include "features/mail/data/sync_status.h"
#include "shared/domain/mail_errors.h"
#include "quillbase/text/mail_text.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>

#include <algorithm>

namespace velmo {

namespace {

using Container = ServiceContainer;

const char *const kMessageIdText = "id письма из list_messages или search_messages";

Json text(const char *description)
{
    return Json{{"type", "string"}, {"description", description}};
}

Json categoryChoice(const char *description)
{
    Json values = Json::array();
    for (MailCategory c : {MailCategory::important, MailCategory::codes, MailCategory::notifications,
                           MailCategory::newsletters, MailCategory::spam})
        values.push_back(json::toStd(wireName(c)));
    return Json{{"type", "string"}, {"enum", values}, {"description", description}};
}

Json flag()
{
    return Json{{"type", "boolean"}};
}

Json limit()
{
    return Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 100}, {"description", "Сколько писем, по умолчанию 20"}};
}

Json idList()
{
    return Json{{"type", "array"}, {"items", text(kMessageIdText)}, {"minItems", 1}};
}

Json addressList()
{
    return Json{{"type", "array"}, {"items", text("Адрес или «Имя <адрес>»")}};
}

// What a tool does to mail, for its hints: only reads it, changes it, or discards it (the trash).
enum class Effect { reads, changes, discards };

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

QString localIso(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

Json contacts(const QList<MailContact> &list)
{
    Json out = Json::array();
    for (const MailContact &c : list)
        out.push_back(c.toJson());
    return out;
}

QList<EmailAccount> accountsOf(Container &c)
{
    return QList<EmailAccount>(c.get<AccountsController>()->state());
}

EmailAccount accountById(Container &c, const QString &id)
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

Json briefs(const QList<MessageItem> &items, const QList<EmailAccount> &accounts)
{
    Json list = Json::array();
    for (const MessageItem &m : items)
        list.push_back(MailTools::brief(m, emailOf(accounts, m.ref.accountId)));
    return list;
}

QString shownValue(const Json *value)
{
    if (!value)
        return QStringLiteral("null");
    if (value->is_string())
        return json::toQString(value->get_ref<const std::string &>());
    return QString::fromUtf8(json::dump(*value));
}

QCoro::Task<MessageItem> item(Container &c, const Json *value)
{
    std::optional<MessageRef> ref;
    if (value && value->is_string())
        ref = MailTools::parseMessageId(json::toQString(value->get_ref<const std::string &>()));
    std::optional<MessageItem> found;
    if (ref)
        found = co_await c.get<MailCache>()->message(*ref);
    if (!found)
        throw McpToolError(QStringLiteral("Письма %1 нет — возьми id из list_messages или search_messages")
                               .arg(shownValue(value)));
    co_return MessageItem(*found);
}

// Every id is resolved before anything changes, so one unknown id changes nothing.
QCoro::Task<QList<MessageItem>> items(Container &c, const McpArguments &args)
{
    const Json *ids = args.value("ids");
    if (!ids || !ids->is_array() || ids->empty())
        throw McpToolError(QStringLiteral("Нужны ids"));
    QList<MessageItem> out;
    for (const Json &value : *ids) {
        const Json *one = &value;
        MessageItem m = co_await item(c, one);
        out.push_back(std::move(m));
    }
    co_return out;
}

QList<MailContact> addressesOf(const Json *value)
{
    QList<MailContact> out;
    if (!value)
        return out;
    if (value->is_string()) {
        out = parseAddressList(json::toQString(value->get_ref<const std::string &>()));
    } else if (value->is_array()) {
        for (const Json &e : *value) {
            if (e.is_string())
                out += parseAddressList(json::toQString(e.get_ref<const std::string &>()));
        }
    }
    return out;
}

QString trimmedEnd(const QString &s)
{
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1).isSpace())
        --n;
    return s.left(n);
}

// ---- handlers ----

QCoro::Task<Json> listAccounts(Container *c, Json)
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

QCoro::Task<Json> listMessages(Container *c, Json arguments)
{
    const McpArguments args(arguments);
    const int count = int(args.integer("limit", 20, 1, 100));
    const bool unreadOnly = args.flag("unread_only") == true;
    // The unread filter picks from the whole window; otherwise the first `count` rows are the answer.
    const int window = unreadOnly ? MailTools::kListWindow : count;
    const std::optional<QString> accountId = args.string("account_id");
    if (accountId)
        accountById(*c, *accountId);
    const std::optional<QString> folder = args.string("folder");
    auto cache = c->get<MailCache>();
    QList<MessageItem> items;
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
        if (!picked) {
            QStringList paths;
            for (const MailFolder &f : folders)
                paths << f.path;
            throw McpToolError(QStringLiteral("Папки %1 нет. Есть: %2").arg(*folder, paths.join(QStringLiteral(", "))));
        }
        const EmailAccount account = accountById(*c, *accountId);
        co_await c->get<MailSync>()->syncFolder(account, *picked);
        items = co_await cache->folder(*accountId, picked->path, window);
    }
    if (unreadOnly) {
        QList<MessageItem> unread;
        for (const MessageItem &m : items) {
            if (!m.summary.seen)
                unread.push_back(m);
        }
        items = std::move(unread);
    }
    if (items.size() > count)
        items.resize(count);
    co_return Json{{"messages", briefs(items, accountsOf(*c))}};
}

QCoro::Task<Json> searchMessages(Container *c, Json arguments)
{
    const McpArguments args(arguments);
    const QString query = args.string("query").value_or(QString()).trimmed();
    if (query.isEmpty())
        throw McpToolError(QStringLiteral("Пустой запрос"));
    const bool server = args.flag("server") == true;
    const int count = int(args.integer("limit", 20, 1, 100));
    if (server)
        co_await c->get<MailSync>()->searchServer(query);
    const QList<MessageItem> items = co_await c->get<MailCache>()->search(query, count);
    co_return Json{{"messages", briefs(items, accountsOf(*c))}};
}

QCoro::Task<Json> readMessage(Container *c, Json arguments)
{
    const McpArguments args(arguments);
    const MessageItem m = co_await item(*c, args.value("id"));
    const MessageBody body = co_await c->get<MessageLoader>()->body(m);
    QString plain = body.plain.value_or(QString()).trimmed();
    if (plain.isEmpty())
        plain = htmlToText(body.html.value_or(QString()));
    // Parts keep the line ends of the mail (CRLF, some CR) and are joined with LF: one kind here.
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    bool truncated = false;
    const QString shown = MailTools::truncatedText(plain, &truncated);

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
        if (a.size)
            f["size"] = *a.size;
        files.push_back(std::move(f));
    }
    out["attachments"] = std::move(files);
    co_return out;
}

QCoro::Task<Json> recentCodes(Container *c, Json)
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

QCoro::Task<Json> refresh(Container *c, Clock *clock, Json)
{
    auto sync = c->get<MailSync>();
    QCoro::Task<> all = sync->syncAll();
    // The syncs go on after the wait; the agent learns that they have not finished.
    QCoro::Task<> bounded = withTimeout<void>(*clock, MailSync::kRefreshAllLimitMs, std::move(all), {},
                                              QStringLiteral("refresh"));
    try {
        co_await std::move(bounded);
    } catch (const TimeoutError &) {
        throw McpToolError(QStringLiteral("Почта проверяется дольше 20 секунд — загляни позже"));
    }
    // Each account's sync keeps its failure in the sync status instead of throwing it.
    auto status = c->get<SyncStatusController>();
    QStringList failed;
    for (const EmailAccount &a : accountsOf(*c)) {
        const AccountSyncState state = status->of(a.id);
        if (state.error)
            failed << a.email + QStringLiteral(": ") + describeMailError(state.error, a.provider);
    }
    if (!failed.isEmpty())
        throw McpToolError(QStringLiteral("Не удалось проверить почту. ") + failed.join(QStringLiteral("; ")));
    co_return Json{{"ok", true}};
}

QCoro::Task<Json> sendMessage(Container *c, Json arguments)
{
    const McpArguments args(arguments);
    std::optional<MessageItem> answered;
    if (const Json *replyTo = args.value("reply_to_id"))
        answered = co_await item(*c, replyTo);

    const std::optional<QString> accountId = args.string("account_id");
    EmailAccount account;
    if (accountId) {
        account = accountById(*c, *accountId);
    } else {
        const QList<EmailAccount> accounts = accountsOf(*c);
        std::optional<EmailAccount> chosen;
        if (answered) {
            for (const EmailAccount &a : accounts) {
                if (a.id == answered->ref.accountId)
                    chosen = a;
            }
        }
        if (!chosen && !accounts.isEmpty())
            chosen = accounts.first();
        if (!chosen)
            throw McpToolError(QStringLiteral("Ящиков нет"));
        account = *chosen;
    }

    QList<MailContact> to = addressesOf(args.value("to"));
    QList<MailContact> cc = addressesOf(args.value("cc"));
    if (answered && to.isEmpty()) {
        // A sender without an address (no domain in the message) gets no reply.
        if (const MailContact target = answered->summary.replyTo.value_or(answered->summary.from); !target.email().isEmpty())
            to.push_back(target);
        if (args.flag("reply_all") == true) {
            const QString own = account.email.toLower();
            for (const MailContact &r : answered->summary.to) {
                if (r.email().toLower() != own && !r.email().isEmpty())
                    to.push_back(r);
            }
            for (const MailContact &r : answered->summary.cc) {
                if (r.email().toLower() != own && !r.email().isEmpty())
                    cc.push_back(r);
            }
            QList<MailContact> kept;
            for (const MailContact &r : to) {
                if (r.email().toLower() != own)
                    kept.push_back(r);
            }
            to = std::move(kept);
        }
    }
    if (to.isEmpty())
        throw McpToolError(QStringLiteral("Нужен хотя бы один адресат"));

    QString subject = args.string("subject").value_or(QString()).trimmed();
    if (subject.isEmpty() && answered) {
        subject = answered->summary.subject;
        if (!subject.startsWith(QLatin1String("re:"), Qt::CaseInsensitive))
            subject = QStringLiteral("Re: ") + subject;
    }
    QString body = trimmedEnd(args.string("body").value_or(QString()));
    const QString signature = signatureFor(account);
    if (!signature.isEmpty())
        body += QStringLiteral("\n\n") + signature;

    OutgoingMessage message;
    message.account = account;
    message.to = to;
    message.cc = cc;
    message.bcc = addressesOf(args.value("bcc"));
    message.subject = subject;
    message.text = body;
    // The answered flag is set on the message replied to; one of another mailbox is not ours to
    // flag, so a reply from another account goes out as a new message.
    if (answered && answered->ref.accountId == account.id)
        message.original = answered;
    c->get<OutboxController>()->send(std::move(message));

    Json toList = Json::array();
    for (const MailContact &r : to)
        toList.push_back(json::toStd(r.email()));
    Json out = Json::object();
    out["scheduled"] = true;
    out["from"] = json::toStd(account.email);
    out["to"] = std::move(toList);
    out["subject"] = json::toStd(subject);
    out["sends_in_seconds"] = MailTools::kSendDelaySeconds;
    co_return out;
}

QCoro::Task<Json> markRead(Container *c, Json arguments)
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

QString accountName(Container &c, const QString &accountId)
{
    return emailOf(accountsOf(c), accountId).value_or(accountId);
}

// Mail handed to an agent is never deleted for good: where the message actions would erase a
// message (no trash folder, folders never loaded, or the trash is the message's own folder), the
// tool refuses and the message stays.
QCoro::Task<Json> removeMessages(Container *c, bool toTrash, Json arguments)
{
    const McpArguments args(arguments);
    const QList<MessageItem> list = co_await items(*c, args);
    auto cache = c->get<MailCache>();

    // Each account's folders are read once, however many of its messages are named.
    QHash<QString, QList<MailFolder>> foldersOf;
    QList<MessageItem> moving;
    for (const MessageItem &m : list) {
        if (m.role == MailboxRole::trash && toTrash)
            continue;
        if (!foldersOf.contains(m.ref.accountId)) {
            QList<MailFolder> folders = co_await cache->mailboxes(m.ref.accountId);
            foldersOf.insert(m.ref.accountId, std::move(folders));
        }
        const QList<MailFolder> &folders = foldersOf[m.ref.accountId];
        const auto byRole = [&folders](MailboxRole role) {
            return std::find_if(folders.begin(), folders.end(), [role](const MailFolder &f) { return f.role == role; });
        };
        const auto trash = byRole(MailboxRole::trash);
        // Archive toggles an archived message back to the inbox and otherwise falls back to trash.
        const bool viaTrash =
            toTrash || (m.role != MailboxRole::archive && byRole(MailboxRole::archive) == folders.end());
        if (viaTrash && (m.role == MailboxRole::trash || trash == folders.end() || trash->path == m.ref.mailbox)) {
            const QString what = toTrash ? QStringLiteral("корзины") : QStringLiteral("ни архива, ни корзины");
            throw McpToolError(QStringLiteral("У ящика %1 нет %2 (или его папки ещё не загружены), а навсегда "
                                              "письма не удаляются — %3 осталось на месте")
                                   .arg(accountName(*c, m.ref.accountId), what, MailTools::messageId(m.ref)));
        }
        moving.push_back(m);
    }

    auto actions = c->get<MailActions>();
    int done = 0;
    for (const MessageItem &m : moving) {
        MessageItem one = m;
        PendingRemovalPtr removal;
        if (toTrash)
            removal = co_await actions->trash(std::move(one));
        else
            removal = co_await actions->archive(std::move(one));
        if (!removal)
            continue;
        if (removal->kind() == RemovalKind::deleteForever) {
            // The folders changed since the check above: put the row back, erase nothing.
            co_await removal->undo();
            throw McpToolError(QStringLiteral("Корзина ящика %1 пропала — %2 осталось на месте")
                                   .arg(accountName(*c, m.ref.accountId), MailTools::messageId(m.ref)));
        }
        co_await removal->commitNow();
        ++done;
    }
    co_return Json{{"done", done}};
}

QCoro::Task<Json> setCategory(Container *c, Json arguments)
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

} // namespace

MailTools::MailTools(ServiceContainer &container, Clock &clock) : _container(container), _clock(clock) {}

QString MailTools::messageId(const MessageRef &ref)
{
    return ref.accountId + QLatin1Char('/') + QString::number(ref.uid) + QLatin1Char('/') + ref.mailbox;
}

std::optional<MessageRef> MailTools::parseMessageId(const QString &id)
{
    const QStringList parts = id.split(QLatin1Char('/'));
    if (parts.size() < 3)
        return std::nullopt;
    bool ok = false;
    const qint64 uid = parts.at(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return MessageRef(parts.at(0), parts.mid(2).join(QLatin1Char('/')), uid);
}

Json MailTools::brief(const MessageItem &m, const std::optional<QString> &accountEmail)
{
    Json o = Json::object();
    o["id"] = json::toStd(messageId(m.ref));
    if (accountEmail)
        o["account"] = json::toStd(*accountEmail);
    o["folder"] = json::toStd(mailbox_role::wire(m.role));
    o["from"] = m.summary.from.toJson();
    o["subject"] = json::toStd(m.summary.subject);
    o["date"] = json::toStd(localIso(m.summary.date));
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
    qsizetype cut = kTextLimit;
    // Never leave half of a surrogate pair at the end.
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("…");
}

std::vector<McpTool> MailTools::tools(bool allowChanges)
{
    Container *c = &_container;
    auto bind = [c](QCoro::Task<Json> (*fn)(Container *, Json)) {
        return [c, fn](Json args) { return fn(c, std::move(args)); };
    };
    using S = McpToolTable;

    McpToolTable table;
    table.add(tool("list_accounts", "Ящики", "Подключённые почтовые ящики: id, адрес, провайдер.",
                   S::objectSchema(), bind(&listAccounts)));
    table.add(tool(
        "list_messages", "Письма",
        "Последние письма. Без folder — «Входящие» всех ящиков (или одного, с account_id), можно по категории. С "
        "folder — папка ящика: inbox, sent, drafts, archive, trash, junk или путь папки.",
        S::objectSchema(Json{{"account_id", text("Ящик из list_accounts; нет — все ящики")},
                             {"category", categoryChoice("Категория «Входящих»; нет — все, кроме спама")},
                             {"folder", text("Роль или путь папки; нужен account_id")},
                             {"unread_only", flag()},
                             {"limit", limit()}}),
        bind(&listMessages)));
    table.add(tool("search_messages", "Поиск писем",
                   "Поиск по отправителю, теме и началу текста среди загруженных писем. server: true — ещё и "
                   "на почтовых серверах (во «Входящих», дольше).",
                   S::objectSchema(Json{{"query", text("Слова для поиска")}, {"server", flag()}, {"limit", limit()}},
                                   {"query"}),
                   bind(&searchMessages)));
    table.add(tool("read_message", "Прочитать письмо",
                   "Письмо целиком: адресаты, текст, вложения. Прочитанным письмо не отмечает — для этого "
                   "mark_read.",
                   S::objectSchema(Json{{"id", text(kMessageIdText)}}, {"id"}), bind(&readMessage)));
    table.add(tool("recent_codes", "Свежие коды", "Коды подтверждения из писем за последние 15 минут.",
                   S::objectSchema(), bind(&recentCodes)));
    Clock *clock = &_clock;
    table.add(tool("refresh", "Проверить почту", "Забрать новые письма со всех серверов.", S::objectSchema(),
                   [c, clock](Json args) { return refresh(c, clock, std::move(args)); }));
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
        bind(&sendMessage), Effect::changes));
    table.add(tool("mark_read", "Прочитано", "Отметить письма прочитанными или новыми.",
                   S::objectSchema(Json{{"ids", idList()},
                                        {"read", Json{{"type", "boolean"}, {"description", "false — новыми"}}}},
                                   {"ids"}),
                   bind(&markRead), Effect::changes));
    table.add(tool("archive", "В архив", "Убрать письма в архив (или в корзину, если архива нет).",
                   S::objectSchema(Json{{"ids", idList()}}, {"ids"}),
                   [c](Json args) { return removeMessages(c, false, std::move(args)); }, Effect::changes));
    table.add(tool("trash", "В корзину",
                   "Перенести письма в корзину. Навсегда не удаляет: письма из корзины пропускаются.",
                   S::objectSchema(Json{{"ids", idList()}}, {"ids"}),
                   [c](Json args) { return removeMessages(c, true, std::move(args)); }, Effect::discards));
    table.add(tool("set_category", "Переложить в категорию",
                   "Переложить письмо в категорию. Velmo запомнит отправителя и будет раскладывать его письма "
                   "так же.",
                   S::objectSchema(Json{{"id", text(kMessageIdText)}, {"category", categoryChoice("Новая категория")}},
                                   {"id", "category"}),
                   bind(&setCategory), Effect::changes));
    return table.tools(allowChanges);
}

void provideMailTools(ServiceContainer &container)
{
    container.provide<McpToolSource>(
        [](ServiceContainer &c) -> std::shared_ptr<McpToolSource> { return std::make_shared<MailTools>(c); });
}

} // namespace velmo
