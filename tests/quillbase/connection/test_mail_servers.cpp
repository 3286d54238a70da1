// connectImap, connectSmtp, the IMAP commands and the inbox watch session against the harness's
// real Dovecot and SMTP server on loopback, with python's imaplib as the second client.
#include "await.h"
#include "harness.h"
#include "loopback.h"
#include "quillbase/connection/connect.h"
#include "quillbase/connection/mail_auth_exception.h"
#include "quillbase/imap/imap_body_structure.h"
#include "quillbase/imap/imap_envelope.h"
#include "quillbase/imap/imap_mailbox_session.h"

#include "core/async/async.h"
#include "core/logging/log.h"

#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QJsonArray>
#include <QTest>
#include <QTimeZone>

using namespace velmo;
using velmo::test::await;
using velmo::test::Dovecot;
using velmo::test::DovecotOptions;
using velmo::test::failsWith;
using velmo::test::failureOf;
using velmo::test::SmtpOptions;
using velmo::test::SmtpServer;

namespace {
// Open sockets of this process (to prove a failed set-up leaves none behind).
int openSockets()
{
    // Counts the entries of `/proc/self/fd` whose link target names a socket. Callers take the
    // count before a failing connect and poll until it returns to that value.
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // The fd entries are symlinks to targets that are not files, and `QDir::System` is needed for
    // such entries to be listed at all.
    for (const QString &name : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        if (QFileInfo(fds.filePath(name)).symLinkTarget().contains(QLatin1String("socket:")))
            ++n;
    }
    return n;
}

// Builds a minimal CRLF text/plain message. The Message-ID is the first 20 hex digits of the
// subject, so a test can rebuild it from the subject alone, as `imapSearchWithLiteral` does.
QByteArray message(const QByteArray &subject, const QByteArray &body = "Hello\r\n")
{
    return "From: Bob <bob@velmo.test>\r\nTo: alice@velmo.test\r\nSubject: " + subject + "\r\nMessage-ID: <"
        + subject.toHex().left(20) + "@velmo.test>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
        + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

// Adds the harness's CA certificates to the TLS trust and sets the clock the connection uses. Only
// the clock's address is stored, so a passed clock must outlive the connection.
MailConnectOptions trusting(const QList<QSslCertificate> &ca, Clock &clock = Clock::system())
{
    MailConnectOptions o;
    o.clock = &clock;
    o.tls.extraCaCertificates = ca;
    return o;
}
} // namespace

class TestMailServers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void imapLogin_data();
    void imapLogin();
    void imapWrongPassword();
    void imapClosedPort();
    void imapUnknownCa();
    void imapCommands();
    void imapSearchWithLiteral();
    void smtpAuthChoice_data();
    void smtpAuthChoice();
    void smtpSendsOverStartTls();
    void smtpWrongPassword();
    void idleWakesOnAppendAndOnFlags();
    void noopPathWithoutIdle();
    void kickedSessionLosesConnection();

private:
    // One Dovecot instance is shared by all the IMAP tests, so folders and INBOX messages one test
    // creates are still there in the next.
    Dovecot _imap;
};

void TestMailServers::initTestCase()
{
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
}

void TestMailServers::imapLogin_data()
{
    QTest::addColumn<bool>("starttls");
    QTest::newRow("tls") << false;
    QTest::newRow("starttls") << true;
}

void TestMailServers::imapLogin()
{
    QFETCH(bool, starttls);
    // STARTTLS uses its own plain port and upgrades after connecting, while the tls row connects
    // to the implicit-TLS port.
    const ServerEndpoint endpoint{_imap.host(), starttls ? _imap.starttlsPort() : _imap.tlsPort(),
                                  starttls ? ConnectionSecurity::starttls : ConnectionSecurity::tls};
    auto client = await(
        connectImap(endpoint, PasswordCredentials(_imap.user(), _imap.password()), trusting(_imap.caCertificates())));
    QVERIFY(client->isConnected());
    // Read again after login: Dovecot announces these only then.
    QVERIFY(client->hasCapability("MOVE"));
    QVERIFY(client->hasCapability("UIDPLUS"));
    QVERIFY(client->hasCapability("IDLE"));
    // Once TLS is up the server must no longer offer STARTTLS.
    QVERIFY(!client->hasCapability("STARTTLS"));
    const auto box = await(client->select(QStringLiteral("INBOX")));
    QVERIFY(box.uidValidity > 0);
    await(client->logout());
}

void TestMailServers::imapWrongPassword()
{
    const int before = openSockets();
    // A wrong password must surface as `MailAuthException` in both security modes, not as a
    // generic failure.
    for (auto security : {ConnectionSecurity::tls, ConnectionSecurity::starttls}) {
        const ServerEndpoint endpoint{
            _imap.host(), security == ConnectionSecurity::tls ? _imap.tlsPort() : _imap.starttlsPort(), security};
        auto e = failureOf(connectImap(endpoint, PasswordCredentials(_imap.user(), QStringLiteral("wrong")),
                                       trusting(_imap.caCertificates())));
        QVERIFY2(failsWith<MailAuthException>(e), qPrintable(describeForLog(e)));
    }
    // Sockets may close only after the event loop runs, so `QTRY_COMPARE` polls until the count is
    // back to its value before the first attempt.
    QTRY_COMPARE(openSockets(), before);
}

void TestMailServers::imapClosedPort()
{
    const quint16 port = test::closedPort();
    const int before = openSockets();
    auto e =
        failureOf(connectImap(ServerEndpoint{QStringLiteral("127.0.0.1"), port, ConnectionSecurity::tls},
                              PasswordCredentials(_imap.user(), _imap.password()), trusting(_imap.caCertificates())));
    // A refused connection is a `SocketError`, and the second check makes sure it is not reported
    // as an authentication failure.
    QVERIFY2(failsWith<SocketError>(e), qPrintable(describeForLog(e)));
    QVERIFY(!failsWith<MailAuthException>(e));
    QTRY_COMPARE(openSockets(), before);
}

void TestMailServers::imapUnknownCa()
{
    const int before = openSockets();
    // Default options add no CA, so the harness's certificate cannot be verified. For STARTTLS the
    // `TlsError` comes at the upgrade rather than at connect.
    auto e = failureOf(connectImap(ServerEndpoint{_imap.host(), _imap.tlsPort(), ConnectionSecurity::tls},
                                   PasswordCredentials(_imap.user(), _imap.password()), MailConnectOptions{}));
    QVERIFY2(failsWith<TlsError>(e), qPrintable(describeForLog(e)));
    auto s = failureOf(connectImap(ServerEndpoint{_imap.host(), _imap.starttlsPort(), ConnectionSecurity::starttls},
                                   PasswordCredentials(_imap.user(), _imap.password()), MailConnectOptions{}));
    QVERIFY2(failsWith<TlsError>(s), qPrintable(describeForLog(s)));
    QTRY_COMPARE(openSockets(), before);
}

void TestMailServers::imapCommands()
{
    // A non-ASCII folder under a parent checks that names pass the `list` round trip, where
    // `name()` is the last segment "2024".
    const QString folder = QStringLiteral("Работа/2024");
    QVERIFY(_imap.client({"create", folder}).value("ok").toBool());
    quint32 first = 0, second = 0;
    QVERIFY(_imap.append(folder, message("first"), {}, {}, &first));
    // The second message has a line starting with a dot and the `\Flagged` flag, and its UID comes
    // back through the out pointer.
    QVERIFY(_imap.append(folder, message("second", "Line\r\n.dot line\r\n"), {"\\Flagged"}, {}, &second));
    auto client =
        await(connectImap(ServerEndpoint{_imap.host(), _imap.tlsPort(), ConnectionSecurity::tls},
                          PasswordCredentials(_imap.user(), _imap.password()), trusting(_imap.caCertificates())));

    const auto folders = await(client->list());
    bool sentFound = false, workFound = false;
    for (const ImapMailboxInfo &f : folders) {
        if (f.path == QLatin1String("Sent"))
            sentFound = f.hasAttribute("\\Sent");
        if (f.path == folder) {
            workFound = true;
            QCOMPARE(f.name(), QStringLiteral("2024"));
        }
    }
    QVERIFY(sentFound);
    QVERIFY(workFound);

    const auto box = await(client->select(folder));
    QCOMPARE(box.exists, 2);
    // UIDNEXT must be one past the last UID the harness appended.
    QCOMPARE(box.uidNext.value_or(0), qint64(second) + 1);
    QCOMPARE(qint64(box.uidValidity), qint64(_imap.uidValidity(folder)));

    // `BODY.PEEK[1]<0.4>` asks for only the first four bytes of part 1, which is why the body
    // reads "Line". `PEEK` keeps the message unseen.
    const auto msgs = await(client->uidFetch("1:*",
                                             "(UID FLAGS RFC822.SIZE ENVELOPE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS "
                                             "(SUBJECT MESSAGE-ID)] BODY.PEEK[1]<0.4>)"));
    QCOMPARE(msgs.size(), size_t(2));
    QCOMPARE(msgs[1].uid().value_or(0), qint64(second));
    QVERIFY(msgs[1].hasFlag("\\Flagged"));
    QCOMPARE(parseEnvelope(*msgs[1].value("ENVELOPE"))->subject, std::optional<QString>(QStringLiteral("second")));
    QVERIFY(msgs[1].body("HEADER.FIELDS (SUBJECT MESSAGE-ID)")->bytes().startsWith("Subject: second\r\n"));
    QCOMPARE(msgs[1].body("1")->bytes(), QByteArray("Line"));
    QVERIFY(parseBodyStructure(*msgs[0].value("BODYSTRUCTURE")));
    // The second client reads the flags of the first listed message to confirm the fetches did not
    // set `\Seen`.
    QVERIFY(!_imap.client({"messages", folder})
                 .value("messages")
                 .toArray()[0]
                 .toObject()
                 .value("flags")
                 .toArray()
                 .contains(QStringLiteral("\\Seen"))); // PEEK left it unseen

    // `+FLAGS` adds a system flag and a keyword at once, and the fetch that follows shows the
    // change reached the server.
    await(client->uidStore(QByteArray::number(first), "+FLAGS", {"\\Seen", "$Label1"}));
    const auto flags = await(client->uidFetch(QByteArray::number(first), "(UID FLAGS)"));
    QVERIFY(flags[0].hasFlag("\\Seen"));

    // Full message bytes come back as a literal, untouched.
    const auto whole = await(client->uidFetch(QByteArray::number(second), "(UID BODY.PEEK[])"));
    QCOMPARE(whole[0].body("")->bytes(), message("second", "Line\r\n.dot line\r\n"));

    // With UIDPLUS the copy reply carries copy data that `ImapUidPlus::from` can parse. The move
    // reply must name the moved UID as its source.
    const ImapResult copied = await(client->uidCopy(QByteArray::number(first), QStringLiteral("Archive")));
    QVERIFY(ImapUidPlus::from(copied));
    const ImapResult moved = await(client->uidMove(QByteArray::number(second), QStringLiteral("Trash")));
    QCOMPARE(ImapUidPlus::from(moved).value_or(ImapUidPlus()).sourceUids, QByteArray::number(second));
    // The client's mailbox state is updated from the server's replies, so one message remains
    // after the move without a new `select`.
    QCOMPARE(client->selectedMailbox().exists, 1);

    // `\Deleted` is set silently, and UID EXPUNGE removes only that UID, leaving the folder empty.
    await(client->uidStore(QByteArray::number(first), "+FLAGS.SILENT", {"\\Deleted"}));
    await(client->uidExpunge(QByteArray::number(first)));
    QCOMPARE(client->selectedMailbox().exists, 0);

    // APPEND carries a flag and an internal date at +03:00. The UIDVALIDITY in the reply must
    // match the folder's, and the second client must see the subject and the year.
    const ImapResult appended = await(client->append(
        folder, message("appended"), {"\\Seen"}, QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6), QTimeZone(3 * 3600))));
    const auto plus = ImapUidPlus::from(appended);
    QVERIFY(plus);
    QCOMPARE(plus->uidValidity, qint64(_imap.uidValidity(folder)));
    const QJsonArray listed = _imap.client({"messages", folder}).value("messages").toArray();
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed[0].toObject().value("subject").toString(), QStringLiteral("appended"));
    QVERIFY(listed[0].toObject().value("internaldate").toString().contains(QLatin1String("2024")));
    QCOMPARE(_imap.uids(QStringLiteral("Archive")).size(), 1);
    await(client->logout());
}

void TestMailServers::imapSearchWithLiteral()
{
    QVERIFY(_imap.client({"create", "Search"}).value("ok").toBool());
    quint32 ru = 0;
    QVERIFY(
        _imap.append(QStringLiteral("Search"), message("=?UTF-8?B?" + QByteArray("Счёт за май").toBase64() + "?=")));
    // The quotes and backslash in this subject must reach the server unaltered through
    // `ImapCommand::string`, or the search below would not find this UID.
    QVERIFY(_imap.append(QStringLiteral("Search"), message("Invoice \"quoted\" \\ back"), {}, {}, &ru));
    auto client =
        await(connectImap(ServerEndpoint{_imap.host(), _imap.tlsPort(), ConnectionSecurity::tls},
                          PasswordCredentials(_imap.user(), _imap.password()), trusting(_imap.caCertificates())));
    await(client->select(QStringLiteral("Search")));
    const auto cyrillic =
        await(client->search(ImapCommand("UID SEARCH").raw("CHARSET UTF-8 SUBJECT").string(QStringLiteral("счёт"))));
    QCOMPARE(cyrillic.size(), size_t(1));
    const auto quoted = await(
        client->search(ImapCommand("UID SEARCH").raw("CHARSET UTF-8 SUBJECT").string(QStringLiteral("\"quoted\" \\"))));
    QCOMPARE(quoted, std::vector<qint64>{qint64(ru)});
    // The Message-ID is rebuilt from the subject bytes exactly as `message()` builds it.
    const auto header = await(client->search(
        ImapCommand("UID SEARCH HEADER Message-ID")
            .string(QByteArray("<" + QByteArray("Invoice \"quoted\" \\ back").toHex().left(20) + "@velmo.test>"))));
    QCOMPARE(header, std::vector<qint64>{qint64(ru)});
    QVERIFY(
        await(client->search(ImapCommand("UID SEARCH").raw("CHARSET UTF-8 BODY").string(QStringLiteral("нет такого"))))
            .empty());
    await(client->logout());
}

void TestMailServers::smtpAuthChoice_data()
{
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QString>("used");
    QTest::newRow("only LOGIN") << QStringList{"LOGIN"} << QStringLiteral("LOGIN");
    // PLAIN is chosen whenever it is offered, in either order. LOGIN is used only when it is the
    // sole mechanism.
    QTest::newRow("PLAIN and LOGIN") << QStringList{"PLAIN", "LOGIN"} << QStringLiteral("PLAIN");
    QTest::newRow("LOGIN then PLAIN") << QStringList{"LOGIN", "PLAIN"} << QStringLiteral("PLAIN");
    QTest::newRow("no AUTH line") << QStringList{} << QStringLiteral("PLAIN");
}

void TestMailServers::smtpAuthChoice()
{
    QFETCH(QStringList, offered);
    QFETCH(QString, used);
    SmtpServer smtp;
    SmtpOptions o;
    o.tls = SmtpOptions::Tls::Implicit;
    o.authMechanisms = offered;
    QVERIFY2(smtp.start(o), qPrintable(smtp.error()));
    const ServerEndpoint endpoint{smtp.host(), smtp.port(), ConnectionSecurity::tls};
    auto connecting =
        connectSmtp(endpoint, PasswordCredentials(smtp.user(), smtp.password()), trusting(smtp.caCertificates()));
    // With no mechanism announced, PLAIN is still tried, so the server's refusal must arrive as
    // `MailAuthException`.
    if (offered.isEmpty()) {
        // PLAIN is tried anyway; a server without AUTH refuses it.
        auto e = failureOf(std::move(connecting));
        QVERIFY2(failsWith<MailAuthException>(e), qPrintable(describeForLog(e)));
        return;
    }
    auto client = await(std::move(connecting));
    await(client->sendMail(smtp.user(), {QStringLiteral("bob@velmo.test")}, message("auth")));
    QVERIFY(smtp.waitForMessages(1));
    const auto m = smtp.messages().first();
    QVERIFY(m.authenticated);
    QCOMPARE(m.authMechanism, used);
    // This machine's name as a receiving server can check it, not a name of somebody else's.
    QCOMPARE(m.ehlo,
             SmtpClient::ehloName(QHostInfo::localHostName(), QHostInfo::localDomainName(),
                                  QHostAddress(QHostAddress::LocalHost)));
    await(client->quit());
}

void TestMailServers::smtpSendsOverStartTls()
{
    SmtpServer smtp;
    QVERIFY2(smtp.start(), qPrintable(smtp.error())); // STARTTLS, AUTH only after TLS, 8BITMIME
    auto client =
        await(connectSmtp(ServerEndpoint{smtp.host(), smtp.port(), ConnectionSecurity::starttls},
                          PasswordCredentials(smtp.user(), smtp.password()), trusting(smtp.caCertificates())));
    // The body has 8-bit text, a line that begins with a dot, which must be escaped on the wire,
    // and a last line without CRLF.
    const QByteArray body = "Привет\r\n.точка в начале\r\nconcluding line without break";
    await(client->sendMail(smtp.user(), {QStringLiteral("bob@velmo.test"), QStringLiteral("carol@velmo.test")},
                           message("tls", body)));
    QVERIFY(smtp.waitForMessages(1));
    const auto m = smtp.messages().first();
    QVERIFY(m.tls);
    QVERIFY(m.authenticated);
    QCOMPARE(m.rcptTo, (QStringList{"bob@velmo.test", "carol@velmo.test"}));
    // The 8-bit body must be declared with `BODY=8BITMIME` on MAIL FROM.
    QVERIFY(m.mailOptions.contains(QStringLiteral("BODY=8BITMIME")));
    // The server receives the exact message with dot escaping undone, plus the CRLF the client
    // adds because the body did not end with one.
    QCOMPARE(m.data, message("tls", body) + "\r\n");
    await(client->quit());
}

void TestMailServers::smtpWrongPassword()
{
    SmtpServer smtp;
    QVERIFY2(smtp.start(), qPrintable(smtp.error()));
    const int before = openSockets();
    // The wrong password is sent only after the STARTTLS upgrade, and the failure must be
    // `MailAuthException` with no socket left open.
    auto e = failureOf(connectSmtp(ServerEndpoint{smtp.host(), smtp.port(), ConnectionSecurity::starttls},
                                   PasswordCredentials(smtp.user(), QStringLiteral("nope")),
                                   trusting(smtp.caCertificates())));
    QVERIFY2(failsWith<MailAuthException>(e), qPrintable(describeForLog(e)));
    QTRY_COMPARE(openSockets(), before);
}

void TestMailServers::idleWakesOnAppendAndOnFlags()
{
    FakeClock clock; // the session's long limits; Dovecot runs in real time
    quint32 existing = 0;
    QVERIFY(_imap.append(QStringLiteral("INBOX"), message("before idle"), {}, {}, &existing));
    auto client = await(connectImap(ServerEndpoint{_imap.host(), _imap.tlsPort(), ConnectionSecurity::tls},
                                    PasswordCredentials(_imap.user(), _imap.password()),
                                    trusting(_imap.caCertificates(), clock)));
    // The session takes ownership of the client and uses the same fake clock for its own limits.
    auto session = await(ImapMailboxSession::open(std::move(client), clock));
    // A flag set elsewhere is a change too (a message read on the phone).
    auto flagged = share(session->waitForChanges());
    // The change is made only once IDLE is actually running, so the wake-up shows IDLE noticed it.
    QTRY_VERIFY(session->client().isIdling());
    QVERIFY(_imap.client({"flags", "INBOX", QString::number(existing), "--add=\\Flagged"}).value("ok").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(flagged.isDone(), 10000);
    // `true` means the session saw a change. Each `waitForChanges` call covers one wait, so a new
    // one is started for the append.
    QVERIFY(await(flagged));
    auto appended = share(session->waitForChanges());
    QTRY_VERIFY(session->client().isIdling());
    QVERIFY(_imap.append(QStringLiteral("INBOX"), message("during idle")));
    QTRY_VERIFY_WITH_TIMEOUT(appended.isDone(), 10000);
    QVERIFY(await(appended));
    // The log must hold DONE, which shows the client ended IDLE itself after waking.
    QVERIFY(_imap.commandLog().contains("DONE"));
    await(session->close());
}

void TestMailServers::noopPathWithoutIdle()
{
    Dovecot plain;
    DovecotOptions options;
    // With IDLE turned off the session has to fall back to polling.
    options.idle = false;
    QVERIFY2(plain.start(options), qPrintable(plain.error()));
    FakeClock clock;
    auto client = await(connectImap(ServerEndpoint{plain.host(), plain.tlsPort(), ConnectionSecurity::tls},
                                    PasswordCredentials(plain.user(), plain.password()),
                                    trusting(plain.caCertificates(), clock)));
    QVERIFY(!client->hasCapability("IDLE"));
    auto session = await(ImapMailboxSession::open(std::move(client), clock));
    auto quiet = share(session->waitForChanges());
    // Advancing the fake clock by 120 s finishes one poll interval. Nothing changed, so the wait
    // ends with `false`.
    clock.advance(120'000);
    QTRY_VERIFY_WITH_TIMEOUT(quiet.isDone(), 10000);
    QVERIFY(!await(quiet));
    auto wait = share(session->waitForChanges());
    QVERIFY(plain.append(QStringLiteral("INBOX"), message("while polling")));
    // The real 200 ms pause shows that the appended message alone does not end the wait until fake
    // time moves on.
    QTest::qWait(200);
    QVERIFY(!wait.isDone()); // nothing is asked before the 120 s are up
    clock.advance(120'000);
    QTRY_VERIFY_WITH_TIMEOUT(wait.isDone(), 10000);
    QVERIFY(await(wait));
    const QByteArray log = plain.commandLog();
    QVERIFY(log.contains("NOOP"));
    // The log proves NOOP polling was used and IDLE was never sent.
    QVERIFY(!log.contains("IDLE"));
    await(session->close());
}

void TestMailServers::kickedSessionLosesConnection()
{
    FakeClock clock;
    auto client = await(connectImap(ServerEndpoint{_imap.host(), _imap.tlsPort(), ConnectionSecurity::tls},
                                    PasswordCredentials(_imap.user(), _imap.password()),
                                    trusting(_imap.caCertificates(), clock)));
    auto session = await(ImapMailboxSession::open(std::move(client), clock));
    auto wait = share(session->waitForChanges());
    QTRY_VERIFY(session->client().isIdling());
    // The harness disconnects the user on the server side while the session is idling.
    QVERIFY(_imap.kick(_imap.user()));
    QTRY_VERIFY_WITH_TIMEOUT(wait.isDone(), 10000);
    bool lost = false;
    // Only `MailboxConnectionLost` sets `lost`, so any other exception still fails the check
    // below.
    try {
        await(wait);
    } catch (const MailboxConnectionLost &) {
        lost = true;
    } catch (...) {
    }
    QVERIFY(lost);
    // `close` is still awaited after the connection is lost.
    await(session->close());
}

QTEST_GUILESS_MAIN(TestMailServers)
#include "test_mail_servers.moc"
