// The mail tools against the harness Dovecot and SMTP server through the real pool, sync,
// loader, actions and outbox: folders are synced before they are listed, large bodies come
// from the server cut safely, a sent message reaches SMTP only after the outbox delay (fake
// clock), a reply from another mailbox keeps its thread and marks only its original, and
// trash/archive never erase a message.
#include <gmime/gmime.h> // GLib before Qt

#include "actions_world.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/agent/data/mail_tools.h"
#include "features/compose/data/mail_sender.h"
#include "features/compose/data/outbox_controller.h"
#include "features/mail/data/mail_actions.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_sync.h"
#include "quillbase/connection/connect.h"
#include "sync_support.h"
#include "test_tools.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::spin;
using velmo::test::spinUntil;

namespace {

// Folder names as the harness server names them. BOB is the extra user started in initTestCase, so
// a second mailbox lives on the same server.
const QString INBOX = QStringLiteral("INBOX");
const QString TRASH = QStringLiteral("Trash");
const QString ARCHIVE = QStringLiteral("Archive");
const QString SENT = QStringLiteral("Sent");
const QString BOB = QStringLiteral("bob@velmo.test");

using Call = testing::ToolCall;

// Asks the harness client for the server's own listing of a folder, so assertions check what IMAP
// holds rather than the local cache. The result is empty when the answer has no "messages" array.
QStringList subjectsOn(const test::Dovecot &imap, const QString &folder)
{
    QStringList out;
    const QJsonObject answer = imap.client({QStringLiteral("messages"), folder});
    for (const QJsonValue &m : answer.value(QStringLiteral("messages")).toArray())
        out << m.toObject().value(QStringLiteral("subject")).toString();
    return out;
}

// Collects subjects from a tool result. get<std::string> throws when a message lacks a string
// subject, which fails the test instead of passing silently.
QStringList subjectsOf(const Json &messages)
{
    QStringList out;
    for (const Json &m : messages)
        out << QString::fromStdString(m["subject"].get<std::string>());
    return out;
}

// Builds the id an agent passes to the tools from the message's reference, in the same form the
// tools use in their listings.
std::string agentId(const MessageItem &m)
{
    return json::toStd(MailTools::messageId(m.ref));
}

// Gives the tools real MailActions and an OutboxController driven by the test clock. MailTools is
// created last, after both overrides are registered in the container it is given.
struct World {
    explicit World(const test::Dovecot &imap) : world(imap)
    {
        provideMailSync(world.container);
        world.container.override<MailActions>(std::make_shared<MailActions>(world.container, world.clock));
        outbox = std::make_shared<OutboxController>(world.container, world.clock);
        world.container.override<OutboxController>(outbox);
        tools = std::make_shared<MailTools>(world.container, world.clock);
    }
    // Finds the tool by name in tools(true) and awaits its handler for up to 90 s. An unknown name
    // returns an empty value with the error "no tool", so the caller's error assertion reports it.
    Call call(const char *name, Json args)
    {
        for (McpTool &t : tools->tools(true)) {
            if (t.name == QLatin1String(name))
                return await(testing::runTool(t.handler, std::move(args)), 90000);
        }
        return Call{Json(), QStringLiteral("no tool")};
    }

    test::ActionsWorld world;
    // Kept so tests can inspect what the outbox has queued.
    std::shared_ptr<OutboxController> outbox;
    std::shared_ptr<MailTools> tools;
};

} // namespace

// The servers start once for the whole run. Each test builds a fresh World against them after init
// has emptied their state.
class TestMailToolsServers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void folderIsSyncedBeforeListing();
    void largeBodyFromServerIsCutSafely();
    void sendReachesSmtpAfterTheDelay();
    void replyFromAnotherMailbox();
    void neverErases_data();
    void neverErases();
    void trashAndArchiveMove();
    void markReadReachesServer();
    void unknownIdChangesNothing();
    void setCategoryTeachesSender();

private:
    // Points the test account at the harness SMTP server. It then updates the account, stores the
    // password and saves the folders, so a send can authenticate and later file its Sent copy.
    void sendThroughSmtp(World &w);

    test::SessionBus _bus; // the keyring holds the SMTP password
    test::Dovecot _imap;
    test::SmtpServer _smtp;
};

// gmime is initialised before any message is parsed. The SMTP server accepts the IMAP user's
// credentials, so the password stored in the keyring works for both servers.
void TestMailToolsServers::initTestCase()
{
    g_mime_init();
    QVERIFY2(_bus.start(/*keyring*/ true, /*notifications*/ false), qPrintable(_bus.error()));
    QVERIFY2(_imap.start({.extraUsers = {BOB}}), qPrintable(_imap.error()));
    test::SmtpOptions options;
    options.user = _imap.user();
    options.password = _imap.password();
    QVERIFY2(_smtp.start(options), qPrintable(_smtp.error()));
}

// Runs before every test: it empties each folder and the SMTP recording, so messages and counts
// from earlier tests do not leak into later assertions.
void TestMailToolsServers::init()
{
    for (const QString &folder : {INBOX, TRASH, ARCHIVE, QStringLiteral("Junk"), SENT})
        clearFolder(_imap, folder);
    _smtp.clear();
}

void TestMailToolsServers::folderIsSyncedBeforeListing()
{
    World w(_imap);
    w.world.saveFolders();
    // Appended straight to the server, bypassing the cache, so the tool can only show them after a
    // sync.
    QVERIFY(_imap.append(ARCHIVE, test::simpleMessage(QStringLiteral("Старое из архива"))));
    QVERIFY(_imap.append(INBOX, test::simpleMessage(QStringLiteral("Только на сервере"))));
    const std::string account = json::toStd(w.world.account.id);

    // The merged inbox reads the cache only: nothing synced yet.
    Call merged = w.call("list_messages", Json{{"folder", "inbox"}});
    QVERIFY2(merged.error.isEmpty(), qPrintable(merged.error));
    // Zero even though INBOX holds a message on the server, because the merged listing reads the
    // cache only.
    QCOMPARE(merged.value["messages"].size(), size_t(0));

    // A folder by role and by path: synced first.
    Call archive = w.call("list_messages", Json{{"account_id", account}, {"folder", "archive"}});
    QVERIFY2(archive.error.isEmpty(), qPrintable(archive.error));
    QCOMPARE(subjectsOf(archive.value["messages"]), QStringList{QStringLiteral("Старое из архива")});
    // The folder comes back as its role, "archive", not the server path "Archive". The account is
    // reported by its IMAP user address.
    QVERIFY(archive.value["messages"][0]["folder"] == "archive");
    QVERIFY(archive.value["messages"][0]["account"] == json::toStd(_imap.user()));
    // The same tool with a literal path instead of a role also syncs first.
    Call inbox = w.call("list_messages", Json{{"account_id", account}, {"folder", "INBOX"}});
    QVERIFY2(inbox.error.isEmpty(), qPrintable(inbox.error));
    QCOMPARE(subjectsOf(inbox.value["messages"]), QStringList{QStringLiteral("Только на сервере")});

    // An unknown folder fails with an error that lists the account's folders in the order shown
    // below.
    Call missing = w.call("list_messages", Json{{"account_id", account}, {"folder", "Нет такой"}});
    QCOMPARE(missing.error, QStringLiteral("Папки Нет такой нет. Есть: INBOX, Sent, Drafts, Junk, Trash, Archive"));
}

void TestMailToolsServers::largeBodyFromServerIsCutSafely()
{
    World w(_imap);
    w.world.saveFolders();
    // The emoji's two units straddle the 40000-unit cut.
    const QString text = QString(39999, QLatin1Char('a')) + QStringLiteral("😀") + QString(500, QLatin1Char('b'));
    QByteArray raw = "From: Bob <bob@example.org>\r\nTo: alice@velmo.test\r\nSubject: Long\r\n"
                     "Date: Mon, 01 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    // The body is base64 in 76-character lines, so the tool must decode what the server returns
    // before it cuts.
    const QByteArray encoded = text.toUtf8().toBase64();
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        raw += encoded.mid(i, 76) + "\r\n";
    const MessageItem item = w.world.deliver(INBOX, raw);

    // Reads through the tool by the agent id; the body is not in the test's hands except via the
    // server.
    Call read = w.call("read_message", Json{{"id", agentId(item)}});
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    const QString shown = json::toQString(read.value["text"].get<std::string>());
    QCOMPARE(shown, QString(39999, QLatin1Char('a')) + QStringLiteral("…"));
    QVERIFY(read.value["truncated"] == true);
    // Reading does not mark it read.
    QVERIFY(!test::serverFlags(_imap, INBOX, item.ref.uid).contains(QStringLiteral("\\Seen")));
    QVERIFY(read.value["unread"] == true);
}

void TestMailToolsServers::sendThroughSmtp(World &w)
{
    // Trusts the harness CA so the STARTTLS handshake with the test server verifies.
    setTestTrustAnchors(_smtp.caCertificates());
    w.world.account.smtp = ServerEndpoint{_smtp.host(), _smtp.port(), ConnectionSecurity::starttls};
    await(w.world.container.get<AccountsController>()->update(w.world.account));
    w.world.storePassword(_imap.password());
    w.world.saveFolders();
}

void TestMailToolsServers::sendReachesSmtpAfterTheDelay()
{
    World w(_imap);
    sendThroughSmtp(w);
    const MessageItem question =
        w.world.deliver(INBOX, test::simpleMessage(QStringLiteral("Вопрос"), QStringLiteral("q1")));

    // The body ends with spaces and blank lines. The SMTP check below expects the plain-text line
    // without them.
    Call sent = w.call("send_message", Json{{"reply_to_id", agentId(question)}, {"body", "Ответ агента  \n\n"}});
    QVERIFY2(sent.error.isEmpty(), qPrintable(sent.error));
    // The subject gains "Re: " and the recipient is the original sender.
    QVERIFY(sent.value["subject"] == "Re: Вопрос");
    QCOMPARE(json::dump(sent.value["to"]), QByteArray(R"(["bob@example.org"])"));
    // Nothing is sent yet; the message waits in the outbox.
    QCOMPARE(w.outbox->state().size(), 1);

    // One millisecond short of the delay. spin runs the event loop so a premature send would reach
    // the server and fail the next check. Advancing 1 more ms makes the send fall due.
    w.world.clock.advance(29'999);
    spin(300);
    QVERIFY(_smtp.messages().isEmpty());
    w.world.clock.advance(1);
    QVERIFY(_smtp.waitForMessages(1, 20000));
    const test::RecordedMail mail = _smtp.messages().first();
    QCOMPARE(mail.mailFrom, _imap.user());
    QCOMPARE(mail.rcptTo, QStringList{QStringLiteral("bob@example.org")});
    // Threading header points at the question's Message-ID.
    QVERIFY(mail.data.contains("In-Reply-To: <q1@velmo.test>"));
    // Accepts the trimmed plain line or the second literal, so the check holds whichever transfer
    // encoding the sender uses.
    QVERIFY(mail.data.contains("Ответ агента\r\n") || mail.data.contains("0J7RgtCy"));

    // The question is marked answered right after delivery; the Sent copy waits 2 s on the same
    // clock (other timers may be pending too; time stands still, so it falls due 2 s from now).
    QVERIFY(spinUntil(
        [&] { return test::serverFlags(_imap, INBOX, question.ref.uid).contains(QStringLiteral("\\Answered")); },
        60000));
    // The Sent-copy timer is armed only after delivery. The test waits until a timer due exactly
    // kSentCopyDelayMs from now exists, so the advance below hits an armed timer.
    const qint64 copyDue = w.world.clock.nowMs() + MailSender::kSentCopyDelayMs;
    QVERIFY(spinUntil([&] { return w.world.clock.hasTimerDueAt(copyDue); }, 60000));
    // Before the clock moves, Sent is still empty.
    QVERIFY(_imap.uids(SENT).isEmpty());
    w.world.clock.advance(MailSender::kSentCopyDelayMs);
    QVERIFY(spinUntil([&] { return _imap.uids(SENT).size() == 1; }, 60000));
    QVERIFY(test::serverMessage(_imap, SENT, _imap.uids(SENT).first()).contains("In-Reply-To: <q1@velmo.test>"));
}

void TestMailToolsServers::replyFromAnotherMailbox()
{
    // The agent answers Bob's message from Alice's mailbox: the reply keeps Bob's thread, the mark
    // goes to Bob's message through Bob's mailbox, never to Alice's message of the same UID.
    World w(_imap);
    sendThroughSmtp(w);
    // evenUidNext lines Bob's INBOX UID counter up with Alice's, so both deliveries get the same
    // UID. The check below confirms this.
    const EmailAccount bob = w.world.addAccount(BOB, QStringLiteral("Боб"));
    w.world.evenUidNext(bob, INBOX);
    const MessageItem question =
        w.world.deliverTo(bob, INBOX, test::simpleMessage(QStringLiteral("Вопрос Бобу"), QStringLiteral("to-bob")));
    const MessageItem unrelated =
        w.world.deliver(INBOX, test::simpleMessage(QStringLiteral("Код 1234"), QStringLiteral("code")));
    QCOMPARE(unrelated.ref.uid, question.ref.uid);

    // reply_to_id names Bob's message while account_id is Alice's, so the reply is sent from a
    // different mailbox than the one holding the original.
    Call sent = w.call("send_message",
                       Json{{"reply_to_id", agentId(question)},
                            {"account_id", json::toStd(w.world.account.id)},
                            {"body", "Отвечаю с другого ящика"}});
    QVERIFY2(sent.error.isEmpty(), qPrintable(sent.error));
    QVERIFY(sent.value["subject"] == "Re: Вопрос Бобу");
    QCOMPARE(w.outbox->state().size(), 1);
    // Messages queued by the tools are flagged as the agent's.
    QVERIFY(w.outbox->state().first()->byAgent());
    // Advancing by exactly kDelayMs makes the queued send fall due.
    w.world.clock.advance(OutboxController::kDelayMs);
    QVERIFY(_smtp.waitForMessages(1, 20000));
    const test::RecordedMail mail = _smtp.messages().first();
    QCOMPARE(mail.mailFrom, _imap.user());
    QVERIFY(mail.data.contains("In-Reply-To: <to-bob@velmo.test>"));
    // The BOB argument reads the flag through Bob's mailbox. The next line checks that Alice's
    // message with the same UID and folder stays unmarked.
    QVERIFY(spinUntil(
        [&] { return test::serverFlags(_imap, INBOX, question.ref.uid, BOB).contains(QStringLiteral("\\Answered")); },
        60000));
    QVERIFY(!test::serverFlags(_imap, INBOX, unrelated.ref.uid).contains(QStringLiteral("\\Answered")));
    // The copy goes to Alice's Sent.
    const qint64 copyDue = w.world.clock.nowMs() + MailSender::kSentCopyDelayMs;
    // Same wait as in the previous test: only advance once the copy timer exists.
    QVERIFY(spinUntil([&] { return w.world.clock.hasTimerDueAt(copyDue); }, 60000));
    w.world.clock.advance(MailSender::kSentCopyDelayMs);
    QVERIFY(spinUntil([&] { return _imap.uids(SENT).size() == 1; }, 60000));
    QVERIFY(test::serverMessage(_imap, SENT, _imap.uids(SENT).first()).contains("In-Reply-To: <to-bob@velmo.test>"));
}

void TestMailToolsServers::neverErases_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<int>("folders"); // 0: never loaded, 1: no trash, 2: neither trash nor archive, 3: no archive
    QTest::addColumn<QString>("second"); // folder of the second message named
    QTest::addColumn<QString>("error"); // %1: UID, %2: folder of the message refused
    const QString noTrash = QStringLiteral("У ящика alice@velmo.test нет корзины (или его папки ещё не загружены), а "
                                           "навсегда письма не удаляются — acc-1/%1/%2 осталось на месте");
    const QString noPlace =
        QStringLiteral("У ящика alice@velmo.test нет ни архива, ни корзины (или его папки ещё не "
                       "загружены), а навсегда письма не удаляются — acc-1/%1/%2 осталось на месте");
    // Without a trash folder, trash is refused whether the folders were never loaded or simply
    // lack one.
    QTest::newRow("trash, folders never loaded") << "trash" << 0 << INBOX << noTrash;
    QTest::newRow("trash, no trash folder") << "trash" << 1 << INBOX << noTrash;
    // Archive falls back to nothing when neither folder is known.
    QTest::newRow("archive, folders never loaded") << "archive" << 0 << INBOX << noPlace;
    QTest::newRow("archive, neither folder") << "archive" << 2 << INBOX << noPlace;
    // Without an archive a message already in the trash would be erased; the first one, which
    // could go to the trash, must not move either.
    QTest::newRow("archive, no archive, second in trash") << "archive" << 3 << TRASH << noPlace;
}

void TestMailToolsServers::neverErases()
{
    QFETCH(QString, tool);
    QFETCH(int, folders);
    QFETCH(QString, second);
    QFETCH(QString, error);
    World w(_imap);
    const MessageItem first = w.world.deliver(INBOX, test::simpleMessage(QStringLiteral("Нужное")));
    const MessageItem refused = w.world.deliver(second, test::simpleMessage(QStringLiteral("Второе")));
    // folders 3 saves only the trash and 1 only the archive. 2 saves neither, and 0 skips
    // saveFolders entirely, so the account has no folder list at all.
    if (folders != 0)
        w.world.saveFolders(/*withTrash*/ folders == 3, /*withArchive*/ folders == 1);
    // Snapshot of the command log, so only commands caused by the tool call are inspected below.
    const QByteArray before = _imap.commandLog();

    // When both are in INBOX the refused message is named first. Otherwise the movable INBOX
    // message comes first, proving that a later refusal stops an earlier move.
    const QList<MessageItem> named = second == INBOX ? QList{refused, first} : QList{first, refused};
    const Call call =
        w.call(tool.toUtf8().constData(), Json{{"ids", Json::array({agentId(named[0]), agentId(named[1])})}});
    // The error names the refused message by UID and its folder.
    QCOMPARE(call.error, error.arg(refused.ref.uid).arg(second));
    QVERIFY(w.world.cached(first.ref));
    QVERIFY(w.world.cached(refused.ref));
    // INBOX holds both messages in the INBOX rows and only the first otherwise; nothing left it.
    QCOMPARE(_imap.uids(INBOX).size(), second == INBOX ? 2 : 1);
    QCOMPARE(_imap.uids(second).contains(quint32(refused.ref.uid)), true);
    const QByteArray sent = test::commandsSince(_imap, before).toUpper();
    // No EXPUNGE, \Deleted flag or MOVE reached the server, so nothing was changed there.
    QVERIFY2(!sent.contains("EXPUNGE") && !sent.contains("\\DELETED") && !sent.contains("MOVE"), sent.constData());
}

void TestMailToolsServers::trashAndArchiveMove()
{
    World w(_imap);
    w.world.saveFolders();
    const MessageItem a = w.world.deliver(INBOX, test::simpleMessage(QStringLiteral("В корзину")));
    const MessageItem b = w.world.deliver(INBOX, test::simpleMessage(QStringLiteral("В архив")));
    const MessageItem old = w.world.deliver(TRASH, test::simpleMessage(QStringLiteral("Уже в корзине")));

    // done is 1, not 2: the message already in Trash is left where it is and not counted.
    Call trash = w.call("trash", Json{{"ids", Json::array({agentId(a), agentId(old)})}});
    QVERIFY2(trash.error.isEmpty(), qPrintable(trash.error));
    QCOMPARE(json::dump(trash.value), QByteArray(R"({"done":1})"));
    Call archive = w.call("archive", Json{{"ids", Json::array({agentId(b)})}});
    QVERIFY2(archive.error.isEmpty(), qPrintable(archive.error));
    QCOMPARE(json::dump(archive.value), QByteArray(R"({"done":1})"));

    // Committed at once: no 4 s undo wait for agents.
    QVERIFY(subjectsOn(_imap, INBOX).isEmpty());
    QStringList inTrash = subjectsOn(_imap, TRASH);
    inTrash.sort();
    // Sorted because the server's order of the two trash messages is not asserted.
    QCOMPARE(inTrash, (QStringList{QStringLiteral("В корзину"), QStringLiteral("Уже в корзине")}));
    QCOMPARE(subjectsOn(_imap, ARCHIVE), QStringList{QStringLiteral("В архив")});
    // The moved message leaves the cache. The one that stayed in Trash is still cached.
    QVERIFY(!w.world.cached(a.ref));
    QVERIFY(w.world.cached(old.ref));
}

void TestMailToolsServers::markReadReachesServer()
{
    World w(_imap);
    w.world.saveFolders();
    const MessageItem a = w.world.deliver(INBOX, test::simpleMessage(QStringLiteral("Раз")));
    const MessageItem b = w.world.deliver(INBOX, test::simpleMessage(QStringLiteral("Два")));

    // read defaults to true when omitted.
    Call read = w.call("mark_read", Json{{"ids", Json::array({agentId(a), agentId(b)})}});
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(json::dump(read.value), QByteArray(R"({"ok":true})"));
    QVERIFY(test::serverFlags(_imap, INBOX, a.ref.uid).contains(QStringLiteral("\\Seen")));
    QVERIFY(test::serverFlags(_imap, INBOX, b.ref.uid).contains(QStringLiteral("\\Seen")));
    // The cache follows the server flag.
    QVERIFY(w.world.cached(a.ref)->summary.seen);

    // read false clears \Seen on the server and in the cache.
    Call unread = w.call("mark_read", Json{{"ids", Json::array({agentId(b)})}, {"read", false}});
    QVERIFY2(unread.error.isEmpty(), qPrintable(unread.error));
    QVERIFY(!test::serverFlags(_imap, INBOX, b.ref.uid).contains(QStringLiteral("\\Seen")));
    QVERIFY(!w.world.cached(b.ref)->summary.seen);

    // An empty array and a bare string are both refused with "Нужны ids".
    QCOMPARE(w.call("mark_read", Json{{"ids", Json::array()}}).error, QStringLiteral("Нужны ids"));
    QCOMPARE(w.call("mark_read", Json{{"ids", agentId(a)}}).error, QStringLiteral("Нужны ids"));
    // A non-boolean read is refused with an error naming the parameter.
    QVERIFY(w.call("mark_read", Json{{"ids", Json::array({agentId(a)})}, {"read", "yes"}})
                .error.contains(QStringLiteral("read")));
}

void TestMailToolsServers::unknownIdChangesNothing()
{
    World w(_imap);
    w.world.saveFolders();
    const MessageItem a = w.world.deliver(INBOX, test::simpleMessage(QStringLiteral("Раз")));
    const QByteArray before = _imap.commandLog();
    // Each tool gets one valid id plus an unknown one. The error names only the unknown id.
    for (const char *tool : {"mark_read", "trash", "archive"}) {
        const Call call = w.call(tool, Json{{"ids", Json::array({agentId(a), "acc-1/999/INBOX"})}});
        QCOMPARE(call.error,
                 QStringLiteral("Письма acc-1/999/INBOX нет — возьми id из list_messages или search_messages"));
    }
    // The valid message is untouched too: no STORE or MOVE is sent, so ids are checked before any
    // action runs.
    QVERIFY(!w.world.cached(a.ref)->summary.seen);
    QCOMPARE(subjectsOn(_imap, INBOX), QStringList{QStringLiteral("Раз")});
    const QByteArray sent = test::commandsSince(_imap, before).toUpper();
    QVERIFY2(!sent.contains("STORE") && !sent.contains("MOVE"), sent.constData());
}

void TestMailToolsServers::setCategoryTeachesSender()
{
    World w(_imap);
    w.world.saveFolders();
    const MessageItem a = w.world.deliver(INBOX, test::simpleMessage(QStringLiteral("Рассылка")));

    // set_category changes the cached category and records a sender rule for the From address.
    Call moved = w.call("set_category", Json{{"id", agentId(a)}, {"category", "newsletters"}});
    QVERIFY2(moved.error.isEmpty(), qPrintable(moved.error));
    QCOMPARE(json::dump(moved.value), QByteArray(R"({"ok":true})"));
    QVERIFY(w.world.cached(a.ref)->category == MailCategory::newsletters);
    bool learnt = false;
    // Searches the cache's rules for one matching Bob's address with the newsletters category.
    for (const SenderRule &r : await(w.world.cache->rules()))
        learnt = learnt || (r.pattern == QLatin1String("bob@example.org") && r.category == MailCategory::newsletters);
    QVERIFY(learnt);

    // Category names are case-sensitive. A missing category gets the same error as an unknown one.
    QCOMPARE(w.call("set_category", Json{{"id", agentId(a)}, {"category", "Newsletters"}}).error,
             QStringLiteral("Нет такой категории"));
    QCOMPARE(w.call("set_category", Json{{"id", agentId(a)}}).error, QStringLiteral("Нет такой категории"));
}

// Runs the tests under a QCoreApplication, giving await and spin an event loop without a GUI.
QTEST_GUILESS_MAIN(TestMailToolsServers)
#include "test_mail_tools_servers.moc"
