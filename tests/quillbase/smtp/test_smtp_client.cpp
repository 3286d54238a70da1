// The SMTP client against a scripted server on loopback: EHLO parsing, the SASL exchanges, DATA
// encoding, STARTTLS refusals and injection, the reply limit, and what the log may show.
#include "await.h"
#include "fake_server.h"
#include "quillbase/smtp/smtp_client.h"

#include "core/async/async.h"
#include "core/logging/log.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::failsWith;
using velmo::test::failureOf;
using velmo::test::LogCapture;
using velmo::test::ScriptedServer;
using velmo::test::TestCertificates;

namespace {
// A multi-line EHLO reply: each line but the last has a dash after 250, and the space after the
// final 250 ends it. It offers SIZE, 8BITMIME and STARTTLS, and AUTH with three mechanisms. Tests
// use it where the client must see STARTTLS, AUTH or the 8BITMIME and SIZE parameters.
const QByteArray kEhlo =
    "250-smtp.test Hello\r\n250-SIZE 35882577\r\n250-8BITMIME\r\n250-STARTTLS\r\n250 AUTH PLAIN LOGIN XOAUTH2\r\n";

// Every caller here uses the default, so each client trusts the test CA. clientDomain is the name
// the scripts expect after EHLO, as in "EHLO client\.velmo\.test".
SmtpClientOptions options(bool trust = true)
{
    SmtpClientOptions o;
    o.clientDomain = QStringLiteral("client.velmo.test");
    if (trust)
        o.tls.extraCaCertificates = {TestCertificates::get().ca};
    return o;
}

// Gets the numeric SMTP code carried by a ServerResponseError, for example "550" gives 550. A null
// pointer or any other exception type gives 0, so a QCOMPARE against a real code fails instead of
// passing or crashing.
int replyCode(std::exception_ptr e)
{
    try {
        // std::rethrow_exception needs a non-null exception_ptr, so a success (null) skips
        // straight to returning 0.
        if (e)
            std::rethrow_exception(e);
    } catch (const ServerResponseError &err) {
        return err.status().toInt();
    } catch (...) {
    }
    return 0;
}

// Connects, then sends EHLO, in the order every script expects: the server's 220 greeting comes
// first, and the extensions tested later come from the EHLO reply.
QCoro::Task<> open(SmtpClient &c, quint16 port)
{
    co_await c.connectToServer(QStringLiteral("localhost"), port, false);
    co_await c.ehlo();
}
} // namespace

// Each test scripts the server's side line by line. The script's expect patterns are regular
// expressions, which is why dots and other specials are escaped.
class TestSmtpClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Calls TestCertificates::get() once before the first test, so the CA that options() adds
    // already exists.
    void initTestCase() { (void)TestCertificates::get(); }
    void ehloExtensions_data();
    void ehloExtensions();
    void authExchanges_data();
    void authExchanges();
    void xoauth2FailureChallenge();
    void sendMailEncodesData_data();
    void sendMailEncodesData();
    void refusedRecipientResets();
    void everyRefusedRecipientIsNamed();
    void sizeLimit_data();
    void sizeLimit();
    void dataInPiecesIsEncodedAsAWhole();
    void ehloName_data();
    void ehloName();
    void envelopeUsesALabels_data();
    void envelopeUsesALabels();
    void wideAddressWithoutSmtpUtf8();
    void addressInjectionRefused_data();
    void addressInjectionRefused();
    void startTlsFailsClosed_data();
    void startTlsFailsClosed();
    void startTlsGreetsAgain();
    void replyLimitIsInactivity();
    void secretsStayOutOfTheLog();
};

// Maps the AUTH line of an EHLO reply to the mechanisms the client should report. Only the "AUTH "
// form counts: "AUTH=PLAIN LOGIN" announces nothing. Order doesn't matter, since the test checks
// each of the four mechanisms by membership.
void TestSmtpClient::ehloExtensions_data()
{
    QTest::addColumn<QByteArray>("authLine");
    QTest::addColumn<QStringList>("announced");
    QTest::newRow("plain and login") << QByteArray("AUTH PLAIN LOGIN") << QStringList{"PLAIN", "LOGIN"};
    QTest::newRow("login only") << QByteArray("AUTH LOGIN") << QStringList{"LOGIN"};
    QTest::newRow("equals form announces nothing") << QByteArray("AUTH=PLAIN LOGIN") << QStringList{};
    QTest::newRow("all four") << QByteArray("AUTH CRAM-MD5 XOAUTH2 PLAIN LOGIN")
                              << QStringList{"PLAIN", "LOGIN", "CRAM-MD5", "XOAUTH2"};
    QTest::newRow("none") << QByteArray("HELP") << QStringList{};
}

// "8bitmime" in lower case must match the announced "8BITMIME", so extension lookup ignores case.
// STARTTLS is absent from this reply and must read as false.
void TestSmtpClient::ehloExtensions()
{
    QFETCH(QByteArray, authLine);
    QFETCH(QStringList, announced);
    ScriptedServer server;
    server.send("220 smtp.test ESMTP\r\n")
        .expect("EHLO client\\.velmo\\.test")
        .send("250-smtp.test greets you\r\n250-8BITMIME\r\n250-" + authLine + "\r\n250 PIPELINING\r\n");
    SmtpClient smtp(Clock::system(), options());
    await(open(smtp, server.port()));
    QVERIFY(smtp.hasExtension(u"8bitmime"));
    QVERIFY(smtp.hasExtension(u"PIPELINING"));
    QVERIFY(!smtp.hasExtension(u"STARTTLS"));
    // Checks all four mechanisms both ways, so an extra mechanism reported is caught as surely as
    // a missing one.
    for (const QString &m : QStringList{"PLAIN", "LOGIN", "CRAM-MD5", "XOAUTH2"})
        QCOMPARE(smtp.announcesAuth(m), announced.contains(m));
}

// One row per SASL mechanism the client can run. The script for each is built in authExchanges
// from the same user and secret.
void TestSmtpClient::authExchanges_data()
{
    QTest::addColumn<QString>("mechanism");
    QTest::newRow("PLAIN") << QStringLiteral("PLAIN");
    QTest::newRow("LOGIN") << QStringLiteral("LOGIN");
    QTest::newRow("XOAUTH2") << QStringLiteral("XOAUTH2");
}

// The secret has a space and non-ASCII letters, so each exchange must encode it as UTF-8 before
// base64.
void TestSmtpClient::authExchanges()
{
    QFETCH(QString, mechanism);
    const QString user = QStringLiteral("anna@example.ru");
    const QString secret = QStringLiteral("пароль 1");
    ScriptedServer server;
    server.send("220 hi\r\n").expect("EHLO .*").send(kEhlo);
    if (mechanism == QLatin1String("PLAIN")) {
        // PLAIN sends everything in one line: base64 of NUL, user, NUL, secret.
        server.expect("AUTH PLAIN " + QString::fromLatin1(('\0' + user.toUtf8() + '\0' + secret.toUtf8()).toBase64()))
            .send("235 2.7.0 ok\r\n");
    } else if (mechanism == QLatin1String("LOGIN")) {
        // LOGIN takes two 334 prompts. The client answers the first with the base64 user and the
        // second with the base64 secret. The secret's base64 is escaped because base64 text can
        // hold '+', a regex quantifier.
        server.expect("AUTH LOGIN")
            .send("334 VXNlcm5hbWU6\r\n")
            .expect(QString::fromLatin1(user.toUtf8().toBase64()))
            .send("334 UGFzc3dvcmQ6\r\n")
            .expect(QRegularExpression::escape(QString::fromLatin1(secret.toUtf8().toBase64())))
            .send("235 ok\r\n");
    } else {
        // XOAUTH2 sends base64 of "user=", the user, 0x01, "auth=Bearer ", the token, then two
        // 0x01 bytes.
        server
            .expect("AUTH XOAUTH2 "
                    + QRegularExpression::escape(QString::fromLatin1(
                        ("user=" + user.toUtf8() + "\x01" + "auth=Bearer " + secret.toUtf8() + "\x01\x01").toBase64())))
            .send("235 ok\r\n");
    }
    SmtpClient smtp(Clock::system(), options());
    await(open(smtp, server.port()));
    // failureOf gives a null exception_ptr on success, so a non-null e means the exchange failed.
    // describeForLog turns it into the failure text.
    std::exception_ptr e;
    if (mechanism == QLatin1String("PLAIN"))
        e = failureOf(smtp.authenticatePlain(user, secret));
    else if (mechanism == QLatin1String("LOGIN"))
        e = failureOf(smtp.authenticateLogin(user, secret));
    else
        e = failureOf(smtp.authenticateXOAuth2(user, secret));
    QVERIFY2(!e, qPrintable(describeForLog(e)));
    QVERIFY2(server.finished(), qPrintable(server.failure()));
}

// A failed XOAUTH2 attempt first gets a 334 challenge. The client must answer it with an empty
// line (the expect("")), and only then does the real 535 arrive.
void TestSmtpClient::xoauth2FailureChallenge()
{
    ScriptedServer server;
    server.send("220 hi\r\n")
        .expect("EHLO .*")
        .send(kEhlo)
        .expect("AUTH XOAUTH2 .*")
        .send("334 eyJzdGF0dXMiOiI0MDAifQ==\r\n")
        .expect("")
        .send("535 5.7.8 Username and Password not accepted\r\n");
    SmtpClient smtp(Clock::system(), options());
    await(open(smtp, server.port()));
    auto e = failureOf(smtp.authenticateXOAuth2(QStringLiteral("a@gmail.com"), QStringLiteral("tok")));
    // The 535 must reach the caller as a ServerResponseError, and the connection must survive it.
    QCOMPARE(replyCode(e), 535);
    QVERIFY(smtp.isConnected());
}

// With 8BITMIME (kEhlo) MAIL FROM carries BODY and SIZE parameters. Without it, and without SIZE
// in that reply, it carries neither.
void TestSmtpClient::sendMailEncodesData_data()
{
    QTest::addColumn<bool>("eightBit");
    QTest::newRow("8BITMIME offered") << true;
    QTest::newRow("not offered") << false;
}

// The message mixes LF, CRLF and a bare CR, and has lines starting with dots. This checks
// line-ending normalisation and dot-stuffing together.
void TestSmtpClient::sendMailEncodesData()
{
    QFETCH(bool, eightBit);
    // SIZE=49 is the length of this text as given, not as encoded: 10+1+1+16+2+5+1+7+1+1+1+3 = 49.
    const QByteArray message = "Subject: x\n\n.starts with dot\r\n..two\rbare CR\n.\nend";
    ScriptedServer server;
    // Each line starting with a dot gets one more dot: ".starts" becomes "..starts", "..two"
    // becomes "...two", a lone "." becomes "..". The bare CR ends a line just as LF does.
    server.send("220 hi\r\n")
        .expect("EHLO .*")
        .send(eightBit ? kEhlo : QByteArray("250-smtp.test\r\n250 AUTH PLAIN\r\n"))
        .expect(eightBit ? "MAIL FROM:<me@x\\.ru> BODY=8BITMIME SIZE=49" : "MAIL FROM:<me@x\\.ru>")
        .send("250 ok\r\n")
        .expect("RCPT TO:<a@y\\.ru>")
        .send("250 ok\r\n")
        .expect("RCPT TO:<b@z\\.ru>")
        .send("251 will forward\r\n")
        .expect("DATA")
        .send("354 go\r\n")
        .expect("Subject: x")
        .expect("")
        .expect("\\.\\.starts with dot")
        .expect("\\.\\.\\.two")
        .expect("bare CR")
        .expect("\\.\\.")
        .expect("end")
        .expect("\\.")
        .send("250 queued\r\n");
    SmtpClient smtp(Clock::system(), options());
    await(open(smtp, server.port()));
    auto e = failureOf(
        smtp.sendMail(QStringLiteral("me@x.ru"), {QStringLiteral("a@y.ru"), QStringLiteral("b@z.ru")}, message));
    QVERIFY2(!e, qPrintable(describeForLog(e)));
    QVERIFY2(server.finished(), qPrintable(server.failure()));
    // The last line has no line ending of its own, so the client adds CRLF before the terminating
    // dot line.
    QVERIFY(server.rawReceived().endsWith("\r\nend\r\n.\r\n"));
}

// A refused only recipient must end the transaction with RSET and never reach DATA. The error
// carries the 550, and the connection stays usable.
void TestSmtpClient::refusedRecipientResets()
{
    ScriptedServer server;
    server.send("220 hi\r\n")
        .expect("EHLO .*")
        .send(kEhlo)
        .expect("MAIL FROM:.*")
        .send("250 ok\r\n")
        .expect("RCPT TO:<nobody@y\\.ru>")
        .send("550 5.1.1 no such user\r\n")
        .expect("RSET")
        .send("250 reset\r\n");
    SmtpClient smtp(Clock::system(), options());
    await(open(smtp, server.port()));
    auto e =
        failureOf(smtp.sendMail(QStringLiteral("me@x.ru"), {QStringLiteral("nobody@y.ru")}, "Subject: x\r\n\r\nhi"));
    QCOMPARE(replyCode(e), 550);
    QVERIFY2(server.finished(), qPrintable(server.failure()));
    QVERIFY(!server.rawReceived().contains("DATA"));
    QVERIFY(smtp.isConnected());
}

void TestSmtpClient::everyRefusedRecipientIsNamed()
{
    // All three are asked, so the user learns of every address to correct; nothing is sent.
    ScriptedServer server;
    server.send("220 hi\r\n")
        .expect("EHLO .*")
        .send(kEhlo)
        .expect("MAIL FROM:.*")
        .send("250 ok\r\n")
        .expect("RCPT TO:<nobody@y\\.ru>")
        .send("550 5.1.1 no such user\r\n")
        .expect("RCPT TO:<ok@y\\.ru>")
        .send("250 ok\r\n")
        .expect("RCPT TO:<later@xn--80a1acny\\.xn--p1ai>")
        .send("450 4.2.1 try later\r\n")
        .expect("RSET")
        .send("250 reset\r\n");
    SmtpClient smtp(Clock::system(), options());
    await(open(smtp, server.port()));
    auto e = failureOf(
        smtp.sendMail(QStringLiteral("me@x.ru"),
                      {QStringLiteral("nobody@y.ru"), QStringLiteral("ok@y.ru"), QStringLiteral("later@почта.рф")},
                      "Subject: x\r\n\r\nhi"));
    QVERIFY2(server.finished(), qPrintable(server.failure()));
    QVERIFY(!server.rawReceived().contains("DATA"));
    // Rethrowing is the only way to reach the typed exception. The catch-all turns any other type
    // into a named test failure.
    try {
        std::rethrow_exception(e);
    } catch (const RecipientsRefusedError &refused) {
        QCOMPARE(refused.refusals().size(), 2);
        QCOMPARE(refused.refusals().at(0).address, QStringLiteral("nobody@y.ru"));
        QCOMPARE(refused.refusals().at(0).code, 550);
        // As the user wrote it, not its envelope form.
        QCOMPARE(refused.refusals().at(1).address, QStringLiteral("later@почта.рф"));
        // The reply text is kept without its leading code.
        QCOMPARE(refused.refusals().at(1).text, QStringLiteral("4.2.1 try later"));
        // The batch counts as permanent because the 550 is among the refusals, although the 450 is
        // temporary. The reported status is 550, the code of the first refusal, which is also the
        // permanent one.
        QVERIFY(refused.permanent());
        QCOMPARE(refused.status(), QByteArray("550"));
    } catch (...) {
        QFAIL(qPrintable(describeForLog(std::current_exception())));
    }
    QVERIFY(smtp.isConnected());
}

// The SIZE limit is inclusive: 1000 bytes passes and 1001 is refused. "SIZE 0" means no limit.
// With no SIZE line, MAIL FROM carries no SIZE parameter.
void TestSmtpClient::sizeLimit_data()
{
    QTest::addColumn<QByteArray>("sizeLine");
    QTest::addColumn<int>("messageSize");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QByteArray>("mailFrom"); // pattern; empty when no MAIL FROM may come
    QTest::newRow("above the limit") << QByteArray("250-SIZE 1000\r\n") << 1001 << true << QByteArray();
    QTest::newRow("at the limit") << QByteArray("250-SIZE 1000\r\n") << 1000 << false
                                  << QByteArray("MAIL FROM:<me@x\\.ru> SIZE=1000");
    QTest::newRow("SIZE 0 sets no limit")
        << QByteArray("250-SIZE 0\r\n") << 5000 << false << QByteArray("MAIL FROM:<me@x\\.ru> SIZE=5000");
    QTest::newRow("no SIZE at all") << QByteArray() << 5000 << false << QByteArray("MAIL FROM:<me@x\\.ru>");
}

void TestSmtpClient::sizeLimit()
{
    QFETCH(QByteArray, sizeLine);
    QFETCH(int, messageSize);
    QFETCH(bool, refused);
    QFETCH(QByteArray, mailFrom);
    // The header "Subject: x\r\n\r\n" is 14 bytes, so the 'a' padding is messageSize - 14; for
    // 1001 that is 987. The QCOMPARE guards this arithmetic.
    const QByteArray message = "Subject: x\r\n\r\n" + QByteArray(messageSize - 14, 'a');
    QCOMPARE(message.size(), messageSize);
    ScriptedServer server;
    server.send("220 hi\r\n").expect("EHLO .*").send("250-smtp.test\r\n" + sizeLine + "250 AUTH PLAIN\r\n");
    if (refused) {
        // In the refused row nothing after EHLO is scripted, since the client must refuse before
        // it sends MAIL FROM.
        server.pause();
    } else {
        server.expect(QString::fromLatin1(mailFrom))
            .send("250 ok\r\n")
            .expect("RCPT TO:<a@y\\.ru>")
            .send("250 ok\r\n")
            .expect("DATA")
            .send("354 go\r\n")
            .expect("Subject: x")
            .expect("")
            .expect("a+")
            .expect("\\.")
            .send("250 queued\r\n");
    }
    SmtpClient smtp(Clock::system(), options());
    await(open(smtp, server.port()));
    auto e = failureOf(smtp.sendMail(QStringLiteral("me@x.ru"), {QStringLiteral("a@y.ru")}, message));
    if (!refused) {
        QVERIFY2(!e, qPrintable(describeForLog(e)));
        QVERIFY2(server.finished(), qPrintable(server.failure()));
        return;
    }
    // The client refuses locally, and the error carries both numbers, the 1001-byte message and
    // the 1000-byte limit.
    QVERIFY(failsWith<MessageTooLargeError>(e));
    try {
        std::rethrow_exception(e);
    } catch (const MessageTooLargeError &large) {
        QCOMPARE(large.size(), qint64(1001));
        QCOMPARE(large.limit(), qint64(1000));
    }
    // Gives any stray command time to reach the server before rawReceived is checked for MAIL.
    QTest::qWait(50);
    QVERIFY(!server.rawReceived().contains("MAIL"));
    QVERIFY(smtp.isConnected());
}

// The message is sent through a reader rather than as one block, and the result must equal
// encodeData of the whole. State such as "last byte was CR" or "at line start" must carry across
// pieces.
void TestSmtpClient::dataInPiecesIsEncodedAsAWhole()
{
    // Pieces of one and two bytes put every CR, LF and dot at a piece's edge somewhere.
    const QByteArray message = "Subject: x\n\n.a\r\n..b\rc\r\n\r\n.\r\n.\nend.\r.";
    ScriptedServer server;
    server.send("220 hi\r\n")
        .expect("EHLO .*")
        .send("250-smtp.test\r\n250 AUTH PLAIN\r\n")
        .expect("MAIL FROM:.*")
        .send("250 ok\r\n")
        .expect("RCPT TO:.*")
        .send("250 ok\r\n")
        .expect("DATA")
        .send("354 go\r\n");
    const QByteArray encoded = SmtpClient::encodeData(message);
    // The expected server lines come from encoding the whole message. chopped(2) drops the final
    // CRLF, and each line loses its trailing '\r' to match how the server splits lines.
    for (const QByteArray &line : encoded.chopped(2).split('\n'))
        server.expect(QRegularExpression::escape(QString::fromLatin1(line.endsWith('\r') ? line.chopped(1) : line)));
    server.send("250 queued\r\n");
    SmtpClient smtp(Clock::system(), options());
    await(open(smtp, server.port()));
    qsizetype step = 0;
    // The reader ignores part of the requested length: calls alternate between 1 and 2 bytes (step
    // 0 gives 1, step 1 gives 2, and so on). So the piece edges shift through every CR, LF and
    // dot.
    SmtpClient::Reader reader = [&](qint64 offset, qint64 length) {
        return message.mid(offset, std::min<qint64>(length, 1 + (step++ % 2)));
    };
    // This sendMail overload takes the total size and a reader in place of the bytes.
    auto e = failureOf(smtp.sendMail(QStringLiteral("me@x.ru"), {QStringLiteral("a@y.ru")}, message.size(), reader));
    QVERIFY2(!e, qPrintable(describeForLog(e)));
    QVERIFY2(server.finished(), qPrintable(server.failure()));
    QVERIFY(server.rawReceived().endsWith(encoded));
}

// Rows cover how the EHLO name is formed. A full host name is used as is, and a bare host is
// joined with the domain. A trailing dot is dropped. Without a usable name the local address is
// sent as a bracketed literal, "IPv6:"-prefixed for IPv6, and a mapped IPv4 address is shown as
// plain IPv4.
void TestSmtpClient::ehloName_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("name");
    QTest::newRow("a full name") << "desk.office.example"
                                 << ""
                                 << "192.0.2.7"
                                 << "desk.office.example";
    QTest::newRow("host and domain") << "desk"
                                     << "office.example"
                                     << "192.0.2.7"
                                     << "desk.office.example";
    QTest::newRow("a trailing dot") << "desk.office.example."
                                    << ""
                                    << "192.0.2.7"
                                    << "desk.office.example";
    QTest::newRow("no domain: IPv4 literal") << "desk"
                                             << ""
                                             << "192.0.2.7"
                                             << "[192.0.2.7]";
    QTest::newRow("no domain: IPv6 literal") << "desk"
                                             << ""
                                             << "2001:db8::7"
                                             << "[IPv6:2001:db8::7]";
    QTest::newRow("mapped IPv4") << "desk"
                                 << ""
                                 << "::ffff:192.0.2.7"
                                 << "[192.0.2.7]";
    // localhost.localdomain, an underscore or a blank makes the name unusable, so the address
    // literal is used even when a domain is given.
    QTest::newRow("localhost.localdomain says nothing") << "localhost.localdomain"
                                                        << ""
                                                        << "127.0.0.1"
                                                        << "[127.0.0.1]";
    QTest::newRow("a name with an underscore") << "my_pc"
                                               << "office.example"
                                               << "10.0.0.2"
                                               << "[10.0.0.2]";
    QTest::newRow("a name with a blank") << "my pc.example"
                                         << ""
                                         << "10.0.0.2"
                                         << "[10.0.0.2]";
}

void TestSmtpClient::ehloName()
{
    QFETCH(QString, host);
    QFETCH(QString, domain);
    QFETCH(QString, local);
    QFETCH(QString, name);
    QCOMPARE(SmtpClient::ehloName(host, domain, QHostAddress(local)), name);
}

// Non-ASCII domains always go out as A-labels, with or without SMTPUTF8, and capitals give the
// same A-label as lower case. Only a non-ASCII local part needs SMTPUTF8 on MAIL FROM. ASCII
// addresses keep their case.
void TestSmtpClient::envelopeUsesALabels_data()
{
    QTest::addColumn<bool>("smtpUtf8");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QByteArray>("mailFrom"); // expected lines, as patterns
    QTest::addColumn<QByteArray>("rcptTo");
    QTest::newRow("domains beyond ASCII, no SMTPUTF8")
        << false << QStringLiteral("alice@почта.рф") << QStringLiteral("ivan@пример.рф")
        << QByteArray("MAIL FROM:<alice@xn--80a1acny\\.xn--p1ai> BODY=8BITMIME")
        << QByteArray("RCPT TO:<ivan@xn--e1afmkfd\\.xn--p1ai>");
    // With 8BITMIME offered and no SIZE extension, MAIL FROM carries BODY=8BITMIME and no SIZE.
    QTest::newRow("domain in capitals, SMTPUTF8 offered")
        << true << QStringLiteral("me@x.ru") << QStringLiteral("ivan@ПОЧТА.РФ")
        << QByteArray("MAIL FROM:<me@x\\.ru> BODY=8BITMIME") << QByteArray("RCPT TO:<ivan@xn--80a1acny\\.xn--p1ai>");
    QTest::newRow("local part beyond ASCII asks for SMTPUTF8")
        << true << QStringLiteral("me@x.ru") << QStringLiteral("иван@почта.рф")
        << QByteArray("MAIL FROM:<me@x\\.ru> BODY=8BITMIME SMTPUTF8")
        << QByteArray("RCPT TO:<.+@xn--80a1acny\\.xn--p1ai>");
    QTest::newRow("ASCII stays as it is")
        << true << QStringLiteral("Me@X.ru") << QStringLiteral("a@Y.ru")
        << QByteArray("MAIL FROM:<Me@X\\.ru> BODY=8BITMIME") << QByteArray("RCPT TO:<a@Y\\.ru>");
}

void TestSmtpClient::envelopeUsesALabels()
{
    QFETCH(bool, smtpUtf8);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QByteArray, mailFrom);
    QFETCH(QByteArray, rcptTo);
    ScriptedServer server;
    server.send("220 hi\r\n")
        .expect("EHLO .*")
        .send(smtpUtf8 ? "250-smtp.test\r\n250-8BITMIME\r\n250 SMTPUTF8\r\n" : "250-smtp.test\r\n250 8BITMIME\r\n")
        .expect(mailFrom)
        .send("250 ok\r\n")
        .expect(rcptTo)
        .send("250 ok\r\n")
        .expect("DATA")
        .send("354 go\r\n")
        .expect("Subject: x")
        .expect("")
        .expect("hi")
        .expect("\\.")
        .send("250 queued\r\n");
    SmtpClient smtp(Clock::system(), options());
    await(open(smtp, server.port()));
    auto e = failureOf(smtp.sendMail(from, {to}, "Subject: x\r\n\r\nhi"));
    QVERIFY2(!e, qPrintable(describeForLog(e)));
    QVERIFY2(server.finished(), qPrintable(server.failure()));
    // The regex row only matches ".+" for the local part, so this checks the raw bytes: the local
    // part goes out as UTF-8 while its domain is still an A-label.
    if (to.startsWith(QStringLiteral("иван")))
        QVERIFY(server.rawReceived().contains(QStringLiteral("RCPT TO:<иван@").toUtf8()));
}

// One non-ASCII local part among ASCII recipients is enough. The whole send fails with
// SmtpUtf8AddressError before MAIL FROM, and the connection stays open.
void TestSmtpClient::wideAddressWithoutSmtpUtf8()
{
    // The EHLO reply lacks SMTPUTF8: the address the server would refuse is never sent.
    ScriptedServer server;
    server.send("220 hi\r\n").expect("EHLO .*").send("250-smtp.test\r\n250 8BITMIME\r\n");
    SmtpClient smtp(Clock::system(), options());
    await(open(smtp, server.port()));
    auto e =
        failureOf(smtp.sendMail(QStringLiteral("me@x.ru"), {QStringLiteral("a@y.ru"), QStringLiteral("иван@почта.рф")},
                                "Subject: x\r\n\r\nhi"));
    QVERIFY(velmo::test::failsWith<SmtpUtf8AddressError>(e));
    QVERIFY2(server.finished(), qPrintable(server.failure()));
    QVERIFY(!server.rawReceived().contains("MAIL FROM"));
    QVERIFY(smtp.isConnected());
}

// Each row would let text break out of the MAIL FROM or RCPT TO line, or name an empty address.
// All must fail with FormatError before anything is sent.
void TestSmtpClient::addressInjectionRefused_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("CRLF in recipient") << QStringLiteral("me@x.ru") << QStringLiteral("a@y.ru>\r\nRCPT TO:<evil@z.ru");
    QTest::newRow("LF in sender") << QStringLiteral("me@x.ru\nDATA") << QStringLiteral("a@y.ru");
    QTest::newRow("angle bracket") << QStringLiteral("me@x.ru> SIZE=1") << QStringLiteral("a@y.ru");
    QTest::newRow("empty recipient") << QStringLiteral("me@x.ru") << QStringLiteral(" ");
}

void TestSmtpClient::addressInjectionRefused()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    ScriptedServer server;
    server.send("220 hi\r\n").expect("EHLO .*").send(kEhlo).pause();
    SmtpClient smtp(Clock::system(), options());
    await(open(smtp, server.port()));
    QVERIFY(failsWith<FormatError>(failureOf(smtp.sendMail(from, {to}, "x"))));
    QTest::qWait(50);
    QVERIFY(!server.rawReceived().contains("MAIL"));
}

// Three ways STARTTLS can fail: not offered, so no STARTTLS is even sent (empty answer); refused
// with 454; or a 220 followed by plaintext injected in the same read.
void TestSmtpClient::startTlsFailsClosed_data()
{
    QTest::addColumn<QByteArray>("ehlo");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("not offered") << QByteArray("250-smtp.test\r\n250 AUTH PLAIN\r\n") << QByteArray();
    QTest::newRow("refused") << kEhlo << QByteArray("454 4.7.0 TLS not available\r\n");
    QTest::newRow("injected after 220") << kEhlo << QByteArray("220 go ahead\r\n250 AUTH PLAIN\r\n");
}

void TestSmtpClient::startTlsFailsClosed()
{
    QFETCH(QByteArray, ehlo);
    QFETCH(QByteArray, answer);
    ScriptedServer server;
    server.send("220 hi\r\n").expect("EHLO .*").send(ehlo);
    // When answer is empty no STARTTLS line is scripted, so a client that sent one would break the
    // script.
    if (!answer.isEmpty())
        server.expect("STARTTLS").send(answer);
    server.pause();
    SmtpClient smtp(Clock::system(), options());
    await(open(smtp, server.port()));
    auto e = failureOf(smtp.startTls());
    QVERIFY2(failsWith<TlsError>(e), qPrintable(describeForLog(e)));
    // Failing closed means the client drops the connection, the server sees it go, and a later
    // AUTH fails without sending credentials in the clear.
    QVERIFY(!smtp.isConnected());
    QTRY_VERIFY(!server.clientConnected());
    QVERIFY(failureOf(smtp.authenticatePlain(QStringLiteral("u"), QStringLiteral("p"))));
    QVERIFY(!server.rawReceived().contains("AUTH"));
}

// After TLS, the client must send EHLO again and replace the extension list. LOGIN appears only in
// the second reply, and STARTTLS only in the first.
void TestSmtpClient::startTlsGreetsAgain()
{
    ScriptedServer server;
    server.send("220 hi\r\n")
        .expect("EHLO client\\.velmo\\.test")
        .send("250-smtp.test\r\n250 STARTTLS\r\n")
        .expect("STARTTLS")
        .send("220 2.0.0 Ready\r\n")
        .startTls()
        .expect("EHLO client\\.velmo\\.test")
        .send("250-smtp.test\r\n250 AUTH LOGIN\r\n");
    SmtpClient smtp(Clock::system(), options());
    await(open(smtp, server.port()));
    QVERIFY(!smtp.announcesAuth(u"LOGIN"));
    auto e = failureOf(smtp.startTls());
    QVERIFY2(!e, qPrintable(describeForLog(e)));
    QVERIFY(smtp.announcesAuth(u"LOGIN"));
    QVERIFY(!smtp.hasExtension(u"STARTTLS"));
}

// The reply limit counts from the last bytes received, not from the command. The partial
// "250-still " at 40 s resets it, so at 80 s the send still runs. At 40 + 20.001 = 60.001 s after
// those bytes it times out and disconnects.
void TestSmtpClient::replyLimitIsInactivity()
{
    FakeClock clock;
    ScriptedServer server;
    server.send("220 hi\r\n").expect("EHLO .*").send(kEhlo).expect("MAIL FROM:.*").pause();
    SmtpClient smtp(clock, options());
    await(open(smtp, server.port()));
    // share lets the running send be polled with isDone and still have its failure read later.
    auto running = share(smtp.sendMail(QStringLiteral("me@x.ru"), {QStringLiteral("a@y.ru")}, "x"));
    // Two lines received means EHLO and MAIL FROM, so the reply wait has begun before the clock
    // moves.
    QTRY_COMPARE(server.received().size(), 2);
    clock.advance(40'000);
    server.sendNow("250-still ");
    // Lets the partial reply reach the client before the clock advances again.
    QTest::qWait(100);
    clock.advance(40'000);
    QVERIFY(!running.isDone());
    clock.advance(20'001);
    QTRY_VERIFY(running.isDone());
    QVERIFY(failsWith<TimeoutError>(failureOf(running)));
    QVERIFY(!smtp.isConnected());
}

// With the smtp debug category on, the log may show the AUTH verb but none of the base64 forms of
// the user, the password or the PLAIN payload.
void TestSmtpClient::secretsStayOutOfTheLog()
{
    LogCapture capture(QStringLiteral("velmo.smtp.debug=true"));
    {
        ScriptedServer server;
        server.send("220 hi\r\n")
            .expect("EHLO .*")
            .send(kEhlo)
            .expect("AUTH LOGIN")
            .send("334 VXNlcm5hbWU6\r\n")
            .expect(".*")
            .send("334 UGFzc3dvcmQ6\r\n")
            .expect(".*")
            .send("535 no\r\n")
            .expect("AUTH PLAIN .*")
            .send("535 no\r\n");
        SmtpClient smtp(Clock::system(), options());
        await(open(smtp, server.port()));
        QVERIFY(failureOf(smtp.authenticateLogin(QStringLiteral("anna"), QStringLiteral("Sup3rSecret"))));
        QVERIFY(failureOf(smtp.authenticatePlain(QStringLiteral("anna"), QStringLiteral("Sup3rSecret"))));
        QVERIFY2(server.finished(), qPrintable(server.failure()));
    }
    const QByteArray &log = capture.text();
    QVERIFY(log.contains("AUTH"));
    QVERIFY(!log.contains(QByteArray("Sup3rSecret").toBase64()));
    QVERIFY(!log.contains(QByteArray("anna").toBase64()));
    // The explicit 17 is needed because the text holds NUL bytes: 1 + 4 + 1 + 11 = 17.
    QVERIFY(!log.contains(QByteArray("\0anna\0Sup3rSecret", 17).toBase64()));
}

QTEST_GUILESS_MAIN(TestSmtpClient)
#include "test_smtp_client.moc"
