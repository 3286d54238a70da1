/*
 * Tests the registrar that supplies the installation secret to relay calls, against a fake relay
 * that is started once for the class and reset before each test. Each test builds its own
 * RelayFixture and makes calls through listBrowsers, which sends a client call through
 * _withSecret. It then checks the requests the fake relay recorded and the values the fixture
 * stored. The tests cover registering on first use, renewing a rejected secret with one retry,
 * concurrent callers sharing one registration, timeouts, the fields of the registration record,
 * push tokens, background chores that log instead of throwing, account removal and locale text.
 */
#include "fake_relay.h"
#include "harness.h"
#include "relay_fixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

using namespace velmo;
using velmo::test::FakeRelay;
using velmo::test::RelayFixture;
using velmo::test::RelayInjection;

namespace {

using Browsers = QList<RelayBrowser>;

// A relay call as the services make it: through _withSecret.
QCoro::Task<Browsers> listBrowsers(std::shared_ptr<RelayRegistrar> registrar, std::shared_ptr<RelayClient> client)
{
    // The call takes the secret as a parameter, so _withSecret can pass the stored secret first
    // and, after a rejection, the newly registered one. The shared_ptr captured by value keeps the
    // client alive while the coroutine is suspended.
    std::function<QCoro::Task<Browsers>(QString)> call = [client](QString secret) {
        return client->browsers(std::move(secret));
    };
    co_return co_await registrar->_withSecret<Browsers>(std::move(call));
}

// A push key store that always answers with the key it was built with. Passing std::nullopt lets a
// test check a registration that has no push key.
class FixedKey final : public PushKeyStore {
public:
    explicit FixedKey(std::optional<QByteArray> key) : _key(std::move(key)) {}
    QCoro::Task<std::optional<QByteArray>> contentKey() override { co_return _key; }

private:
    std::optional<QByteArray> _key;
};

} // namespace

// QTest runs initTestCase once and then init before every slot. The session bus and fake relay
// therefore live for the whole class, while each slot makes its own fixture.
class TestRelayRegistrar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void freshInstallationRegistersOnceForTwoCalls();
    void rejectedSecretCostsOneRegistrationAndOneRetry();
    void secondRejectionReachesTheCaller();
    void twoRejectedCallsShareOneRegistration();
    void reauthRequiredIsNoRejection();
    void failedRegistrationStoresNoSecret();
    void stalledRegistrationTimesOutForEveryCaller();
    void registrationDropsSyncedPreferences();
    void registrationRecord();
    void registrationWithoutPushKeyOrToken();
    void pushTokenReachesEveryLaterRegistration();
    void choresNeverFail();
    void removeAccountDropsItsMarkEvenWhenTheRelayFails();
    void syncPreferencesSendsNothing();
    void localeText_data();
    void localeText();

private:
    // Each test calls this once to get a new fixture aimed at the fake relay. Tests that expect no
    // stored secret rely on the fixture being new.
    std::unique_ptr<RelayFixture> fixture() { return std::make_unique<RelayFixture>(_relay.baseUrl()); }
    velmo::test::SessionBus _bus;
    FakeRelay _relay;
};

void TestRelayRegistrar::initTestCase()
{
    // A failed start here makes QTest skip every later slot and report the error text.
    QVERIFY2(_bus.start(true, false), qPrintable(_bus.error()));
    QVERIFY2(_relay.start(), qPrintable(_relay.error()));
}

void TestRelayRegistrar::init()
{
    // Resetting the fake relay between tests lets every request count below start from zero.
    QVERIFY(_relay.reset());
}

void TestRelayRegistrar::freshInstallationRegistersOnceForTwoCalls()
{
    // Both calls start before either finishes, so both find no secret. Only one POST to
    // installations may come of it.
    auto f = fixture();
    auto a = test::start(listBrowsers(f->registrar(), f->client()));
    auto b = test::start(listBrowsers(f->registrar(), f->client()));
    QTRY_VERIFY_WITH_TIMEOUT(a->done() && b->done(), 10000);
    QVERIFY(!a->error);
    QVERIFY(!b->error);

    QCOMPARE(_relay.requests(QStringLiteral("POST"), RelayPaths::installations).size(), 1);
    const QString secret = _relay.secret();
    const auto gets = _relay.requests(QStringLiteral("GET"), RelayPaths::browsers);
    QCOMPARE(gets.size(), 2);
    // Each of the two GETs carries the secret that the single registration returned.
    for (const auto &g : gets)
        QCOMPARE(g.header(QStringLiteral("Authorization")), QStringLiteral("Bearer ") + secret);
    // The issued secret is persisted under kSecretKey, so later calls skip registering.
    QCOMPARE(f->stored(RelayRegistrar::kSecretKey), std::optional<QString>(secret));
}

void TestRelayRegistrar::rejectedSecretCostsOneRegistrationAndOneRetry()
{
    auto f = fixture();
    // Seeding a secret the relay does not know makes the first GET come back rejected.
    test::await(f->secure->write(RelayRegistrar::kSecretKey, QStringLiteral("stale")));
    QVERIFY(!test::failureOf(listBrowsers(f->registrar(), f->client())));

    const auto requests = _relay.requests();
    // Exactly three requests are expected, in this order: the GET with the stale secret, the
    // registration, and the retried GET with the new secret.
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests[0].header(QStringLiteral("Authorization")), QStringLiteral("Bearer stale"));
    QCOMPARE(requests[1].method + QLatin1Char(' ') + QString::fromLatin1(requests[1].path),
             QStringLiteral("POST /v1/installations"));
    QCOMPARE(requests[2].header(QStringLiteral("Authorization")), QStringLiteral("Bearer ") + _relay.secret());
    QCOMPARE(f->stored(RelayRegistrar::kSecretKey), std::optional<QString>(_relay.secret()));

    // The new secret is used from now on, without registering again.
    QVERIFY(_relay.clearRequests());
    QVERIFY(!test::failureOf(listBrowsers(f->registrar(), f->client())));
    // Only the single GET; no POST to installations.
    QCOMPARE(_relay.requests().size(), 1);
}

void TestRelayRegistrar::secondRejectionReachesTheCaller()
{
    auto f = fixture();
    test::await(f->secure->write(RelayRegistrar::kSecretKey, QStringLiteral("stale")));
    // The injection has no times limit, so it rejects both the first GET and the retry that
    // follows registration. The counts below show one POST and two GETs.
    QVERIFY(_relay.inject({.method = QStringLiteral("GET"),
                           .path = RelayPaths::browsers,
                           .status = 401,
                           .json = QJsonObject{{QStringLiteral("error"), QStringLiteral("unauthorized")}}}));
    const std::exception_ptr error = test::failureOf(listBrowsers(f->registrar(), f->client()));
    // After one renewal a second rejection is not retried again. It reaches the caller as
    // RelayUnauthorized.
    QVERIFY(test::failsWith<RelayUnauthorized>(error));
    QCOMPARE(_relay.requests(QStringLiteral("POST"), RelayPaths::installations).size(), 1);
    QCOMPARE(_relay.requests(QStringLiteral("GET"), RelayPaths::browsers).size(), 2);
}

void TestRelayRegistrar::twoRejectedCallsShareOneRegistration()
{
    auto f = fixture();
    test::await(f->secure->write(RelayRegistrar::kSecretKey, QStringLiteral("stale")));
    // Registration answers slowly, so both rejections arrive while it runs.
    QVERIFY(_relay.inject({.method = QStringLiteral("POST"),
                           .path = RelayPaths::installations,
                           .status = 200,
                           .json = QJsonObject{{QStringLiteral("secret"), QStringLiteral("fresh")}},
                           .delaySeconds = 0.3,
                           .times = 1}));
    // The relay is told to expect the secret that the delayed registration hands out, so the
    // retries that use it succeed.
    QVERIFY(_relay.setSecret(QStringLiteral("fresh")));
    auto a = test::start(listBrowsers(f->registrar(), f->client()));
    auto b = test::start(listBrowsers(f->registrar(), f->client()));
    QTRY_VERIFY_WITH_TIMEOUT(a->done() && b->done(), 10000);
    QVERIFY(!a->error);
    QVERIFY(!b->error);
    QCOMPARE(_relay.requests(QStringLiteral("POST"), RelayPaths::installations).size(), 1);
    // Four GETs, one rejected attempt and one retry per caller, but only one POST. The second
    // rejection waited on the registration already running.
    QCOMPARE(_relay.requests(QStringLiteral("GET"), RelayPaths::browsers).size(), 4);
}

// A 401 whose error is reauth_required does not count as a stale secret. The test expects a
// RelayError that is not RelayUnauthorized, and no registration.
void TestRelayRegistrar::reauthRequiredIsNoRejection()
{
    auto f = fixture();
    // The first call registers, so the stored secret is valid before the injection.
    QVERIFY(!test::failureOf(listBrowsers(f->registrar(), f->client()))); // registers
    QVERIFY(_relay.clearRequests());
    QVERIFY(_relay.inject({.method = QStringLiteral("GET"),
                           .path = RelayPaths::browsers,
                           .status = 401,
                           .json = QJsonObject{{QStringLiteral("error"), QStringLiteral("reauth_required")}}}));
    const std::exception_ptr error = test::failureOf(listBrowsers(f->registrar(), f->client()));
    QVERIFY(test::failsWith<RelayError>(error));
    QVERIFY(!test::failsWith<RelayUnauthorized>(error));
    // Only the failing GET; no renewal and no retry.
    QCOMPARE(_relay.requests().size(), 1);
}

void TestRelayRegistrar::failedRegistrationStoresNoSecret()
{
    auto f = fixture();
    test::await(f->secure->write(RelayRegistrar::kSecretKey, QStringLiteral("stale")));
    QVERIFY(_relay.inject(
        {.method = QStringLiteral("POST"), .path = RelayPaths::installations, .status = 503, .times = 1}));
    QVERIFY(test::failsWith<HttpStatusError>(test::failureOf(listBrowsers(f->registrar(), f->client()))));
    // The stale secret is gone as well, and nothing replaced it. The stored value reads back as
    // nullopt, not as the old secret.
    QCOMPARE(f->stored(RelayRegistrar::kSecretKey), std::nullopt);
    // The next call registers again.
    QVERIFY(!test::failureOf(listBrowsers(f->registrar(), f->client())));
    QCOMPARE(_relay.requests(QStringLiteral("POST"), RelayPaths::installations).size(), 2);
}

void TestRelayRegistrar::stalledRegistrationTimesOutForEveryCaller()
{
    auto f = fixture();
    FakeClock clock;
    // The client is swapped for one that runs on a fake clock before registrar() or client() is
    // called, so the test can fire the request timeout without waiting.
    f->container.override<RelayClient>(std::make_shared<RelayClient>(_relay.baseUrl(), true, clock));
    QVERIFY(
        _relay.inject({.method = QStringLiteral("POST"), .path = RelayPaths::installations, .hang = true, .times = 1}));
    auto a = test::start(listBrowsers(f->registrar(), f->client()));
    auto b = test::start(listBrowsers(f->registrar(), f->client()));
    // Only one request ever arrives, the hanging POST. Caller b joined a's registration instead of
    // sending its own.
    QTRY_COMPARE_WITH_TIMEOUT(_relay.requests().size(), 1, 10000);
    // Advancing by exactly the default timeout is enough to end the hanging registration.
    clock.advance(RelayClient::kDefaultTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(a->done() && b->done(), 5000);
    QVERIFY(test::failsWith<TimeoutError>(a->error));
    // Both callers fail with the timeout of the one registration they shared.
    QVERIFY(test::failsWith<TimeoutError>(b->error));
    // The shared registration is over: the next call registers anew and goes through.
    QVERIFY(!test::failureOf(listBrowsers(f->registrar(), f->client())));
    QCOMPARE(_relay.requests(QStringLiteral("POST"), RelayPaths::installations).size(), 2);
}

// Registration removes only the keys under the exact prefix relay.synced., including keys that
// contain a slash and keys that hold strings. relay.syncedness matches the text but not the dot,
// so it stays, as does an unrelated key.
void TestRelayRegistrar::registrationDropsSyncedPreferences()
{
    auto f = fixture();
    test::await(f->preferences->setBool(QStringLiteral("relay.synced.a1"), true));
    test::await(f->preferences->setString(QStringLiteral("relay.synced.b/2"), QStringLiteral("x")));
    test::await(f->preferences->setBool(QStringLiteral("relay.syncedness"), true));
    test::await(f->preferences->setBool(QStringLiteral("theme_mode"), true));
    QVERIFY(!test::failureOf(listBrowsers(f->registrar(), f->client())));
    QStringList keys = f->preferences->keys();
    keys.sort();
    QCOMPARE(keys, (QStringList{QStringLiteral("relay.syncedness"), QStringLiteral("theme_mode")}));
}

void TestRelayRegistrar::registrationRecord()
{
    auto f = fixture();
    // Hiding previews beforehand should make the record carry hidePreview true.
    test::await(f->container.get<NotificationPreviewHiddenController>()->set(true));
    test::await(f->registrar()->syncInstallation());
    // Two syncs give one registration but two push registrations. Each push registration carries
    // the same record as the registration.
    test::await(f->registrar()->syncInstallation());

    const QJsonArray registrations = _relay.registrations();
    const QJsonArray pushes = _relay.pushRegistrations();
    QCOMPARE(registrations.size(), 1);
    QCOMPARE(pushes.size(), 2);
    const QJsonObject r = registrations[0].toObject();
    // Six keys, all checked below: installationId, platform, appVersion, locale, pushKey and
    // hidePreview.
    QCOMPARE(r.keys().size(), 6); // no pushToken yet
    const QString id = r.value(QStringLiteral("installationId")).toString();
    // The id must be a random-version UUID in its 36-character hyphenated text form, and it is
    // persisted under kInstallationIdKey.
    QCOMPARE(QUuid::fromString(id).version(), QUuid::Random);
    QCOMPARE(id.size(), 36);
    QCOMPARE(f->stored(RelayRegistrar::kInstallationIdKey), std::optional<QString>(id));
    QCOMPARE(r.value(QStringLiteral("platform")).toString(), QStringLiteral("desktop"));
    QVERIFY(!r.contains(QStringLiteral("pushToken")));
    QVERIFY(r.value(QStringLiteral("appVersion")).toString().contains(QLatin1Char('+')));
    QCOMPARE(r.value(QStringLiteral("locale")).toString(), relayLocaleText(QLocale::system()));
    const QString key = r.value(QStringLiteral("pushKey")).toString();
    QCOMPARE(key.size(), 44);
    // The key sent is the one persisted under PlatformPushKeyStore::kKey, so each later sync can
    // send the same key.
    QCOMPARE(f->stored(PlatformPushKeyStore::kKey), std::optional<QString>(key));
    QCOMPARE(r.value(QStringLiteral("hidePreview")).toBool(), true);
    for (const QJsonValue &p : pushes)
        QCOMPARE(p.toObject(), r); // the same record each time, same id and key
}

void TestRelayRegistrar::registrationWithoutPushKeyOrToken()
{
    auto f = fixture();
    // With a store that has no key, the record leaves out pushKey. hidePreview is false because
    // the preview setting was never changed.
    f->container.override<PushKeyStore>(std::make_shared<FixedKey>(std::nullopt));
    test::await(f->registrar()->syncInstallation());
    const QJsonObject r = _relay.registrations().last().toObject();
    QVERIFY(!r.contains(QStringLiteral("pushKey")));
    QVERIFY(!r.contains(QStringLiteral("pushToken")));
    QCOMPARE(r.value(QStringLiteral("hidePreview")).toBool(), false);
}

void TestRelayRegistrar::pushTokenReachesEveryLaterRegistration()
{
    auto f = fixture();
    // A null token sends no request at all.
    test::await(f->registrar()->updatePushToken(std::nullopt));
    QVERIFY(_relay.requests().isEmpty());

    // A real token triggers both a registration and a push registration, and both carry it.
    test::await(f->registrar()->updatePushToken(QStringLiteral("tok-1")));
    QCOMPARE(_relay.registrations().last().toObject().value(QStringLiteral("pushToken")).toString(),
             QStringLiteral("tok-1"));
    QCOMPARE(_relay.pushRegistrations().last().toObject().value(QStringLiteral("pushToken")).toString(),
             QStringLiteral("tok-1"));

    test::await(f->registrar()->syncInstallation());
    // The token is remembered. A later plain sync still sends it without being given it again.
    QCOMPARE(_relay.pushRegistrations().size(), 2);
    QCOMPARE(_relay.pushRegistrations().last().toObject().value(QStringLiteral("pushToken")).toString(),
             QStringLiteral("tok-1"));

    // A re-registration after a rejection carries it too.
    QVERIFY(_relay.rotateSecret());
    QVERIFY(!test::failureOf(listBrowsers(f->registrar(), f->client())));
    // The rotation forced a second registration, and that registration also includes the
    // remembered token.
    QCOMPARE(_relay.registrations().size(), 2);
    QCOMPARE(_relay.registrations().last().toObject().value(QStringLiteral("pushToken")).toString(),
             QStringLiteral("tok-1"));
}

void TestRelayRegistrar::choresNeverFail()
{
    auto f = fixture();
    // The 500 has no times limit, so the push-token chore below fails against it too.
    QVERIFY(_relay.inject({.method = QStringLiteral("POST"), .path = RelayPaths::installations, .status = 500}));
    // The chores catch relay errors and only log a warning. QTest fails the test if an ignored
    // message is never logged, so this also proves the warning was emitted.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^установка: .*HTTP 500")));
    test::await(f->registrar()->syncInstallation());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^push-токен: ")));
    test::await(f->registrar()->updatePushToken(QStringLiteral("t")));
}

void TestRelayRegistrar::removeAccountDropsItsMarkEvenWhenTheRelayFails()
{
    auto f = fixture();
    // The account id contains a space, to check how it is encoded in the DELETE path.
    test::await(f->preferences->setBool(QStringLiteral("relay.synced.a 1"), true));
    test::await(f->preferences->setBool(QStringLiteral("relay.synced.a2"), true));
    test::await(f->secure->write(RelayRegistrar::kSecretKey, QStringLiteral("good")));
    QVERIFY(_relay.setSecret(QStringLiteral("good")));
    QVERIFY(_relay.inject({.method = QStringLiteral("DELETE"),
                           .pathPrefix = QStringLiteral("/v1/accounts/"),
                           .status = 500,
                           .json = QJsonObject{{QStringLiteral("error"), QStringLiteral("boom")}}}));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^удаление ящика: .*RelayError\\(500, boom\\)")));
    // The removal must not throw even though the relay answers 500.
    test::await(f->registrar()->removeAccount(QStringLiteral("a 1")));
    // The space in the id is percent-encoded as %20.
    QCOMPARE(_relay.requests().last().path, QByteArray("/v1/accounts/a%201"));
    // The account's mark is removed even though the DELETE failed.
    QVERIFY(!f->preferences->contains(QStringLiteral("relay.synced.a 1")));
    // The other account's mark is left alone.
    QVERIFY(f->preferences->contains(QStringLiteral("relay.synced.a2")));
}

void TestRelayRegistrar::syncPreferencesSendsNothing()
{
    auto f = fixture();
    // syncPreferences finishes without sending a single request to the relay.
    test::await(f->registrar()->syncPreferences());
    QVERIFY(_relay.requests().isEmpty());
}

// Each row gives a QLocale name and the text relayLocaleText is expected to produce for it. The
// row names record when a script is left out and when it is kept.
void TestRelayRegistrar::localeText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ru_RU") << "ru_RU"
                           << "ru_RU";
    QTest::newRow("usual script left out") << "sr_RS"
                                           << "sr_RS";
    QTest::newRow("other script kept") << "sr_Latn_RS"
                                       << "sr_Latn_RS";
    QTest::newRow("uz Cyrillic") << "uz_Cyrl_UZ"
                                 << "uz_Cyrl_UZ";
}

void TestRelayRegistrar::localeText()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // The locale is built from the row's name, so the result does not depend on the machine's
    // system locale.
    QCOMPARE(relayLocaleText(QLocale(name)), expected);
}

// The tests need an event loop for the coroutines and network replies, but no widgets.
QTEST_GUILESS_MAIN(TestRelayRegistrar)
#include "test_relay_registrar.moc"
