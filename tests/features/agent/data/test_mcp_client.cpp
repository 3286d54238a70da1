// The official MCP TypeScript client (Streamable HTTP, bearer key in the request headers) against
// the endpoint as agent access runs it.
#include "await.h"
#include "core/container/service_container.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/agent/data/agent_access.h"
#include "features/agent/data/mail_tools.h"
#include "features/agent/data/mcp_json_reader.h"
#include "features/compose/data/outbox_controller.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_database.h"
#include "features/mail/data/message_loader.h"
#include "mail_fixture.h"
#include "test_tools.h"
#include <QTemporaryDir>

#include <QCoroProcess>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

using namespace velmo;
using namespace velmo::testing;

namespace {

// An in-memory AgentAccessStore: flags and secrets live in two maps for the test's lifetime, so
// enabling access and issuing a key touch no disk or keychain. A key that was never written reads
// back as nullopt, not as false or an empty string.
class MemoryStore : public AgentAccessStore {
public:
    QMap<QString, bool> bools;
    QMap<QString, QString> secrets;
    std::optional<bool> readBool(const QString &key) override
    {
        return bools.contains(key) ? std::optional<bool>(bools.value(key)) : std::nullopt;
    }
    // The write coroutines complete without suspending, so awaiting them never hands control back
    // to the event loop.
    QCoro::Task<> writeBool(const QString &key, bool value) override
    {
        bools[key] = value;
        co_return;
    }
    QCoro::Task<std::optional<QString>> readSecret(const QString &key) override
    {
        co_return secrets.contains(key) ? std::optional<QString>(secrets.value(key)) : std::nullopt;
    }
    QCoro::Task<> writeSecret(const QString &key, QString value) override
    {
        secrets[key] = value;
        co_return;
    }
};

// Folder holding the Node client scripts and their node_modules; VELMO_SOURCE_DIR is joined to the
// rest of the path by adjacent string literal concatenation.
QString clientDir()
{
    return QStringLiteral(VELMO_SOURCE_DIR "/tests/support/agent/mcp_client");
}

// Outcome of one Node run: exitCode stays -1 unless the process ended normally, and result stays
// default-constructed when no RESULT line parsed, so is_object() then fails the test.
struct ClientRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    Json result;
};

// Runs a client script with the endpoint URL and the key as its first two arguments, followed by
// any extras. officialClient passes the default "8" and then expects eight entries under parallel.
// mailClient replaces it with a JSON list of calls.
ClientRun runClient(quint16 port, const QString &key, QStringList extra = {QStringLiteral("8")},
                    QString script = QStringLiteral("client.mjs"))
{
    QProcess node;
    node.setWorkingDirectory(clientDir());
    // Resolved again by PATH lookup on each run; initTestCase has already failed the run when node
    // is missing.
    node.setProgram(QStandardPaths::findExecutable(QStringLiteral("node")));
    node.setArguments(QStringList{script, QStringLiteral("http://127.0.0.1:%1/mcp").arg(port), key} + extra);
    node.start();
    // The server answers on this thread's loop, so the wait must keep the loop running.
    QCoro::waitFor(qCoro(node).waitForFinished(120000));
    ClientRun run;
    // A crash maps to -1 so it can never pass as exit code 0.
    run.exitCode = node.exitStatus() == QProcess::NormalExit ? node.exitCode() : -1;
    run.out = node.readAllStandardOutput();
    run.err = node.readAllStandardError();
    // Each stdout line that starts with "RESULT " has its seven-byte prefix cut off and the rest
    // parsed. A later parsable line replaces an earlier one, and unparsable lines are skipped.
    for (const QByteArray &line : run.out.split('\n')) {
        if (line.startsWith("RESULT ")) {
            if (auto v = McpJsonReader::parse(line.mid(7)))
                run.result = *v;
        }
    }
    return run;
}

// Strings compare by their raw UTF-8 content and everything else by its compact JSON dump, so one
// helper serves both kinds of field.
QByteArray text(const Json &v)
{
    return v.is_string() ? QByteArray::fromStdString(v.get<std::string>()) : json::dump(v);
}

// Listening on port 0 lets the OS choose a free localhost port. The probe closes when it goes out
// of scope, leaving the port for AgentAccess to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
} // namespace

class TestMcpClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void officialClient();
    void mailTools();

private:
    QString _node;
};

// Fails the whole case up front when node or the SDK package under node_modules is absent, instead
// of letting each test fail on a process error.
void TestMcpClient::initTestCase()
{
    _node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (_node.isEmpty())
        QFAIL("node is not installed (scripts/install-deps installs it)");
    if (!QDir(clientDir() + QStringLiteral("/node_modules/@modelcontextprotocol/sdk")).exists())
        QFAIL("the MCP client is not installed: run `npm ci` in tests/support/agent/mcp_client (scripts/test does)");
}

// Runs the official client twice against one server and one key, first with changes allowed and
// then with them withheld. Each run checks the handshake fields, the tool list, tool calls and
// errors, a ping, an unknown method and a wrong key.
void TestMcpClient::officialClient()
{
    auto store = std::make_shared<MemoryStore>();
    auto source = std::make_shared<TestToolSource>();
    const quint16 port = freePort();
    // The factory hands back the same TestToolSource on every call. The options carry the port,
    // the version that serverInfo must report, and a null third member.
    AgentAccess access(store, [source] { return source; }, {port, QStringLiteral("3.1.4"), nullptr});
    QVERIFY(!failureOf(access.setEnabled(true)));
    QVERIFY(access.state().running);
    // The key is read only after running is verified, so dereferencing the optional is expected to
    // hold.
    const QString key = *access.state().token;

    // The setting changes between runs without restarting the server, so the second run must see
    // change missing from the list and must have its call refused.
    for (const bool allowChanges : {true, false}) {
        QVERIFY(!failureOf(access.setAllowChanges(allowChanges)));
        const ClientRun run = runClient(port, key);
        QVERIFY2(run.exitCode == 0 && run.result.is_object(), (run.out + run.err).constData());
        const Json &r = run.result;

        QCOMPARE(text(r["server"]["name"]), QByteArray("velmo"));
        QCOMPARE(text(r["server"]["version"]), QByteArray("3.1.4"));
        QCOMPARE(text(r["instructions"]), McpProtocol::instructionsText().toUtf8());
        QCOMPARE(text(r["protocolVersion"]), QByteArray("2025-06-18"));
        QCOMPARE(text(r["server"]["title"]), QByteArray("Velmo"));

        QStringList tools;
        for (const Json &t : r["tools"])
            tools << json::toQString(t.get<std::string>());
        // Names follow the tool table's order; change comes last and is listed only while changes
        // are allowed.
        QStringList expected = {"echo", "list", "wait", "refuse", "broken", "limit", "barrier"};
        if (allowChanges)
            expected << "change";
        QCOMPARE(tools, expected);
        QCOMPARE(text(r["echoTool"]["annotations"]),
                 QByteArray(R"({"title":"Эхо","readOnlyHint":true,"destructiveHint":false,"openWorldHint":false})"));

        QVERIFY(r["echo"]["isError"] == false);
        QCOMPARE(text(r["echo"]["text"]),
                 QByteArray("{\n  \"echo\": {\n    \"text\": \"привет\",\n    \"n\": 0\n  }\n}"));
        QCOMPARE(text(r["echo"]["structured"]), QByteArray(R"({"echo":{"text":"привет","n":0}})"));
        QVERIFY(r["list"]["hasStructured"] == false);

        // Eight concurrent calls each carry their index as a tag. Every reply must hold its own
        // tag, which shows that answers are not crossed between requests.
        QCOMPARE(int(r["parallel"].size()), 8);
        for (int i = 0; i < 8; ++i)
            QCOMPARE(text(r["parallel"][i]), "{\"tag\":" + QByteArray::number(i) + "}");

        QVERIFY(r["refused"]["isError"] == true);
        QCOMPARE(text(r["refused"]["text"]), QByteArray("Так нельзя"));
        if (allowChanges) {
            QVERIFY(r["change"]["isError"] == false);
        } else {
            QVERIFY(r["change"]["isError"] == true);
            QCOMPARE(text(r["change"]["text"]), QByteArray("Инструмента change нет"));
        }
        QVERIFY(r["pinged"] == true);
        // -32601 is the JSON-RPC method-not-found code.
        QVERIFY(r["unknownMethod"]["code"] == -32601);
        // A call made with a wrong key must end in an error object carrying code 401; on failure,
        // its dump is printed.
        QVERIFY2(r["wrongKey"].is_object() && r["wrongKey"]["code"] == 401, json::dump(r["wrongKey"]).constData());
    }
}

// The real mail tools on a database filled here: the reading tools answer, a changing tool is
// refused while changes are withheld.
void TestMcpClient::mailTools()
{
    // One temporary folder holds both the mail database and the preferences file, and both are
    // removed when the test ends.
    QTemporaryDir dir;
    ServiceContainer c;
    auto db = test::await(MailDatabase::openWith(databaseLocation().first, dir.filePath(QStringLiteral("mail.db"))));
    auto cache = std::make_shared<MailCache>(db, [] {});
    c.override<MailCache>(cache);
    auto accounts = std::make_shared<AccountsController>(std::make_shared<AccountRepository>(
        PreferencesStore::openAt(dir.filePath(QStringLiteral("preferences.json"))), std::make_shared<SecureStore>()));
    c.override<AccountsController>(accounts);
    // The providers register after the cache and accounts overrides are in place in the container.
    provideMessageLoader(c);
    provideOutbox(c);
    provideMailTools(c);
    EmailAccount a;
    a.id = QStringLiteral("a1");
    a.email = QStringLiteral("me@velmo.test");
    a.username = a.email;
    test::await(accounts->add(a));
    // Message 1 is a minute old and classified as a code with 5521, which recent_codes must
    // report. Message 2 is two minutes old, and its stored body is what search and read return.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    test::await(cache->upsertMessages(
        a.id, QStringLiteral("INBOX"),
        {{test::classification(MailCategory::codes, QStringLiteral("5521")),
          test::summary(1, "bank@bank.ru", "Код входа", now - 60'000)},
         {test::classification(MailCategory::important), test::summary(2, "anna@example.org", "Отчёт", now - 120'000)}},
        MailboxRole::inbox, 1));
    // Only message 2 gets a body. read_message on a1/2/INBOX, written as account/number/folder,
    // must return this text.
    test::await(cache->saveBody(MessageRef(a.id, QStringLiteral("INBOX"), 2),
                                MessageBody{std::nullopt, QStringLiteral("Текст отчёта"), {}}));

    auto store = std::make_shared<MemoryStore>();
    const quint16 port = freePort();
    // The lambda looks up McpToolSource in the container each time AgentAccess calls it. The
    // container c is declared earlier, so it outlives access.
    AgentAccess access(store, [&c] { return c.get<McpToolSource>(); }, {port, QStringLiteral("3.1.4"), nullptr});
    QVERIFY(!failureOf(access.setEnabled(true)));
    QVERIFY(!failureOf(access.setAllowChanges(false)));
    // Each call is a [name, arguments] pair. The first five only read mail; the sixth,
    // send_message, must be refused while changes are withheld.
    const QByteArray calls =
        R"([["list_accounts",{}],["list_messages",{"limit":1}],["search_messages",{"query":"отчёт"}],)"
        R"(["read_message",{"id":"a1/2/INBOX"}],["recent_codes",{}],["send_message",{"to":"x@y.z","body":"b"}]])";
    const ClientRun run =
        runClient(port, *access.state().token, {QString::fromUtf8(calls)}, QStringLiteral("mail_client.mjs"));
    QVERIFY2(run.exitCode == 0 && run.result.is_object(), (run.out + run.err).constData());
    const Json &r = run.result;
    // With changes withheld, the list holds only the six reading tools, refresh included.
    QCOMPARE(
        json::dump(r["tools"]),
        QByteArray(R"(["list_accounts","list_messages","search_messages","read_message","recent_codes","refresh"])"));
    const Json &k = r["calls"];
    for (int i = 0; i < 5; ++i)
        QVERIFY2(k[i]["isError"] == false, json::dump(k[i]).constData());
    QVERIFY(text(k[0]["text"]).contains("\"email\": \"me@velmo.test\""));
    // A limit of 1 yields only message 1, the newer of the two.
    QVERIFY(text(k[1]["text"]).contains("\"id\": \"a1/1/INBOX\""));
    QVERIFY(text(k[2]["text"]).contains("\"id\": \"a1/2/INBOX\""));
    QVERIFY(text(k[3]["text"]).contains("\"text\": \"Текст отчёта\""));
    QVERIFY(text(k[4]["text"]).contains("\"code\": \"5521\""));
    QVERIFY(k[5]["isError"] == true);
    QCOMPARE(text(k[5]["text"]), QByteArray("Инструмента send_message нет"));

    // Allowed changes show on the next request, without a restart.
    QVERIFY(!failureOf(access.setAllowChanges(true)));
    // With changes allowed: send_message queues a mail, trash names a message number that was
    // never stored, and set_category names an unknown category. The last two must fail with their
    // own texts.
    const QByteArray changing = R"([["send_message",{"to":"x@y.z","body":"b"}],["trash",{"ids":["a1/9/INBOX"]}],)"
                                R"(["set_category",{"id":"a1/2/INBOX","category":"elsewhere"}]])";
    const ClientRun second =
        runClient(port, *access.state().token, {QString::fromUtf8(changing)}, QStringLiteral("mail_client.mjs"));
    QVERIFY2(second.exitCode == 0 && second.result.is_object(), (second.out + second.err).constData());
    QCOMPARE(json::dump(second.result["tools"]),
             QByteArray(R"(["list_accounts","list_messages","search_messages","read_message","recent_codes","refresh",)"
                        R"("send_message","mark_read","archive","trash","set_category"])"));
    const Json &m = second.result["calls"];
    QVERIFY2(m[0]["isError"] == false, json::dump(m[0]).constData());
    QVERIFY(text(m[0]["text"]).contains("\"sends_in_seconds\": 30"));
    QCOMPARE(text(m[1]["text"]), QByteArray("Письма a1/9/INBOX нет — возьми id из list_messages или search_messages"));
    QCOMPARE(text(m[2]["text"]), QByteArray("Нет такой категории"));
    // Only the send reached the outbox; the failed trash and set_category calls left it at one
    // entry.
    QCOMPARE(c.get<OutboxController>()->state().size(), 1);
}

QTEST_GUILESS_MAIN(TestMcpClient)
#include "test_mcp_client.moc"
