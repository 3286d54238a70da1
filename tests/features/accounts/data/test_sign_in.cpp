/*
 * Tests GoogleAuth's token refresh with the fake relay acting as the token endpoint, and
 * RelayOAuth's access tokens fetched from the relay. Each GoogleAuth runs on a FakeClock, so
 * expiry times and the request timeout follow time the test controls. The tests check the form
 * body sent, sharing of one running refresh per refresh token, one token waiting while another
 * refreshes, the 30-second timeout, the expiry used when none is given, and the error type each
 * refused answer produces.
 */
#include "fake_relay.h"
#include "features/accounts/data/google_auth.h"
#include "features/accounts/data/relay_oauth.h"
#include "harness.h"
#include "quillbase/connection/mail_auth_exception.h"
#include "relay_fixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

using namespace velmo;
using velmo::test::FakeRelay;
using velmo::test::RelayInjection;

namespace {
const QString kTokenPath = QStringLiteral("/oauth/token");

// Splits a form-urlencoded body into decoded name and value pairs, and a later duplicate name
// overwrites an earlier one. In a pair with no '=', indexOf gives -1, so both the name and the
// value become the whole pair: "a=b&c" yields a→b and c→c. fromPercentEncoding does not turn '+'
// into a space, so a literal plus must arrive as %2B to read back.
QMap<QString, QString> formOf(const QByteArray &body)
{
    QMap<QString, QString> out;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        out.insert(QUrl::fromPercentEncoding(pair.left(eq)), QUrl::fromPercentEncoding(pair.mid(eq + 1)));
    }
    return out;
}
} // namespace

class TestSignIn : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void refreshRequest();
    void sameRefreshTokenSharesOneRequest();
    void refreshKeepsOrReplacesTheRefreshToken();
    void expiryWithoutAnswerIsFiftyMinutes();
    void noAnswerWithinThirtySeconds();
    void differentTokensRunOneAfterAnother();
    void refusedAnswers_data();
    void refusedAnswers();
    void relayAccessToken();
    void relayAccessTokenNeedsNewSignIn();

private:
    // The Google token endpoint is pointed at the fake relay, with allowPlainLoopback on for its
    // local address.
    ServiceEndpoints endpoints() const
    {
        ServiceEndpoints e = ServiceEndpoints::defaults();
        e.googleTokenEndpoint = _relay.oauthTokenUrl();
        e.allowPlainLoopback = true;
        return e;
    }
    GoogleSecret expired(const QString &refresh = QStringLiteral("rt-1")) const
    {
        // An expiry of 0 marks the secret as already expired.
        return GoogleSecret(QStringLiteral("old-access"), refresh, 0);
    }
    velmo::test::SessionBus _bus;
    FakeRelay _relay;
};

void TestSignIn::initTestCase()
{
    QVERIFY2(_bus.start(true, false), qPrintable(_bus.error()));
    QVERIFY2(_relay.start(), qPrintable(_relay.error()));
}

void TestSignIn::init()
{
    QVERIFY(_relay.reset());
}

void TestSignIn::refreshRequest()
{
    FakeClock clock;
    GoogleAuth auth(endpoints(), clock);
    // The refresh token holds '/', '+' and '=', to check that it survives form encoding intact.
    const GoogleSecret fresh = test::await(auth.refresh(expired(QStringLiteral("rt/1+2="))));
    QCOMPARE(fresh.accessToken(), QStringLiteral("ga-1"));
    const auto requests = _relay.requests(QStringLiteral("POST"), kTokenPath);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].header(QStringLiteral("Content-Type")), QStringLiteral("application/x-www-form-urlencoded"));
    const auto form = formOf(requests[0].body);
    QCOMPARE(form.value(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
    QCOMPARE(form.value(QStringLiteral("refresh_token")), QStringLiteral("rt/1+2="));
    QCOMPARE(form.value(QStringLiteral("client_id")), ServiceEndpoints::defaults().googleClientId);
    QCOMPARE(form.value(QStringLiteral("redirect_uri")),
             QStringLiteral("com.googleusercontent.apps.velmo-desktop:/oauth2redirect"));
    QCOMPARE(form.value(QStringLiteral("scope")), QStringLiteral("openid email profile https://mail.google.com/"));
    // No refresh token may travel in the address.
    QVERIFY(!requests[0].path.contains("rt"));
}

void TestSignIn::sameRefreshTokenSharesOneRequest()
{
    FakeClock clock;
    GoogleAuth auth(endpoints(), clock);
    auto a = test::start(auth.refresh(expired()));
    auto b = test::start(auth.refresh(expired()));
    // While both calls are pending, refreshing reports this token as in flight.
    QVERIFY(auth.refreshing(QStringLiteral("rt-1")));
    QTRY_VERIFY_WITH_TIMEOUT(a->done() && b->done(), 10000);
    QVERIFY(a->value && b->value);
    QCOMPARE(a->value->accessToken(), b->value->accessToken());
    QCOMPARE(_relay.requests(QStringLiteral("POST"), kTokenPath).size(), 1);
    // Once the shared refresh ends, its entry is dropped.
    QVERIFY(!auth.refreshing(QStringLiteral("rt-1")));
    // Once it ended, the next request starts a new refresh.
    QCOMPARE(test::await(auth.refresh(expired())).accessToken(), QStringLiteral("ga-2"));
}

void TestSignIn::refreshKeepsOrReplacesTheRefreshToken()
{
    FakeClock clock;
    GoogleAuth auth(endpoints(), clock);
    const GoogleSecret kept = test::await(auth.refresh(expired()));
    QCOMPARE(kept.refreshToken(), QStringLiteral("rt-1"));
    // The expiry is computed from the fake clock's now, so the comparison is exact.
    QCOMPARE(kept.expiresAt(), clock.nowMs() + 3'599'000);
    QVERIFY(_relay.setOAuthNewRefreshToken(QStringLiteral("rt-2")));
    QCOMPARE(test::await(auth.refresh(expired())).refreshToken(), QStringLiteral("rt-2"));
}

void TestSignIn::expiryWithoutAnswerIsFiftyMinutes()
{
    FakeClock clock;
    GoogleAuth auth(endpoints(), clock);
    QVERIFY(_relay.setOAuthOmitExpiry(true));
    // Without an expiry in the answer, the token is taken to last 3 000 000 ms, which is fifty
    // minutes.
    QCOMPARE(test::await(auth.refresh(expired())).expiresAt(), clock.nowMs() + 3'000'000);
}

void TestSignIn::noAnswerWithinThirtySeconds()
{
    FakeClock clock;
    GoogleAuth auth(endpoints(), clock);
    QVERIFY(_relay.inject({.method = QStringLiteral("POST"), .path = kTokenPath, .hang = true, .times = 1}));
    auto a = test::start(auth.refresh(expired()));
    QTRY_COMPARE_WITH_TIMEOUT(_relay.requests().size(), 1, 10000);
    // 29 999 ms is one short of the 30-second timeout. After a short real wait the refresh still
    // pends, and the one extra millisecond ends it.
    clock.advance(29'999);
    QTest::qWait(50);
    QVERIFY(!a->done());
    clock.advance(1);
    QTRY_VERIFY_WITH_TIMEOUT(a->done(), 5000);
    QVERIFY(test::failsWith<TimeoutError>(a->error));
    // A refresh that failed also releases its entry, so a retry is not stuck joining it.
    QVERIFY(!auth.refreshing(QStringLiteral("rt-1")));
    // The next request starts a new refresh, which the endpoint now answers.
    QCOMPARE(test::await(auth.refresh(expired())).accessToken(), QStringLiteral("ga-1"));
    QCOMPARE(_relay.requests().size(), 2);
}

void TestSignIn::differentTokensRunOneAfterAnother()
{
    FakeClock clock;
    GoogleAuth auth(endpoints(), clock);
    QVERIFY(_relay.inject({.method = QStringLiteral("POST"), .path = kTokenPath, .hang = true, .times = 1}));
    auto first = test::start(auth.refresh(expired(QStringLiteral("rt-A"))));
    auto second = test::start(auth.refresh(expired(QStringLiteral("rt-B"))));
    QTRY_COMPARE_WITH_TIMEOUT(_relay.requests().size(), 1, 10000);
    QTest::qWait(200);
    // Different refresh tokens do not run at once: B's request waits while A's hangs.
    QCOMPARE(_relay.requests().size(), 1); // B waits for A
    // This times out A. B's request is sent only afterwards and succeeds.
    clock.advance(30'000);
    QTRY_VERIFY_WITH_TIMEOUT(first->done() && second->done(), 10000);
    QVERIFY(test::failsWith<TimeoutError>(first->error)); // the chain goes on after a failure
    QVERIFY(second->value);
    const auto requests = _relay.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(formOf(requests[0].body).value(QStringLiteral("refresh_token")), QStringLiteral("rt-A"));
    QCOMPARE(formOf(requests[1].body).value(QStringLiteral("refresh_token")), QStringLiteral("rt-B"));
}

void TestSignIn::refusedAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonValue>("body");
    QTest::addColumn<QString>("expected");
    // The expected column names the error kind: auth means MailAuthException, status means
    // HttpStatusError, and missing means GoogleTokenMissing. Only a 400 with invalid_grant counts
    // as revoked. A 200 whose access_token is absent or empty, or whose body is not an object,
    // counts as missing.
    QTest::newRow("revoked") << 400
                             << QJsonValue(QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_grant")}})
                             << "auth";
    QTest::newRow("server error") << 500 << QJsonValue(QJsonObject{{QStringLiteral("error"), QStringLiteral("x")}})
                                  << "status";
    QTest::newRow("no access token") << 200 << QJsonValue(QJsonObject{{QStringLiteral("expires_in"), 10}}) << "missing";
    QTest::newRow("empty access token") << 200 << QJsonValue(QJsonObject{{QStringLiteral("access_token"), QString()}})
                                        << "missing";
    QTest::newRow("not an object") << 200 << QJsonValue(QJsonArray{}) << "missing";
}

void TestSignIn::refusedAnswers()
{
    QFETCH(int, status);
    QFETCH(QJsonValue, body);
    QFETCH(QString, expected);
    // The injection applies to every token request in this row, and the auth object is built after
    // it.
    QVERIFY(_relay.inject({.method = QStringLiteral("POST"), .path = kTokenPath, .status = status, .json = body}));
    FakeClock clock;
    GoogleAuth auth(endpoints(), clock);
    const std::exception_ptr error = test::failureOf(auth.refresh(expired()));
    if (expected == QLatin1String("auth"))
        QVERIFY(test::failsWith<MailAuthException>(error));
    else if (expected == QLatin1String("status"))
        QVERIFY(test::failsWith<HttpStatusError>(error));
    else {
        QVERIFY(test::failsWith<GoogleTokenMissing>(error));
        try {
            std::rethrow_exception(error);
        } catch (const GoogleTokenMissing &e) {
            QCOMPARE(e.message(), QStringLiteral("Google не обновил токен"));
        }
    }
}

void TestSignIn::relayAccessToken()
{
    // A new fixture has no secret, so the first access-token request has to register first.
    test::RelayFixture f(_relay.baseUrl());
    provideRelayOAuth(f.container);
    QVERIFY(_relay.setAccounts(QJsonArray{
        QJsonObject{{QStringLiteral("accountId"), QStringLiteral("r 1")},
                    {QStringLiteral("email"), QStringLiteral("r@x.ru")},
                    {QStringLiteral("imap"),
                     QJsonObject{{QStringLiteral("host"), QStringLiteral("h")}, {QStringLiteral("port"), 993}}}}}));
    EmailAccount account;
    account.id = QStringLiteral("r 1");
    account.email = QStringLiteral("r@x.ru");
    const OAuthAccess access = test::await(f.container.get<RelayOAuth>()->accessToken(account));
    QCOMPARE(access.email, QStringLiteral("r@x.ru"));
    QVERIFY(access.accessToken.startsWith(QStringLiteral("at-r 1-")));
    // A fresh installation registered first.
    const auto requests = _relay.requests();
    // Two requests: the registration, then the access-token POST.
    QCOMPARE(requests.size(), 2);
    // The space in the account id is percent-encoded in the path.
    QCOMPARE(requests[1].path, QByteArray("/v1/accounts/r%201/access-token"));
}

void TestSignIn::relayAccessTokenNeedsNewSignIn()
{
    test::RelayFixture f(_relay.baseUrl());
    provideRelayOAuth(f.container);
    EmailAccount account;
    account.id = QStringLiteral("gone");
    // Unknown to the relay: "not_found".
    std::exception_ptr error = test::failureOf(f.container.get<RelayOAuth>()->accessToken(account));
    QVERIFY(test::failsWith<MailAuthException>(error));
    // The injection covers every POST under the accounts prefix, including the access-token path.
    QVERIFY(_relay.inject({.method = QStringLiteral("POST"),
                           .pathPrefix = QStringLiteral("/v1/accounts/"),
                           .status = 401,
                           .json = QJsonObject{{QStringLiteral("error"), QStringLiteral("reauth_required")}}}));
    error = test::failureOf(f.container.get<RelayOAuth>()->accessToken(account));
    try {
        std::rethrow_exception(error);
    } catch (const MailAuthException &e) {
        QCOMPARE(e.toString(), QStringLiteral("MailAuthException: Войдите в ящик снова"));
    } catch (...) {
        QFAIL("not a MailAuthException");
    }
    // One registration across both calls. The secret from the first call is reused, and
    // reauth_required does not trigger a renewal.
    QCOMPARE(_relay.requests(QStringLiteral("POST"), RelayPaths::installations).size(), 1);
}

QTEST_GUILESS_MAIN(TestSignIn)
#include "test_sign_in.moc"
