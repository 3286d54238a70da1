/*
 * Exercises PairingService against the fake relay over real HTTP. Each test builds a fresh
 * RelayFixture, awaits the service's coroutine tasks, and checks both the returned values and the
 * requests the fake recorded. The session bus and the relay start once per run in initTestCase.
 * init resets the relay before every test, so request logs, pairings and secrets do not carry
 * over. The tests cover opening a pairing and building its link, status mapping, relay errors, the
 * browser list with sign-out, and the one-time renewal of a rejected secret.
 */
#include "fake_relay.h"
#include "features/pairing/data/pairing_service.h"
#include "features/pairing/domain/browser_title.h"
#include "harness.h"
#include "relay_fixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

using namespace velmo;
using velmo::test::FakeRelay;

class TestPairingService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void startOpensAPairingWithItsLink();
    void statusFollowsThePhone_data();
    void statusFollowsThePhone();
    void unknownPairingIsARelayError();
    void browsersAndSignOut();
    void rejectedSecretIsRenewedOnce();

private:
    // Each test gets its own fixture on the fake relay's base URL, with the pairing service
    // registered into its container. The caller keeps the returned pointer for the whole test so
    // that container and its services stay alive.
    std::unique_ptr<test::RelayFixture> fixture()
    {
        auto f = std::make_unique<test::RelayFixture>(_relay.baseUrl());
        providePairingService(f->container);
        return f;
    }
    // Both are started once in initTestCase and shared by all tests; only the relay is reset
    // between them.
    velmo::test::SessionBus _bus;
    FakeRelay _relay;
};

void TestPairingService::initTestCase()
{
    QVERIFY2(_bus.start(true, false), qPrintable(_bus.error()));
    QVERIFY2(_relay.start(), qPrintable(_relay.error()));
}

void TestPairingService::init()
{
    // After the reset, counts such as requests().size() see only the current test's traffic.
    QVERIFY(_relay.reset());
}

void TestPairingService::startOpensAPairingWithItsLink()
{
    auto f = fixture();
    const auto service = f->container.get<PairingService>();
    QCOMPARE(service->site(), _relay.baseUrl());
    // test::await blocks until the task ends and returns its value. The id checked next is the
    // first one the reset fake hands out.
    const RelayPairing pairing = test::await(service->start());
    QCOMPARE(pairing.id, QStringLiteral("pair-1"));
    QVERIFY(pairing.expiresAt > QDateTime::currentMSecsSinceEpoch());
    // Registered first, then opened the pairing with the new secret.
    const auto requests = _relay.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[1].path, QByteArray("/v1/pairings"));
    // The bearer token must equal the fake's current secret. That proves the pairing call used the
    // secret obtained by the registration just before it.
    QCOMPARE(requests[1].header(QStringLiteral("Authorization")), QStringLiteral("Bearer ") + _relay.secret());

    // The link is built from site(), which equals the fake's base URL, so its scheme and port
    // match the fake.
    const QUrl link = pairing.link(service->site());
    QCOMPARE(link.scheme(), QStringLiteral("http"));
    QCOMPARE(link.port(), int(_relay.port()));
    QCOMPARE(link.path(), QStringLiteral("/pair"));
    const QUrlQuery query(link);
    QCOMPARE(query.queryItemValue(QStringLiteral("id")), pairing.id);
    // FullyDecoded makes the blank inside the code compare as a plain space rather than in an
    // encoded form.
    QCOMPARE(query.queryItemValue(QStringLiteral("c"), QUrl::FullyDecoded), pairing.code); // "K0001 Z", with its blank
}

void TestPairingService::statusFollowsThePhone_data()
{
    QTest::addColumn<QString>("phone"); // what the phone did: "", "approve", or a status text for the relay
    QTest::addColumn<int>("expected");
    QTest::newRow("pending") << QString() << int(RelayPairingStatus::pending);
    QTest::newRow("approved") << QStringLiteral("approve") << int(RelayPairingStatus::approved);
    QTest::newRow("expired") << QStringLiteral("expired") << int(RelayPairingStatus::expired);
    // A status text the service does not recognise, here "revoked", maps to expired like a real
    // expiry.
    QTest::newRow("unknown status") << QStringLiteral("revoked") << int(RelayPairingStatus::expired);
}

void TestPairingService::statusFollowsThePhone()
{
    QFETCH(QString, phone);
    QFETCH(int, expected);
    auto f = fixture();
    const auto service = f->container.get<PairingService>();
    const RelayPairing pairing = test::await(service->start());
    // An empty phone value leaves the pairing untouched, so the relay still answers pending.
    if (phone == QLatin1String("approve"))
        QVERIFY(_relay.approvePairing(pairing.id));
    else if (!phone.isEmpty())
        QVERIFY(_relay.setPairingStatus(pairing.id, phone));
    QCOMPARE(int(test::await(service->status(pairing.id))), expected);
}

void TestPairingService::unknownPairingIsARelayError()
{
    auto f = fixture();
    // failureOf captures the exception the task ends with. Rethrowing it lets the catch blocks
    // check its exact type.
    const std::exception_ptr error =
        test::failureOf(f->container.get<PairingService>()->status(QStringLiteral("nope")));
    try {
        std::rethrow_exception(error);
    } catch (const RelayError &e) {
        QCOMPARE(e.code(), QStringLiteral("pairing_not_found"));
        // The relay's HTTP status and its message are carried on the error as optionals, alongside
        // the code.
        QCOMPARE(e.status(), std::optional<int>(404));
        QCOMPARE(e.relayMessage(), std::optional<QString>(QStringLiteral("Код устарел")));
    } catch (...) {
        QFAIL("not a RelayError");
    }
}

void TestPairingService::browsersAndSignOut()
{
    auto f = fixture();
    const auto service = f->container.get<PairingService>();
    // A reset relay has no browsers, so the first fetch is empty.
    QVERIFY(test::await(service->browsers()).isEmpty());
    QVERIFY(_relay.setBrowsers(QJsonArray{
        QJsonObject{{QStringLiteral("id"), QStringLiteral("b/1")},
                    {QStringLiteral("browser"), QStringLiteral("Firefox")},
                    {QStringLiteral("os"), QStringLiteral("Linux")},
                    {QStringLiteral("lastSeenAt"), QStringLiteral("2026-12-01T10:00:00Z")}},
        QJsonObject{{QStringLiteral("id"), QStringLiteral("b2")}, {QStringLiteral("os"), QStringLiteral("iOS")}}}));
    const QList<RelayBrowser> list = test::await(service->browsers());
    QCOMPARE(list.size(), 2);
    // browserTitle joins browser and OS with a middle dot. The second entry has no browser name
    // and falls back to the generic word.
    QCOMPARE(browserTitle(list[0]), QStringLiteral("Firefox · Linux"));
    QCOMPARE(browserTitle(list[1]), QStringLiteral("Браузер · iOS"));

    test::await(service->signOut(QStringLiteral("b/1")));
    // The slash in "b/1" is percent-encoded, so the id stays a single path segment.
    QCOMPARE(_relay.requests().last().path, QByteArray("/v1/installations/me/browsers/b%2F1"));
    QCOMPARE(test::await(service->browsers()).size(), 1);
    // Signing out a browser the relay does not know reaches the caller.
    QVERIFY(test::failsWith<RelayError>(test::failureOf(service->signOut(QStringLiteral("b/1")))));
}

void TestPairingService::rejectedSecretIsRenewedOnce()
{
    auto f = fixture();
    const auto service = f->container.get<PairingService>();
    const RelayPairing pairing = test::await(service->start());
    // rotateSecret makes the relay refuse the secret the service holds. clearRequests empties the
    // log, so only the status call's own traffic is counted below.
    QVERIFY(_relay.rotateSecret());
    QVERIFY(_relay.clearRequests());
    QCOMPARE(test::await(service->status(pairing.id)), RelayPairingStatus::pending);
    const auto requests = _relay.requests();
    QCOMPARE(requests.size(), 3); // rejected, registration, retry
    // Exactly three requests, with re-registration in the middle, shows the refused call is
    // retried once after renewal and not in a loop.
    QCOMPARE(requests[1].path, QByteArray("/v1/installations"));
}

// The GUI-less main is enough here because no window is created.
QTEST_GUILESS_MAIN(TestPairingService)
#include "test_pairing_service.moc"
