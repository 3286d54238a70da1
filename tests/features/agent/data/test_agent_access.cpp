// The access setting and its key against an in-memory store, with the real server on loopback.
#include "features/agent/data/agent_access.h"
#include "raw_http.h"
#include "test_tools.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace velmo;
using namespace velmo::testing;

namespace {

// Stands in for the preferences and the secure store.
class FakeAgentStore : public AgentAccessStore {
public:
    // Boolean settings by key. readBool treats a key missing from this map as never set, so an
    // empty map plays a fresh installation.
    QMap<QString, bool> bools;
    // Secrets by key. readSecret returns nullopt only for an absent key, so a stored empty string
    // comes back as a present, empty value, which emptyStoredKeyIsReplaced relies on.
    QMap<QString, QString> secrets;
    // When set, writeBool throws after its delay and before the assignment, so bools keeps its
    // previous contents.
    bool failWrites = false;
    // Makes both readSecret and writeSecret throw, so neither secrets nor secretWrites change.
    bool failSecrets = false;
    // Milliseconds each asynchronous store step waits first. With a nonzero value, operations
    // started back to back are still in flight together.
    int delayMs = 0;
    // Counts only writeSecret calls that stored a value. freshInstallation uses it to show that a
    // second restore reuses the key instead of writing a new one.
    int secretWrites = 0;

    // The only synchronous member, so an AgentAccess can read its switches while it is being
    // built, before any restore.
    std::optional<bool> readBool(const QString &key) override
    {
        if (!bools.contains(key))
            return std::nullopt;
        return bools.value(key);
    }
    // Delay, then the failure check, then the write. A failing write still takes the delay but
    // never reaches bools.
    QCoro::Task<> writeBool(const QString &key, bool value) override
    {
        if (delayMs)
            co_await pause(delayMs);
        if (failWrites)
            throw VelmoError(QStringLiteral("Не удалось сохранить настройку."));
        bools[key] = value;
    }
    // Same delay and failure order as writeBool. An absent key gives nullopt; a present empty
    // string is returned as it is.
    QCoro::Task<std::optional<QString>> readSecret(const QString &key) override
    {
        if (delayMs)
            co_await pause(delayMs);
        if (failSecrets)
            throw VelmoError(QStringLiteral("Хранилище ключей недоступно."));
        if (!secrets.contains(key))
            co_return std::nullopt;
        co_return secrets.value(key);
    }
    QCoro::Task<> writeSecret(const QString &key, QString value) override
    {
        if (delayMs)
            co_await pause(delayMs);
        if (failSecrets)
            throw VelmoError(QStringLiteral("Хранилище ключей недоступно."));
        secrets[key] = value;
        ++secretWrites;
    }
};

// Listening on port 0 lets the system pick an unused loopback port. The probe closes when it goes
// out of scope, so the number comes back unbound for the test to use.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// True only when a listen on the port succeeds, meaning nothing holds it on loopback. The probe is
// closed again on return, so checking leaves the port free.
bool portFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

// Sends one raw HTTP/1.1 POST to /mcp with a bearer header and an exact Content-Length, then
// blocks in waitFor until exchange yields the reply. An empty key yields a header of "Bearer "
// with nothing after it.
RawReply call(quint16 port, const QString &key, const QByteArray &body)
{
    const QByteArray request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nAuthorization: Bearer " + key.toLatin1() + "\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body;
    return QCoro::waitFor(exchange(port, {request}));
}

QStringList toolNames(quint16 port, const QString &key)
{
    // Asks for tools/list and pulls the names out with a pattern instead of a JSON parser. Only a
    // "name" that opens an object and holds lowercase letters or underscores is captured, in reply
    // order.
    const RawReply reply = call(port, key, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    QStringList names;
    // Static, so the pattern is compiled once for every call.
    static const QRegularExpression name(QStringLiteral("\\{\"name\":\"([a-z_]+)\""));
    for (auto it = name.globalMatch(QString::fromUtf8(reply.body)); it.hasNext();)
        names << it.next().captured(1);
    return names;
}

// The smallest authenticated request. A 200 or 401 status is how these tests tell whether a key
// opens the server.
const QByteArray kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
} // namespace

class TestAgentAccess : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void freshInstallation();
    void newTokenShape();
    void restoreStartsWhenEnabled();
    void emptyStoredKeyIsReplaced();
    void offAfterOnEndsWithNothingListening();
    void onAfterOffEndsListening();
    void portTaken();
    void allowChangesTakesEffectOnNextRequest();
    void newKeyWhileOn();
    void newKeyWhileOff();
    void storeFailureLeavesState();
    void destroyingStopsTheServer();
    void errorIsClearedByOtherChanges();

private:
    // Each call gets a new TestToolSource. The factory lambda returns that same source every time
    // it runs.
    std::unique_ptr<AgentAccess> make(AgentAccessOptions options = {});
    // Shared with every AgentAccess built by make, so a test can preset or inspect the store and
    // switch its failure flags while access holds it.
    std::shared_ptr<FakeAgentStore> _store;
    // Replaced in init, so every test binds its own free port.
    quint16 _port = 0;
};

// Qt Test runs this before each test function. Each test gets an empty store and a new port, so
// nothing carries over.
void TestAgentAccess::init()
{
    _store = std::make_shared<FakeAgentStore>();
    _port = freePort();
}

std::unique_ptr<AgentAccess> TestAgentAccess::make(AgentAccessOptions options)
{
    // Only a port left at McpServer::defaultPort is redirected to the test's port; an explicitly
    // chosen port is kept.
    if (options.port == McpServer::defaultPort)
        options.port = _port;
    // The version that restoreStartsWhenEnabled expects to see in the serverInfo of the initialize
    // reply.
    if (options.version.isEmpty())
        options.version = QStringLiteral("2.3.4");
    auto source = std::make_shared<TestToolSource>();
    return std::make_unique<AgentAccess>(
        _store, [source] { return source; }, options);
}

// Checks the defaults before restore: off, changes allowed, not running, no key and no error.
void TestAgentAccess::freshInstallation()
{
    auto access = make();
    QCOMPARE(access->state().enabled, false);
    QCOMPARE(access->state().allowChanges, true);
    QCOMPARE(access->state().running, false);
    QVERIFY(!access->state().token);
    QVERIFY(!access->state().error);

    // On an empty store, restore must create and save a key, but must not enable access, start a
    // server or write any switch.
    QVERIFY(!failureOf(access->restore()));
    // The key exists after the first start, before access was ever turned on.
    QVERIFY(access->state().token);
    QCOMPARE(_store->secrets.value(AgentAccess::tokenKey), *access->state().token);
    QCOMPARE(access->state().running, false);
    QVERIFY(!access->server());
    QVERIFY(_store->bools.isEmpty());
    // Nothing is bound to the port while access is off.
    QVERIFY(portFree(_port));

    // The key is kept across restarts.
    auto again = make();
    // A second instance on the same store reads the saved key. secretWrites still being 1 shows
    // the key was written once in total.
    QVERIFY(!failureOf(again->restore()));
    QCOMPARE(*again->state().token, *access->state().token);
    QCOMPARE(_store->secretWrites, 1);
}

void TestAgentAccess::newTokenShape()
{
    // Fifty keys must each be 43 characters of letters, digits, "_" and "-", and all must differ.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString t = AgentAccess::newToken();
        QVERIFY2(shape.match(t).hasMatch(), qPrintable(t));
        seen.insert(t);
    }
    // A repeated key would shrink the set below 50.
    QCOMPARE(seen.size(), 50);
    // The port number is placed in the message text as given.
    QCOMPARE(AgentAccess::portTakenMessage(47811),
             QStringLiteral("Порт 47811 занят — возможно, Velmo уже открыта в другом окне"));
}

void TestAgentAccess::restoreStartsWhenEnabled()
{
    // Presets a previous session, with access on and a saved key, so restore has to start the
    // server itself.
    _store->bools[AgentAccess::enabledKey] = true;
    _store->secrets[AgentAccess::tokenKey] = QStringLiteral("stored-key-stored-key-stored-key-stored-key");
    auto access = make();
    QVERIFY(!failureOf(access->restore()));
    QCOMPARE(access->state().running, true);
    QCOMPARE(*access->state().token, QStringLiteral("stored-key-stored-key-stored-key-stored-key"));
    QCOMPARE(call(_port, *access->state().token, kPing).status, 200);
    // A key that differs only in its last character gets 401, so the comparison covers the whole
    // key.
    QCOMPARE(call(_port, QStringLiteral("stored-key-stored-key-stored-key-stored-kez"), kPing).status, 401);
    const RawReply init = call(_port, *access->state().token, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
    // The version passed in the options reaches serverInfo in the initialize reply.
    QVERIFY(init.body.contains(R"("serverInfo":{"name":"velmo","title":"Velmo","version":"2.3.4"})"));
}

void TestAgentAccess::emptyStoredKeyIsReplaced()
{
    // The key is present but empty. restore must treat it like a missing key and save a new
    // 43-character one.
    _store->secrets[AgentAccess::tokenKey] = QString();
    _store->bools[AgentAccess::enabledKey] = true;
    auto access = make();
    QVERIFY(!failureOf(access->restore()));
    QCOMPARE(access->state().token->size(), 43);
    QCOMPARE(_store->secrets.value(AgentAccess::tokenKey), *access->state().token);
    // "Bearer " with nothing after it opens nothing.
    QCOMPARE(call(_port, QString(), kPing).status, 401);
}

void TestAgentAccess::offAfterOnEndsWithNothingListening()
{
    _store->delayMs = 30; // every store step waits, so the two operations would interleave
    auto access = make();
    // Both calls are started before either is awaited. The end state must be the later call's:
    // off, with no server and the port released even if the first call had bound it.
    auto on = share(access->setEnabled(true));
    auto off = share(access->setEnabled(false));
    QVERIFY(!failureOf([](Completion<> a, Completion<> b) -> QCoro::Task<> {
        co_await a;
        co_await b;
    }(on, off)));
    QCOMPARE(access->state().enabled, false);
    QCOMPARE(access->state().running, false);
    QVERIFY(!access->server());
    // The default of true makes a missing key fail here, so only a stored false passes.
    QCOMPARE(_store->bools.value(AgentAccess::enabledKey, true), false);
    QVERIFY(portFree(_port));
}

void TestAgentAccess::onAfterOffEndsListening()
{
    _store->delayMs = 30;
    auto access = make();
    QVERIFY(!failureOf(access->setEnabled(true)));
    // The reverse race. After off then on, the server must be running and answer the current key.
    auto off = share(access->setEnabled(false));
    auto on = share(access->setEnabled(true));
    QVERIFY(!failureOf([](Completion<> a, Completion<> b) -> QCoro::Task<> {
        co_await a;
        co_await b;
    }(off, on)));
    QCOMPARE(access->state().running, true);
    QCOMPARE(call(_port, *access->state().token, kPing).status, 200);
}

void TestAgentAccess::portTaken()
{
    // Holds the test's port so the server's listen fails.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, _port));
    auto access = make();
    QSignalSpy changes(access.get(), &AgentAccess::stateChanged);
    QVERIFY(!failureOf(access->setEnabled(true)));
    QCOMPARE(access->state().enabled, true);
    QCOMPARE(access->state().running, false);
    // A failed start records portTakenMessage for this port in error. enabled stays true and
    // running stays false.
    QCOMPARE(access->state().error.value_or(QString()), AgentAccess::portTakenMessage(_port));
    QCOMPARE(_store->bools.value(AgentAccess::enabledKey), true); // the setting stays on
    QVERIFY(changes.count() > 0);

    // Turning access off clears the error.
    QVERIFY(!failureOf(access->setEnabled(false)));
    QVERIFY(!access->state().error);

    // Once the port is free the next start works.
    holder.close();
    // After the holder lets go of the port, enabling again starts the server with no error left.
    QVERIFY(!failureOf(access->setEnabled(true)));
    QCOMPARE(access->state().running, true);
    QVERIFY(!access->state().error);
}

void TestAgentAccess::allowChangesTakesEffectOnNextRequest()
{
    _store->bools[AgentAccess::enabledKey] = true;
    auto access = make();
    QVERIFY(!failureOf(access->restore()));
    const QString key = *access->state().token;
    McpServer *server = access->server();
    QVERIFY(server);
    // TestToolSource offers eight tools while changes are allowed, and "change" is among them.
    QCOMPARE(toolNames(_port, key).size(), 8);
    QVERIFY(toolNames(_port, key).contains(QStringLiteral("change")));

    // setAllowChanges stores false under changesKey. The default of true makes a missing key fail
    // the check.
    QVERIFY(!failureOf(access->setAllowChanges(false)));
    QCOMPARE(_store->bools.value(AgentAccess::changesKey, true), false);
    // The same server object: turning changes off does not restart it, yet the next tools/list
    // already leaves out "change".
    QCOMPARE(access->server(), server); // not restarted
    QCOMPARE(toolNames(_port, key), QStringList({"echo", "list", "wait", "refuse", "broken", "limit", "barrier"}));
    // Calling the hidden tool returns a result with isError set and a text that names the tool.
    const RawReply refused =
        call(_port, key, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"change"}})");
    QVERIFY(refused.body.contains(R"("text":"Инструмента change нет")"));
    QVERIFY(refused.body.contains(R"("isError":true)"));

    // The setting is read back at the next start.
    auto again = make();
    // No restore is called. The constructor already reads the saved switch through the synchronous
    // readBool.
    QCOMPARE(again->state().allowChanges, false);
}

void TestAgentAccess::newKeyWhileOn()
{
    auto access = make();
    // setEnabled without a prior restore still leaves a key in state.
    QVERIFY(!failureOf(access->setEnabled(true)));
    const QString old = *access->state().token;
    QCOMPARE(call(_port, old, kPing).status, 200);
    // Replacing the key while running keeps the same server up. The old key gets 401 and the new
    // one 200.
    QVERIFY(!failureOf(access->regenerateToken()));
    const QString fresh = *access->state().token;
    QVERIFY(fresh != old);
    QCOMPARE(_store->secrets.value(AgentAccess::tokenKey), fresh);
    QCOMPARE(access->state().running, true);
    QCOMPARE(call(_port, old, kPing).status, 401);
    QCOMPARE(call(_port, fresh, kPing).status, 200);
}

void TestAgentAccess::newKeyWhileOff()
{
    // While off, a new key is only saved: no server is created and the port stays free.
    auto access = make();
    QVERIFY(!failureOf(access->restore()));
    const QString old = *access->state().token;
    QVERIFY(!failureOf(access->regenerateToken()));
    QVERIFY(*access->state().token != old);
    QCOMPARE(_store->secrets.value(AgentAccess::tokenKey), *access->state().token);
    QVERIFY(!access->server());
    QVERIFY(portFree(_port));
}

// After restore, each operation is made to fail in the store. Each must throw VelmoError and leave
// the state equal to the snapshot, with nothing listening.
void TestAgentAccess::storeFailureLeavesState()
{
    auto access = make();
    QVERIFY(!failureOf(access->restore()));
    const AgentAccessState before = access->state();
    _store->failWrites = true;
    QVERIFY(failsWith<VelmoError>(failureOf(access->setEnabled(true))));
    QVERIFY(access->state() == before);
    QVERIFY(failsWith<VelmoError>(failureOf(access->setAllowChanges(false))));
    QVERIFY(access->state() == before);
    _store->failWrites = false;
    _store->failSecrets = true;
    QVERIFY(failsWith<VelmoError>(failureOf(access->regenerateToken())));
    QVERIFY(access->state() == before);
    QVERIFY(portFree(_port));
    // The queue carries on after failures.
    _store->failSecrets = false;
    // Operations queued after the failures still run: enabling now starts the server.
    QVERIFY(!failureOf(access->setEnabled(true)));
    QCOMPARE(access->state().running, true);
}

// Destroying the AgentAccess alone must unbind the port.
void TestAgentAccess::destroyingStopsTheServer()
{
    auto access = make();
    QVERIFY(!failureOf(access->setEnabled(true)));
    QVERIFY(!portFree(_port));
    access.reset();
    QVERIFY(portFree(_port));
}

// copyWith keeps every field it is not given, except error, which is dropped unless it is given
// again.
void TestAgentAccess::errorIsClearedByOtherChanges()
{
    // Designated initializers name only the fields to change.
    const AgentAccessState failed = AgentAccessState{}.copyWith({.running = false, .error = QStringLiteral("x")});
    QCOMPARE(failed.error.value_or(QString()), QStringLiteral("x"));
    const AgentAccessState next = failed.copyWith({.allowChanges = false});
    QVERIFY(!next.error);
    QCOMPARE(next.allowChanges, false);
    QCOMPARE(next.running, false);
    QVERIFY(!next.token);
}

QTEST_GUILESS_MAIN(TestAgentAccess)
#include "test_agent_access.moc"
