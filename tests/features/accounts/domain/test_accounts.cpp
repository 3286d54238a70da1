/*
 * Tests the account domain types. EmailAccount is read from JSON, with defaults for absent or null
 * fields and a FormatError for records it refuses, and it is written back with a fixed key order.
 * AccountSecret::fromJson picks the secret kind from the "type" key, with password as the
 * fallback, and refuses incomplete secrets. Expiring secrets count as expired when less than 60
 * seconds remain. signatureFor either uses the account's own text, trimmed, or builds a default
 * from the sender name.
 */
#include "core/async/clock.h"
#include "core/errors/velmo_error.h"
#include "features/accounts/domain/account_secret.h"
#include "features/accounts/domain/email_account.h"
#include "features/accounts/domain/sign_in_cancelled.h"
#include "features/accounts/domain/signature.h"
#include "shared/domain/mail_errors.h"

#include <QTest>

using namespace velmo;

namespace {

// An endpoint fragment without braces, spliced into input documents and also into the expected
// writer output, so written accounts carry both endpoints with explicit security.
const QByteArray kEndpoints =
    R"("imap":{"host":"imap.yandex.ru","port":993,"security":"tls"},"smtp":{"host":"smtp.yandex.ru","port":465,"security":"tls"})";

// An account with only the required fields. A non-empty extra is appended after a comma, so
// account({}) gives the minimal record and account(R"("auth":"x")") adds one field.
QByteArray account(const QByteArray &extra)
{
    return R"({"id":"a1","email":"anna@ya.ru","username":"anna@ya.ru",)" + kEndpoints
        + (extra.isEmpty() ? "" : "," + extra) + "}";
}

// A valid account with non-default provider and creation time, used as the base that the other
// tests modify.
EmailAccount sample()
{
    return EmailAccount::fromJson(
        json::parse(account(R"("provider":"yandex","auth":"password","createdAt":1700000000000)")));
}

} // namespace

// Checks how account records and secrets are read and written, how tokens expire, and which
// signature and sign-in outcomes result.
class TestAccounts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readAccount_data();
    void readAccount();
    void writeAccount();
    void roundTrip();
    void copyWith();
    void sender();
    void readSecret_data();
    void readSecret();
    void writeSecrets();
    void expiry_data();
    void expiry();
    void signatures_data();
    void signatures();
    void signInOutcomes();
};

void TestAccounts::readAccount_data()
{
    QTest::addColumn<QByteArray>("doc");
    // ok false marks a record that must be refused. The remaining columns are then ignored.
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("auth");
    QTest::addColumn<qint64>("createdAt");
    QTest::addColumn<std::optional<QString>>("signature");
    QTest::addColumn<bool>("notifications");
    QTest::addColumn<bool>("onRelay");
    using S = std::optional<QString>;

    // A minimal record gets provider "custom", password auth, createdAt 0, no signature,
    // notifications on and onRelay off.
    QTest::newRow("minimal (old)") << account({}) << true << "custom"
                                   << "password" << qint64(0) << S() << true << false;
    QTest::newRow("full") << account(
        R"("provider":"yandex","auth":"oauth_relay","createdAt":1700000000000,"senderName":"Анна","signatureText":"Анна\n","notificationsEnabled":false,"onRelay":true)")
                          << true << "yandex"
                          << "oauth_relay" << qint64(1700000000000) << S("Анна\n") << false << true;
    QTest::newRow("retired provider") << account(R"("provider":"outlook")") << true << "custom"
                                      << "password" << qint64(0) << S() << true << false;
    QTest::newRow("unknown auth") << account(R"("auth":"oauth_microsoft")") << true << "custom"
                                  << "password" << qint64(0) << S() << true << false;
    // A fractional timestamp is truncated: 1700000000000.75 is read as 1700000000000.
    QTest::newRow("fractional createdAt") << account(R"("createdAt":1700000000000.75)") << true << "custom"
                                          << "password" << qint64(1700000000000) << S() << true << false;
    QTest::newRow("null flags") << account(R"("notificationsEnabled":null,"onRelay":null)") << true << "custom"
                                << "password" << qint64(0) << S() << true << false;
    // The old "signature" key is read when signatureText is absent, and its blanks are kept. A
    // blank or non-text value is ignored.
    QTest::newRow("old signature key") << account(R"("signature":"  Анна  ")") << true << "custom"
                                       << "password" << qint64(0) << S("  Анна  ") << true << false;
    QTest::newRow("old signature blank") << account(R"("signature":"  \n ")") << true << "custom"
                                         << "password" << qint64(0) << S() << true << false;
    QTest::newRow("old signature not text") << account(R"("signature":5)") << true << "custom"
                                            << "password" << qint64(0) << S() << true << false;
    // An explicit null signatureText wins over the old key, whereas an empty string is kept as
    // empty instead of falling back.
    QTest::newRow("signatureText null hides old key")
        << account(R"("signatureText":null,"signature":"Анна")") << true << "custom"
        << "password" << qint64(0) << S() << true << false;
    QTest::newRow("signatureText empty kept") << account(R"("signatureText":"","signature":"Анна")") << true << "custom"
                                              << "password" << qint64(0) << S("") << true << false;

    // Refusals: missing id, username or SMTP endpoint, port 0, null email, and fields of the wrong
    // type are rejected, not defaulted.
    QTest::newRow("no id") << QByteArray(R"({"email":"a","username":"a",)" + kEndpoints + "}") << false << ""
                           << "" << qint64(0) << S() << true << false;
    QTest::newRow("no username") << QByteArray(R"({"id":"a1","email":"a",)" + kEndpoints + "}") << false << ""
                                 << "" << qint64(0) << S() << true << false;
    QTest::newRow("no smtp") << QByteArray(R"({"id":"a1","email":"a","username":"a","imap":{"host":"h","port":993}})")
                             << false << ""
                             << "" << qint64(0) << S() << true << false;
    QTest::newRow("imap port 0") << QByteArray(
        R"({"id":"a1","email":"a","username":"a","imap":{"host":"h","port":0},"smtp":{"host":"h","port":465}})")
                                 << false << ""
                                 << "" << qint64(0) << S() << true << false;
    QTest::newRow("email null") << QByteArray(R"({"id":"a1","email":null,"username":"a",)" + kEndpoints + "}") << false
                                << ""
                                << "" << qint64(0) << S() << true << false;
    QTest::newRow("createdAt as text") << account(R"("createdAt":"2024-01-01")") << false << ""
                                       << "" << qint64(0) << S() << true << false;
    QTest::newRow("notifications as text") << account(R"("notificationsEnabled":"yes")") << false << ""
                                           << "" << qint64(0) << S() << true << false;
    QTest::newRow("not an object") << QByteArray("[]") << false << ""
                                   << "" << qint64(0) << S() << true << false;
}

void TestAccounts::readAccount()
{
    QFETCH(QByteArray, doc);
    QFETCH(bool, ok);
    QFETCH(QString, provider);
    QFETCH(QString, auth);
    QFETCH(qint64, createdAt);
    QFETCH(std::optional<QString>, signature);
    QFETCH(bool, notifications);
    QFETCH(bool, onRelay);
    // Only FormatError counts as a refusal. Any other exception leaves this function and fails the
    // row.
    try {
        const EmailAccount a = EmailAccount::fromJson(json::parse(doc));
        QVERIFY2(ok, "read an account that should have been refused");
        QCOMPARE(a.provider.id(), provider);
        QCOMPARE(wireName(a.auth), auth);
        QCOMPARE(a.createdAt, createdAt);
        QCOMPARE(a.signatureText, signature);
        QCOMPARE(a.notificationsEnabled, notifications);
        QCOMPARE(a.onRelay, onRelay);
        // mailViaRelay follows onRelay in every accepted row.
        QCOMPARE(a.mailViaRelay(), onRelay);
    } catch (const FormatError &e) {
        QVERIFY2(!ok, e.what());
    }
}

// json::dump output is compared byte for byte, so the key order and the omission of absent fields
// are both checked.
void TestAccounts::writeAccount()
{
    // Old records come back with notifications on and no "onRelay" key.
    QCOMPARE(
        json::dump(EmailAccount::fromJson(json::parse(account({}))).toJson()),
        QByteArray(R"({"id":"a1","email":"anna@ya.ru","provider":"custom","auth":"password","username":"anna@ya.ru",)"
                   + kEndpoints + R"(,"createdAt":0,"notificationsEnabled":true})"));
    EmailAccount a = sample();
    a.senderName = QStringLiteral("Анна");
    a.signatureText = QString();
    // With onRelay true and signatureText set to an empty string, both keys are written,
    // "signatureText" as "". An absent signature writes no key at all.
    a.onRelay = true;
    QCOMPARE(
        json::dump(a.toJson()),
        QByteArray(
            R"({"id":"a1","email":"anna@ya.ru","provider":"yandex","auth":"password","username":"anna@ya.ru",)"
            + kEndpoints
            + R"(,"createdAt":1700000000000,"senderName":"Анна","signatureText":"","notificationsEnabled":true,"onRelay":true})"));
}

void TestAccounts::roundTrip()
{
    EmailAccount a = sample();
    a.auth = AuthMethod::oauthGoogle;
    a.senderName = QStringLiteral("Анна");
    a.signatureText = QStringLiteral("—\nАнна");
    a.notificationsEnabled = false;
    a.imap.security = ConnectionSecurity::starttls;
    // Changes fields away from their defaults, including auth and IMAP security, so each one has
    // to survive writing and reading.
    QCOMPARE(EmailAccount::fromJson(a.toJson()), a);
}

void TestAccounts::copyWith()
{
    EmailAccount a = sample();
    a.senderName = QStringLiteral("Анна");
    a.signatureText = QStringLiteral("Моя подпись");
    a.onRelay = true;

    // Passing an empty optional clears the signature, while leaving .signature out keeps it, so
    // the patch can tell "not given" apart from "set to none".
    const EmailAccount cleared = a.copyWith({.signature = std::optional<QString>()});
    QVERIFY(!cleared.signatureText);
    QCOMPARE(cleared.senderName, a.senderName);
    QVERIFY(cleared.onRelay);

    const EmailAccount kept = a.copyWith({.notificationsEnabled = false});
    QCOMPARE(kept.signatureText, a.signatureText);
    QCOMPARE(kept.senderName, a.senderName);
    QVERIFY(!kept.notificationsEnabled);

    const EmailAccount renamed = a.copyWith({.senderName = QStringLiteral("А. П."), .signature = QStringLiteral("x")});
    QCOMPARE(renamed.senderName, std::optional(QStringLiteral("А. П.")));
    QCOMPARE(renamed.signatureText, std::optional(QStringLiteral("x")));
    QCOMPARE(renamed.id, a.id);
    QCOMPARE(renamed.imap, a.imap);
}

void TestAccounts::sender()
{
    EmailAccount a = sample();
    // Without a sender name, the contact carries only the address.
    QCOMPARE(a.sender(), MailContact(QStringLiteral("anna@ya.ru")));
    a.senderName = QStringLiteral("Анна");
    QCOMPARE(a.sender(), MailContact(QStringLiteral("anna@ya.ru"), QStringLiteral("Анна")));
}

void TestAccounts::readSecret_data()
{
    QTest::addColumn<QByteArray>("doc");
    // -1 marks a document that must be refused, and expiresAt is checked only for expiring kinds.
    QTest::addColumn<int>("kind"); // -1: refused
    QTest::addColumn<qint64>("expiresAt");
    const int pw = int(AccountSecret::Kind::password);
    const int google = int(AccountSecret::Kind::google);
    const int relay = int(AccountSecret::Kind::relayOAuth);
    QTest::newRow("password") << QByteArray(R"({"type":"password","password":"p"})") << pw << qint64(0);
    // A missing, unknown or non-text type falls back to a password secret, which still needs a
    // non-null password.
    QTest::newRow("no type") << QByteArray(R"({"password":"p"})") << pw << qint64(0);
    QTest::newRow("unknown type") << QByteArray(R"({"type":"smoke","password":"p"})") << pw << qint64(0);
    QTest::newRow("type not text") << QByteArray(R"({"type":1,"password":"p"})") << pw << qint64(0);
    QTest::newRow("password missing") << QByteArray(R"({"type":"password"})") << -1 << qint64(0);
    QTest::newRow("password null") << QByteArray(R"({"password":null})") << -1 << qint64(0);
    QTest::newRow("google") << QByteArray(
        R"({"type":"google","accessToken":"a","refreshToken":"r","expiresAt":1700000000000})")
                            << google << qint64(1700000000000);
    // A fractional expiry is truncated: 5.9 becomes 5.
    QTest::newRow("google fractional") << QByteArray(
        R"({"type":"google","accessToken":"a","refreshToken":"r","expiresAt":5.9})")
                                       << google << qint64(5);
    // A Google secret needs a refresh token and a numeric expiry. A relay secret needs an access
    // token but no refresh token.
    QTest::newRow("google without refresh")
        << QByteArray(R"({"type":"google","accessToken":"a","expiresAt":5})") << -1 << qint64(0);
    QTest::newRow("google without expiry")
        << QByteArray(R"({"type":"google","accessToken":"a","refreshToken":"r"})") << -1 << qint64(0);
    QTest::newRow("google expiry text") << QByteArray(
        R"({"type":"google","accessToken":"a","refreshToken":"r","expiresAt":"5"})")
                                        << -1 << qint64(0);
    QTest::newRow("relay") << QByteArray(R"({"type":"relay_oauth","accessToken":"a","expiresAt":7})") << relay
                           << qint64(7);
    QTest::newRow("relay without token") << QByteArray(R"({"type":"relay_oauth","expiresAt":7})") << -1 << qint64(0);
    QTest::newRow("not an object") << QByteArray(R"("p")") << -1 << qint64(0);
}

void TestAccounts::readSecret()
{
    QFETCH(QByteArray, doc);
    QFETCH(int, kind);
    QFETCH(qint64, expiresAt);
    try {
        const auto secret = AccountSecret::fromJson(json::parse(doc));
        QVERIFY2(kind >= 0, "read a secret that should have been refused");
        QCOMPARE(int(secret->kind()), kind);
        // Password secrets do not expire, so for them the expiresAt column stays unchecked.
        if (auto *expiring = dynamic_cast<const ExpiringSecret *>(secret.get()))
            QCOMPARE(expiring->expiresAt(), expiresAt);
    } catch (const FormatError &) {
        QCOMPARE(kind, -1);
    }
}

void TestAccounts::writeSecrets()
{
    QCOMPARE(json::dump(PasswordSecret(QStringLiteral("p")).toJson()),
             QByteArray(R"({"type":"password","password":"p"})"));
    QCOMPARE(json::dump(GoogleSecret(QStringLiteral("a"), QStringLiteral("r"), 9).toJson()),
             QByteArray(R"({"type":"google","accessToken":"a","refreshToken":"r","expiresAt":9})"));
    QCOMPARE(json::dump(RelayOAuthSecret(QStringLiteral("a"), 9).toJson()),
             QByteArray(R"({"type":"relay_oauth","accessToken":"a","expiresAt":9})"));
    // A written Google secret read back must again be a GoogleSecret with the same refresh token
    // and expiry.
    const GoogleSecret g(QStringLiteral("a"), QStringLiteral("r"), 1700000000000);
    const auto back = AccountSecret::fromJson(g.toJson());
    const auto *read = dynamic_cast<const GoogleSecret *>(back.get());
    QVERIFY(read);
    QCOMPARE(read->refreshToken(), QStringLiteral("r"));
    QCOMPARE(read->expiresAt(), g.expiresAt());
}

void TestAccounts::expiry_data()
{
    QTest::addColumn<qint64>("secondsLeft");
    QTest::addColumn<bool>("expired");
    // A 60-second margin: with 60 s left a token is still valid, and with 59 s left it already
    // counts as expired.
    QTest::newRow("61 s left") << qint64(61) << false;
    QTest::newRow("60 s left") << qint64(60) << false;
    QTest::newRow("59 s left") << qint64(59) << true;
    QTest::newRow("0 s left") << qint64(0) << true;
    QTest::newRow("past") << qint64(-3600) << true;
    QTest::newRow("an hour left") << qint64(3600) << false;
}

void TestAccounts::expiry()
{
    QFETCH(qint64, secondsLeft);
    QFETCH(bool, expired);
    FakeClock clock;
    // Expiry is set relative to the fake clock, so its starting value does not matter.
    const qint64 expiresAt = clock.nowMs() + secondsLeft * 1000;
    QCOMPARE(GoogleSecret(QStringLiteral("a"), QStringLiteral("r"), expiresAt).isExpired(clock), expired);
    QCOMPARE(RelayOAuthSecret(QStringLiteral("a"), expiresAt).isExpired(clock), expired);
    // And the same token, a little later.
    const RelayOAuthSecret token(QStringLiteral("a"), clock.nowMs() + 61'000);
    QVERIFY(!token.isExpired(clock));
    // 61 s left minus 2 s is 59 s, which falls inside the margin, so the same token turns expired.
    clock.advance(2'000);
    QVERIFY(token.isExpired(clock));
}

void TestAccounts::signatures_data()
{
    QTest::addColumn<std::optional<QString>>("signatureText");
    QTest::addColumn<std::optional<QString>>("senderName");
    QTest::addColumn<QString>("signature");
    using S = std::optional<QString>;
    // With no own text and a blank or missing name, the default is only the closing line. A name
    // is trimmed and placed under a greeting.
    QTest::newRow("default without name") << S() << S() << "Отправлено из Velmo";
    QTest::newRow("default with blank name") << S() << S(QStringLiteral("  ")) << "Отправлено из Velmo";
    QTest::newRow("default with name") << S() << S(QStringLiteral(" Анна Петрова "))
                                       << "С уважением,\nАнна Петрова\n\nОтправлено из Velmo";
    // Own text is trimmed and used as is, and the sender name is then ignored. Empty or blank own
    // text means no signature, not the default.
    QTest::newRow("own text trimmed") << S(QStringLiteral("\n  Анна\n--\n ")) << S(QStringLiteral("X")) << "Анна\n--";
    QTest::newRow("empty own text means none") << S(QStringLiteral("")) << S(QStringLiteral("Анна")) << "";
    QTest::newRow("blank own text means none") << S(QStringLiteral(" \n ")) << S() << "";
}

void TestAccounts::signatures()
{
    QFETCH(std::optional<QString>, signatureText);
    QFETCH(std::optional<QString>, senderName);
    QFETCH(QString, signature);
    EmailAccount a = sample();
    a.signatureText = signatureText;
    a.senderName = senderName;
    QCOMPARE(signatureFor(a), signature);
    // A default signature with a name has four lines: greeting, name, an empty line and the
    // closing line.
    if (!signatureText && senderName && !senderName->trimmed().isEmpty())
        QCOMPARE(defaultSignature(senderName).split(QLatin1Char('\n')).size(), 4);
}

void TestAccounts::signInOutcomes()
{
    // describeMailError shows a sign-in failure's message unchanged.
    QCOMPARE(describeMailError(SignInFailed(QStringLiteral("Не удалось войти через Google"))),
             QStringLiteral("Не удалось войти через Google"));
    const SignInCancelled cancelled;
    // Cancelling sign-in is a CancelledError, so code that handles cancellation also catches it.
    QVERIFY(dynamic_cast<const CancelledError *>(&cancelled));
}

QTEST_GUILESS_MAIN(TestAccounts)
#include "test_accounts.moc"
