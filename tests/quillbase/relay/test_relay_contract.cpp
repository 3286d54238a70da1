/*
 * Checks the relay wire contract: RelayPaths' fixed paths and per-id paths, the JSON each relay
 * record reads and writes, pairing links and status parsing, browser titles and RelayError's text.
 * Reading tests go through reads, which turns a FormatError into false, so each row states whether
 * a document is accepted; the field checks in the lambda run only for accepted documents. Writing
 * tests compare json::dump output byte for byte, which fixes the key order and which keys are left
 * out.
 */
#include "core/errors/velmo_error.h"
#include "features/pairing/domain/browser_title.h"
#include "quillbase/relay/relay_contract.h"
#include "quillbase/relay/relay_error.h"

#include <QTest>

using namespace velmo;

namespace {

// Returns true when read finishes and false when it throws FormatError; any other exception passes
// on to QTest and fails the slot. A failed check inside read is still recorded as a failure even
// though reads then returns true.
template<typename Read>
bool reads(const QByteArray &doc, Read read)
{
    try {
        read(json::parse(doc));
        return true;
    } catch (const FormatError &) {
        return false;
    }
}

} // namespace

class TestRelayContract : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void paths_data();
    void paths();
    void idsThatAreNoSegment_data();
    void idsThatAreNoSegment();
    void fixedPaths();
    void registration();
    void credentials_data();
    void credentials();
    void oauthAccess_data();
    void oauthAccess();
    void accountInfo_data();
    void accountInfo();
    void accountInfoRoundTrip();
    void sendRequest();
    void pairingRead_data();
    void pairingRead();
    void pairingWrite();
    void pairingLink_data();
    void pairingLink();
    void pairingStatus_data();
    void pairingStatus();
    void browserRead_data();
    void browserRead();
    void browserWrite();
    void browserTitles_data();
    void browserTitles();
    void relayErrorText();
};

// Ids are percent-encoded as UTF-8 with upper-case hex, except letters, digits and -_.!~*'(),
// which stay; so "/" becomes %2F, a space %20 and "+" %2B. Dots also stay, and "..." and "..a"
// pass through because only an id that is exactly "." or ".." acts as a path step.
void TestRelayContract::paths_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("plain") << "acc-1_x.y"
                           << "acc-1_x.y";
    QTest::newRow("slash") << "a/b"
                           << "a%2Fb";
    QTest::newRow("space") << "a b"
                           << "a%20b";
    QTest::newRow("cyrillic") << "ящик"
                              << "%D1%8F%D1%89%D0%B8%D0%BA";
    QTest::newRow("kept marks") << "!~*'()"
                                << "!~*'()";
    QTest::newRow("query and fragment") << "a?b#c&d=e"
                                        << "a%3Fb%23c%26d%3De";
    QTest::newRow("percent and plus") << "50%+"
                                      << "50%25%2B";
    QTest::newRow("dots with more") << "..."
                                    << "...";
    QTest::newRow("dot dot and a letter") << "..a"
                                          << "..a";
    QTest::newRow("emoji") << "📬"
                           << "%F0%9F%93%AC";
}

// Every per-id path uses the same encoding. The mail path "/v1/accounts/<id>/mail" holds 4
// slashes, so the count fails if any slash in the id slipped through unencoded.
void TestRelayContract::paths()
{
    QFETCH(QString, id);
    QFETCH(QString, encoded);
    QCOMPARE(RelayPaths::account(id), "/v1/accounts/" + encoded);
    QCOMPARE(RelayPaths::accountAccessToken(id), "/v1/accounts/" + encoded + "/access-token");
    QCOMPARE(RelayPaths::accountSend(id), "/v1/accounts/" + encoded + "/send");
    QCOMPARE(RelayPaths::accountMail(id), "/v1/accounts/" + encoded + "/mail");
    QCOMPARE(RelayPaths::pairing(id), "/v1/pairings/" + encoded);
    QCOMPARE(RelayPaths::browser(id), "/v1/installations/me/browsers/" + encoded);
    // The id stays one segment.
    QCOMPARE(RelayPaths::accountMail(id).count(QLatin1Char('/')), 4);
}

// Complements the dot rows above: only the empty id and ids that are exactly "." or ".." are
// refused, and every path builder refuses them.
void TestRelayContract::idsThatAreNoSegment_data()
{
    QTest::addColumn<QString>("id");
    QTest::newRow("empty") << "";
    QTest::newRow("dot") << ".";
    QTest::newRow("dot dot") << "..";
}

// These would address another path ("/v1/accounts/../send" is "/v1/send" to every URL parser).
void TestRelayContract::idsThatAreNoSegment()
{
    QFETCH(QString, id);
    QVERIFY_THROWS_EXCEPTION(FormatError, RelayPaths::account(id));
    QVERIFY_THROWS_EXCEPTION(FormatError, RelayPaths::accountAccessToken(id));
    QVERIFY_THROWS_EXCEPTION(FormatError, RelayPaths::accountSend(id));
    QVERIFY_THROWS_EXCEPTION(FormatError, RelayPaths::accountMail(id));
    QVERIFY_THROWS_EXCEPTION(FormatError, RelayPaths::pairing(id));
    QVERIFY_THROWS_EXCEPTION(FormatError, RelayPaths::browser(id));
}

void TestRelayContract::fixedPaths()
{
    QCOMPARE(RelayPaths::installations, QStringLiteral("/v1/installations"));
    QCOMPARE(RelayPaths::pushToken, QStringLiteral("/v1/installations/me/push-token"));
    QCOMPARE(RelayPaths::accounts, QStringLiteral("/v1/installations/me/accounts"));
    QCOMPARE(RelayPaths::browsers, QStringLiteral("/v1/installations/me/browsers"));
    QCOMPARE(RelayPaths::pairings, QStringLiteral("/v1/pairings"));
}

// platform is always "desktop", and hidePreview is always written, false by default; pushToken and
// pushKey are left out until set, and then appear at fixed places in the key order.
void TestRelayContract::registration()
{
    InstallationRegistration r;
    r.installationId = QStringLiteral("i-1");
    r.appVersion = QStringLiteral("1.4.0+52");
    r.locale = QStringLiteral("ru");
    QCOMPARE(
        json::dump(r.toJson()),
        QByteArray(
            R"({"installationId":"i-1","platform":"desktop","appVersion":"1.4.0+52","locale":"ru","hidePreview":false})"));
    r.pushToken = QStringLiteral("tok");
    r.pushKey = QStringLiteral("AAEC");
    r.hidePreview = true;
    QCOMPARE(
        json::dump(r.toJson()),
        QByteArray(
            R"({"installationId":"i-1","platform":"desktop","pushToken":"tok","appVersion":"1.4.0+52","locale":"ru","pushKey":"AAEC","hidePreview":true})"));
}

// Only a string secret is accepted, and extra keys are ignored; a missing, null or numeric secret,
// or a document that is not an object, is a FormatError.
void TestRelayContract::credentials_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<bool>("ok");
    QTest::newRow("secret") << QByteArray(R"({"secret":"s3"})") << true;
    QTest::newRow("extra keys") << QByteArray(R"({"secret":"s3","x":1})") << true;
    QTest::newRow("missing") << QByteArray(R"({})") << false;
    QTest::newRow("null") << QByteArray(R"({"secret":null})") << false;
    QTest::newRow("number") << QByteArray(R"({"secret":3})") << false;
    QTest::newRow("not an object") << QByteArray(R"("s3")") << false;
}

void TestRelayContract::credentials()
{
    QFETCH(QByteArray, doc);
    QFETCH(bool, ok);
    // The lambda checks the secret only for accepted documents, while ok states whether reading
    // threw FormatError.
    QCOMPARE(reads(doc, [](const Json &j) { QCOMPARE(InstallationCredentials::fromJson(j).secret, "s3"); }), ok);
}

// expiresAt must be an in-range number and is cut to whole milliseconds, so 1700000000000.9 gives
// 1700000000000; text, a missing value or 1e300 is rejected. email and a string accessToken are
// required. name is optional and may be null, but a numeric name is rejected, unlike MailContact's
// lenient name.
void TestRelayContract::oauthAccess_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("expiresAt");
    QTest::addColumn<QString>("name");
    QTest::newRow("full") << QByteArray(
        R"({"accessToken":"t","expiresAt":1700000000000,"email":"a@b.c","name":"Анна"})")
                          << true << qint64(1700000000000) << "Анна";
    QTest::newRow("fraction truncated") << QByteArray(
        R"({"accessToken":"t","expiresAt":1700000000000.9,"email":"a@b.c"})")
                                        << true << qint64(1700000000000) << "";
    QTest::newRow("name null") << QByteArray(R"({"accessToken":"t","expiresAt":5,"email":"a@b.c","name":null})") << true
                               << qint64(5) << "";
    QTest::newRow("no email") << QByteArray(R"({"accessToken":"t","expiresAt":5})") << false << qint64(0) << "";
    QTest::newRow("expiry as text") << QByteArray(R"({"accessToken":"t","expiresAt":"5","email":"a"})") << false
                                    << qint64(0) << "";
    QTest::newRow("expiry missing") << QByteArray(R"({"accessToken":"t","email":"a"})") << false << qint64(0) << "";
    QTest::newRow("expiry absurd") << QByteArray(R"({"accessToken":"t","expiresAt":1e300,"email":"a"})") << false
                                   << qint64(0) << "";
    QTest::newRow("token null") << QByteArray(R"({"accessToken":null,"expiresAt":5,"email":"a"})") << false << qint64(0)
                                << "";
    QTest::newRow("name number") << QByteArray(R"({"accessToken":"t","expiresAt":5,"email":"a","name":1})") << false
                                 << qint64(0) << "";
}

void TestRelayContract::oauthAccess()
{
    QFETCH(QByteArray, doc);
    QFETCH(bool, ok);
    QFETCH(qint64, expiresAt);
    QFETCH(QString, name);
    QCOMPARE(reads(doc,
                   [&](const Json &j) {
                       const OAuthAccess a = OAuthAccess::fromJson(j);
                       QCOMPARE(a.accessToken, "t");
                       QCOMPARE(a.expiresAt, expiresAt);
                       // value_or maps an absent name to the empty string the rows use for "no
                       // name".
                       QCOMPARE(a.name.value_or(QString()), name);
                   }),
             ok);
}

// provider falls back to "custom" when missing or unknown, yet a non-string provider is rejected.
// smtp may be missing or null but not another type. imap is required as an object with a port in
// range, so 70000 fails. accountId is required, and username must be a string.
void TestRelayContract::accountInfo_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<bool>("hasSmtp");
    const QByteArray imap = R"("imap":{"host":"imap.yandex.ru","port":993})";
    QTest::newRow("full") << QByteArray(
        R"({"accountId":"r1","email":"a@ya.ru","provider":"yandex",)" + imap
        + R"(,"smtp":{"host":"smtp.yandex.ru","port":465,"security":"tls"},"senderName":"А","username":"a","authType":"oauth_relay"})")
                          << true << "yandex" << true;
    QTest::newRow("no provider, no smtp")
        << QByteArray(R"({"accountId":"r1","email":"a@ya.ru",)" + imap + "}") << true << "custom" << false;
    QTest::newRow("unknown provider") << QByteArray(R"({"accountId":"r1","email":"a","provider":"hotmail",)" + imap
                                                    + "}")
                                      << true << "custom" << false;
    QTest::newRow("smtp null") << QByteArray(R"({"accountId":"r1","email":"a","smtp":null,)" + imap + "}") << true
                               << "custom" << false;
    QTest::newRow("no imap") << QByteArray(R"({"accountId":"r1","email":"a"})") << false << "" << false;
    QTest::newRow("imap not object") << QByteArray(R"({"accountId":"r1","email":"a","imap":"imap.x:993"})") << false
                                     << "" << false;
    QTest::newRow("imap bad port") << QByteArray(R"({"accountId":"r1","email":"a","imap":{"host":"h","port":70000}})")
                                   << false << "" << false;
    QTest::newRow("smtp wrong type") << QByteArray(R"({"accountId":"r1","email":"a","smtp":[1],)" + imap + "}") << false
                                     << "" << false;
    QTest::newRow("no account id") << QByteArray(R"({"email":"a",)" + imap + "}") << false << "" << false;
    QTest::newRow("provider number") << QByteArray(R"({"accountId":"r1","email":"a","provider":1,)" + imap + "}")
                                     << false << "" << false;
    QTest::newRow("username number") << QByteArray(R"({"accountId":"r1","email":"a","username":1,)" + imap + "}")
                                     << false << "" << false;
}

void TestRelayContract::accountInfo()
{
    QFETCH(QByteArray, doc);
    QFETCH(bool, ok);
    QFETCH(QString, provider);
    QFETCH(bool, hasSmtp);
    QCOMPARE(reads(doc,
                   [&](const Json &j) {
                       const RelayAccountInfo a = RelayAccountInfo::fromJson(j);
                       QCOMPARE(a.provider.id(), provider);
                       QCOMPARE(a.smtp.has_value(), hasSmtp);
                   }),
             ok);
}

void TestRelayContract::accountInfoRoundTrip()
{
    const QByteArray doc =
        R"({"accountId":"r1","email":"a@ya.ru","provider":"yandex","imap":{"host":"imap.yandex.ru","port":993,"security":"tls"},"smtp":{"host":"smtp.yandex.ru","port":465,"security":"tls"},"senderName":"А","username":"a","authType":"oauth_relay"})";
    // Reading and writing back gives the same bytes, so every field in this document survives and
    // toJson writes keys in this order.
    QCOMPARE(json::dump(RelayAccountInfo::fromJson(json::parse(doc)).toJson()), doc);
}

// The message bytes are raw and include a byte that is not valid UTF-8; 19 is the literal's full
// length (10 + 2 + 2 + 2 + 2 + 1). toJson writes the bytes as base64 next to the recipients, and
// decoding that field gives the original bytes back.
void TestRelayContract::sendRequest()
{
    const RelaySendRequest r{QByteArray("Subject: x\r\n\r\nhi\r\n\xff", 19),
                             {QStringLiteral("a@b.c"), QStringLiteral("d@e.f")}};
    const Json j = r.toJson();
    QCOMPARE(json::dump(j), QByteArray(R"({"message":"U3ViamVjdDogeA0KDQpoaQ0K/w==","recipients":["a@b.c","d@e.f"]})"));
    QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(j["message"].get<std::string>())), r.message);
}

// expiresAt must be an ISO-8601 string and reads as milliseconds since the epoch in UTC, so the Z
// form and the +03:00 form three hours later give the same number. A number, empty text, other
// text or month 13 is rejected, and code is required.
void TestRelayContract::pairingRead_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("expiresAt");
    QTest::newRow("utc") << QByteArray(R"({"id":"p1","code":"X","expiresAt":"2026-03-01T10:00:00.000Z"})") << true
                         << qint64(1772359200000);
    QTest::newRow("offset") << QByteArray(R"({"id":"p1","code":"X","expiresAt":"2026-03-01T13:00:00+03:00"})") << true
                            << qint64(1772359200000);
    QTest::newRow("not iso") << QByteArray(R"({"id":"p1","code":"X","expiresAt":"1 марта"})") << false << qint64(0);
    QTest::newRow("empty") << QByteArray(R"({"id":"p1","code":"X","expiresAt":""})") << false << qint64(0);
    QTest::newRow("number") << QByteArray(R"({"id":"p1","code":"X","expiresAt":1772359200000})") << false << qint64(0);
    QTest::newRow("missing") << QByteArray(R"({"id":"p1","code":"X"})") << false << qint64(0);
    QTest::newRow("no code") << QByteArray(R"({"id":"p1","expiresAt":"2026-03-01T10:00:00Z"})") << false << qint64(0);
    QTest::newRow("month 13") << QByteArray(R"({"id":"p1","code":"X","expiresAt":"2026-13-01T10:00:00Z"})") << false
                              << qint64(0);
}

void TestRelayContract::pairingRead()
{
    QFETCH(QByteArray, doc);
    QFETCH(bool, ok);
    QFETCH(qint64, expiresAt);
    QCOMPARE(reads(doc, [&](const Json &j) { QCOMPARE(RelayPairing::fromJson(j).expiresAt, expiresAt); }), ok);
}

// Writing uses UTC with a Z and three millisecond digits, so 123 ms appear as .123, and reading
// the result back keeps the milliseconds.
void TestRelayContract::pairingWrite()
{
    const RelayPairing p{QStringLiteral("p1"), QStringLiteral("AB CD"), 1772359200123};
    QCOMPARE(json::dump(p.toJson()),
             QByteArray(R"({"id":"p1","code":"AB CD","expiresAt":"2026-03-01T10:00:00.123Z"})"));
    QCOMPARE(RelayPairing::fromJson(p.toJson()).expiresAt, p.expiresAt);
}

// link keeps the site's scheme, host and port but replaces its path and query with /pair?id=…&c=….
// Both values are percent-encoded, with a space as %20 and "+", "&", "=", "?", "#" and "/"
// escaped, so neither value can add or split parameters.
void TestRelayContract::pairingLink_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("link");
    QTest::newRow("plain") << "https://velmo.example"
                           << "p1"
                           << "ABCD"
                           << "https://velmo.example/pair?id=p1&c=ABCD";
    QTest::newRow("blank in code") << "https://velmo.example"
                                   << "p1"
                                   << "AB CD"
                                   << "https://velmo.example/pair?id=p1&c=AB%20CD";
    QTest::newRow("plus stays plus") << "https://velmo.example"
                                     << "p+1"
                                     << "a+b"
                                     << "https://velmo.example/pair?id=p%2B1&c=a%2Bb";
    QTest::newRow("separators") << "https://velmo.example"
                                << "a&c=x"
                                << "=?#/"
                                << "https://velmo.example/pair?id=a%26c%3Dx&c=%3D%3F%23%2F";
    QTest::newRow("cyrillic") << "https://velmo.example"
                              << "p1"
                              << "код"
                              << "https://velmo.example/pair?id=p1&c=%D0%BA%D0%BE%D0%B4";
    QTest::newRow("site path and query replaced") << "http://127.0.0.1:8443/app/start?x=1"
                                                  << "p1"
                                                  << "c"
                                                  << "http://127.0.0.1:8443/pair?id=p1&c=c";
}

void TestRelayContract::pairingLink()
{
    QFETCH(QString, site);
    QFETCH(QString, id);
    QFETCH(QString, code);
    QFETCH(QString, link);
    const QUrl url = RelayPairing{id, code, 0}.link(QUrl(site));
    // FullyEncoded keeps the escapes in the compared text instead of showing decoded characters.
    QCOMPARE(url.toString(QUrl::FullyEncoded), link);
    QCOMPARE(url.scheme(), QUrl(site).scheme());
    QCOMPARE(url.host(), QUrl(site).host());
    QCOMPARE(url.port(), QUrl(site).port());
}

// Only the exact lower-case words map to their status; absent, empty and capitalised values all
// count as expired.
void TestRelayContract::pairingStatus_data()
{
    QTest::addColumn<std::optional<QString>>("wire");
    QTest::addColumn<int>("status");
    QTest::newRow("pending") << std::optional(QStringLiteral("pending")) << int(RelayPairingStatus::pending);
    QTest::newRow("approved") << std::optional(QStringLiteral("approved")) << int(RelayPairingStatus::approved);
    QTest::newRow("expired") << std::optional(QStringLiteral("expired")) << int(RelayPairingStatus::expired);
    QTest::newRow("absent") << std::optional<QString>() << int(RelayPairingStatus::expired);
    QTest::newRow("empty") << std::optional(QString()) << int(RelayPairingStatus::expired);
    QTest::newRow("capitals") << std::optional(QStringLiteral("APPROVED")) << int(RelayPairingStatus::expired);
}

void TestRelayContract::pairingStatus()
{
    QFETCH(std::optional<QString>, wire);
    QFETCH(int, status);
    // The int casts let QCOMPARE compare enum values and print them as numbers.
    QCOMPARE(int(parseRelayPairingStatus(wire)), status);
}

// Every field is optional. A date that is null, a number or not ISO-8601 becomes absent rather
// than failing, and the other date still reads. A non-string browser, or a document that is not an
// object, is rejected.
void TestRelayContract::browserRead_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("hasPairedAt");
    QTest::addColumn<bool>("hasLastSeen");
    QTest::newRow("full") << QByteArray(
        R"({"id":"b1","browser":"Firefox","os":"Linux","pairedAt":"2026-03-01T10:00:00Z","lastSeenAt":"2026-03-02T10:00:00Z"})")
                          << true << true << true;
    QTest::newRow("empty object") << QByteArray("{}") << true << false << false;
    QTest::newRow("date as number") << QByteArray(R"({"pairedAt":1772359200000})") << true << false << false;
    QTest::newRow("date not iso") << QByteArray(R"({"pairedAt":"вчера","lastSeenAt":"2026-03-02T10:00:00Z"})") << true
                                  << false << true;
    QTest::newRow("date null") << QByteArray(R"({"pairedAt":null})") << true << false << false;
    QTest::newRow("browser number") << QByteArray(R"({"browser":5})") << false << false << false;
    QTest::newRow("not an object") << QByteArray("[]") << false << false << false;
}

void TestRelayContract::browserRead()
{
    QFETCH(QByteArray, doc);
    QFETCH(bool, ok);
    QFETCH(bool, hasPairedAt);
    QFETCH(bool, hasLastSeen);
    QCOMPARE(reads(doc,
                   [&](const Json &j) {
                       const RelayBrowser b = RelayBrowser::fromJson(j);
                       QCOMPARE(b.pairedAt.has_value(), hasPairedAt);
                       QCOMPARE(b.lastSeenAt.has_value(), hasLastSeen);
                   }),
             ok);
}

// Unset fields are left out, so an empty record writes "{}"; pairedAt is written as a UTC ISO
// string with three millisecond digits.
void TestRelayContract::browserWrite()
{
    QCOMPARE(json::dump(RelayBrowser{}.toJson()), QByteArray("{}"));
    RelayBrowser b;
    b.id = QStringLiteral("b1");
    b.os = QStringLiteral("iOS");
    b.pairedAt = 1772359200000;
    QCOMPARE(json::dump(b.toJson()), QByteArray(R"({"id":"b1","os":"iOS","pairedAt":"2026-03-01T10:00:00.000Z"})"));
}

// The title joins browser and OS with " · ". A missing browser is replaced by a fixed generic
// word, and a missing OS is simply left off.
void TestRelayContract::browserTitles_data()
{
    QTest::addColumn<std::optional<QString>>("browser");
    QTest::addColumn<std::optional<QString>>("os");
    QTest::addColumn<QString>("title");
    QTest::newRow("both") << std::optional(QStringLiteral("Chrome")) << std::optional(QStringLiteral("Windows"))
                          << "Chrome · Windows";
    QTest::newRow("only os") << std::optional<QString>() << std::optional(QStringLiteral("iOS")) << "Браузер · iOS";
    QTest::newRow("only browser") << std::optional(QStringLiteral("Safari")) << std::optional<QString>() << "Safari";
    QTest::newRow("neither") << std::optional<QString>() << std::optional<QString>() << "Браузер";
}

void TestRelayContract::browserTitles()
{
    QFETCH(std::optional<QString>, browser);
    QFETCH(std::optional<QString>, os);
    QFETCH(QString, title);
    RelayBrowser b;
    b.browser = browser;
    b.os = os;
    QCOMPARE(browserTitle(b), title);
}

// toString shows the status before the code, and "null" when no status is given; relayMessage is
// empty when none was passed.
void TestRelayContract::relayErrorText()
{
    QCOMPARE(RelayError(QStringLiteral("rate_limited"), 429, QStringLiteral("Подождите")).toString(),
             QStringLiteral("RelayError(429, rate_limited)"));
    const RelayError noResponse(QStringLiteral("x"), std::nullopt);
    QCOMPARE(noResponse.toString(), QStringLiteral("RelayError(null, x)"));
    QVERIFY(!noResponse.relayMessage());
}

QTEST_GUILESS_MAIN(TestRelayContract)
#include "test_relay_contract.moc"
