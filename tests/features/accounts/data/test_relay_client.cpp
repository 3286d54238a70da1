/*
 * Drives RelayClient against a local FakeRelay HTTP server and checks both what the client returns
 * or throws and what it sent. The server is started once for the run. Before each test it is reset
 * and given kSecret. A test injects canned answers into the fake (status, body, content type,
 * hang, single use), runs one client call to completion, turns the outcome into a short string
 * with kindOf, and compares it with a table value. Tests then read the requests the fake recorded
 * to check methods, percent-encoded paths, headers and bodies. Timeouts are driven by a FakeClock
 * handed to the client instead of by waiting.
 */
#include "core/async/clock.h"
#include "descriptors.h"
#include "fake_relay.h"
#include "features/accounts/data/relay_client.h"
#include "quillbase/connection/mail_auth_exception.h"
#include "relay_test_util.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

#include <functional>

using namespace velmo;
using velmo::test::FakeRelay;
using velmo::test::RelayInjection;

namespace {

// Bearer secret given to the fake by init() and passed to each client call that takes one.
const QString kSecret = QStringLiteral("s3cret-token");

QJsonValue parseJson(const QByteArray &text)
{
    // Wrapping the text in brackets lets a bare scalar parse as well as an object. For example
    // "{}" becomes "[{}]" and yields an empty object. Empty or broken text makes fromJson give a
    // null document, so array() is empty and at(0) yields an undefined value.
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

// What a failure was, in a form a table can hold.
QString kindOf(const std::exception_ptr &error)
{
    // A null pointer means the call finished without throwing, which every table spells "ok".
    if (!error)
        return QStringLiteral("ok");
    try {
        // Rethrowing lets the catch clauses classify by type. They are tried top to bottom, so a
        // type that derives from a later one must stay above it.
        std::rethrow_exception(error);
    } catch (const RelayUnauthorized &) {
        return QStringLiteral("unauthorized");
    } catch (const RelayError &e) {
        // Status, code and message, with "null" and "-" for the missing parts. A 500 answer with
        // code "x" and no message gives "relay 500 x -".
        return QStringLiteral("relay %1 %2 %3")
            .arg(e.status() ? QString::number(*e.status()) : QStringLiteral("null"), e.code(),
                 e.relayMessage().value_or(QStringLiteral("-")));
    } catch (const MailAuthException &e) {
        return QStringLiteral("auth ") + e.message();
    } catch (const HttpStatusError &e) {
        return QStringLiteral("status %1").arg(e.status());
    } catch (const TimeoutError &) {
        return QStringLiteral("timeout");
    } catch (const ResourceExhaustedError &) {
        return QStringLiteral("no descriptors");
    } catch (const TlsError &) {
        return QStringLiteral("tls");
    } catch (const HttpTransportError &) {
        return QStringLiteral("transport");
    } catch (const FormatError &) {
        return QStringLiteral("format");
    } catch (const std::exception &e) {
        // Fallback that keeps what() so an unexpected exception type shows up readably in a failed
        // comparison.
        return QStringLiteral("other ") + QString::fromUtf8(e.what());
    }
}

} // namespace

// QtTest runs each private slot as a test; a slot ending in _data supplies the rows its namesake
// is run once per.
class TestRelayClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void errorMapping_data();
    void errorMapping();
    void accessTokenMapping_data();
    void accessTokenMapping();
    void registrationFailuresAreNotMapped();
    void accountsAnswer_data();
    void accountsAnswer();
    void browsersTolerateMissingList();
    void pairingStatus_data();
    void pairingStatus();
    void mailCallResult();
    void requestLines_data();
    void requestLines();
    void dotSegmentIdsSendNothing();
    void headers();
    void hangingRouteTimesOut_data();
    void hangingRouteTimesOut();
    void noServerIsTransportFailure();
    void noDescriptorLeft();
    void onlyHttpsOutsideTests_data();
    void onlyHttpsOutsideTests();

private:
    // One fake server for the whole run. Its recorded requests and injections are what the slots
    // assert on.
    FakeRelay _relay;
};

void TestRelayClient::initTestCase()
{
    // If the fake cannot listen, every test is meaningless, so the whole case stops with the
    // fake's own error text.
    QVERIFY2(_relay.start(), qPrintable(_relay.error()));
}

void TestRelayClient::init()
{
    // Runs before every slot, so requests() counts only the current slot's traffic and earlier
    // injections are gone.
    QVERIFY(_relay.reset());
    // The secret is set after the reset so the reset does not wipe it.
    QVERIFY(_relay.setSecret(kSecret));
}

// These rows show that a relay code is read only from a JSON content type, including problem+json.
// Non-object bodies, broken JSON and a null code fall back to the bare status. A 401 is
// "unauthorized" unless its JSON code is reauth_required.
void TestRelayClient::errorMapping_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("contentType"); // "-" sends no Content-Type
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    const QString json = QStringLiteral("application/json; charset=utf-8");
    // With no body and no content type, a 401 still maps to the rejected-secret failure.
    QTest::newRow("401 empty") << 401 << "-" << QByteArray() << "unauthorized";
    QTest::newRow("401 text") << 401 << "text/plain" << QByteArray("go away") << "unauthorized";
    QTest::newRow("401 code") << 401 << json << QByteArray(R"({"error":"invalid_secret"})") << "unauthorized";
    QTest::newRow("401 reauth") << 401 << json << QByteArray(R"({"error":"reauth_required","message":"m"})")
                                << "relay 401 reauth_required m";
    QTest::newRow("401 reauth as text") << 401 << "text/plain" << QByteArray(R"({"error":"reauth_required"})")
                                        << "unauthorized";
    QTest::newRow("401 broken json") << 401 << json << QByteArray("{\"error\":") << "unauthorized";
    QTest::newRow("500 empty") << 500 << "-" << QByteArray() << "status 500";
    QTest::newRow("500 html") << 500 << "text/html" << QByteArray("<h1>oops</h1>") << "status 500";
    QTest::newRow("500 code") << 500 << json << QByteArray(R"({"error":"x","message":"y"})") << "relay 500 x y";
    QTest::newRow("500 code no message") << 500 << json << QByteArray(R"({"error":"x"})") << "relay 500 x -";
    QTest::newRow("500 code as text") << 500 << "text/plain" << QByteArray(R"({"error":"x"})") << "status 500";
    QTest::newRow("500 array") << 500 << json << QByteArray(R"([{"error":"x"}])") << "status 500";
    QTest::newRow("500 broken json") << 500 << json << QByteArray("{") << "status 500";
    QTest::newRow("500 null code") << 500 << json << QByteArray(R"({"error":null})") << "status 500";
    // A code that is present but not a string is a malformed answer, not a fallback to the status.
    QTest::newRow("500 numeric code") << 500 << json << QByteArray(R"({"error":5})") << "format";
    QTest::newRow("404 not found") << 404 << json << QByteArray(R"({"error":"account_not_found"})")
                                   << "relay 404 account_not_found -";
    QTest::newRow("403 problem+json") << 403 << "application/problem+json"
                                      << QByteArray(R"({"error":"forbidden_host","message":"Нельзя"})")
                                      << "relay 403 forbidden_host Нельзя";
    // A message without an "error" code is not enough to become a RelayError.
    QTest::newRow("429 message only") << 429 << json << QByteArray(R"({"message":"slow"})") << "status 429";
    QTest::newRow("502 gateway") << 502 << "text/html" << QByteArray("bad gateway") << "status 502";
    // A redirect is reported as a status failure. The one-request check below shows it is not
    // followed.
    QTest::newRow("302 elsewhere") << 302 << "-" << QByteArray() << "status 302";
}

void TestRelayClient::errorMapping()
{
    QFETCH(int, status);
    QFETCH(QString, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    RelayInjection rule{.method = QStringLiteral("GET"), .path = RelayPaths::browsers, .status = status};
    // An empty table body leaves the injection's body unset rather than sending zero bytes.
    if (!body.isEmpty())
        rule.body = body;
    // The "-" marker becomes an empty content type, which the column comment ties to sending no
    // Content-Type header.
    rule.contentType = contentType == QLatin1String("-") ? QString() : contentType;
    QVERIFY(_relay.inject(rule));

    RelayClient client(_relay.baseUrl(), true);
    QCOMPARE(kindOf(test::failureOf(client.browsers(kSecret))), expected);
    // Exactly one request: a failing answer is neither retried nor redirected.
    QCOMPARE(_relay.requests().size(), 1);
}

// On the access-token route, reauth_required and not_found become a MailAuthException asking the
// user to sign in again. Other codes stay RelayErrors. A 200 answer must be an object with an
// email.
void TestRelayClient::accessTokenMapping_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    QTest::newRow("reauth_required") << 401 << QByteArray(R"({"error":"reauth_required"})")
                                     << "auth Войдите в ящик снова";
    QTest::newRow("not_found") << 404 << QByteArray(R"({"error":"not_found"})") << "auth Войдите в ящик снова";
    QTest::newRow("other code") << 500 << QByteArray(R"({"error":"oauth_unavailable"})")
                                << "relay 500 oauth_unavailable -";
    QTest::newRow("rejected secret") << 401 << QByteArray(R"({"error":"nope"})") << "unauthorized";
    QTest::newRow("no object") << 200 << QByteArray("[]") << "format";
    QTest::newRow("no email") << 200 << QByteArray(R"({"accessToken":"a","expiresAt":1})") << "format";
    // The fractional expiresAt checks truncation: 1700000000000.9 must come back as 1700000000000.
    QTest::newRow("token") << 200 << QByteArray(R"({"accessToken":"a","expiresAt":1700000000000.9,"email":"e@x"})")
                           << "ok";
}

void TestRelayClient::accessTokenMapping()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    // The space in the id makes the injected path depend on the same encoding the client applies
    // to the request.
    const QString id = QStringLiteral("acc 1");
    QVERIFY(_relay.inject({.method = QStringLiteral("POST"),
                           .path = RelayPaths::accountAccessToken(id),
                           .status = status,
                           .json = parseJson(body)}));
    RelayClient client(_relay.baseUrl(), true);
    std::optional<OAuthAccess> access;
    // The coroutine takes client, id and output as parameters, not captures. A coroutine frame
    // keeps its parameters, not the lambda object's captures. Only the value is written out, since
    // failureOf reports just the exception.
    const std::exception_ptr error =
        test::failureOf([](RelayClient &c, QString id, std::optional<OAuthAccess> &out) -> QCoro::Task<> {
            out = co_await c.accessToken(kSecret, id);
        }(client, id, access));
    QCOMPARE(kindOf(error), expected);
    // Set only when the call returned; the field checks apply to the "token" row alone.
    if (access) {
        QCOMPARE(access->accessToken, QStringLiteral("a"));
        QCOMPARE(access->expiresAt, Q_INT64_C(1700000000000));
        QCOMPARE(access->email, QStringLiteral("e@x"));
    }
}

// Each injection answers once, so the four calls below meet the 401, the 500 and the empty object
// in turn. The fourth call falls through to the fake's own registration handler.
void TestRelayClient::registrationFailuresAreNotMapped()
{
    // The registration posts outside the mapping: even a relay code stays the HTTP failure.
    QVERIFY(_relay.inject({.method = QStringLiteral("POST"),
                           .path = RelayPaths::installations,
                           .status = 401,
                           .json = QJsonObject{{QStringLiteral("error"), QStringLiteral("reauth_required")}},
                           .times = 1}));
    QVERIFY(_relay.inject({.method = QStringLiteral("POST"),
                           .path = RelayPaths::installations,
                           .status = 500,
                           .json = QJsonObject{{QStringLiteral("error"), QStringLiteral("x")}},
                           .times = 1}));
    QVERIFY(_relay.inject({.method = QStringLiteral("POST"),
                           .path = RelayPaths::installations,
                           .status = 200,
                           .json = QJsonObject{},
                           .times = 1}));
    RelayClient client(_relay.baseUrl(), true);
    InstallationRegistration registration{
        .installationId = QStringLiteral("i"), .appVersion = QStringLiteral("1+1"), .locale = QStringLiteral("ru_RU")};
    // Even a 401 carrying reauth_required stays a plain status failure here, unlike on the mapped
    // routes.
    QCOMPARE(kindOf(test::failureOf(client.registerInstallation(registration))), QStringLiteral("status 401"));
    QCOMPARE(kindOf(test::failureOf(client.registerInstallation(registration))), QStringLiteral("status 500"));
    // A 200 with an empty object lacks the credentials, so it is a format failure.
    QCOMPARE(kindOf(test::failureOf(client.registerInstallation(registration))), QStringLiteral("format"));
    const InstallationCredentials credentials = test::await(client.registerInstallation(registration));
    QVERIFY(!credentials.secret.isEmpty());
    // The fake keeps the secret it issued, so later calls with it would authenticate.
    QCOMPARE(_relay.secret(), credentials.secret);
}

void TestRelayClient::accountsAnswer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("contentType"); // "-" sends no Content-Type, "" the injection's default
    QTest::addColumn<QByteArray>("body"); // JSON unless a content type is given
    QTest::addColumn<QString>("expected"); // the failure's kind, or "ok" and the number of accounts

    const QString json = QStringLiteral("application/json");
    // Answers that hold no list are a relay without mailboxes for us.
    QTest::newRow("empty object") << 200 << "" << QByteArray("{}") << "ok 0";
    QTest::newRow("null list") << 200 << "" << QByteArray(R"({"accounts":null})") << "ok 0";
    QTest::newRow("no body") << 204 << "-" << QByteArray() << "ok 0";
    QTest::newRow("empty body marked JSON") << 200 << json << QByteArray() << "ok 0";
    QTest::newRow("bare array") << 200 << "" << QByteArray("[]") << "ok 0";
    QTest::newRow("empty list") << 200 << "" << QByteArray(R"({"accounts":[]})") << "ok 0";
    // A list that is there must be sound.
    QTest::newRow("not a list") << 200 << "" << QByteArray(R"({"accounts":{}})") << "format";
    QTest::newRow("element not an object") << 200 << "" << QByteArray(R"({"accounts":[1]})") << "format";
    QTest::newRow("element without imap")
        << 200 << "" << QByteArray(R"({"accounts":[{"accountId":"a","email":"a@x"}]})") << "format";
    QTest::newRow("broken JSON") << 200 << json << QByteArray(R"({"accounts":[)") << "format";
    QTest::newRow("one") << 200 << ""
                         << QByteArray(R"({"accounts":[{"accountId":"a","email":"a@x",)"
                                       R"("imap":{"host":"imap.x","port":993,"security":"tls"}}]})")
                         << "ok 1";
}

void TestRelayClient::accountsAnswer()
{
    QFETCH(int, status);
    QFETCH(QString, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    RelayInjection rule{.method = QStringLiteral("GET"), .path = RelayPaths::accounts, .status = status};
    // An empty content type sends the body as JSON through parseJson. "-" sends no body and no
    // type, which the 204 row uses. Any other type rebuilds the rule with a raw body, so no json
    // value is left behind.
    if (contentType.isEmpty())
        rule.json = parseJson(body);
    else if (contentType == QLatin1String("-"))
        rule.contentType = QString();
    else
        rule = RelayInjection{
            .method = rule.method, .path = rule.path, .status = status, .body = body, .contentType = contentType};
    QVERIFY(_relay.inject(rule));
    RelayClient client(_relay.baseUrl(), true);
    // The call is started without blocking; QTRY_VERIFY spins the event loop until it finishes.
    auto call = test::start(client.accounts(kSecret));
    QTRY_VERIFY(call->done());
    // The account count is compared only on success, matching the "ok N" form of the table.
    QCOMPARE(call->error ? kindOf(call->error) : QStringLiteral("ok %1").arg(call->value->size()), expected);
}

void TestRelayClient::browsersTolerateMissingList()
{
    RelayClient client(_relay.baseUrl(), true);
    // An empty object and then a 204, each used once, must both read as no browsers rather than as
    // errors.
    QVERIFY(_relay.inject({.method = QStringLiteral("GET"),
                           .path = RelayPaths::browsers,
                           .status = 200,
                           .json = QJsonObject{},
                           .times = 1}));
    QVERIFY(test::await(client.browsers(kSecret)).isEmpty());
    QVERIFY(_relay.inject({.method = QStringLiteral("GET"), .path = RelayPaths::browsers, .status = 204, .times = 1}));
    QVERIFY(test::await(client.browsers(kSecret)).isEmpty());

    // The second browser has no id and a numeric pairedAt. This checks that missing or mistyped
    // fields become empty optionals instead of failing the list.
    QVERIFY(_relay.setBrowsers(
        QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("b1")},
                               {QStringLiteral("browser"), QStringLiteral("Firefox")},
                               {QStringLiteral("pairedAt"), QStringLiteral("2026-01-02T03:04:05Z")}},
                   QJsonObject{{QStringLiteral("os"), QStringLiteral("iOS")}, {QStringLiteral("pairedAt"), 5}}}));
    const QList<RelayBrowser> list = test::await(client.browsers(kSecret));
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].id, std::optional<QString>(QStringLiteral("b1")));
    QVERIFY(list[0].pairedAt.has_value());
    QVERIFY(!list[1].pairedAt.has_value());
    // The fake drops the signed-out browser, so one of the two remains.
    test::await(client.signOutBrowser(kSecret, QStringLiteral("b1")));
    QCOMPARE(_relay.browsers().size(), 1);
}

void TestRelayClient::pairingStatus_data()
{
    QTest::addColumn<QJsonValue>("status"); // undefined: no "status" key
    QTest::addColumn<int>("expected");
    // Only the exact lowercase words are recognised. Any other word, capitals, null or a missing
    // key reads as expired.
    QTest::newRow("pending") << QJsonValue(QStringLiteral("pending")) << int(RelayPairingStatus::pending);
    QTest::newRow("approved") << QJsonValue(QStringLiteral("approved")) << int(RelayPairingStatus::approved);
    QTest::newRow("expired") << QJsonValue(QStringLiteral("expired")) << int(RelayPairingStatus::expired);
    QTest::newRow("unknown word") << QJsonValue(QStringLiteral("done")) << int(RelayPairingStatus::expired);
    QTest::newRow("capitals") << QJsonValue(QStringLiteral("APPROVED")) << int(RelayPairingStatus::expired);
    QTest::newRow("null") << QJsonValue() << int(RelayPairingStatus::expired);
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << int(RelayPairingStatus::expired);
}

void TestRelayClient::pairingStatus()
{
    QFETCH(QJsonValue, status);
    QFETCH(int, expected);
    // A slash, a space and a Cyrillic letter in one id exercise the path encoding checked below.
    const QString id = QStringLiteral("p/1 ж");
    QVERIFY(_relay.setPairingStatus(id, status));
    RelayClient client(_relay.baseUrl(), true);
    QCOMPARE(int(test::await(client.pairingStatus(kSecret, id))), expected);
    // "/" becomes %2F, the space %20, and "ж" its UTF-8 bytes D0 B6, so the id stays a single path
    // segment.
    QCOMPARE(_relay.requests().last().path, QByteArray("/v1/pairings/p%2F1%20%D0%B6"));
}

void TestRelayClient::mailCallResult()
{
    // Gives the fake an account a1 for the mail calls below to address.
    QVERIFY(_relay.setAccounts(QJsonArray{
        QJsonObject{{QStringLiteral("accountId"), QStringLiteral("a1")},
                    {QStringLiteral("email"), QStringLiteral("a@x")},
                    {QStringLiteral("imap"),
                     QJsonObject{{QStringLiteral("host"), QStringLiteral("h")}, {QStringLiteral("port"), 993}}}}}));
    // Only the "folders" operation gets a stored result; "other" below has none.
    QVERIFY(_relay.setMailResult(QStringLiteral("folders"), QJsonArray{QStringLiteral("INBOX")}));
    RelayClient client(_relay.baseUrl(), true);
    const Json result = test::await(
        client.mailCall(kSecret, QStringLiteral("a1"), QStringLiteral("folders"), Json{{"depth", 1}}, 5000));
    QCOMPARE(QString::fromUtf8(json::dump(result)), QStringLiteral("[\"INBOX\"]"));
    // The fake records the mail request body, in which the operation and its arguments sit under
    // "call".
    const QJsonObject call = _relay.mailCalls().last().toObject().value(QStringLiteral("call")).toObject();
    QCOMPARE(call.value(QStringLiteral("op")).toString(), QStringLiteral("folders"));
    QCOMPARE(call.value(QStringLiteral("args")).toObject().value(QStringLiteral("depth")).toInt(), 1);

    // An answer without "result" gives null; so does a success without a body.
    const Json none =
        test::await(client.mailCall(kSecret, QStringLiteral("a1"), QStringLiteral("other"), Json::object(), 5000));
    QVERIFY(none.is_null());
    // The prefix matches every mail call of a1, so the next call meets a bodiless 204 and must
    // still yield null.
    QVERIFY(_relay.inject(
        {.method = QStringLiteral("POST"), .pathPrefix = QStringLiteral("/v1/accounts/a1/mail"), .status = 204}));
    QVERIFY(test::await(client.mailCall(kSecret, QStringLiteral("a1"), QStringLiteral("x"), Json::object(), 5000))
                .is_null());
}

using Call = std::function<QCoro::Task<>(RelayClient &)>;
// Registering the std::function type is what lets it be a QTest data column.
Q_DECLARE_METATYPE(Call)

void TestRelayClient::requestLines_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("path");

    const QString id = QStringLiteral("a/b c Жё");
    // The expected encoding of id: "/" is %2F, spaces are %20, "Ж" is D0 96 and "ё" is D1 91 in
    // UTF-8.
    const QByteArray enc = "a%2Fb%20c%20%D0%96%D1%91";
    QTest::newRow("delete account") << Call([id](RelayClient &c) { return c.deleteAccount(kSecret, id); }) << "DELETE"
                                    << "/v1/accounts/" + enc;
    // Calls that produce a value are wrapped in a coroutine that discards it, so every row fits
    // the Task<> signature.
    QTest::newRow("access token") << Call([id](RelayClient &c) -> QCoro::Task<> {
        co_await c.accessToken(kSecret, id);
    }) << "POST"
                                  << "/v1/accounts/" + enc + "/access-token";
    QTest::newRow("send") << Call([id](RelayClient &c) {
        return c.sendMail(kSecret, id, RelaySendRequest{QByteArray("Subject: x\r\n\r\nhi"), {QStringLiteral("b@x")}});
    }) << "POST"
                          << "/v1/accounts/" + enc + "/send";
    QTest::newRow("mail") << Call([id](RelayClient &c) -> QCoro::Task<> {
        co_await c.mailCall(kSecret, id, QStringLiteral("status"), Json::object(), 5000);
    }) << "POST"
                          << "/v1/accounts/" + enc + "/mail";
    QTest::newRow("pairing") << Call([id](RelayClient &c) -> QCoro::Task<> { co_await c.pairingStatus(kSecret, id); })
                             << "GET"
                             << "/v1/pairings/" + enc;
    QTest::newRow("browser") << Call([id](RelayClient &c) { return c.signOutBrowser(kSecret, id); }) << "DELETE"
                             << "/v1/installations/me/browsers/" + enc;
    // Unreserved marks such as !~*'()-_. pass through, while ?#%+&= are percent-encoded so they
    // cannot end the path or form a query.
    QTest::newRow("reserved marks kept") << Call([](RelayClient &c) {
        return c.deleteAccount(kSecret, QStringLiteral("x!~*'()-_.y?#%+&="));
    }) << "DELETE" << QByteArray("/v1/accounts/x!~*'()-_.y%3F%23%25%2B%26%3D");
    QTest::newRow("accounts") << Call([](RelayClient &c) -> QCoro::Task<> { co_await c.accounts(kSecret); }) << "GET"
                              << QByteArray("/v1/installations/me/accounts");
    QTest::newRow("start pairing") << Call([](RelayClient &c) -> QCoro::Task<> { co_await c.startPairing(kSecret); })
                                   << "POST" << QByteArray("/v1/pairings");
    QTest::newRow("push token") << Call([](RelayClient &c) {
        return c.updatePushToken(kSecret, InstallationRegistration{.installationId = QStringLiteral("i")});
    }) << "PUT" << QByteArray("/v1/installations/me/push-token");
}

void TestRelayClient::requestLines()
{
    QFETCH(Call, call);
    QFETCH(QString, method);
    QFETCH(QByteArray, path);
    // With no method or path set, this one answer serves whichever route the row's call takes.
    QVERIFY(_relay.inject({.status = 200,
                           .json = QJsonObject{{QStringLiteral("id"), QStringLiteral("p")},
                                               {QStringLiteral("code"), QStringLiteral("c")},
                                               {QStringLiteral("expiresAt"), QStringLiteral("2030-01-01T00:00:00Z")},
                                               {QStringLiteral("accessToken"), QStringLiteral("t")},
                                               {QStringLiteral("email"), QStringLiteral("e")}}}));
    RelayClient client(_relay.baseUrl(), true);
    // The one canned answer does not fit every record; only the request line matters here.
    const std::exception_ptr error = test::failureOf(call(client));
    // A FormatError from the answer not fitting the call's record is accepted. Any other failure
    // means the request itself went wrong.
    QVERIFY(!error || test::failsWith<FormatError>(error));
    const auto requests = _relay.requests();
    // Exactly one request per call, so the line checked is the call's own.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, method);
    QCOMPARE(requests[0].path, path);
}

// An id that would name another path ("/v1/accounts/../send" is "/v1/send") sends nothing.
void TestRelayClient::dotSegmentIdsSendNothing()
{
    RelayClient client(_relay.baseUrl(), true);
    // Ids "." and "..", and an empty browser id, are each refused before any request is made.
    const QList<Call> calls{
        [](RelayClient &c) {
            return c.sendMail(kSecret, QStringLiteral(".."), RelaySendRequest{"x", {QStringLiteral("b@x")}});
        },
        [](RelayClient &c) { return c.deleteAccount(kSecret, QStringLiteral("..")); },
        [](RelayClient &c) -> QCoro::Task<> {
            co_await c.mailCall(kSecret, QStringLiteral("."), QStringLiteral("folders"), Json::object(), 5000);
        },
        [](RelayClient &c) -> QCoro::Task<> { co_await c.accessToken(kSecret, QStringLiteral("..")); },
        [](RelayClient &c) -> QCoro::Task<> { co_await c.pairingStatus(kSecret, QStringLiteral("..")); },
        [](RelayClient &c) { return c.signOutBrowser(kSecret, QString()); },
    };
    for (const Call &call : calls)
        QCOMPARE(kindOf(test::failureOf(call(client))), QStringLiteral("format"));
    // Zero requests proves the refusal happened in the client, not at the fake.
    QCOMPARE(_relay.requests().size(), 0);
}

void TestRelayClient::headers()
{
    RelayClient client(_relay.baseUrl(), true);
    InstallationRegistration registration{.installationId = QStringLiteral("inst-1"),
                                          .appVersion = QStringLiteral("0.1.0+1"),
                                          .locale = QStringLiteral("ru_RU"),
                                          .hidePreview = true};
    // Registration, push token, send and accounts make the four requests inspected below, in this
    // order.
    const InstallationCredentials credentials = test::await(client.registerInstallation(registration));
    test::await(client.updatePushToken(credentials.secret, registration));
    QVERIFY(_relay.setAccounts(QJsonArray{
        QJsonObject{{QStringLiteral("accountId"), QStringLiteral("a1")},
                    {QStringLiteral("email"), QStringLiteral("a@x")},
                    {QStringLiteral("imap"),
                     QJsonObject{{QStringLiteral("host"), QStringLiteral("h")}, {QStringLiteral("port"), 993}}}}}));
    test::await(client.sendMail(credentials.secret, QStringLiteral("a1"),
                                RelaySendRequest{QByteArray("Subject: x\r\n\r\n\xd0\x96"), {QStringLiteral("b@x")}}));
    QCOMPARE(test::await(client.accounts(credentials.secret)).size(), 1);

    const auto requests = _relay.requests();
    QCOMPARE(requests.size(), 4);
    for (const auto &r : requests)
        QCOMPARE(r.header(QStringLiteral("User-Agent")), QStringLiteral("Velmo/desktop (Windows)"));
    // The registration goes without credentials, every other call with the bearer secret.
    QVERIFY(!requests[0].hasHeader(QStringLiteral("Authorization")));
    for (int i = 1; i < requests.size(); ++i)
        QCOMPARE(requests[i].header(QStringLiteral("Authorization")), QStringLiteral("Bearer ") + credentials.secret);

    // Registration and push-token update both send the registration's own JSON unchanged.
    const QByteArray registrationJson = json::dump(registration.toJson());
    QCOMPARE(requests[0].body, registrationJson);
    QCOMPARE(requests[1].body, registrationJson);
    QCOMPARE(requests[0].header(QStringLiteral("Content-Type")), QStringLiteral("application/json"));
    // The raw message bytes, including the non-ASCII D0 96 pair, travel Base64-encoded inside the
    // JSON body.
    QCOMPARE(requests[2].json().toObject().value(QStringLiteral("message")).toString(),
             QString::fromLatin1(QByteArray("Subject: x\r\n\r\n\xd0\x96").toBase64()));
    QCOMPARE(requests[2].json().toObject().value(QStringLiteral("recipients")).toArray(),
             QJsonArray{QStringLiteral("b@x")});
    QCOMPARE(requests[3].method, QStringLiteral("GET"));
    // The accounts listing is a GET and sends no body.
    QVERIFY(requests[3].body.isEmpty());
}

void TestRelayClient::hangingRouteTimesOut_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("pathPrefix");
    QTest::addColumn<qint64>("limitMs");
    // Each row's limit is the timeout that call must use: the default for most routes, a separate
    // limit for sending, and for mailCall the value it is given.
    QTest::newRow("accounts") << Call([](RelayClient &c) -> QCoro::Task<> { co_await c.accounts(kSecret); })
                              << RelayPaths::accounts << RelayClient::kDefaultTimeoutMs;
    QTest::newRow("register") << Call([](RelayClient &c) -> QCoro::Task<> {
        co_await c.registerInstallation(InstallationRegistration{.installationId = QStringLiteral("i")});
    }) << RelayPaths::installations
                              << RelayClient::kDefaultTimeoutMs;
    QTest::newRow("pairing status") << Call([](RelayClient &c) -> QCoro::Task<> {
        co_await c.pairingStatus(kSecret, QStringLiteral("p"));
    }) << RelayPaths::pairings << RelayClient::kDefaultTimeoutMs;
    QTest::newRow("send") << Call([](RelayClient &c) {
        return c.sendMail(kSecret, QStringLiteral("a"), RelaySendRequest{"x", {QStringLiteral("b@x")}});
    }) << QStringLiteral("/v1/accounts/a/send")
                          << RelayClient::kSendTimeoutMs;
    QTest::newRow("mail call") << Call([](RelayClient &c) -> QCoro::Task<> {
        co_await c.mailCall(kSecret, QStringLiteral("a"), QStringLiteral("status"), Json::object(), 25'000);
    }) << QStringLiteral("/v1/accounts/a/mail")
                               << qint64(25'000);
}

void TestRelayClient::hangingRouteTimesOut()
{
    QFETCH(Call, call);
    QFETCH(QString, pathPrefix);
    QFETCH(qint64, limitMs);
    // The fake accepts the request but never answers, so only the client's timer can end the call.
    QVERIFY(_relay.inject({.pathPrefix = pathPrefix, .hang = true}));
    FakeClock clock;
    // With the fake clock, the timeout fires on advance() and not on wall time, which keeps the
    // test fast and exact.
    RelayClient client(_relay.baseUrl(), true, clock);
    auto running = test::start(call(client));
    // The clock must not move before the request has arrived, or the timer might not yet be
    // running.
    QTRY_COMPARE_WITH_TIMEOUT(_relay.requests().size(), 1, 10000);
    // One millisecond short of the limit, with a short real wait for events, the call must still
    // be pending.
    clock.advance(limitMs - 1);
    QTest::qWait(50);
    QVERIFY(!running->done());
    // The final millisecond reaches the limit and must end the call as a timeout.
    clock.advance(1);
    QTRY_VERIFY_WITH_TIMEOUT(running->done(), 5000);
    QCOMPARE(kindOf(running->error), QStringLiteral("timeout"));
    // The aborted request left nothing behind: the next call on the same client goes through.
    QVERIFY(_relay.clearInjections());
    // Passing with injections cleared shows the aborted request did not leave the client stuck or
    // with stale state.
    QVERIFY(!test::failureOf(client.browsers(kSecret)));
}

void TestRelayClient::noServerIsTransportFailure()
{
    // Binding and then closing a loopback server yields a local port with no listener, so
    // connecting is refused.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    RelayClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), true);
    QCOMPARE(kindOf(test::failureOf(client.browsers(kSecret))), QStringLiteral("transport"));
    // Registration, which sends no secret, fails the same way when the server is unreachable.
    QCOMPARE(kindOf(test::failureOf(client.registerInstallation({}))), QStringLiteral("transport"));
}

// A request that cannot get a socket is not the relay failing to answer.
void TestRelayClient::noDescriptorLeft()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    RelayClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), true);
    // The first call starts the client's network thread, which needs descriptors of its own.
    QCOMPARE(kindOf(test::failureOf(client.browsers(kSecret))), QStringLiteral("transport"));
    std::exception_ptr error;
    {
        // Holds descriptors until none are left. It frees them at the end of the block, so the
        // assertion below runs with the process restored.
        test::DescriptorsUsedUp full;
        QVERIFY(full.filled());
        error = test::failureOf(client.browsers(kSecret));
    }
    // Running out of descriptors is reported as its own kind, separate from a transport failure.
    QCOMPARE(kindOf(error), QStringLiteral("no descriptors"));
}

void TestRelayClient::onlyHttpsOutsideTests_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("allowLoopback");
    // The rows are a plain loopback URL without the switch, plain HTTP to a remote host with it,
    // and a non-HTTP scheme. Each must be refused.
    QTest::newRow("plain loopback without the test switch") << QStringLiteral("http://127.0.0.1:%1") << false;
    QTest::newRow("plain remote host with the switch") << QStringLiteral("http://relay.example:%1") << true;
    QTest::newRow("other scheme") << QStringLiteral("ftp://127.0.0.1:%1") << true;
}

void TestRelayClient::onlyHttpsOutsideTests()
{
    QFETCH(QString, base);
    QFETCH(bool, allowLoopback);
    // The base points at the fake's real port, so only the client's refusal keeps the request from
    // arriving.
    RelayClient client(QUrl(base.arg(_relay.port())), allowLoopback);
    QCOMPARE(kindOf(test::failureOf(client.browsers(kSecret))), QStringLiteral("transport"));
    QCOMPARE(kindOf(test::failureOf(client.registerInstallation({}))), QStringLiteral("transport"));
    // No request reached the fake, so the refusal happens before anything is sent.
    QVERIFY(_relay.requests().isEmpty());
}

// Runs the tests with a non-GUI application object, whose event loop the coroutine calls and QTRY
// macros depend on.
QTEST_GUILESS_MAIN(TestRelayClient)
#include "test_relay_client.moc"
