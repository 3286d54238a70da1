// The mail tools on a real mail database: what each tool answers, its failures, and what a sent
// message hands to the outbox (on a fake clock, with a sender that records instead of sending).
#include "await.h"
#include "core/container/service_container.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "core/storage/database.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/agent/data/mail_tools.h"
#include "features/compose/data/mail_sender.h"
#include "features/compose/data/outbox_controller.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_database.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/message_loader.h"
#include "features/mail/data/pending_actions.h"
#include "mail_fixture.h"
#include "test_tools.h"

#include <QTemporaryDir>
#include <QTest>

using namespace velmo;
using test::classification;
using test::summary;

namespace {

// Mailbox path used for both accounts' inboxes throughout these tests.
const QString INBOX = QStringLiteral("INBOX");

// Takes the place of real sending. Each message handed over is appended to sent in order, so tests
// can check what the outbox delivered and when.
class RecordingSender : public MailSender {
public:
    using MailSender::MailSender;
    QList<OutgoingMessage> sent;
    // Ignores the Accepted argument and finishes at once, so nothing goes to the network.
    QCoro::Task<> send(OutgoingMessage message, Accepted) override
    {
        sent.push_back(std::move(message));
        co_return;
    }
};

using Call = testing::ToolCall;

// Collects the "id" string of each message object, in reply order. Tests compare these lists to
// fix both which messages came back and their order.
QStringList ids(const Json &messages)
{
    QStringList out;
    for (const Json &m : messages)
        out << QString::fromStdString(m["id"].get<std::string>());
    return out;
}

} // namespace

class TestMailTools : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void toolTable();
    void messageIds_data();
    void messageIds();
    void listAccounts();
    void listMessages_data();
    void listMessages();
    void briefRecord();
    void searchMessages();
    void readMessage_data();
    void readMessage();
    void readMessageFailures();
    void recentCodes();
    void refreshReportsFailedSyncs();
    void sendMessage_data();
    void sendMessage();
    void sendGoesThroughTheOutbox();

private:
    // Rebuilds the tool list for the given allowChanges on every call, runs the matching handler
    // to completion, and returns its value or error. A name missing from that list, including a
    // changing tool when changes are off, gives a null value with the error "no tool".
    Call call(const char *name, Json args = Json::object(), bool allowChanges = true)
    {
        for (McpTool &t : _tools->tools(allowChanges)) {
            if (t.name == QLatin1String(name))
                return QCoro::waitFor(testing::runTool(t.handler, std::move(args)));
        }
        return Call{Json(), QStringLiteral("no tool")};
    }
    // Every row gets the same category and optional code. All summaries go into one account's
    // folder with the given role.
    void store(const QString &account, const QString &path, MailboxRole role, QList<MailSummary> list,
               MailCategory category = MailCategory::important, std::optional<QString> code = std::nullopt)
    {
        QList<std::pair<Classification, MailSummary>> rows;
        for (const MailSummary &s : list)
            rows.append({classification(category, code), s});
        test::await(_cache->upsertMessages(account, path, rows, role, 1));
    }

    // Recreated in init and released last in cleanup, so each test gets a new database file.
    std::unique_ptr<QTemporaryDir> _dir;
    // The sender and the outbox share this clock. sendGoesThroughTheOutbox moves it by hand to
    // reach the send delay.
    FakeClock _clock;
    std::unique_ptr<ServiceContainer> _c;
    std::shared_ptr<MailCache> _cache;
    std::shared_ptr<AccountsController> _accounts;
    std::shared_ptr<RecordingSender> _sender;
    std::shared_ptr<OutboxController> _outbox;
    std::shared_ptr<MailTools> _tools;
    EmailAccount _a1, _a2;
    // Real wall-clock time taken in init. Fixture dates are offsets from it, so "recent" windows
    // hold no matter when the test runs.
    qint64 _now = 0;
};

// Builds a full container for each test: a database in the temporary directory, cache, accounts,
// recording sender and outbox, then the provider calls, and finally the tool source cast to
// MailTools.
void TestMailTools::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    _c = std::make_unique<ServiceContainer>();
    auto db = test::await(MailDatabase::openWith(databaseLocation().first, _dir->filePath(QStringLiteral("mail.db"))));
    _now = QDateTime::currentMSecsSinceEpoch();
    _c->override<Database>(db);
    // The second argument is a callback that does nothing here.
    _cache = std::make_shared<MailCache>(db, [] {});
    _c->override<MailCache>(_cache);
    // Accounts are kept in a preferences file inside the temporary directory, so they vanish with
    // it.
    auto repository = std::make_shared<AccountRepository>(
        PreferencesStore::openAt(_dir->filePath(QStringLiteral("preferences.json"))), std::make_shared<SecureStore>());
    _accounts = std::make_shared<AccountsController>(repository);
    _c->override<AccountsController>(_accounts);
    _sender = std::make_shared<RecordingSender>(*_c, _clock);
    _c->override<MailSender>(_sender);
    _outbox = std::make_shared<OutboxController>(*_c, _clock);
    _c->override<OutboxController>(_outbox);
    // These calls register the rest of the services on this container. provideMailTools comes last
    // and is read back through the McpToolSource interface.
    provideMessageLoader(*_c);
    providePendingActions(*_c);
    provideMailSync(*_c);
    provideMailTools(*_c);
    // dynamic_pointer_cast gives null if the source is not a MailTools, and the QVERIFY then stops
    // the test.
    _tools = std::dynamic_pointer_cast<MailTools>(_c->get<McpToolSource>());
    QVERIFY(_tools);

    // The first account has a sender name and a signature. The second reuses the object with both
    // cleared and a different provider, which is what listAccounts and sendMessage tell apart.
    EmailAccount a;
    a.id = QStringLiteral("a1");
    a.email = QStringLiteral("me@velmo.test");
    a.username = a.email;
    a.senderName = QStringLiteral("Мария");
    a.signatureText = QStringLiteral("-- М.");
    a.provider = MailProvider::yandex;
    // Tests use the ids returned by add, not the ones set here, and substitute them for the A1 and
    // A2 placeholders.
    _a1 = test::await(_accounts->add(a));
    a.id = QStringLiteral("a2");
    a.email = QStringLiteral("work@velmo.test");
    a.username = a.email;
    a.senderName.reset();
    a.signatureText = QString();
    a.provider = MailProvider::custom;
    _a2 = test::await(_accounts->add(a));
}

// Releases the holders of the database first and the directory last, so the file is removed only
// after every object using it is gone.
void TestMailTools::cleanup()
{
    _tools.reset();
    _outbox.reset();
    _sender.reset();
    _accounts.reset();
    _cache.reset();
    _c.reset();
    _dir.reset();
}

// The reading tools must come first and in a fixed order. With changes allowed, the five changing
// tools follow them, so their indices below are stable.
void TestMailTools::toolTable()
{
    QStringList reading, all;
    for (const McpTool &t : _tools->tools(false))
        reading << t.name;
    for (const McpTool &t : _tools->tools(true))
        all << t.name;
    QCOMPARE(
        reading,
        QStringList({"list_accounts", "list_messages", "search_messages", "read_message", "recent_codes", "refresh"}));
    QCOMPARE(all, reading + QStringList({"send_message", "mark_read", "archive", "trash", "set_category"}));

    const auto tools = _tools->tools(true);
    // Index 0 is list_accounts, which takes no arguments and rejects extra ones.
    QCOMPARE(json::dump(tools[0].inputSchema),
             QByteArray(R"({"type":"object","properties":{},"additionalProperties":false})"));
    // Index 1 is list_messages. limit is an integer from 1 to 100, and no argument is required.
    const McpTool &list = tools[1];
    QCOMPARE(
        json::dump(list.inputSchema["properties"]["limit"]),
        QByteArray(R"({"type":"integer","minimum":1,"maximum":100,"description":"Сколько писем, по умолчанию 20"})"));
    QCOMPARE(json::dump(list.inputSchema["properties"]["category"]["enum"]),
             QByteArray(R"(["important","codes","notifications","newsletters","spam"])"));
    QVERIFY(!list.inputSchema.contains("required"));
    // Index 2 is search_messages, which requires only query.
    QCOMPARE(json::dump(tools[2].inputSchema["required"]), QByteArray(R"(["query"])"));
    // Index 6 is send_message, the first changing tool. Only body is required; recipients may come
    // from a replied message.
    const McpTool &send = tools[6];
    QCOMPARE(json::dump(send.inputSchema["required"]), QByteArray(R"(["body"])"));
    QCOMPARE(json::dump(send.inputSchema["properties"]["to"]),
             QByteArray(R"({"type":"array","items":{"type":"string","description":"Адрес или «Имя <адрес>»"}})"));
    QVERIFY(!send.readOnlyHint && !send.destructiveHint);
    // Every reading tool is marked read-only and not destructive.
    for (const McpTool &t : _tools->tools(false))
        QVERIFY(t.readOnlyHint && !t.destructiveHint);
    // Only trash is destructive among the changing tools.
    for (size_t i = 6; i < tools.size(); ++i) {
        QVERIFY(!tools[i].readOnlyHint);
        QCOMPARE(tools[i].destructiveHint, tools[i].name == QLatin1String("trash"));
    }
    // Index 7 is mark_read: at least one id is required, and read is optional.
    QCOMPARE(json::dump(tools[7].inputSchema),
             QByteArray(R"({"type":"object","properties":{"ids":{"type":"array","items":{"type":"string",)"
                        R"("description":"id письма из list_messages или search_messages"},"minItems":1},)"
                        R"("read":{"type":"boolean","description":"false — новыми"}},"required":["ids"],)"
                        R"("additionalProperties":false})"));
    // Index 10 is set_category, which requires an id and a category from the same five values that
    // list_messages accepts.
    QCOMPARE(json::dump(tools[10].inputSchema["required"]), QByteArray(R"(["id","category"])"));
    QCOMPARE(json::dump(tools[10].inputSchema["properties"]["category"]),
             QByteArray(R"({"type":"string","enum":["important","codes","notifications","newsletters","spam"],)"
                        R"("description":"Новая категория"})"));
}

// An id is account/uid/folder. Everything after the second slash is the folder, so a folder may
// contain slashes or be empty. The uid must be a number, and fewer than three parts is invalid.
void TestMailTools::messageIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("account");
    QTest::addColumn<qint64>("uid");
    QTest::addColumn<QString>("folder");
    QTest::newRow("inbox") << "acc1/812/INBOX" << true << "acc1" << qint64(812) << "INBOX";
    QTest::newRow("folder with slashes") << "acc1/7/Архив/2024/май" << true << "acc1" << qint64(7) << "Архив/2024/май";
    QTest::newRow("empty folder") << "acc1/7/" << true << "acc1" << qint64(7) << "";
    QTest::newRow("uid not a number") << "acc1/x12/INBOX" << false << "" << qint64(0) << "";
    QTest::newRow("two parts") << "acc1/812" << false << "" << qint64(0) << "";
    QTest::newRow("nothing") << "" << false << "" << qint64(0) << "";
}

// A valid id parses into its three parts, and messageId rebuilds exactly the same string. An
// invalid one is echoed unchanged in read_message's error.
void TestMailTools::messageIds()
{
    QFETCH(QString, id);
    QFETCH(bool, valid);
    const auto ref = MailTools::parseMessageId(id);
    QCOMPARE(bool(ref), valid);
    // Invalid rows check the tool's error instead of the parts.
    if (!valid) {
        // Unknown ids name themselves in the error.
        QCOMPARE(call("read_message", Json{{"id", id.toStdString()}}).error,
                 QStringLiteral("Письма %1 нет — возьми id из list_messages или search_messages").arg(id));
        return;
    }
    QFETCH(QString, account);
    QFETCH(qint64, uid);
    QFETCH(QString, folder);
    QCOMPARE(ref->accountId, account);
    QCOMPARE(ref->uid, uid);
    QCOMPARE(ref->mailbox, folder);
    QCOMPARE(MailTools::messageId(*ref), id);
}

void TestMailTools::listAccounts()
{
    // Accounts come in the order they were added, with keys in the order id, email, provider,
    // name. "name" is left out for the second account, which has no sender name.
    const Call c = call("list_accounts");
    QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
    QCOMPARE(json::dump(c.value),
             QByteArray(R"({"accounts":[{"id":")" + _a1.id.toUtf8()
                        + R"(","email":"me@velmo.test","provider":"yandex","name":"Мария"},{"id":")" + _a2.id.toUtf8()
                        + R"(","email":"work@velmo.test","provider":"custom"}]})"));
}

void TestMailTools::listMessages_data()
{
    // Error rows are matched by prefix only, so the rest of the message may carry detail.
    QTest::addColumn<QByteArray>("args"); // "A1" / "A2" stand for the account ids
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("error");
    // Uid 130 is the newest message of the first account's inbox, so every row without an error
    // starts from it.
    QTest::newRow("default 20") << QByteArray("{}") << 20 << "A1/130/INBOX"
                                << "";
    // limit is clamped to 1..100: 0 becomes 1, 1000 becomes 100, 2.9 is cut to 2, and ±1e300
    // clamps without overflowing.
    QTest::newRow("limit 0 is 1") << QByteArray(R"({"limit":0})") << 1 << "A1/130/INBOX"
                                  << "";
    QTest::newRow("limit 1000 is 100") << QByteArray(R"({"limit":1000})") << 100 << "A1/130/INBOX"
                                       << "";
    QTest::newRow("limit 2.9 is 2") << QByteArray(R"({"limit":2.9})") << 2 << "A1/130/INBOX"
                                    << "";
    QTest::newRow("limit 1e300") << QByteArray(R"({"limit":1e300})") << 100 << "A1/130/INBOX"
                                 << "";
    QTest::newRow("limit -1e300") << QByteArray(R"({"limit":-1e300})") << 1 << "A1/130/INBOX"
                                  << "";
    // A number sent as text is refused, not converted. The same holds for an account_id sent as a
    // number.
    QTest::newRow("limit as text") << QByteArray(R"({"limit":"5"})") << 0 << ""
                                   << "Аргумент limit должен быть";
    QTest::newRow("account as number") << QByteArray(R"({"account_id":5})") << 0 << ""
                                       << "Аргумент account_id должен быть";
    // The 65 odd uids of the first inbox give all but one of the 66 unread. The newest unread is
    // uid 129, since 130 is even and so read.
    QTest::newRow("unread only") << QByteArray(R"({"unread_only":true,"limit":100})") << 66 << "A1/129/INBOX"
                                 << "";
    // The second account holds two messages, but its spam one is left out unless asked for, so one
    // is listed.
    QTest::newRow("one account") << QByteArray(R"({"account_id":"A2"})") << 1 << "A2/5/INBOX"
                                 << "";
    QTest::newRow("category") << QByteArray(R"({"category":"codes"})") << 1 << "A2/5/INBOX"
                              << "";
    // Spam is listed only when the category asks for it.
    QTest::newRow("spam only on request") << QByteArray(R"({"category":"spam"})") << 1 << "A2/6/INBOX"
                                          << "";
    // An unknown category gives no error. The listing is as if no category were given.
    QTest::newRow("unknown category: all but spam")
        << QByteArray(R"({"category":"weird","limit":100})") << 100 << "A1/130/INBOX"
        << "";
    // "inbox" with no account merges every account's inbox.
    QTest::newRow("inbox without account: merged")
        << QByteArray(R"({"folder":"inbox","limit":100})") << 100 << "A1/130/INBOX"
        << "";
    // A picked folder is synced first: with no server here the failure reaches the agent.
    QTest::newRow("folder synced first") << QByteArray(R"({"folder":"Lists/Qt","account_id":"A1"})") << 0 << ""
                                         << "Что-то пошло не так";
    // A folder other than inbox cannot be resolved without an account.
    QTest::newRow("folder needs account") << QByteArray(R"({"folder":"sent"})") << 0 << ""
                                          << "Для папки нужен account_id";
    // The error lists the folders saved for that account by path, in saved order.
    QTest::newRow("unknown folder") << QByteArray(R"({"folder":"Нет","account_id":"A1"})") << 0 << ""
                                    << "Папки Нет нет. Есть: INBOX, Sent Items, Lists/Qt";
    QTest::newRow("unknown account") << QByteArray(R"({"account_id":"zz"})") << 0 << ""
                                     << "Ящика zz нет — смотри list_accounts";
}

// Every row sees the same fixtures. The substitution puts the real account ids into both the
// arguments and the expected first id.
void TestMailTools::listMessages()
{
    QFETCH(QByteArray, args);
    QFETCH(int, count);
    QFETCH(QString, first);
    QFETCH(QString, error);
    const auto ids1 = [this](QString s) {
        return s.replace(QLatin1String("A1"), _a1.id).replace(QLatin1String("A2"), _a2.id);
    };
    QList<MailSummary> inbox;
    // Messages are one minute apart. Uid 130 is 70 minutes old and uid 1 is 199 minutes old, so
    // the uid order is also date order.
    for (int uid = 1; uid <= 130; ++uid) {
        test::SummaryOptions o;
        o.seen = uid % 2 == 0; // 65 unread: the odd ones
        inbox.append(summary(uid, QStringLiteral("s%1@example.org").arg(uid), QStringLiteral("Письмо %1").arg(uid),
                             _now - (200 - uid) * 60'000, o));
    }
    store(_a1.id, INBOX, MailboxRole::inbox, inbox);
    // The second account's two messages are 300 minutes old, older than every message of the first
    // inbox.
    store(_a2.id, INBOX, MailboxRole::inbox, {summary(5, "c@bank.ru", "Код", _now - 300 * 60'000)}, MailCategory::codes,
          QStringLiteral("1234"));
    store(_a2.id, INBOX, MailboxRole::inbox, {summary(6, "x@spam.ru", "Спам", _now - 300 * 60'000)},
          MailCategory::spam);
    store(_a1.id, QStringLiteral("Sent Items"), MailboxRole::sent,
          {summary(1, "me@velmo.test", "a", _now - 10'000'000), summary(2, "me@velmo.test", "b", _now - 9'000'000)});
    store(_a1.id, QStringLiteral("Lists/Qt"), MailboxRole::other, {summary(9, "l@qt.io", "list", _now - 9'000'000)});
    // Folders are saved for the first account only, and this list is what the unknown-folder error
    // quotes. "Lists/Qt" has the path "Lists/Qt" and the display name "Qt", and the path is what
    // is quoted.
    test::await(_cache->saveMailboxes(
        _a1.id,
        {MailFolder{_a1.id, INBOX, INBOX, MailboxRole::inbox, 0},
         MailFolder{_a1.id, QStringLiteral("Sent Items"), QStringLiteral("Sent Items"), MailboxRole::sent, 0},
         MailFolder{_a1.id, QStringLiteral("Lists/Qt"), QStringLiteral("Qt"), MailboxRole::other, 0}}));

    const Call c = call("list_messages", Json::parse(ids1(QString::fromUtf8(args)).toStdString()));
    if (!error.isEmpty()) {
        QVERIFY2(c.error.startsWith(error), qPrintable(c.error));
        return;
    }
    QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
    const QStringList got = ids(c.value["messages"]);
    QCOMPARE(got.size(), count);
    QCOMPARE(got.first(), ids1(first));
}

// Checks the full brief record with every optional key present, then one with the optional keys
// left out.
void TestMailTools::briefRecord()
{
    // The time has milliseconds, so the "date" field is checked to millisecond precision with no
    // zone suffix.
    MailSummary s =
        summary(3, "anna@example.org", "Привет", QDateTime(QDate(2025, 3, 1), QTime(9, 5, 7, 12)).toMSecsSinceEpoch(),
                {.fromName = QStringLiteral("Анна"), .preview = QStringLiteral("начало")});
    s.flagged = true;
    s.hasAttachments = true;
    store(_a1.id, INBOX, MailboxRole::inbox, {s}, MailCategory::codes, QStringLiteral("7788"));
    // An account id that is not among the listed accounts still lists its message; only the
    // "account" key is missing.
    store(QStringLiteral("gone"), INBOX, MailboxRole::inbox,
          {summary(4, "b@example.org", "x", s.date, {.seen = true})});
    const Call c = call("list_messages");
    QCOMPARE(c.value["messages"].size(), size_t(2));
    QCOMPARE(
        json::dump(c.value["messages"][0]),
        QByteArray(
            R"({"id":")" + _a1.id.toUtf8()
            + R"(/3/INBOX","account":"me@velmo.test","folder":"inbox","from":{"email":"anna@example.org","name":"Анна"},"subject":"Привет","date":"2025-03-01T09:05:07.012","preview":"начало","unread":true,"flagged":true,"category":"codes","code":"7788","has_attachments":true})"));
    // An account no longer listed: no "account"; seen and unflagged: the flags' keys left out.
    QCOMPARE(
        json::dump(c.value["messages"][1]),
        QByteArray(
            R"({"id":"gone/4/INBOX","folder":"inbox","from":{"email":"b@example.org"},"subject":"x","date":"2025-03-01T09:05:07.012","preview":"","unread":false,"category":"important"})"));
}

void TestMailTools::searchMessages()
{
    // Subjects 1 and 3 contain the search word, 3 with a capital first letter. Their dates make 1
    // newer than 3.
    store(_a1.id, INBOX, MailboxRole::inbox,
          {summary(1, "a@shop.ru", "Ваш заказ отправлен", _now - 1000), summary(2, "b@x.ru", "Другое", _now - 2000),
           summary(3, "c@shop.ru", "Заказ доставлен", _now - 3000)});
    // Spaces around the query are trimmed, and letter case does not matter: both messages match,
    // newest first.
    Call c = call("search_messages", Json{{"query", "  заказ "}});
    QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
    QCOMPARE(ids(c.value["messages"]), QStringList({_a1.id + "/1/INBOX", _a1.id + "/3/INBOX"}));
    c = call("search_messages", Json{{"query", "заказ"}, {"limit", 1}});
    QCOMPARE(ids(c.value["messages"]).size(), 1);
    // A blank query and a missing one give the same error.
    QCOMPARE(call("search_messages", Json{{"query", "   "}}).error, QStringLiteral("Пустой запрос"));
    QCOMPARE(call("search_messages").error, QStringLiteral("Пустой запрос"));
    // An argument the tool does not define is refused, and the error names it.
    QVERIFY(call("search_messages", Json{{"query", "заказ"}, {"server", "yes"}}).error.startsWith("Аргумент server"));
}

void TestMailTools::readMessage_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("truncated");
    // 39999 letters, a two-unit surrogate pair, then four more: 40005 UTF-16 units. A cut at 40000
    // would fall inside the pair.
    const QString big = QString(39999, QLatin1Char('a')) + QString::fromUcs4(U"😀") + QStringLiteral("tail");
    // When the plain text is not blank it wins over HTML, and its surrounding whitespace is
    // trimmed.
    QTest::newRow("plain trimmed") << "  Привет\n\n"
                                   << "<p>html</p>"
                                   << "Привет" << false;
    // Blank plain text falls back to the HTML with its tags removed.
    QTest::newRow("blank plain: html") << " \n\t"
                                       << "<p>Из <b>HTML</b></p>"
                                       << "Из HTML" << false;
    // CRLF and a lone CR both become LF and trailing line breaks go, while the blank lines inside
    // are kept.
    QTest::newRow("CRLF parts joined with LF, a bare CR")
        << "Первая часть\r\nнаша\r\n\n\n----------\n\nВторая\rстрока\r\n"
        << ""
        << "Первая часть\nнаша\n\n\n----------\n\nВторая\nстрока" << false;
    // 40000 units is still whole: no ellipsis and no "truncated" key.
    QTest::newRow("exactly 40000") << QString(40000, QLatin1Char('b')) << "" << QString(40000, QLatin1Char('b'))
                                   << false;
    // The cut moves back to 39999 so the pair is not split, and an ellipsis is added.
    QTest::newRow("cut before a surrogate pair")
        << big << "" << QString(39999, QLatin1Char('a')) + QStringLiteral("…") << true;
    // 39998 letters plus the pair end exactly at 40000, so the pair is kept and only the "z" is
    // replaced by the ellipsis.
    QTest::newRow("cut after a surrogate pair")
        << QString(39998, QLatin1Char('a')) + QString::fromUcs4(U"😀") + QStringLiteral("z") << ""
        << QString(39998, QLatin1Char('a')) + QString::fromUcs4(U"😀") + QStringLiteral("…") << true;
}

// The stored message has To, Cc, a Reply-To and two attachments, one without a size, so every
// optional field of the full record is exercised.
void TestMailTools::readMessage()
{
    QFETCH(QString, plain);
    QFETCH(QString, html);
    QFETCH(QString, text);
    QFETCH(bool, truncated);
    MailSummary s = summary(8, "anna@example.org", "Тема", _now);
    s.to = {MailContact(QStringLiteral("me@velmo.test"), QStringLiteral("Я"))};
    s.cc = {MailContact(QStringLiteral("boss@velmo.test"))};
    s.replyTo = MailContact(QStringLiteral("reply@example.org"));
    store(_a1.id, INBOX, MailboxRole::inbox, {s});
    const MessageRef ref(_a1.id, INBOX, 8);
    // An empty HTML column in the row stands for no HTML part at all.
    test::await(_cache->saveBody(ref,
                                 MessageBody{html.isEmpty() ? std::nullopt : std::optional<QString>(html),
                                             plain,
                                             {AttachmentInfo{"1", "счёт.pdf", "application/pdf", 1234},
                                              AttachmentInfo{"2", "a.txt", "text/plain", std::nullopt}}}));
    const Call c = call("read_message", Json{{"id", MailTools::messageId(ref).toStdString()}});
    QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
    QCOMPARE(QString::fromStdString(c.value["text"].get<std::string>()), text);
    QCOMPARE(c.value.contains("truncated"), truncated);
    std::vector<std::string> keys;
    for (auto it = c.value.begin(); it != c.value.end(); ++it)
        keys.push_back(it.key());
    // The full record is the brief one plus to, cc, reply_to and text. "truncated" sits between
    // text and attachments only when the text was cut.
    std::vector<std::string> want = {"id",     "account",  "folder", "from", "subject",  "date", "preview",
                                     "unread", "category", "to",     "cc",   "reply_to", "text"};
    if (truncated)
        want.push_back("truncated");
    want.push_back("attachments");
    QCOMPARE(keys, want);
    // A contact's name appears only when it has one.
    QCOMPARE(json::dump(c.value["to"]), QByteArray(R"([{"email":"me@velmo.test","name":"Я"}])"));
    QCOMPARE(json::dump(c.value["reply_to"]), QByteArray(R"({"email":"reply@example.org"})"));
    // An attachment with no known size has no "size" key.
    QCOMPARE(json::dump(c.value["attachments"]),
             QByteArray(
                 R"([{"name":"счёт.pdf","type":"application/pdf","size":1234},{"name":"a.txt","type":"text/plain"}])"));
    // Reading leaves the message unread.
    QVERIFY(!test::await(_cache->message(ref))->summary.seen);
}

// An id that is not a string is quoted in its JSON form, 8 or null, and a well-formed id of a
// message that is not stored gets the same error.
void TestMailTools::readMessageFailures()
{
    store(_a1.id, INBOX, MailboxRole::inbox, {summary(8, "anna@example.org", "Тема", _now)});
    QCOMPARE(call("read_message", Json{{"id", 8}}).error,
             QStringLiteral("Письма 8 нет — возьми id из list_messages или search_messages"));
    QCOMPARE(call("read_message").error,
             QStringLiteral("Письма null нет — возьми id из list_messages или search_messages"));
    const QString missing = _a1.id + "/9/INBOX";
    QCOMPARE(call("read_message", Json{{"id", missing.toStdString()}}).error,
             QStringLiteral("Письма %1 нет — возьми id из list_messages или search_messages").arg(missing));
}

void TestMailTools::recentCodes()
{
    // Codes 1 and 2 minutes old, and one about 16.7 minutes old. Only the first two are within the
    // window.
    store(_a1.id, INBOX, MailboxRole::inbox,
          {summary(1, "noreply@bank.ru", "Код входа", _now - 60'000, {.fromName = QStringLiteral("Банк")})},
          MailCategory::codes, QStringLiteral("4821"));
    store(_a1.id, INBOX, MailboxRole::inbox, {summary(2, "id@gosuslugi.ru", "Код", _now - 120'000)},
          MailCategory::codes, QStringLiteral("99"));
    store(_a1.id, INBOX, MailboxRole::inbox, {summary(3, "old@bank.ru", "Старый", _now - 1'000'000)},
          MailCategory::codes, QStringLiteral("1"));
    const Call c = call("recent_codes");
    QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
    QCOMPARE(c.value["codes"].size(), size_t(2));
    const Json &first = c.value["codes"][0];
    // The code is a JSON string, even when it is all digits.
    QCOMPARE(json::dump(first["code"]), QByteArray(R"("4821")"));
    // "from" is the sender's name when there is one.
    QCOMPARE(json::dump(first["from"]), QByteArray(R"("Банк")"));
    QCOMPARE(json::dump(first["id"]), "\"" + (_a1.id + "/1/INBOX").toUtf8() + "\"");
    // Without a name, "from" falls back to the part of the address before the @.
    QCOMPARE(json::dump(c.value["codes"][1]["from"]), QByteArray(R"("id")"));
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it)
        keys.push_back(it.key());
    // Each entry has exactly these keys in this order.
    QCOMPARE(keys, (std::vector<std::string>{"code", "from", "subject", "date", "id"}));
}

// The error starts with a fixed sentence, then lists each account by address with its reason,
// separated by "; ".
void TestMailTools::refreshReportsFailedSyncs()
{
    // No way to reach a server here: every account's sync fails, and the agent is told so.
    const Call c = call("refresh");
    QVERIFY2(c.error.startsWith(QStringLiteral("Не удалось проверить почту. me@velmo.test: ")), qPrintable(c.error));
    QVERIFY2(c.error.contains(QStringLiteral("; work@velmo.test: ")), qPrintable(c.error));
}

void TestMailTools::sendMessage_data()
{
    QTest::addColumn<QByteArray>("args"); // "A1"/"A2" account ids, "R1" the answered message of A1
    QTest::addColumn<QString>("from");
    QTest::addColumn<QStringList>("to");
    QTest::addColumn<QStringList>("cc");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("original");
    QTest::addColumn<QString>("error");
    // The first account's signature, added after one blank line. The second account has none, so
    // its bodies come out unchanged.
    const QString sig = QStringLiteral("\n\n-- М.");
    // A "Name <address>" entry gives the address in lowercase, and one entry holding "a; b"
    // becomes two recipients. Subject spaces are trimmed, and trailing body whitespace is trimmed
    // before the signature is added.
    QTest::newRow("new message, first account")
        << QByteArray(R"({"to":["Боб <Bob@Example.org>","c@x.ru; d@x.ru"],"subject":" Привет ","body":"Текст  \n\n"})")
        << "me@velmo.test" << QStringList{"bob@example.org", "c@x.ru", "d@x.ru"} << QStringList{} << "Привет"
        << "Текст" + sig << false << "";
    // A single string is accepted for to. A cc that is neither text nor a list is ignored, and the
    // subject stays empty.
    QTest::newRow("single text address, other account")
        << QByteArray(R"({"to":"bob@example.org","body":"x","account_id":"A2","cc":42})") << "work@velmo.test"
        << QStringList{"bob@example.org"} << QStringList{} << ""
        << "x" << false << "";
    // A reply goes to the Reply-To address, gets "Re: " before the subject, and carries the
    // replied message.
    QTest::newRow("reply: reply-to, Re: and the answered message")
        << QByteArray(R"({"reply_to_id":"R1","body":"Да"})") << "me@velmo.test" << QStringList{"reply@example.org"}
        << QStringList{} << "Re: Встреча"
        << "Да" + sig << true << "";
    // Reply-all adds the original To and Cc but drops the sending account's own address in either
    // letter case. The uppercase copy in To is dropped too.
    QTest::newRow("reply all leaves out the own address")
        << QByteArray(R"({"reply_to_id":"R1","body":"Да","reply_all":true})") << "me@velmo.test"
        << QStringList{"reply@example.org", "kate@example.org"} << QStringList{"boss@example.org"} << "Re: Встреча"
        << "Да" + sig << true << "";
    // The answered message stays with the reply: its thread headers, and its own mailbox's flag.
    QTest::newRow("reply from another account keeps the answered message")
        << QByteArray(R"({"reply_to_id":"R1","body":"Да","account_id":"A2"})") << "work@velmo.test"
        << QStringList{"reply@example.org"} << QStringList{} << "Re: Встреча"
        << "Да" << true << "";
    // From the second account, its own address is the one dropped, so the first account's
    // addresses stay with their case as written.
    QTest::newRow("reply all from another account leaves out that address")
        << QByteArray(R"({"reply_to_id":"R1","body":"Да","account_id":"A2","reply_all":true})") << "work@velmo.test"
        << QStringList{"reply@example.org", "ME@velmo.test", "kate@example.org"}
        << QStringList{"me@velmo.test", "boss@example.org"} << "Re: Встреча"
        << "Да" << true << "";
    // A subject already starting with "RE:" gets no second prefix.
    QTest::newRow("RE: kept") << QByteArray(R"({"reply_to_id":"R2","body":"ok"})") << "me@velmo.test"
                              << QStringList{"anna@example.org"} << QStringList{} << "RE: отчёт"
                              << "ok" + sig << true << "";
    // The replied message's sender has no address, so a reply has no recipient and is refused like
    // a message with none.
    QTest::newRow("sender without an address gets no reply")
        << QByteArray(R"({"reply_to_id":"R3","body":"x"})") << "" << QStringList{} << QStringList{} << ""
        << "" << false << "Нужен хотя бы один адресат";
    QTest::newRow("no recipient") << QByteArray(R"({"body":"x"})") << "" << QStringList{} << QStringList{} << ""
                                  << "" << false << "Нужен хотя бы один адресат";
    // An address that cannot go out is refused now, not scheduled to fail 30 s later.
    QTest::newRow("a piece without an address")
        << QByteArray(R"({"body":"x","to":["no address"]})") << "" << QStringList{} << QStringList{} << ""
        << "" << false << "Адрес «no address» записан с ошибкой";
    // A bare "@" has neither a mailbox nor a domain and is refused.
    QTest::newRow("bcc without a mailbox or domain")
        << QByteArray(R"({"body":"x","to":"bob@example.org","bcc":"@"})") << "" << QStringList{} << QStringList{} << ""
        << "" << false << "Адрес «@» записан с ошибкой";
    // The entry is split on the comma. The second piece has a blank inside and is refused by
    // itself.
    QTest::newRow("cc with a blank inside")
        << QByteArray(R"({"body":"x","to":"bob@example.org","cc":["ok@x.ru, bad @x.ru"]})") << "" << QStringList{}
        << QStringList{} << ""
        << "" << false << "Адрес «bad @x.ru» записан с ошибкой";
    // The error is matched after substitution, so it quotes the real account id.
    QTest::newRow("unknown answered message")
        << QByteArray(R"({"body":"x","reply_to_id":"A1/77/INBOX"})") << "" << QStringList{} << QStringList{} << ""
        << "" << false << "Письма A1/77/INBOX нет";
    QTest::newRow("unknown account") << QByteArray(R"({"body":"x","to":"a@b.c","account_id":"zz"})") << ""
                                     << QStringList{} << QStringList{} << ""
                                     << "" << false << "Ящика zz нет";
}

void TestMailTools::sendMessage()
{
    QFETCH(QByteArray, args);
    QFETCH(QString, from);
    QFETCH(QStringList, to);
    QFETCH(QStringList, cc);
    QFETCH(QString, subject);
    QFETCH(QString, body);
    QFETCH(bool, original);
    QFETCH(QString, error);
    // Placeholders become real ids in both the arguments and the expected error. R1 to R3 name the
    // three stored messages of the first account.
    const auto subst = [this](QString s) {
        return s.replace(QLatin1String("R1"), _a1.id + "/1/INBOX")
            .replace(QLatin1String("R2"), _a1.id + "/2/INBOX")
            .replace(QLatin1String("R3"), _a1.id + "/3/INBOX")
            .replace(QLatin1String("A1"), _a1.id)
            .replace(QLatin1String("A2"), _a2.id);
    };
    MailSummary r1 = summary(1, "anna@example.org", "Встреча", _now);
    r1.replyTo = MailContact(QStringLiteral("reply@example.org"));
    // The two case variants of the own address, in To and in Cc, let reply-all show that the
    // comparison ignores case.
    r1.to = {MailContact(QStringLiteral("ME@velmo.test")), MailContact(QStringLiteral("kate@example.org"))};
    r1.cc = {MailContact(QStringLiteral("me@velmo.test")), MailContact(QStringLiteral("boss@example.org"))};
    MailSummary r3 = summary(3, "", "Без домена", _now);
    // A sender with a name and an empty address, which gives the no-recipient case.
    r3.from = MailContact(QString(), QStringLiteral("Иван")); // the message named no domain
    store(_a1.id, INBOX, MailboxRole::inbox, {r1, summary(2, "anna@example.org", "RE: отчёт", _now), r3});

    const Call c = call("send_message", Json::parse(subst(QString::fromUtf8(args)).toStdString()));
    if (!error.isEmpty()) {
        QVERIFY2(c.error.startsWith(subst(error)), qPrintable(c.error));
        // A refused message must not reach the outbox.
        QVERIFY(_outbox->state().isEmpty());
        return;
    }
    QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
    QCOMPARE(_outbox->state().size(), 1);
    // A scheduled message is visible in the outbox state at once, before any delay passes.
    const OutgoingMessage &m = _outbox->state().first()->message();
    QCOMPARE(m.account.email, from);
    QStringList gotTo, gotCc;
    for (const MailContact &r : m.to)
        gotTo << r.email();
    for (const MailContact &r : m.cc)
        gotCc << r.email();
    QCOMPARE(gotTo, to);
    QCOMPARE(gotCc, cc);
    QCOMPARE(m.subject, subject);
    QCOMPARE(m.text, body);
    QCOMPARE(bool(m.original), original);
    Json toJson = Json::array();
    for (const QString &a : to)
        toJson.push_back(a.toStdString());
    // The tool's answer lists only the To addresses, not Cc, and reports the 30-second delay.
    QCOMPARE(json::dump(c.value),
             json::dump(Json{{"scheduled", true},
                             {"from", from.toStdString()},
                             {"to", toJson},
                             {"subject", subject.toStdString()},
                             {"sends_in_seconds", 30}}));
}

void TestMailTools::sendGoesThroughTheOutbox()
{
    const Call c = call("send_message", Json{{"to", "bob@example.org"}, {"body", "x"}});
    QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
    // One millisecond before the delay ends; processEvents lets anything already due run, so an
    // empty sent is meaningful.
    _clock.advance(29'999);
    QCoreApplication::processEvents();
    QVERIFY(_sender->sent.isEmpty());
    // Reaching the full 30000 ms should hand the message to the sender. QTRY_COMPARE keeps the
    // event loop turning until it arrives or times out.
    _clock.advance(1);
    QTRY_COMPARE(_sender->sent.size(), 1);
    QCOMPARE(_sender->sent.first().to.first().email(), QStringLiteral("bob@example.org"));
}

QTEST_GUILESS_MAIN(TestMailTools)
#include "test_mail_tools.moc"
