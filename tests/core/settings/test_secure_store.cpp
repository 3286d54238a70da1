// The secure store against a real Secret Service (gnome-keyring on a private session bus).

#include "await.h"
#include "core/settings/secure_store.h"
#include "harness.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

using namespace velmo;

// QtTest fixture run by QTEST_GUILESS_MAIN. Each slot ending in _data fills a row table for the
// slot with the same stem, which runs once per row. Every test uses the one session bus that
// initTestCase starts.
class TestSecureStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void roundTrip_data();
    void roundTrip();
    void missingKeyReadsAsNone();
    void operationsOnOneKeyKeepTheirOrder();
    void lockedKeyringFailsClearly();

private:
    // Owned by the fixture object, so one bus and keyring serve every test. lockKeyring in the
    // last declared slot changes the keyring for anything that runs after it.
    test::SessionBus _bus;
};

void TestSecureStore::initTestCase()
{
    // A failing initTestCase makes QtTest skip the remaining tests. The bus's own error text is
    // the failure message.
    QVERIFY2(_bus.start(/*keyring*/ true, /*notifications*/ false), qPrintable(_bus.error()));
}

void TestSecureStore::roundTrip_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // Rows cover JSON holding a space and an @, non-ASCII text, and a 4096-character value.
    QTest::newRow("password") << "account_secret.a1"
                              << R"({"type":"password","password":"p@ss w0rd"})";
    QTest::newRow("cyrillic") << "agent.token" << QStringLiteral("Токен-ёжик-✓");
    QTest::newRow("long") << "relay.push_key" << QString(4096, QLatin1Char('k'));
}

void TestSecureStore::roundTrip()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    SecureStore store;
    test::await(store.write(key, value));
    QCOMPARE(test::await(store.read(key)), value);
    // It really is in the keyring, under the service's name and the key.
    bool found = false;
    // Reads through the bus helper rather than the store. This checks that the store files the
    // secret under "server" = its service name and "user" = the key.
    const QByteArray inKeyring =
        _bus.lookupSecret({QStringLiteral("server"), store.service(), QStringLiteral("user"), key}, &found);
    QVERIFY(found);
    QCOMPARE(QString::fromUtf8(inKeyring), value);

    // A second store object (as after a restart) reads the same; overwrite and remove work.
    SecureStore again;
    // A fresh object with the default service reads what the first one wrote, so nothing depends
    // on per-object state.
    QCOMPARE(test::await(again.read(key)), value);
    test::await(again.write(key, QStringLiteral("replaced")));
    QCOMPARE(test::await(store.read(key)), QStringLiteral("replaced"));
    test::await(store.remove(key));
    QCOMPARE(test::await(store.read(key)), std::nullopt);
    // A second remove of a key that is already gone must complete without throwing.
    test::await(store.remove(key)); // removing again is fine
}

void TestSecureStore::missingKeyReadsAsNone()
{
    SecureStore store;
    QCOMPARE(test::await(store.read(QStringLiteral("relay.secret"))), std::nullopt);
    // Another service's entries are not ours.
    test::await(SecureStore(QStringLiteral("Other")).write(QStringLiteral("relay.secret"), QStringLiteral("x")));
    QCOMPARE(test::await(store.read(QStringLiteral("relay.secret"))), std::nullopt);
}

void TestSecureStore::operationsOnOneKeyKeepTheirOrder()
{
    SecureStore store;
    const QString key = QStringLiteral("relay.installation_id");
    // Started without waiting: write, remove, write, read must apply in this order.
    std::vector<QCoro::Task<>> writes;
    // Tasks are created without being awaited, so all three operations are pending when the read
    // below is started.
    writes.push_back(store.write(key, QStringLiteral("first")));
    writes.push_back(store.remove(key));
    writes.push_back(store.write(key, QStringLiteral("last")));
    auto read = store.read(key);
    // The read is awaited before any of the earlier tasks. Getting "last" shows that queued
    // operations on one key finish in submission order.
    QCOMPARE(test::await(std::move(read)), QStringLiteral("last"));
    for (auto &w : writes)
        test::await(std::move(w));
}

void TestSecureStore::lockedKeyringFailsClearly()
{
    SecureStore store;
    QVERIFY2(_bus.lockKeyring(), qPrintable(_bus.error()));
    const QString secret = QStringLiteral("never-in-the-clear-7731");
    try {
        test::await(store.write(QStringLiteral("account_secret.locked"), secret));
        QFAIL("write into a locked keyring succeeded");
    } catch (const SecureStoreError &e) {
        QVERIFY(!e.message().isEmpty());
        // The error may describe the failure, but its detail text must never carry the secret
        // value.
        QVERIFY(!e.detail().contains(secret));
    }
    // Reads also throw once the keyring is locked, not only writes.
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, test::await(store.read(QStringLiteral("account_secret.locked"))));
}

QTEST_GUILESS_MAIN(TestSecureStore)
#include "test_secure_store.moc"
