/*
 * Checks the fixed provider table, finding a provider from an e-mail address, deriving the login
 * name, parsing provider and auth-method wire names, reading and writing server endpoints as JSON,
 * and the credential class hierarchy. Each `_data` function fills a QTest table row by row, and
 * its paired test fetches the columns by name and compares them with what MailProvider,
 * AuthMethod, ServerEndpoint and the credential classes return. Unknown or missing wire values are
 * expected to fall back to the custom provider or to password authentication. Malformed endpoint
 * records are expected to throw FormatError instead.
 */
#include "core/errors/velmo_error.h"
#include "quillbase/connection/auth_method.h"
#include "quillbase/connection/mail_credentials.h"
#include "quillbase/connection/mail_provider.h"
#include "quillbase/connection/server_endpoint.h"

#include <QSet>
#include <QTest>

using namespace velmo;

// Registers MailProvider with Qt's meta-type system so it can be the type of a QTest data column
// and be read back with QFETCH.
Q_DECLARE_METATYPE(velmo::MailProvider)

class TestProviders : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void table_data();
    void table();
    void domainsUniqueAcrossProviders();
    void forEmail_data();
    void forEmail();
    void usernameFor_data();
    void usernameFor();
    void parse_data();
    void parse();
    void authMethod_data();
    void authMethod();
    void endpointRead_data();
    void endpointRead();
    void endpointRoundTripAndText();
    void endpointEqualityAndHash();
    void credentials();
};

// Builds one row per provider, so each row checks every property of one provider at once.
void TestProviders::table_data()
{
    QTest::addColumn<MailProvider>("provider");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("title");
    // Checked twice in table(): as the list length and as the size of the same list turned into a
    // set.
    QTest::addColumn<int>("domainCount");
    // Zero marks a provider with no preset servers, and table() then checks that both endpoints
    // are absent.
    QTest::addColumn<int>("imapPort");
    QTest::addColumn<int>("smtpPort");
    QTest::addColumn<bool>("smtpStarttls");
    // Stored as int so the enum can sit in a plain column and compare by value.
    QTest::addColumn<int>("auth");
    QTest::addColumn<bool>("appPasswordLink");
    QTest::addColumn<bool>("mailAppsLink");
    QTest::addColumn<bool>("sentCopyByServer");
    QTest::addColumn<bool>("gmailExtensions");
    QTest::addColumn<bool>("localPart");

    // Short name for the default method, used by every row except gmail.
    const int pw = int(AuthMethod::password);
    // The gmail row is the only one that expects oauthGoogle, and the only one where both
    // sentCopyByServer and gmailExtensions are true.
    QTest::newRow("gmail") << MailProvider(MailProvider::gmail) << "gmail"
                           << "Gmail" << 2 << 993 << 465 << false << int(AuthMethod::oauthGoogle) << true << false
                           << true << true << false;
    QTest::newRow("mailru") << MailProvider(MailProvider::mailru) << "mailru"
                            << "Mail.ru" << 7 << 993 << 465 << false << pw << true << false << false << false << false;
    QTest::newRow("yandex") << MailProvider(MailProvider::yandex) << "yandex"
                            << "Яндекс Почта" << 7 << 993 << 465 << false << pw << true << true << false << false
                            << false;
    // The icloud row is the only one that expects SMTP on 587 with STARTTLS and a login name cut
    // down to the local part.
    QTest::newRow("icloud") << MailProvider(MailProvider::icloud) << "icloud"
                            << "iCloud" << 3 << 993 << 587 << true << pw << true << false << false << false << true;
    QTest::newRow("rambler") << MailProvider(MailProvider::rambler) << "rambler"
                             << "Рамблер" << 6 << 993 << 465 << false << pw << false << true << false << false << false;
    // The custom row has no domains, no links and zero ports, so it takes the early return in
    // table().
    QTest::newRow("custom") << MailProvider(MailProvider::custom) << "custom"
                            << "Другая почта" << 0 << 0 << 0 << false << pw << false << false << false << false
                            << false;
}

void TestProviders::table()
{
    QFETCH(MailProvider, provider);
    QFETCH(QString, id);
    QFETCH(QString, title);
    QFETCH(int, domainCount);
    QFETCH(int, imapPort);
    QFETCH(int, smtpPort);
    QFETCH(bool, smtpStarttls);
    QFETCH(int, auth);
    QFETCH(bool, appPasswordLink);
    QFETCH(bool, mailAppsLink);
    QFETCH(bool, sentCopyByServer);
    QFETCH(bool, gmailExtensions);
    QFETCH(bool, localPart);

    QCOMPARE(provider.id(), id);
    QCOMPARE(provider.title(), title);
    QCOMPARE(provider.domains().size(), domainCount);
    // A set drops duplicates, so the sizes match only if no domain repeats within one provider;
    // seven domains with one repeated would give a set of six and fail.
    QCOMPARE(QSet<QString>(provider.domains().begin(), provider.domains().end()).size(), domainCount);
    // Every stored domain must already be lower case; the forEmail rows with mixed-case addresses
    // rely on lookup being case-blind.
    for (const QString &d : provider.domains())
        QCOMPARE(d, d.toLower());
    QCOMPARE(int(provider.auth()), auth);
    QCOMPARE(provider.appPasswordUrl().has_value(), appPasswordLink);
    QCOMPARE(provider.mailAppsUrl().has_value(), mailAppsLink);
    // Whichever links exist must use https; a missing link is skipped rather than failed.
    for (const auto &url : {provider.appPasswordUrl(), provider.mailAppsUrl()}) {
        if (url)
            QVERIFY2(url->startsWith(QLatin1String("https://")), qPrintable(*url));
    }
    QCOMPARE(provider.sentCopyByServer(), sentCopyByServer);
    QCOMPARE(provider.gmailExtensions(), gmailExtensions);
    QCOMPARE(provider.usernameIsLocalPart(), localPart);

    // Port 0 marks the custom row, which must have neither endpoint; the checks below dereference
    // both, so the test stops here.
    if (imapPort == 0) {
        QVERIFY(!provider.imap());
        QVERIFY(!provider.smtp());
        return;
    }
    QVERIFY(provider.imap() && provider.smtp());
    QCOMPARE(provider.imap()->port, imapPort);
    // Preset IMAP always uses implicit TLS; only SMTP security varies between rows.
    QCOMPARE(provider.imap()->security, ConnectionSecurity::tls);
    QVERIFY(provider.imap()->host.startsWith(QLatin1String("imap.")));
    QCOMPARE(provider.smtp()->port, smtpPort);
    // smtpStarttls chooses the expected mode: icloud expects starttls on 587, and the other preset
    // rows expect tls on 465.
    QCOMPARE(provider.smtp()->security, smtpStarttls ? ConnectionSecurity::starttls : ConnectionSecurity::tls);
    QVERIFY(provider.smtp()->host.startsWith(QLatin1String("smtp.")));
}

// The summed domain counts equal the size of their union only if no domain belongs to two
// providers; with 2+7+7+3+6+0 = 25 domains, the union must also hold 25.
void TestProviders::domainsUniqueAcrossProviders()
{
    QSet<QString> seen;
    qsizetype total = 0;
    for (MailProvider p : MailProvider::values()) {
        total += p.domains().size();
        seen.unite(QSet<QString>(p.domains().begin(), p.domains().end()));
    }
    QCOMPARE(seen.size(), total);
    // Also fixes the order of values(): six entries, gmail first and custom last.
    QCOMPARE(MailProvider::values().size(), 6);
    QCOMPARE(MailProvider::values().first(), MailProvider(MailProvider::gmail));
    QCOMPARE(MailProvider::values().last(), MailProvider(MailProvider::custom));
}

// Rows show that the domain is lowercased and trimmed, that only an exact domain match counts, and
// that anything without a usable domain falls back to custom.
void TestProviders::forEmail_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<MailProvider>("expected");
    QTest::newRow("gmail") << "anna@gmail.com" << MailProvider(MailProvider::gmail);
    QTest::newRow("googlemail") << "anna@googlemail.com" << MailProvider(MailProvider::gmail);
    QTest::newRow("upper case, trailing blank") << "Anna@Yandex.RU " << MailProvider(MailProvider::yandex);
    QTest::newRow("leading blank in domain") << "anna@ inbox.ru" << MailProvider(MailProvider::mailru);
    QTest::newRow("ya.ru") << "a@ya.ru" << MailProvider(MailProvider::yandex);
    QTest::newRow("me.com") << "a@me.com" << MailProvider(MailProvider::icloud);
    QTest::newRow("lenta.ru") << "a@lenta.ru" << MailProvider(MailProvider::rambler);
    // The split is at the last '@', so the domain here is mail.ru, not gmail.com.
    QTest::newRow("two @ uses last") << "a@gmail.com@mail.ru" << MailProvider(MailProvider::mailru);
    QTest::newRow("no @") << "gmail.com" << MailProvider(MailProvider::custom);
    QTest::newRow("unknown domain") << "a@example.org" << MailProvider(MailProvider::custom);
    // Lookup does not strip subdomains: mx.gmail.com is not in any list.
    QTest::newRow("subdomain is not the domain") << "a@mx.gmail.com" << MailProvider(MailProvider::custom);
    QTest::newRow("empty") << "" << MailProvider(MailProvider::custom);
    QTest::newRow("trailing @") << "a@" << MailProvider(MailProvider::custom);
}

void TestProviders::forEmail()
{
    QFETCH(QString, address);
    QFETCH(MailProvider, expected);
    // Compares ids rather than whole providers, so a failure prints readable text.
    QCOMPARE(MailProvider::forEmail(address).id(), expected.id());
}

// Only icloud cuts the address, at its first '@'; every other provider returns the address
// unchanged, letter case included.
void TestProviders::usernameFor_data()
{
    QTest::addColumn<MailProvider>("provider");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");
    QTest::newRow("icloud local part") << MailProvider(MailProvider::icloud) << "anna@icloud.com"
                                       << "anna";
    // The first '@' decides here, which is the opposite of forEmail, where the last '@' picks the
    // domain.
    QTest::newRow("icloud first @") << MailProvider(MailProvider::icloud) << "a@b@icloud.com"
                                    << "a";
    // With no '@', the whole text is the name.
    QTest::newRow("icloud no @") << MailProvider(MailProvider::icloud) << "anna"
                                 << "anna";
    QTest::newRow("gmail full") << MailProvider(MailProvider::gmail) << "Anna@Gmail.com"
                                << "Anna@Gmail.com";
    QTest::newRow("yandex full") << MailProvider(MailProvider::yandex) << "a@ya.ru"
                                 << "a@ya.ru";
    QTest::newRow("mailru full") << MailProvider(MailProvider::mailru) << "a@bk.ru"
                                 << "a@bk.ru";
    QTest::newRow("rambler full") << MailProvider(MailProvider::rambler) << "a@ro.ru"
                                  << "a@ro.ru";
    QTest::newRow("custom full") << MailProvider(MailProvider::custom) << "me@example.org"
                                 << "me@example.org";
}

void TestProviders::usernameFor()
{
    QFETCH(MailProvider, provider);
    QFETCH(QString, address);
    QFETCH(QString, expected);
    QCOMPARE(provider.usernameFor(address), expected);
}

// Every known id must parse back to its own provider, and anything else maps to custom; matching
// is exact and case-sensitive, so neither "Gmail" nor a title is accepted.
void TestProviders::parse_data()
{
    QTest::addColumn<std::optional<QString>>("wire");
    QTest::addColumn<MailProvider>("expected");
    for (MailProvider p : MailProvider::values())
        QTest::newRow(qPrintable(p.id())) << std::optional(p.id()) << p;
    QTest::newRow("absent") << std::optional<QString>() << MailProvider(MailProvider::custom);
    QTest::newRow("retired id") << std::optional(QStringLiteral("outlook")) << MailProvider(MailProvider::custom);
    QTest::newRow("wrong case") << std::optional(QStringLiteral("Gmail")) << MailProvider(MailProvider::custom);
    QTest::newRow("title is not id") << std::optional(QStringLiteral("Mail.ru")) << MailProvider(MailProvider::custom);
}

void TestProviders::parse()
{
    QFETCH(std::optional<QString>, wire);
    QFETCH(MailProvider, expected);
    QCOMPARE(MailProvider::parse(wire), expected);
}

// Only the snake-case wire names are recognised; absent, unknown and camel-case input all fall
// back to password.
void TestProviders::authMethod_data()
{
    QTest::addColumn<std::optional<QString>>("wire");
    QTest::addColumn<int>("expected");
    QTest::newRow("password") << std::optional(QStringLiteral("password")) << int(AuthMethod::password);
    QTest::newRow("oauth_google") << std::optional(QStringLiteral("oauth_google")) << int(AuthMethod::oauthGoogle);
    QTest::newRow("oauth_relay") << std::optional(QStringLiteral("oauth_relay")) << int(AuthMethod::oauthRelay);
    QTest::newRow("absent") << std::optional<QString>() << int(AuthMethod::password);
    QTest::newRow("unknown") << std::optional(QStringLiteral("oauth_microsoft")) << int(AuthMethod::password);
    QTest::newRow("member name is not wire")
        << std::optional(QStringLiteral("oauthGoogle")) << int(AuthMethod::password);
}

void TestProviders::authMethod()
{
    QFETCH(std::optional<QString>, wire);
    QFETCH(int, expected);
    const AuthMethod m = parseAuthMethod(wire);
    QCOMPARE(int(m), expected);
    // For rows that parsed to a non-password method, wireName must give back the exact input,
    // proving the round trip. Password rows are skipped because several of them reached password
    // by fallback from a different string.
    if (wire && int(m) != int(AuthMethod::password))
        QCOMPARE(wireName(m), *wire);
}

// ok says whether fromJson should accept the record; port and starttls are only checked when it
// does.
void TestProviders::endpointRead_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("starttls");
    QTest::newRow("full") << QByteArray(R"({"host":"h","port":587,"security":"starttls"})") << true << 587 << true;
    // The security rows show that a missing, null, wrongly cased or non-string value all read as
    // tls rather than being refused.
    QTest::newRow("security missing") << QByteArray(R"({"host":"h","port":993})") << true << 993 << false;
    QTest::newRow("security null") << QByteArray(R"({"host":"h","port":993,"security":null})") << true << 993 << false;
    QTest::newRow("security misspelt") << QByteArray(R"({"host":"h","port":993,"security":"StartTLS"})") << true << 993
                                       << false;
    QTest::newRow("security wrong type") << QByteArray(R"({"host":"h","port":993,"security":1})") << true << 993
                                         << false;
    // The port is truncated toward zero before the range check: 993.9 becomes 993 and passes,
    // while 0.5 becomes 0 and is refused.
    QTest::newRow("fractional port truncated") << QByteArray(R"({"host":"h","port":993.9})") << true << 993 << false;
    QTest::newRow("port 1") << QByteArray(R"({"host":"h","port":1})") << true << 1 << false;
    QTest::newRow("port 65535") << QByteArray(R"({"host":"h","port":65535})") << true << 65535 << false;
    // The accepted range is 1 to 65535 inclusive, bounded by the rows for 1, 65535, 0 and 65536.
    QTest::newRow("port 0") << QByteArray(R"({"host":"h","port":0})") << false << 0 << false;
    QTest::newRow("port 0.5") << QByteArray(R"({"host":"h","port":0.5})") << false << 0 << false;
    QTest::newRow("port 65536") << QByteArray(R"({"host":"h","port":65536})") << false << 0 << false;
    QTest::newRow("port negative") << QByteArray(R"({"host":"h","port":-993})") << false << 0 << false;
    QTest::newRow("port huge") << QByteArray(R"({"host":"h","port":18446744073709551615})") << false << 0 << false;
    QTest::newRow("port 1e300") << QByteArray(R"({"host":"h","port":1e300})") << false << 0 << false;
    // The port must be a JSON number; a string holding digits is refused.
    QTest::newRow("port as text") << QByteArray(R"({"host":"h","port":"993"})") << false << 0 << false;
    QTest::newRow("port missing") << QByteArray(R"({"host":"h"})") << false << 0 << false;
    QTest::newRow("port null") << QByteArray(R"({"host":"h","port":null})") << false << 0 << false;
    QTest::newRow("host missing") << QByteArray(R"({"port":993})") << false << 0 << false;
    QTest::newRow("host null") << QByteArray(R"({"host":null,"port":993})") << false << 0 << false;
    QTest::newRow("host number") << QByteArray(R"({"host":5,"port":993})") << false << 0 << false;
    QTest::newRow("not an object") << QByteArray(R"(["h",993])") << false << 0 << false;
}

void TestProviders::endpointRead()
{
    QFETCH(QByteArray, doc);
    QFETCH(bool, ok);
    QFETCH(int, port);
    QFETCH(bool, starttls);
    // Acceptance and refusal are both tested: reaching the line after fromJson fails an ok=false
    // row, and a FormatError fails an ok=true row. Any other exception type is not caught here.
    try {
        const ServerEndpoint e = ServerEndpoint::fromJson(json::parse(doc));
        QVERIFY2(ok, "read a record that should have been refused");
        QCOMPARE(e.host, QStringLiteral("h"));
        QCOMPARE(e.port, port);
        QCOMPARE(e.security, starttls ? ConnectionSecurity::starttls : ConnectionSecurity::tls);
    } catch (const FormatError &) {
        QVERIFY2(!ok, "refused a valid record");
    }
}

// Fixes the JSON key order and spelling, that reading the output gives an equal endpoint, and the
// text form "host:port (security)".
void TestProviders::endpointRoundTripAndText()
{
    const ServerEndpoint e{QStringLiteral("smtp.mail.me.com"), 587, ConnectionSecurity::starttls};
    QCOMPARE(json::dump(e.toJson()), QByteArray(R"({"host":"smtp.mail.me.com","port":587,"security":"starttls"})"));
    QCOMPARE(ServerEndpoint::fromJson(e.toJson()), e);
    QCOMPARE(e.toString(), QStringLiteral("smtp.mail.me.com:587 (starttls)"));
    // The gmail preset IMAP endpoint prints with the same text format.
    QCOMPARE(MailProvider(MailProvider::gmail).imap()->toString(), QStringLiteral("imap.gmail.com:993 (tls)"));
}

// Equality compares all three fields, and host comparison is case-sensitive, so "h" and "H"
// differ.
void TestProviders::endpointEqualityAndHash()
{
    const ServerEndpoint a{QStringLiteral("h"), 993, ConnectionSecurity::tls};
    QCOMPARE(a, (ServerEndpoint{QStringLiteral("h"), 993, ConnectionSecurity::tls}));
    QVERIFY(a != (ServerEndpoint{QStringLiteral("h"), 993, ConnectionSecurity::starttls}));
    QVERIFY(a != (ServerEndpoint{QStringLiteral("h"), 143, ConnectionSecurity::tls}));
    QVERIFY(a != (ServerEndpoint{QStringLiteral("H"), 993, ConnectionSecurity::tls}));
    // a is inserted twice but counted once, and the starttls endpoint is a second entry, so the
    // set holds 2.
    QSet<ServerEndpoint> set{a, a, ServerEndpoint{QStringLiteral("h"), 993, ConnectionSecurity::starttls}};
    QCOMPARE(set.size(), 2);
    QCOMPARE(qHash(a), qHash(ServerEndpoint{QStringLiteral("h"), 993, ConnectionSecurity::tls}));
}

// Both credential kinds are used through base-class references; kind() reports the subtype, and
// dynamic_cast to that subtype recovers its secret.
void TestProviders::credentials()
{
    const PasswordCredentials p(QStringLiteral("anna"), QStringLiteral("secret"));
    const OAuthCredentials o(QStringLiteral("anna@gmail.com"), QStringLiteral("ya29.token"));
    const MailCredentials &pc = p;
    const MailCredentials &oc = o;
    QCOMPARE(pc.username(), QStringLiteral("anna"));
    QCOMPARE(pc.kind(), MailCredentials::Kind::password);
    QCOMPARE(oc.kind(), MailCredentials::Kind::oauth);
    QCOMPARE(dynamic_cast<const PasswordCredentials &>(pc).password(), QStringLiteral("secret"));
    QCOMPARE(dynamic_cast<const OAuthCredentials &>(oc).accessToken(), QStringLiteral("ya29.token"));
    // The pointer form of dynamic_cast gives null on a wrong type, whereas the reference form used
    // above would throw.
    QVERIFY(!dynamic_cast<const PasswordCredentials *>(&oc));
}

// Creates a QCoreApplication and runs every private slot in declaration order; the .moc include is
// needed because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestProviders)
#include "test_providers.moc"
