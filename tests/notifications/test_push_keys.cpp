/*
 * Tests PlatformPushKeyStore, which hands out a 32-byte push content key kept in the fixture's
 * secure store under kKey. When no entry exists, it stores a new key as 44-character base64. Later
 * calls are answered from memory. An entry that does not decode to 32 bytes gives nothing, logs a
 * warning and is read again on the next call. Each test builds a fresh AppFixture on the session
 * bus that initTestCase starts once.
 */
#include "features/notifications/data/push_key_store.h"
#include "harness.h"
#include "relay_test_util.h"

#include <QRegularExpression>
#include <QTest>

using namespace velmo;

class TestPushKeys : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void firstUseStoresAKey();
    void twoFirstCallsStoreOneKey();
    void storedKeyIsUsed();
    void unusableKeyGivesNoneAndIsRetried_data();
    void unusableKeyGivesNoneAndIsRetried();

private:
    velmo::test::SessionBus _bus;
};

void TestPushKeys::initTestCase()
{
    // The bus is started once for every test in the class; on failure, the bus's own error is
    // printed.
    QVERIFY2(_bus.start(true, false), qPrintable(_bus.error()));
}

void TestPushKeys::firstUseStoresAKey()
{
    test::AppFixture f{QUrl()};
    PlatformPushKeyStore keys(f.secure);
    const std::optional<QByteArray> key = test::wait(keys.contentKey());
    QVERIFY(key);
    // 32 bytes encode to 44 base64 characters: 11 groups of 4, with one padding "=".
    QCOMPARE(key->size(), 32);
    const std::optional<QString> stored = test::wait(f.secure->read(PlatformPushKeyStore::kKey));
    QVERIFY(stored);
    QCOMPARE(stored->size(), 44);
    QCOMPARE(QByteArray::fromBase64(stored->toLatin1()), *key);

    // Later calls answer from memory: even a removed entry does not change the key.
    test::wait(f.secure->remove(PlatformPushKeyStore::kKey));
    // The call also does not write the key back; the entry stays absent.
    QCOMPARE(test::wait(keys.contentKey()), key);
    QCOMPARE(test::wait(f.secure->read(PlatformPushKeyStore::kKey)), std::nullopt);
}

void TestPushKeys::twoFirstCallsStoreOneKey()
{
    test::AppFixture f{QUrl()};
    PlatformPushKeyStore keys(f.secure);
    // Both calls start before either finishes. They must agree, and only that one key ends up in
    // the store.
    auto a = test::start(keys.contentKey());
    auto b = test::start(keys.contentKey());
    QTRY_VERIFY_WITH_TIMEOUT(a->done() && b->done(), 10000);
    QVERIFY(a->value && *a->value);
    QCOMPARE(*a->value, *b->value);
    const std::optional<QString> stored = test::wait(f.secure->read(PlatformPushKeyStore::kKey));
    QCOMPARE(QByteArray::fromBase64(stored.value_or(QString()).toLatin1()), **a->value);
    // A second store over the same keyring reads that very key.
    PlatformPushKeyStore again(f.secure);
    QCOMPARE(test::wait(again.contentKey()), *a->value);
}

void TestPushKeys::storedKeyIsUsed()
{
    test::AppFixture f{QUrl()};
    // A known key is written before the store exists, so contentKey must read it instead of making
    // a new one.
    const QByteArray mine(32, '\x5a');
    test::wait(f.secure->write(PlatformPushKeyStore::kKey, QString::fromLatin1(mine.toBase64())));
    PlatformPushKeyStore keys(f.secure);
    QCOMPARE(test::wait(keys.contentKey()), std::optional<QByteArray>(mine));
}

void TestPushKeys::unusableKeyGivesNoneAndIsRetried_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("not base64") << QStringLiteral("not base64 at all!");
    // Valid base64, but 16 bytes is the wrong length, so it counts as unusable just like text that
    // fails to decode.
    QTest::newRow("short key") << QString::fromLatin1(QByteArray(16, 'k').toBase64());
}

void TestPushKeys::unusableKeyGivesNoneAndIsRetried()
{
    QFETCH(QString, text);
    test::AppFixture f{QUrl()};
    test::wait(f.secure->write(PlatformPushKeyStore::kKey, text));
    PlatformPushKeyStore keys(f.secure);
    // Expects one warning whose text starts with this prefix; the rest of the message is not
    // checked.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ключ шифрования пушей недоступен: ")));
    QCOMPARE(test::wait(keys.contentKey()), std::nullopt);
    // Nothing was cached: once the entry is good, the next call has the key.
    const QByteArray good(32, '\x01');
    test::wait(f.secure->write(PlatformPushKeyStore::kKey, QString::fromLatin1(good.toBase64())));
    QCOMPARE(test::wait(keys.contentKey()), std::optional<QByteArray>(good));
}

QTEST_GUILESS_MAIN(TestPushKeys)
#include "test_push_keys.moc"
