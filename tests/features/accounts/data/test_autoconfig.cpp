// Server discovery: the provider table first, then autoconfiguration documents over HTTPS from a
// loopback server that the tests fill (its CA trusted through the test-only option).

#include "core/async/clock.h"
#include "features/accounts/data/account_setup.h"
#include "features/accounts/data/server_autoconfig.h"
#include "harness.h"
#include "sync_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QTest>

using namespace velmo;
using velmo::test::await;

namespace {

// Builds a client configuration with two IMAP entries and one SMTP entry. The first IMAP entry
// uses an %EMAILDOMAIN% hostname, port 143, and the given socket type and username. The second is
// a fixed SSL fallback on 993. %3 inserts extra incoming entries ahead of both. QString::arg
// replaces only numbered markers, so the %NAME% placeholders reach the parser untouched.
QByteArray config(const QString &imapSocket, const QString &imapUser, const QString &extraIncoming = {})
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<clientConfig version="1.1">
  <emailProvider id="example.org">
    <domain>example.org</domain>
    <displayName>Example</displayName>
    %3
    <incomingServer type="imap">
      <hostname>imap.%EMAILDOMAIN%</hostname>
      <port>143</port>
      <socketType>%1</socketType>
      <username>%2</username>
      <authentication>password-cleartext</authentication>
    </incomingServer>
    <incomingServer type="imap">
      <hostname>imap2.example.org</hostname>
      <port>993</port>
      <socketType>SSL</socketType>
      <username>%EMAILADDRESS%</username>
    </incomingServer>
    <outgoingServer type="smtp">
      <hostname>smtp.example.org</hostname>
      <port>465</port>
      <socketType>SSL</socketType>
      <username>%EMAILADDRESS%</username>
    </outgoingServer>
  </emailProvider>
</clientConfig>)")
        .arg(imapSocket, imapUser, extraIncoming)
        .toUtf8();
}

} // namespace

class TestAutoconfig : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void parse_data();
    void parse();
    void domains_data();
    void domains();

    void tableProviderNeverAsks();
    void lookupOrder();
    void nothingFound();
    void untrustedCertificateIsPassedOver();
    void plainRedirectIsRefused();
    void noAnswerWithinTwentySeconds();
    void incompleteConfigurationIsNone();

private:
    // Writes to a side file and renames it into place, so the server never reads a half-written
    // routes file. Each call replaces all earlier routes.
    void setRoutes(const QJsonObject &routes);
    // Returns the path field of each logged request in arrival order. A missing log, as after
    // init(), gives an empty list.
    QStringList requests() const;
    QString base() const { return QStringLiteral("https://127.0.0.1:%1").arg(_port); }
    // Three lookup templates, tried in this order: the domain's own host with the address as a
    // query, the well-known path, and the ISP database. lookupOrder shows that {address} is
    // percent-encoded when filled in.
    QStringList urls() const
    {
        return {base() + QStringLiteral("/own/{domain}/mail/config-v1.1.xml?emailaddress={address}"),
                base() + QStringLiteral("/{domain}/.well-known/autoconfig/mail/config-v1.1.xml"),
                base() + QStringLiteral("/ispdb/{domain}")};
    }
    // Only the trusted variant adds the server's CA certificate; without it, the TLS handshake
    // with the loopback server fails.
    std::shared_ptr<ServerAutoconfig> autoconfig(bool trusted = true) const
    {
        ServerAutoconfigOptions options;
        options.lookupUrls = urls();
        if (trusted)
            options.extraCaCertificates = _ca;
        return std::make_shared<ServerAutoconfig>(options);
    }

    velmo::test::ServerProcess _server;
    int _port = 0;
    QString _dir;
    QList<QSslCertificate> _ca;
};

void TestAutoconfig::initTestCase()
{
    // The ready data from the server supplies the port, its working directory and the path of its
    // CA file. The last argument is a 30000 ms start limit.
    QVERIFY2(_server.start(QStringLiteral("../support/accounts/autoconfig_server.py"),
                           QStringLiteral("velmo-autoconfig-"), {}, 30000),
             qPrintable(_server.error()));
    _port = _server.ready().value(QStringLiteral("port")).toInt();
    _dir = _server.ready().value(QStringLiteral("dir")).toString();
    _ca = QSslCertificate::fromPath(_server.ready().value(QStringLiteral("ca_file")).toString());
    QVERIFY(_port > 0);
    // Exactly one CA certificate must load, or every trusted lookup would fail.
    QCOMPARE(_ca.size(), 1);
}

void TestAutoconfig::init()
{
    // Empty routes and a deleted request log let each test count requests from zero. lookupOrder
    // calls this again to reset between its two halves.
    setRoutes({});
    QFile::remove(_dir + QStringLiteral("/requests.jsonl"));
}

void TestAutoconfig::setRoutes(const QJsonObject &routes)
{
    QFile f(_dir + QStringLiteral("/routes.json.tmp"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(routes).toJson());
    f.close();
    QFile::remove(_dir + QStringLiteral("/routes.json"));
    QVERIFY(QFile::rename(f.fileName(), _dir + QStringLiteral("/routes.json")));
}

QStringList TestAutoconfig::requests() const
{
    QFile f(_dir + QStringLiteral("/requests.jsonl"));
    QStringList out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            out.append(QJsonDocument::fromJson(line).object().value(QStringLiteral("path")).toString());
    }
    return out;
}

// Enum values are stored as ints so that QTEST can compare them with the casts in parse().
void TestAutoconfig::parse_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("imapHost");
    QTest::addColumn<int>("imapPort");
    QTest::addColumn<int>("socket");
    QTest::addColumn<int>("user");

    QTest::newRow("starttls, local part")
        << config(QStringLiteral("STARTTLS"), QStringLiteral("%EMAILLOCALPART%")) << true << "imap.example.org" << 143
        << int(AutoconfigSocketType::starttls) << int(AutoconfigUsernameType::localPart);
    QTest::newRow("ssl, address") << config(QStringLiteral("SSL"), QStringLiteral("%EMAILADDRESS%")) << true
                                  << "imap.example.org" << 143 << int(AutoconfigSocketType::ssl)
                                  << int(AutoconfigUsernameType::emailAddress);
    QTest::newRow("plain, fixed name") << config(QStringLiteral("plain"), QStringLiteral("someone")) << true
                                       << "imap.example.org" << 143 << int(AutoconfigSocketType::plain)
                                       << int(AutoconfigUsernameType::other);
    // A POP3 entry listed first is passed over, and the first IMAP entry is used.
    QTest::newRow("pop3 listed first is not imap")
        << config(QStringLiteral("SSL"), QStringLiteral("%EMAILADDRESS%"),
                  QStringLiteral("<incomingServer type=\"pop3\"><hostname>pop.example.org</hostname><port>995</port>"
                                 "<socketType>SSL</socketType></incomingServer>"))
        << true << "imap.example.org" << 143 << int(AutoconfigSocketType::ssl)
        << int(AutoconfigUsernameType::emailAddress);
    // Port 0 invalidates the first IMAP entry. The parser falls back to the second one, imap2 on
    // 993 with SSL, instead of rejecting the document.
    QTest::newRow("bad port entry skipped")
        << QByteArray(config(QStringLiteral("SSL"), QStringLiteral("x")).replace("<port>143</port>", "<port>0</port>"))
        << true << "imap2.example.org" << 993 << int(AutoconfigSocketType::ssl)
        << int(AutoconfigUsernameType::emailAddress);
    // The character entities decode to a carriage return and line feed inside the hostname. That
    // entry is rejected, and the SSL fallback on 993 is used.
    QTest::newRow("host that could break a line") << QByteArray(
        config(QStringLiteral("SSL"), QStringLiteral("x")).replace("imap.%EMAILDOMAIN%", "imap.example.org&#13;&#10;X"))
                                                  << true << "imap2.example.org" << 993
                                                  << int(AutoconfigSocketType::ssl)
                                                  << int(AutoconfigUsernameType::emailAddress);
    QTest::newRow("not a client configuration")
        << QByteArray("<html><body>hello</body></html>") << false << "" << 0 << 0 << 0;
    QTest::newRow("not xml") << QByteArray("{\"imap\": 1}") << false << "" << 0 << 0 << 0;
    // Cut after 300 bytes, the XML is incomplete, so nothing is returned.
    QTest::newRow("truncated") << config(QStringLiteral("SSL"), QStringLiteral("x")).left(300) << false << "" << 0 << 0
                               << 0;
}

void TestAutoconfig::parse()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, found);
    // The address fills the placeholders, so imap.%EMAILDOMAIN% becomes imap.example.org in the
    // found rows.
    const auto result = ServerAutoconfig::parse(xml, QStringLiteral("anna@example.org"));
    QCOMPARE(result.has_value(), found);
    if (!found)
        return;
    QVERIFY(result->imap);
    QTEST(result->imap->host, "imapHost");
    QTEST(result->imap->port, "imapPort");
    QTEST(int(result->imap->socketType), "socket");
    QTEST(int(result->imap->usernameType), "user");
    QVERIFY(result->smtp);
    // Every found row shares the same SMTP entry, so it is checked outside the table.
    QCOMPARE(result->smtp->host, QStringLiteral("smtp.example.org"));
    QCOMPARE(result->smtp->port, 465);
}

// The rows show that domainOf takes the part after the last @, lowercases it and converts an
// internationalized domain to its ASCII form. It returns nothing for a domain without a dot, with
// a slash or a space, or for an empty or missing domain.
void TestAutoconfig::domains_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("domain");
    QTest::newRow("plain") << "anna@Example.ORG"
                           << "example.org";
    QTest::newRow("last at") << "\"a@b\"@example.org"
                             << "example.org";
    QTest::newRow("idn") << "anna@пример.рф"
                         << "xn--e1afmkfd.xn--p1ai";
    QTest::newRow("no dot") << "anna@localhost"
                            << "";
    QTest::newRow("path in domain") << "anna@example.org/evil"
                                    << "";
    QTest::newRow("space") << "anna@exa mple.org"
                           << "";
    QTest::newRow("no domain") << "anna@"
                               << "";
    QTest::newRow("no at") << "anna"
                           << "";
}

void TestAutoconfig::domains()
{
    QFETCH(QString, address);
    QFETCH(QString, domain);
    QCOMPARE(ServerAutoconfig::domainOf(address).value_or(QString()), domain);
}

void TestAutoconfig::tableProviderNeverAsks()
{
    // Yandex is in the built-in provider table, so discovery answers from the table, and the empty
    // request log proves no HTTP lookup was made.
    AccountSetup setup(autoconfig());
    const auto settings = await(setup.discover(QStringLiteral("ivan@yandex.ru")));
    QVERIFY(settings);
    QCOMPARE(settings->provider, MailProvider(MailProvider::yandex));
    QCOMPARE(settings->imap, *MailProvider(MailProvider::yandex).imap());
    QCOMPARE(settings->smtp, *MailProvider(MailProvider::yandex).smtp());
    QCOMPARE(settings->username, MailProvider(MailProvider::yandex).usernameFor(QStringLiteral("ivan@yandex.ru")));
    QVERIFY(requests().isEmpty());
}

void TestAutoconfig::lookupOrder()
{
    // The domain's own host answers 404 and the well-known path garbage; the ISP database has it.
    setRoutes(
        {{QStringLiteral("/example.org/.well-known/autoconfig/mail/config-v1.1.xml"),
          QJsonObject{{QStringLiteral("body"), QStringLiteral("<html/>")}}},
         {QStringLiteral("/ispdb/example.org"),
          QJsonObject{{QStringLiteral("body"),
                       QString::fromUtf8(config(QStringLiteral("STARTTLS"), QStringLiteral("%EMAILLOCALPART%")))}}}});
    AccountSetup setup(autoconfig());
    // The dot and plus tag in the local part survive into the username through %EMAILLOCALPART%.
    // The first request's query carries the plus and the @ percent-encoded.
    const auto settings = await(setup.discover(QStringLiteral("anna.k+tag@example.org")));
    QVERIFY(settings);
    QCOMPARE(settings->provider, MailProvider(MailProvider::custom));
    // The socket types map as STARTTLS to starttls and SSL to tls, as the SMTP line shows.
    QCOMPARE(settings->imap, (ServerEndpoint{QStringLiteral("imap.example.org"), 143, ConnectionSecurity::starttls}));
    QCOMPARE(settings->smtp, (ServerEndpoint{QStringLiteral("smtp.example.org"), 465, ConnectionSecurity::tls}));
    QCOMPARE(settings->username, QStringLiteral("anna.k+tag"));
    QCOMPARE(
        requests(),
        (QStringList{QStringLiteral("/own/example.org/mail/config-v1.1.xml?emailaddress=anna.k%2Btag%40example.org"),
                     QStringLiteral("/example.org/.well-known/autoconfig/mail/config-v1.1.xml"),
                     QStringLiteral("/ispdb/example.org")}));

    // The first source that has a document wins; the address becomes the user name.
    init();
    // The route key has no query string, yet it answers the own-host request, which carries one.
    setRoutes({{QStringLiteral("/own/example.org/mail/config-v1.1.xml"),
                QJsonObject{{QStringLiteral("body"),
                             QString::fromUtf8(config(QStringLiteral("SSL"), QStringLiteral("%EMAILADDRESS%")))}}}});
    const auto first = await(setup.discover(QStringLiteral("anna@example.org")));
    QVERIFY(first);
    QCOMPARE(first->imap.security, ConnectionSecurity::tls);
    QCOMPARE(first->username, QStringLiteral("anna@example.org"));
    // A document from the first source ends discovery after one request.
    QCOMPARE(requests().size(), 1);
}

void TestAutoconfig::nothingFound()
{
    // The ISP database answers 500 and the other two paths have no route. All three sources are
    // asked and the result is empty.
    setRoutes({{QStringLiteral("/ispdb/example.org"), QJsonObject{{QStringLiteral("status"), 500}}}});
    AccountSetup setup(autoconfig());
    QVERIFY(!await(setup.discover(QStringLiteral("anna@example.org"))));
    QCOMPARE(requests().size(), 3);
    // An address without a usable domain asks nobody.
    QVERIFY(!await(setup.discover(QStringLiteral("anna@exa mple.org"))));
    QCOMPARE(requests().size(), 3);
}

void TestAutoconfig::untrustedCertificateIsPassedOver()
{
    setRoutes({{QStringLiteral("/own/example.org/mail/config-v1.1.xml"),
                QJsonObject{{QStringLiteral("body"),
                             QString::fromUtf8(config(QStringLiteral("SSL"), QStringLiteral("%EMAILADDRESS%")))}}}});
    // Without the extra CA, the TLS failure makes the source count as having no answer, and
    // discovery finds nothing.
    AccountSetup setup(autoconfig(/*trusted*/ false));
    QVERIFY(!await(setup.discover(QStringLiteral("anna@example.org"))));
}

void TestAutoconfig::plainRedirectIsRefused()
{
    // The own host redirects to plain http, and the well-known path redirects to an https path on
    // the same server.
    setRoutes(
        {{QStringLiteral("/own/example.org/mail/config-v1.1.xml"),
          QJsonObject{{QStringLiteral("status"), 302},
                      {QStringLiteral("location"), QStringLiteral("http://127.0.0.1:%1/plain").arg(_port)}}},
         {QStringLiteral("/example.org/.well-known/autoconfig/mail/config-v1.1.xml"),
          QJsonObject{{QStringLiteral("status"), 302},
                      {QStringLiteral("location"), base() + QStringLiteral("/moved")}}},
         {QStringLiteral("/moved"),
          QJsonObject{{QStringLiteral("body"),
                       QString::fromUtf8(config(QStringLiteral("STARTTLS"), QStringLiteral("%EMAILADDRESS%")))}}}});
    AccountSetup setup(autoconfig());
    const auto settings = await(setup.discover(QStringLiteral("anna@example.org")));
    // The http redirect was not followed; the https one was.
    QVERIFY(settings);
    QCOMPARE(settings->imap.security, ConnectionSecurity::starttls);
    const QStringList asked = requests();
    QVERIFY(!asked.contains(QStringLiteral("/plain")));
    QVERIFY(asked.contains(QStringLiteral("/moved")));
}

void TestAutoconfig::noAnswerWithinTwentySeconds()
{
    setRoutes({{QStringLiteral("/own/example.org/mail/config-v1.1.xml"), QJsonObject{{QStringLiteral("hang"), true}}},
               {QStringLiteral("/ispdb/example.org"),
                QJsonObject{{QStringLiteral("body"),
                             QString::fromUtf8(config(QStringLiteral("SSL"), QStringLiteral("%EMAILADDRESS%")))}}}});
    // The fake clock drives the discovery timeout, so the test never waits the full time.
    FakeClock clock;
    AccountSetup setup(autoconfig(), clock);
    std::optional<std::optional<ServerSettings>> result;
    // The outer optional tells "not finished yet" apart from "finished without settings". The
    // setup and the result are taken by reference and outlive the task.
    auto run = [](AccountSetup &s, std::optional<std::optional<ServerSettings>> &out) -> QCoro::Task<> {
        out = co_await s.discover(QStringLiteral("anna@example.org"));
    };
    auto task = run(setup, result);
    // Waits until the hanging request has reached the server before moving the clock.
    QVERIFY(velmo::test::spinUntil([&] { return requests().size() == 1; }));
    clock.advance(AccountSetup::kAutoconfigTimeoutMs - 1);
    // Gives an early completion 50 ms of real time to show itself before checking that none came.
    velmo::test::spin(50);
    QVERIFY(!result);
    // The last millisecond reaches the timeout and ends the whole discovery with no settings, even
    // though the ISP database route would have answered.
    clock.advance(1);
    QVERIFY(velmo::test::spinUntil([&] { return result.has_value(); }, 5000));
    QVERIFY(!*result);
    // The lookup stopped where it was: the later sources were not asked.
    velmo::test::spin(100);
    QCOMPARE(requests().size(), 1);
}

void TestAutoconfig::incompleteConfigurationIsNone()
{
    QByteArray onlyImap = config(QStringLiteral("SSL"), QStringLiteral("%EMAILADDRESS%"));
    const qsizetype from = onlyImap.indexOf("<outgoingServer");
    // The end index points just past the closing tag, so the whole SMTP block is cut out.
    const qsizetype to = onlyImap.indexOf("</outgoingServer>") + int(strlen("</outgoingServer>"));
    onlyImap.remove(from, to - from);
    setRoutes({{QStringLiteral("/own/example.org/mail/config-v1.1.xml"),
                QJsonObject{{QStringLiteral("body"), QString::fromUtf8(onlyImap)}}}});
    AccountSetup setup(autoconfig());
    // An IMAP server alone is not enough: without an outgoing server, discovery returns nothing.
    QVERIFY(!await(setup.discover(QStringLiteral("anna@example.org"))));
}

QTEST_GUILESS_MAIN(TestAutoconfig)
#include "test_autoconfig.moc"
