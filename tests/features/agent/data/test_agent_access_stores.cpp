// Agent access on the app's real stores: the switches in the preferences file, the key in the
// keyring of a private session bus (gnome-keyring), never in the preferences.
#include "core/container/service_container.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/agent/data/agent_access.h"
#include "harness.h"
#include "raw_http.h"
#include "test_tools.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace velmo;
using namespace velmo::testing;

namespace {
// Listening on port 0 lets the system choose a free loopback port. The probe closes at scope exit,
// so the port is handed back unbound.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
} // namespace

class TestAgentAccessStores : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void keyInKeyringSwitchesInPreferences();
    void containerProvidesAccess();

private:
    // Private session bus with a keyring, started once for both tests. lookupSecret reads the key
    // straight from it.
    test::SessionBus _bus;
    // Holds the preferences files, and is removed when the test object is destroyed.
    QTemporaryDir _dir;
};

// Runs once before all test functions. Both tests depend on the bus and the directory being ready.
void TestAgentAccessStores::initTestCase()
{
    // Keyring on, notifications off. If the start fails, the bus's error text is shown.
    QVERIFY2(_bus.start(/*keyring*/ true, /*notifications*/ false), qPrintable(_bus.error()));
    QVERIFY(_dir.isValid());
}

void TestAgentAccessStores::keyInKeyringSwitchesInPreferences()
{
    const QString prefsPath = _dir.filePath(QStringLiteral("preferences.json"));
    const quint16 port = freePort();
    auto source = std::make_shared<TestToolSource>();
    // Declared outside the block so the key outlives the first AgentAccess and can be compared
    // after it is gone.
    QString key;
    {
        // Scoped to the block, so the first AgentAccess and its stores are destroyed before the
        // keyring and file are inspected, and before the second instance binds the same port.
        ServiceContainer container;
        container.override<PreferencesStore>(PreferencesStore::openAt(prefsPath));
        // The service name given here is what the keyring lookup below must use as "server".
        container.override<SecureStore>(std::make_shared<SecureStore>(QStringLiteral("VelmoAgentTest")));
        auto store = std::make_shared<SettingsAgentAccessStore>(container);
        // Options in order: the test's port, version "1" and a null third member.
        AgentAccess access(store, [source] { return source; }, {port, QStringLiteral("1"), nullptr});
        // Before restore, state already shows the defaults read from the not yet existing
        // preferences file.
        QCOMPARE(access.state().enabled, false);
        QCOMPARE(access.state().allowChanges, true);
        QVERIFY(!failureOf(access.restore()));
        key = *access.state().token;
        QCOMPARE(key.size(), 43);
        QVERIFY(!failureOf(access.setEnabled(true)));
        // Both switches are now saved as changed from their defaults, so the restart below can
        // tell they were read back.
        QVERIFY(!failureOf(access.setAllowChanges(false)));
        QVERIFY(access.state().running);
    }
    // The key is in the keyring under the store's service and "agent.token".
    bool found = false;
    // The lookup attributes pair "server" with the store's service name and "user" with tokenKey.
    const QByteArray inKeyring = _bus.lookupSecret(
        {QStringLiteral("server"), QStringLiteral("VelmoAgentTest"), QStringLiteral("user"), AgentAccess::tokenKey},
        &found);
    QVERIFY(found);
    QCOMPARE(QString::fromUtf8(inKeyring), key);
    // The preferences hold the two switches and nothing of the key.
    QFile file(prefsPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray prefs = file.readAll();
    // Neither the key's value nor its storage name may appear anywhere in the preferences file.
    QVERIFY(!prefs.contains(key.toUtf8()));
    QVERIFY(!prefs.contains("agent.token"));

    // A restart reads both back and starts the endpoint with the same key.
    ServiceContainer container;
    container.override<PreferencesStore>(PreferencesStore::openAt(prefsPath));
    container.override<SecureStore>(std::make_shared<SecureStore>(QStringLiteral("VelmoAgentTest")));
    AgentAccess access(std::make_shared<SettingsAgentAccessStore>(container), [source] { return source; },
                       {port, QStringLiteral("1"), nullptr});
    // The switches are known at construction, before restore is called.
    QCOMPARE(access.state().enabled, true);
    QCOMPARE(access.state().allowChanges, false);
    QVERIFY(!failureOf(access.restore()));
    QCOMPARE(*access.state().token, key);
    QVERIFY(access.state().running);
    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // The same raw request shape as the other test file's call helper, with the key that was read
    // back.
    const RawReply reply = QCoro::waitFor(
        exchange(port,
                 {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nAuthorization: Bearer "
                  + key.toLatin1() + "\r\nContent-Length: " + QByteArray::number(ping.size()) + "\r\n\r\n" + ping}));
    QCOMPARE(reply.status, 200);
}

// provideAgentAccess runs first, then the overrides swap in a separate preferences file, a
// separate service name and the test tool source before the first get. The AgentAccess built on
// get uses these, so nothing from the previous test is seen.
void TestAgentAccessStores::containerProvidesAccess()
{
    ServiceContainer container;
    provideAgentAccess(container);
    container.override<PreferencesStore>(PreferencesStore::openAt(_dir.filePath(QStringLiteral("other.json"))));
    container.override<SecureStore>(std::make_shared<SecureStore>(QStringLiteral("VelmoAgentTest2")));
    auto source = std::make_shared<TestToolSource>();
    container.override<McpToolSource>(source);
    auto access = container.get<AgentAccess>();
    QVERIFY(access);
    QCOMPARE(access->state().enabled, false);
    QVERIFY(!failureOf(access->restore()));
    QVERIFY(access->state().token);
    // Fresh preferences mean access is off: restore creates a key but starts nothing.
    QVERIFY(!access->state().running);
}

QTEST_GUILESS_MAIN(TestAgentAccessStores)
#include "test_agent_access_stores.moc"
