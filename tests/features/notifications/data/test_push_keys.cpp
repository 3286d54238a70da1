/*
 * Checks two pieces. PlatformPushKeyStore makes one random 32-byte content key, stores it
 * base64-encoded in secure storage and then answers from memory; a stored key that is unusable
 * gives no key and is read again next time. FirebasePushMessaging, given no service client, stays
 * off and logs once; given a client, it initializes it once and turns received and opened messages
 * into MailPush signals, decoding without a content key.
 */
#include "features/notifications/data/push_key_store.h"
#include "features/notifications/data/push_messaging.h"
#include "harness.h"
#include "relay_test_util.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace velmo;

namespace {

// A push service as a configured build would have one.
class FakePushService final : public PushServiceClient {
public:
    // Counts calls to initializeApp, so the test can check that a second `ensureReady` does not
    // start the service again.
    int initialized = 0;
    QCoro::Task<> initializeApp() override
    {
        ++initialized;
        co_return;
    }
    QCoro::Task<> presentInForeground(bool, bool, bool) override { co_return; }
    QCoro::Task<std::optional<QString>> token() override { co_return QStringLiteral("push-token-1"); }
    // `requestPermission` answers provisional while `permission` answers denied. The test expects
    // the first to count as granted and the second not.
    QCoro::Task<Permission> requestPermission() override { co_return Permission::provisional; }
    QCoro::Task<Permission> permission() override { co_return Permission::denied; }
    QCoro::Task<std::optional<Received>> initialMessage() override { co_return std::nullopt; }
};

// A key store that never has a key, so any sealed "enc" payload cannot be opened.
class NoKey final : public PushKeyStore {
public:
    QCoro::Task<std::optional<QByteArray>> contentKey() override { co_return std::nullopt; }
};

} // namespace

class TestPushKeys : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void firstUseStoresAKey();
    void twoFirstCallsStoreOneKey();
    void storedKeyIsUsed();
    void unusableKeyGivesNoneAndIsRetried_data();
    void unusableKeyGivesNoneAndIsRetried();
    void pushStaysOffWithoutAService();
    void configuredServiceDeliversPushes();

private:
    velmo::test::SessionBus _bus;
};

void TestPushKeys::initTestCase()
{
    // One session bus serves all tests here, with arguments other than those used by the
    // notifications test; a start failure reports the bus's error.
    QVERIFY2(_bus.start(true, false), qPrintable(_bus.error()));
}

void TestPushKeys::firstUseStoresAKey()
{
    test::AppFixture f{QUrl()};
    PlatformPushKeyStore keys(f.secure);
    const std::optional<QByteArray> key = test::await(keys.contentKey());
    QVERIFY(key);
    // A 32-byte key in base64 is 44 characters: 32 bytes make 11 groups of 3 (the last one
    // padded), at 4 characters each.
    QCOMPARE(key->size(), 32);
    const std::optional<QString> stored = test::await(f.secure->read(PlatformPushKeyStore::kKey));
    QVERIFY(stored);
    QCOMPARE(stored->size(), 44);
    QCOMPARE(QByteArray::fromBase64(stored->toLatin1()), *key);

    // Later calls answer from memory: even a removed entry does not change the key.
    test::await(f.secure->remove(PlatformPushKeyStore::kKey));
    QCOMPARE(test::await(keys.contentKey()), key);
    QCOMPARE(test::await(f.secure->read(PlatformPushKeyStore::kKey)), std::nullopt);
}

void TestPushKeys::twoFirstCallsStoreOneKey()
{
    test::AppFixture f{QUrl()};
    PlatformPushKeyStore keys(f.secure);
    // Two calls started before either finishes must agree on one key, and only that key ends up
    // stored.
    auto a = test::start(keys.contentKey());
    auto b = test::start(keys.contentKey());
    QTRY_VERIFY_WITH_TIMEOUT(a->done() && b->done(), 10000);
    QVERIFY(a->value && *a->value);
    QCOMPARE(*a->value, *b->value);
    const std::optional<QString> stored = test::await(f.secure->read(PlatformPushKeyStore::kKey));
    QCOMPARE(QByteArray::fromBase64(stored.value_or(QString()).toLatin1()), **a->value);
    // A second store over the same keyring reads that very key.
    PlatformPushKeyStore again(f.secure);
    QCOMPARE(test::await(again.contentKey()), *a->value);
}

void TestPushKeys::storedKeyIsUsed()
{
    test::AppFixture f{QUrl()};
    // A valid 32-byte key placed in storage beforehand is returned as-is, not replaced.
    const QByteArray mine(32, '\x5a');
    test::await(f.secure->write(PlatformPushKeyStore::kKey, QString::fromLatin1(mine.toBase64())));
    PlatformPushKeyStore keys(f.secure);
    QCOMPARE(test::await(keys.contentKey()), std::optional<QByteArray>(mine));
}

void TestPushKeys::unusableKeyGivesNoneAndIsRetried_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("not base64") << QStringLiteral("not base64 at all!");
    // Valid base64 but only 16 bytes, so it fails the length check rather than the decoding.
    QTest::newRow("short key") << QString::fromLatin1(QByteArray(16, 'k').toBase64());
}

void TestPushKeys::unusableKeyGivesNoneAndIsRetried()
{
    QFETCH(QString, text);
    test::AppFixture f{QUrl()};
    test::await(f.secure->write(PlatformPushKeyStore::kKey, text));
    PlatformPushKeyStore keys(f.secure);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ключ шифрования пушей недоступен: ")));
    QCOMPARE(test::await(keys.contentKey()), std::nullopt);
    // Nothing was cached: once the entry is good, the next call has the key.
    const QByteArray good(32, '\x01');
    test::await(f.secure->write(PlatformPushKeyStore::kKey, QString::fromLatin1(good.toBase64())));
    QCOMPARE(test::await(keys.contentKey()), std::optional<QByteArray>(good));
}

void TestPushKeys::pushStaysOffWithoutAService()
{
    // Without a service client, every call answers "off" rather than failing, and no signal fires.
    FirebasePushMessaging push(nullptr, std::make_shared<NoKey>());
    QSignalSpy messages(&push, &PushMessaging::messages);
    QSignalSpy taps(&push, &PushMessaging::taps);
    // The start is tried once per run, and so logged once.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Firebase не сконфигурирован, пуши выключены: ")));
    QCOMPARE(test::await(push.ensureReady()), false);
    QCOMPARE(test::await(push.ensureReady()), false);
    QCOMPARE(test::await(push.token()), std::nullopt);
    // Permission requests fail the same way as readiness when there is no service.
    QCOMPARE(test::await(push.requestPermission()), false);
    QCOMPARE(test::await(push.isPermissionGranted()), false);
    QCOMPARE(test::await(push.launchPush()), std::nullopt);
    QCOMPARE(messages.size(), 0);
    QCOMPARE(taps.size(), 0);
}

void TestPushKeys::configuredServiceDeliversPushes()
{
    auto service = std::make_shared<FakePushService>();
    FirebasePushMessaging push(service, std::make_shared<NoKey>());
    QSignalSpy messages(&push, &PushMessaging::messages);
    QSignalSpy taps(&push, &PushMessaging::taps);
    QSignalSpy tokens(&push, &PushMessaging::tokenRefreshes);
    // Repeated `ensureReady` calls reuse the first initialization, as the count of one shows.
    QCOMPARE(test::await(push.ensureReady()), true);
    QCOMPARE(test::await(push.ensureReady()), true);
    QCOMPARE(service->initialized, 1);
    QCOMPARE(test::await(push.token()), std::optional<QString>(QStringLiteral("push-token-1")));
    QCOMPARE(test::await(push.requestPermission()), true);
    // `requestPermission` maps provisional to granted, while `isPermissionGranted` reflects
    // `permission()` answering denied.
    QCOMPARE(test::await(push.isPermissionGranted()), false);

    // A plain mail push with its uid as a number. It is delivered through `messages` with the
    // outer title kept.
    Q_EMIT service->received({QVariantMap{{QStringLiteral("type"), QStringLiteral("mail")},
                                          {QStringLiteral("accountId"), QStringLiteral("a1")},
                                          {QStringLiteral("mailbox"), QStringLiteral("INBOX")},
                                          {QStringLiteral("uid"), 42}},
                              QStringLiteral("Анна"), QStringLiteral("Привет")});
    // A sealed payload without a key still arrives, with the fixed texts.
    Q_EMIT service->opened({QVariantMap{{QStringLiteral("type"), QStringLiteral("browser")},
                                        {QStringLiteral("enc"), QStringLiteral("AAAA")}},
                            std::nullopt, std::nullopt});
    Q_EMIT service->tokenRefreshed(QStringLiteral("push-token-2"));
    // Messages and taps are delivered after an asynchronous decode, so they are polled; the token
    // refresh arrives without that step.
    QTRY_COMPARE(messages.size(), 1);
    QTRY_COMPARE(taps.size(), 1);
    QCOMPARE(tokens.size(), 1);
    const MailPush message = messages[0][0].value<MailPush>();
    QVERIFY(message.hasMessage());
    QCOMPARE(message.uid, std::optional<qint64>(42));
    QCOMPARE(message.title, std::optional<QString>(QStringLiteral("Анна")));
    const MailPush tap = taps[0][0].value<MailPush>();
    QVERIFY(tap.isBrowser());
    QCOMPARE(tap.title, std::optional<QString>(QStringLiteral("Почта открыта в браузере")));
}

QTEST_GUILESS_MAIN(TestPushKeys)
#include "test_push_keys.moc"
