// Proves the harness servers work as the other tests expect: real TLS with the test CA only,
// the capability variants, the second IMAP client, SMTP recording and delivery, the keyring
// and the notification mock on the private session bus.

#include "harness.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <csignal>

using namespace velmo::test;

namespace {

// A blocking line reader for protocol checks; every wait is bounded.
class Conversation {
public:
    explicit Conversation(QList<QSslCertificate> ca = {})
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        if (!ca.isEmpty())
            tls.addCaCertificates(ca);
        _socket.setSslConfiguration(tls);
        _socket.setPeerVerifyName(QStringLiteral("127.0.0.1"));
    }

    bool connectTls(quint16 port)
    {
        _socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        return _socket.waitForEncrypted(10000);
    }
    bool connectPlain(quint16 port)
    {
        _socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return _socket.waitForConnected(10000);
    }
    bool startTls()
    {
        _socket.startClientEncryption();
        return _socket.waitForEncrypted(10000);
    }

    // Returns one complete line including its terminator, or an empty array on timeout or
    // disconnect, which callers treat as the end of a reply. A partial line is never returned.
    QByteArray readLine(int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!_socket.canReadLine()) {
            if (deadline.hasExpired() || _socket.state() != QAbstractSocket::ConnectedState)
                return _socket.canReadLine() ? _socket.readLine() : QByteArray();
            // At least 1 ms is passed, so a remainder of 0 still waits briefly instead of passing
            // a non-positive timeout.
            _socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        return _socket.readLine();
    }

    void send(const QByteArray &data)
    {
        _socket.write(data);
        _socket.flush();
        // Waits for the bytes to leave before the caller starts reading the reply.
        _socket.waitForBytesWritten(10000);
    }

    // Sends "tag command" and returns every line up to and including the tagged one.
    QList<QByteArray> imap(const QByteArray &tag, const QByteArray &command)
    {
        // A timeout returns the lines collected so far, which then lack the tagged line and fail
        // taggedOk.
        send(tag + ' ' + command + "\r\n");
        QList<QByteArray> lines;
        while (true) {
            const QByteArray line = readLine();
            if (line.isEmpty())
                return lines;
            lines << line;
            if (line.startsWith(tag + ' '))
                return lines;
        }
    }

    // Reads one SMTP reply (all its continuation lines).
    QList<QByteArray> smtpReply()
    {
        QList<QByteArray> lines;
        while (true) {
            const QByteArray line = readLine();
            if (line.isEmpty())
                return lines;
            lines << line;
            // A '-' after the 3-digit code, as in "250-STARTTLS", means more lines follow; "250
            // OK" or a line shorter than 4 bytes ends the reply.
            if (line.size() < 4 || line.at(3) != '-')
                return lines;
        }
    }
    QList<QByteArray> smtp(const QByteArray &command)
    {
        send(command + "\r\n");
        return smtpReply();
    }

    QSslSocket &socket() { return _socket; }

private:
    QSslSocket _socket;
};

// The second space-separated word of the last line decides it: "a2 OK Logged in" passes, and "a2
// NO ..." or an empty reply fails.
bool taggedOk(const QList<QByteArray> &lines)
{
    return !lines.isEmpty() && lines.last().split(' ').value(1) == "OK";
}

QByteArray joined(const QList<QByteArray> &lines)
{
    QByteArray out;
    for (const QByteArray &l : lines)
        out += l;
    return out;
}

// A trailing space is appended so a test for " IDLE " also matches the last capability on the
// line.
QByteArray capabilityLine(Conversation &c, const QByteArray &tag)
{
    for (const QByteArray &l : c.imap(tag, "CAPABILITY")) {
        if (l.startsWith("* CAPABILITY "))
            return l.trimmed() + ' ';
    }
    return {};
}

// Both values are sent as IMAP quoted strings.
QByteArray loginCommand(const Dovecot &d)
{
    return "LOGIN \"" + d.user().toUtf8() + "\" \"" + d.password().toUtf8() + '"';
}

const QByteArray kMessage = "From: Bob <bob@velmo.test>\r\n"
                            "To: Alice <alice@velmo.test>\r\n"
                            "Subject: =?UTF-8?B?0J/RgNC40LLQtdGC?=\r\n"
                            "Message-ID: <smoke-1@velmo.test>\r\n"
                            "Date: Tue, 02 Jan 2024 03:04:05 +0300\r\n"
                            "MIME-Version: 1.0\r\n"
                            "Content-Type: text/plain; charset=utf-8\r\n"
                            "Content-Transfer-Encoding: 8bit\r\n"
                            "\r\n"
                            "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\r\n"
                            ".a line that starts with a dot\r\n"
                            "..two dots\r\n";

// Signal 0 only checks that the process exists and sends nothing. A pid of 0 or less is rejected
// first, because kill would otherwise address a process group.
bool processAlive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

} // namespace

class HarnessSmokeTest : public QObject {
    Q_OBJECT

public Q_SLOTS:
    // Records "id key" so the test can compare what arrived through the session connection.
    void onActionInvoked(quint32 id, const QString &key) { _lastAction = QString::number(id) + QLatin1Char(' ') + key; }

private Q_SLOTS:
    void initTestCase();
    void imapImplicitTls();
    void imapRefusesUntrustedCertificate();
    void imapStarttls();
    void imapCapabilityVariants_data();
    void imapCapabilityVariants();
    void secondClientAppendIsVisible();
    void secondClientFlagsExpungeAndFolders();
    void uidValidityReset();
    void kickEndsSessions();
    void extraUsers();
    void parallelServersAndCleanup();
    void failuresAreReported();
    void smtpStarttlsAuthData();
    void smtpVariants_data();
    void smtpVariants();
    void keyringRoundTrip();
    void qtKeychainRoundTrip();
    void lockedKeyringRefuses();
    void notificationsRecorded();

private:
    // Shared by all tests; started once in initTestCase. Tests that need different settings start
    // their own instances.
    SessionBus _bus;
    Dovecot _imap;
    QString _lastAction;
};

void HarnessSmokeTest::initTestCase()
{
    // The session bus comes first: Qt keeps the first session connection it opens.
    QVERIFY2(_bus.start(), qPrintable(_bus.error()));
    // start must already have pointed the environment at the private bus.
    QCOMPARE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), _bus.address());
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
}

void HarnessSmokeTest::imapImplicitTls()
{
    Conversation c(_imap.caCertificates());
    QVERIFY2(c.connectTls(_imap.tlsPort()), qPrintable(c.socket().errorString()));
    // The handshake must succeed with no errors at all, trusting only the test CA.
    QVERIFY(c.socket().sslHandshakeErrors().isEmpty());
    QVERIFY(c.socket()
                .peerCertificate()
                .subjectAlternativeNames()
                .values(QSsl::IpAddressEntry)
                .contains(QStringLiteral("127.0.0.1")));
    QVERIFY(c.readLine().startsWith("* OK"));
    const QByteArray caps = capabilityLine(c, "a1");
    QVERIFY2(caps.contains(" IMAP4rev1 ") && caps.contains(" AUTH=PLAIN "), caps.constData());
    // The implicit-TLS port must not offer STARTTLS.
    QVERIFY(!caps.contains(" STARTTLS "));
    QVERIFY(taggedOk(c.imap("a2", loginCommand(_imap))));
    const QList<QByteArray> select = c.imap("a3", "SELECT INBOX");
    QVERIFY2(taggedOk(select), joined(select).constData());
    QVERIFY(joined(select).contains("[UIDVALIDITY "));

    const QList<QByteArray> list = c.imap("a4", "LIST \"\" \"*\"");
    const QByteArray all = joined(list);
    // Each special-use folder must be listed with its attribute, the "/" delimiter and the
    // expected name.
    for (const char *use : {"\\Sent) \"/\" Sent", "\\Drafts) \"/\" Drafts", "\\Junk) \"/\" Junk",
                            "\\Trash) \"/\" Trash", "\\Archive) \"/\" Archive"})
        QVERIFY2(all.contains(use), all.constData());
    QVERIFY(joined(c.imap("a5", "LSUB \"\" \"*\"")).contains("\\Archive) \"/\" Archive"));

    // A wrong password is refused at once (no failure delay).
    Conversation bad(_imap.caCertificates());
    QVERIFY(bad.connectTls(_imap.tlsPort()));
    bad.readLine();
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!taggedOk(bad.imap("b1", "LOGIN \"alice@velmo.test\" \"wrong\"")));
    // The 1500 ms bound detects any authentication failure delay on the server.
    QVERIFY(timer.elapsed() < 1500);
}

void HarnessSmokeTest::imapRefusesUntrustedCertificate()
{
    Conversation c; // system CAs only: the test CA is not among them
    QVERIFY(!c.connectTls(_imap.tlsPort()));
    QVERIFY(!c.socket().sslHandshakeErrors().isEmpty());

    // The right CA but a name the certificate does not carry.
    Conversation wrongName(_imap.caCertificates());
    wrongName.socket().setPeerVerifyName(QStringLiteral("imap.example.org"));
    // Same CA and server as the successful case, so the failure can only come from the name check.
    QVERIFY(!wrongName.connectTls(_imap.tlsPort()));

    // A server whose certificate names another host fails verification on 127.0.0.1.
    Dovecot other;
    // Designated initialisers set only certificateNames; the other options keep their defaults.
    QVERIFY2(other.start({.certificateNames = {QStringLiteral("imap.example.org")}}), qPrintable(other.error()));
    Conversation mismatch(other.caCertificates());
    QVERIFY(!mismatch.connectTls(other.tlsPort()));
    bool nameError = false;
    for (const QSslError &e : mismatch.socket().sslHandshakeErrors())
        nameError = nameError || e.error() == QSslError::HostNameMismatch;
    QVERIFY(nameError);
}

void HarnessSmokeTest::imapStarttls()
{
    Conversation c(_imap.caCertificates());
    QVERIFY(c.connectPlain(_imap.starttlsPort()));
    QVERIFY(c.readLine().startsWith("* OK"));
    QVERIFY(capabilityLine(c, "s1").contains(" STARTTLS "));
    QVERIFY(taggedOk(c.imap("s2", "STARTTLS")));
    QVERIFY2(c.startTls(), qPrintable(c.socket().errorString()));
    // Once TLS is active the server must stop offering STARTTLS.
    QVERIFY(!capabilityLine(c, "s3").contains(" STARTTLS "));
    QVERIFY(taggedOk(c.imap("s4", loginCommand(_imap))));
    QVERIFY(taggedOk(c.imap("s5", "SELECT INBOX")));
}

void HarnessSmokeTest::imapCapabilityVariants_data()
{
    QTest::addColumn<bool>("idle");
    QTest::addColumn<bool>("moveAndUidplus");
    // One row turns off IDLE, the other turns off MOVE and UIDPLUS together, so each capability is
    // seen both present and absent.
    QTest::newRow("no IDLE") << false << true;
    QTest::newRow("no MOVE, no UIDPLUS") << true << false;
}

void HarnessSmokeTest::imapCapabilityVariants()
{
    QFETCH(bool, idle);
    QFETCH(bool, moveAndUidplus);
    Dovecot d;
    QVERIFY2(d.start({.idle = idle, .moveAndUidplus = moveAndUidplus}), qPrintable(d.error()));
    Conversation c(d.caCertificates());
    QVERIFY(c.connectTls(d.tlsPort()));
    c.readLine();
    QVERIFY(taggedOk(c.imap("v1", loginCommand(d))));
    const QByteArray caps = capabilityLine(c, "v2");
    QVERIFY(caps.contains(" IMAP4rev1 "));
    QVERIFY(caps.contains(" SPECIAL-USE "));
    QCOMPARE(caps.contains(" IDLE "), idle);
    QCOMPARE(caps.contains(" MOVE "), moveAndUidplus);
    QCOMPARE(caps.contains(" UIDPLUS "), moveAndUidplus);
    c.imap("v3", "SELECT INBOX");
    c.imap("v4", "LOGOUT");
    c.socket().waitForDisconnected(5000);
    // The log is written asynchronously, so it is polled. The next check asserts that LOGIN, which
    // carries the password, never appears in the log.
    QTRY_VERIFY_WITH_TIMEOUT(d.commandLog().contains("v3 SELECT INBOX"), 5000);
    QVERIFY(!d.commandLog().contains("LOGIN"));
}

void HarnessSmokeTest::secondClientAppendIsVisible()
{
    quint32 uid = 0;
    // 03:04:05 at +3 hours is 00:04:05 UTC, the INTERNALDATE accepted below.
    const QDateTime date(QDate(2024, 1, 2), QTime(3, 4, 5), QTimeZone(3 * 3600));
    QVERIFY2(_imap.append(QStringLiteral("INBOX"), kMessage, {QStringLiteral("\\Seen"), QStringLiteral("$Important")},
                          date, &uid),
             qPrintable(_imap.error()));
    QVERIFY(uid > 0);
    QVERIFY(_imap.uids(QStringLiteral("INBOX")).contains(uid));

    Conversation c(_imap.caCertificates());
    QVERIFY(c.connectTls(_imap.tlsPort()));
    c.readLine();
    QVERIFY(taggedOk(c.imap("f1", loginCommand(_imap))));
    // EXAMINE opens read-only and BODY.PEEK does not set \Seen, so reading here leaves the flags
    // as appended.
    QVERIFY(taggedOk(c.imap("f2", "EXAMINE INBOX")));
    const QList<QByteArray> fetch =
        c.imap("f3", "UID FETCH " + QByteArray::number(uid) + " (FLAGS INTERNALDATE BODY.PEEK[])");
    QVERIFY(taggedOk(fetch));
    const QByteArray all = joined(fetch);
    QVERIFY2(all.contains("\\Seen") && all.contains("$Important"), all.constData());
    // Either form is accepted, because the server may report the date normalised to UTC or with
    // the zone it was given.
    QVERIFY2(all.contains("INTERNALDATE \"02-Jan-2024 00:04:05 +0000\"") || all.contains("03:04:05 +0300"),
             all.constData());
    QVERIFY(all.contains(kMessage));

    // The helper client returns the message base64-encoded, which must decode to the exact
    // appended bytes.
    const QJsonObject fetched = _imap.client({QStringLiteral("fetch"), QStringLiteral("INBOX"), QString::number(uid)});
    QCOMPARE(QByteArray::fromBase64(fetched.value(QStringLiteral("data_b64")).toString().toLatin1()), kMessage);
}

void HarnessSmokeTest::secondClientFlagsExpungeAndFolders()
{
    quint32 uid = 0;
    QVERIFY(_imap.append(QStringLiteral("Drafts"), kMessage, {}, {}, &uid));
    QJsonObject r = _imap.client({QStringLiteral("flags"), QStringLiteral("Drafts"), QString::number(uid),
                                  QStringLiteral("--add=\\Flagged \\Draft")});
    QVERIFY2(r.value(QStringLiteral("ok")).toBool(), qPrintable(_imap.error()));
    QVERIFY(r.value(QStringLiteral("flags")).toArray().contains(QStringLiteral("\\Flagged")));
    r = _imap.client({QStringLiteral("flags"), QStringLiteral("Drafts"), QString::number(uid),
                      QStringLiteral("--remove=\\Flagged")});
    QVERIFY(!r.value(QStringLiteral("flags")).toArray().contains(QStringLiteral("\\Flagged")));
    r = _imap.client({QStringLiteral("expunge"), QStringLiteral("Drafts"), QString::number(uid)});
    // The expunge result must list exactly the one uid.
    QCOMPARE(r.value(QStringLiteral("expunged")).toArray(), QJsonArray{int(uid)});
    QVERIFY(!_imap.uids(QStringLiteral("Drafts")).contains(uid));

    const QString folder = QStringLiteral("Проекты/2024");
    QVERIFY2(_imap.client({QStringLiteral("create"), folder}).value(QStringLiteral("ok")).toBool(),
             qPrintable(_imap.error()));
    bool found = false;
    for (const QJsonValue &f : _imap.client({QStringLiteral("folders")}).value(QStringLiteral("folders")).toArray())
        found = found || f.toObject().value(QStringLiteral("name")).toString() == folder;
    QVERIFY(found);
    // On the wire the name is modified UTF-7.
    Conversation c(_imap.caCertificates());
    QVERIFY(c.connectTls(_imap.tlsPort()));
    c.readLine();
    QVERIFY(taggedOk(c.imap("l1", loginCommand(_imap))));
    // The expected mailbox name on the wire is the modified UTF-7 form of the folder created
    // above.
    QVERIFY(joined(c.imap("l2", "LIST \"\" \"*\"")).contains("&BB8EQAQ+BDUEOgRCBEs-/2024"));
}

void HarnessSmokeTest::uidValidityReset()
{
    QVERIFY(
        _imap.client({QStringLiteral("create"), QStringLiteral("Renumbered")}).value(QStringLiteral("ok")).toBool());
    quint32 uid = 0;
    QVERIFY(_imap.append(QStringLiteral("Renumbered"), kMessage, {QStringLiteral("\\Seen")}, {}, &uid));
    const quint32 before = _imap.uidValidity(QStringLiteral("Renumbered"));
    QVERIFY(before > 0);
    // After the reset the validity must change and the single message must be renumbered; the
    // message count stays at 1.
    const quint32 after = _imap.resetUidValidity(QStringLiteral("Renumbered"), true);
    QVERIFY2(after > 0, qPrintable(_imap.error()));
    QVERIFY(after != before);
    QCOMPARE(_imap.uidValidity(QStringLiteral("Renumbered")), after);
    const QList<quint32> uids = _imap.uids(QStringLiteral("Renumbered"));
    QCOMPARE(uids.size(), 1);
    QVERIFY(uids.first() != uid);

    const quint32 inboxBefore = _imap.uidValidity(QStringLiteral("INBOX"));
    // Resetting also works on INBOX with the second argument left at its default.
    const quint32 inboxAfter = _imap.resetUidValidity(QStringLiteral("INBOX"));
    QVERIFY2(inboxAfter > 0 && inboxAfter != inboxBefore, qPrintable(_imap.error()));
}

void HarnessSmokeTest::kickEndsSessions()
{
    Conversation c(_imap.caCertificates());
    QVERIFY(c.connectTls(_imap.tlsPort()));
    c.readLine();
    QVERIFY(taggedOk(c.imap("k1", loginCommand(_imap))));
    QVERIFY(taggedOk(c.imap("k2", "SELECT INBOX")));
    QVERIFY2(_imap.kick(_imap.user()), qPrintable(_imap.error()));
    // The kicked session must receive an untagged BYE before it closes.
    QVERIFY(c.readLine().startsWith("* BYE"));
    // Passes once the socket has closed, or has stayed silent for 100 ms.
    QTRY_VERIFY_WITH_TIMEOUT(
        c.socket().state() == QAbstractSocket::UnconnectedState || !c.socket().waitForReadyRead(100), 5000);
    // Kicking a user without sessions is not a failure.
    QVERIFY(_imap.kick(_imap.user()));
}

void HarnessSmokeTest::extraUsers()
{
    Dovecot d;
    // One user is given without a password and one with its own after the colon, containing spaces
    // and non-ASCII text. The next line checks the password the harness generates for the first.
    QVERIFY2(d.start({.extraUsers = {QStringLiteral("bob@velmo.test"),
                                     QStringLiteral("carol@velmo.test:пароль с пробелом")}}),
             qPrintable(d.error()));
    QCOMPARE(d.password(QStringLiteral("bob@velmo.test")), QStringLiteral("bob-secret"));
    QVERIFY(d.addUser(QStringLiteral("dan@velmo.test"), QStringLiteral("dan-pass")));
    for (const QString &user :
         {QStringLiteral("bob@velmo.test"), QStringLiteral("carol@velmo.test"), QStringLiteral("dan@velmo.test")}) {
        // Each user logs in through the helper client with --user; "ok" shows the credentials
        // worked.
        const QJsonObject r =
            d.client({QStringLiteral("--user"), user, QStringLiteral("status"), QStringLiteral("INBOX")});
        QVERIFY2(r.value(QStringLiteral("ok")).toBool(), qPrintable(user + QLatin1Char(' ') + d.error()));
    }
    // Mail of one user is not seen by another.
    QVERIFY(d.client({QStringLiteral("--user"), QStringLiteral("bob@velmo.test"), QStringLiteral("append"),
                      QStringLiteral("INBOX"), QStringLiteral("--file"), QStringLiteral("-")},
                     kMessage)
                .value(QStringLiteral("ok"))
                .toBool());
    // The default user's INBOX on this fresh server must stay empty after the other user's append.
    QVERIFY(d.uids(QStringLiteral("INBOX")).isEmpty());
}

void HarnessSmokeTest::parallelServersAndCleanup()
{
    QList<quint16> ports;
    QStringList dirs;
    QList<qint64> pids;
    {
        Dovecot a, b, c;
        QVERIFY2(a.start() && b.start() && c.start(), qPrintable(a.error() + b.error() + c.error()));
        for (Dovecot *d : {&a, &b, &c}) {
            ports << d->tlsPort() << d->starttlsPort();
            dirs << d->baseDir();
            pids << d->pid();
            QVERIFY(processAlive(d->pid()));
            QVERIFY(d->append(QStringLiteral("INBOX"), kMessage));
            QCOMPARE(d->uids(QStringLiteral("INBOX")).size(), 1);
        }
        // Three servers with two ports each must give 6 distinct ports.
        QCOMPARE(QSet<quint16>(ports.begin(), ports.end()).size(), 6);
    }
    // The three servers were destroyed at the end of the block above, so their directories and
    // processes must be gone.
    for (const QString &dir : dirs)
        QVERIFY2(!QDir(dir).exists(), qPrintable(dir));
    for (qint64 pid : pids)
        QVERIFY(!processAlive(pid));
}

void HarnessSmokeTest::failuresAreReported()
{
    Dovecot d;
    // A user name with '/' must make start fail before any base directory is created.
    QVERIFY(!d.start({.extraUsers = {QStringLiteral("bad/name")}}));
    QVERIFY2(d.error().contains(QStringLiteral("bad user name")), qPrintable(d.error()));
    QVERIFY(d.baseDir().isEmpty());

    const QJsonObject missing =
        _imap.client({QStringLiteral("fetch"), QStringLiteral("INBOX"), QStringLiteral("999999")});
    // The default of true makes a reply without "ok" fail the comparison.
    QCOMPARE(missing.value(QStringLiteral("ok")).toBool(true), false);
    QVERIFY(missing.value(QStringLiteral("error")).toString().contains(QStringLiteral("999999")));
    QVERIFY(!_imap.append(QStringLiteral("No such folder"), kMessage));
    QVERIFY(!_imap.error().isEmpty());

    SmtpServer smtp;
    // The test expects start to fail on an unsupported mechanism and to name it in the error.
    QVERIFY(!smtp.start({.authMechanisms = {QStringLiteral("CRAM-MD5")}}));
    QVERIFY2(smtp.error().contains(QStringLiteral("CRAM-MD5")), qPrintable(smtp.error()));
}

void HarnessSmokeTest::smtpStarttlsAuthData()
{
    SmtpServer smtp;
    // Delivery into the shared Dovecot means its INBOX receives the message checked at the end.
    QVERIFY2(smtp.start({.deliverTo = &_imap}), qPrintable(smtp.error()));
    // Delivering to Dovecot, the SMTP server shares its CA.
    QCOMPARE(smtp.caCertificates(), _imap.caCertificates());

    Conversation c(smtp.caCertificates());
    QVERIFY(c.connectPlain(smtp.port()));
    QVERIFY(joined(c.smtpReply()).startsWith("220 "));
    QByteArray ehlo = joined(c.smtp("EHLO client.velmo.test"));
    QVERIFY2(ehlo.contains("250-STARTTLS") && ehlo.contains("8BITMIME"), ehlo.constData());
    // AUTH must not be advertised before STARTTLS.
    QVERIFY(!ehlo.contains("AUTH")); // not before TLS
    QVERIFY(joined(c.smtp("STARTTLS")).startsWith("220"));
    QVERIFY2(c.startTls(), qPrintable(c.socket().errorString()));
    ehlo = joined(c.smtp("EHLO client.velmo.test"));
    QVERIFY2(ehlo.contains("AUTH LOGIN PLAIN"), ehlo.constData());
    // The default options require authentication, so MAIL before AUTH must get 530.
    QVERIFY(joined(c.smtp("MAIL FROM:<alice@velmo.test>")).startsWith("530")); // AUTH first
    // The explicit length keeps the embedded NUL bytes: 1 + 16 + 1 + 12 = 30 bytes of
    // "\0user\0password".
    const QByteArray plain = QByteArray("\0alice@velmo.test\0alice-secret", 30).toBase64();
    QVERIFY(joined(c.smtp("AUTH PLAIN " + plain)).startsWith("235"));
    QVERIFY(joined(c.smtp("MAIL FROM:<bob@velmo.test> BODY=8BITMIME")).startsWith("250"));
    QVERIFY(joined(c.smtp("RCPT TO:<alice@velmo.test>")).startsWith("250"));
    QVERIFY(joined(c.smtp("RCPT TO:<someone@elsewhere.test>")).startsWith("250"));
    QVERIFY(joined(c.smtp("DATA")).startsWith("354"));
    QByteArray stuffed;
    // Dot-stuffing by hand: ".a line" is sent as "..a line" and "..two dots" as "...two dots".
    // Splitting on '\n' keeps each '\r', so every line again ends in CRLF, and the empty piece
    // after the final '\n' is skipped.
    for (const QByteArray &line : kMessage.split('\n')) {
        if (line.isEmpty())
            continue;
        stuffed += (line.startsWith('.') ? "." + line : line) + '\n';
    }
    c.send(stuffed + ".\r\n");
    QVERIFY(joined(c.smtpReply()).startsWith("250"));
    c.smtp("QUIT");

    QVERIFY(smtp.waitForMessages(1, 5000));
    const RecordedMail m = smtp.messages().first();
    QCOMPARE(m.mailFrom, QStringLiteral("bob@velmo.test"));
    QCOMPARE(m.rcptTo, (QStringList{QStringLiteral("alice@velmo.test"), QStringLiteral("someone@elsewhere.test")}));
    // The recorded data must equal the unstuffed original.
    QCOMPARE(m.data, kMessage);
    QVERIFY(m.authenticated);
    QCOMPARE(m.authUser, QStringLiteral("alice@velmo.test"));
    QCOMPARE(m.authMechanism, QStringLiteral("PLAIN"));
    QVERIFY(m.tls);
    QCOMPARE(m.ehlo, QStringLiteral("client.velmo.test"));
    QVERIFY(m.mailOptions.contains(QStringLiteral("BODY=8BITMIME")));
    // Both recipients are recorded, but only the local one is delivered into Dovecot.
    QCOMPARE(m.deliveredTo, QStringList{QStringLiteral("alice@velmo.test")});

    // Delivered before 250: the message is in the inbox already.
    bool delivered = false;
    for (const QJsonValue &v : _imap.client({QStringLiteral("messages"), QStringLiteral("INBOX")})
                                   .value(QStringLiteral("messages"))
                                   .toArray())
        delivered = delivered
            || v.toObject().value(QStringLiteral("message_id")).toString() == QStringLiteral("<smoke-1@velmo.test>");
    QVERIFY(delivered);

    // After clear, earlier mail is hidden and no new message arrives within 100 ms.
    smtp.clear();
    QVERIFY(smtp.messages().isEmpty());
    QVERIFY(!smtp.waitForMessages(1, 100));
}

void HarnessSmokeTest::smtpVariants_data()
{
    // The enum is stored as an int, so the column needs no metatype registration.
    QTest::addColumn<int>("tls");
    QTest::addColumn<QStringList>("mechanisms");
    QTest::addColumn<bool>("eightBit");
    QTest::addColumn<QByteArray>("authCommand");
    QTest::addColumn<QByteArray>("expectedAuthLine");

    const QByteArray plain = "AUTH PLAIN " + QByteArray("\0alice@velmo.test\0alice-secret", 30).toBase64();
    QTest::newRow("implicit TLS, PLAIN and LOGIN")
        << int(SmtpOptions::Tls::Implicit) << QStringList{QStringLiteral("PLAIN"), QStringLiteral("LOGIN")} << true
        << plain << QByteArray("AUTH LOGIN PLAIN");
    QTest::newRow("LOGIN only, no 8BITMIME") << int(SmtpOptions::Tls::StartTls) << QStringList{QStringLiteral("LOGIN")}
                                             << false << QByteArray("AUTH LOGIN") << QByteArray("AUTH LOGIN\r\n");
    QTest::newRow("PLAIN only") << int(SmtpOptions::Tls::StartTls) << QStringList{QStringLiteral("PLAIN")} << true
                                << plain << QByteArray("AUTH PLAIN\r\n");
    QTest::newRow("no AUTH") << int(SmtpOptions::Tls::StartTls) << QStringList{} << true << QByteArray()
                             << QByteArray();
}

void HarnessSmokeTest::smtpVariants()
{
    QFETCH(int, tls);
    QFETCH(QStringList, mechanisms);
    QFETCH(bool, eightBit);
    QFETCH(QByteArray, authCommand);
    QFETCH(QByteArray, expectedAuthLine);

    SmtpServer smtp;
    SmtpOptions options;
    options.tls = SmtpOptions::Tls(tls);
    options.authMechanisms = mechanisms;
    options.eightBitMime = eightBit;
    QVERIFY2(smtp.start(options), qPrintable(smtp.error()));

    Conversation c(smtp.caCertificates());
    // Implicit TLS encrypts from connect; the StartTls rows start in plain text and upgrade below.
    if (options.tls == SmtpOptions::Tls::Implicit) {
        QVERIFY2(c.connectTls(smtp.port()), qPrintable(c.socket().errorString()));
    } else {
        QVERIFY(c.connectPlain(smtp.port()));
    }
    QVERIFY(joined(c.smtpReply()).startsWith("220 "));
    if (options.tls == SmtpOptions::Tls::StartTls) {
        c.smtp("EHLO c");
        QVERIFY(joined(c.smtp("STARTTLS")).startsWith("220"));
        QVERIFY(c.startTls());
    }
    const QByteArray ehlo = joined(c.smtp("EHLO c"));
    QCOMPARE(ehlo.contains("8BITMIME"), eightBit);
    if (expectedAuthLine.isEmpty()) {
        QVERIFY(!ehlo.contains("AUTH"));
    } else {
        QVERIFY2(ehlo.contains(expectedAuthLine), ehlo.constData());
        if (authCommand == "AUTH LOGIN") {
            QVERIFY(joined(c.smtp(authCommand)).startsWith("334"));
            QVERIFY(joined(c.smtp(QByteArray("alice@velmo.test").toBase64())).startsWith("334"));
            QVERIFY(joined(c.smtp(QByteArray("alice-secret").toBase64())).startsWith("235"));
        } else {
            QVERIFY(joined(c.smtp(authCommand)).startsWith("235"));
        }
    }
    if (!eightBit)
        QVERIFY(joined(c.smtp("MAIL FROM:<a@velmo.test> BODY=8BITMIME")).startsWith("555"));
    QVERIFY(joined(c.smtp("MAIL FROM:<a@velmo.test>")).startsWith("250"));
    QVERIFY(joined(c.smtp("RCPT TO:<b@velmo.test>")).startsWith("250"));
    QVERIFY(joined(c.smtp("DATA")).startsWith("354"));
    c.send("Subject: x\r\n\r\nbody\r\n.\r\n");
    QVERIFY(joined(c.smtpReply()).startsWith("250"));
    QVERIFY(smtp.waitForMessages(1, 5000));
    QCOMPARE(smtp.messages().first().authenticated, !expectedAuthLine.isEmpty());
    // The mechanism is the 5 characters after "AUTH ": "AUTH PLAIN xyz" gives "PLAIN" and "AUTH
    // LOGIN" gives "LOGIN". The empty no-AUTH command gives "", matching an unauthenticated
    // session.
    QCOMPARE(smtp.messages().first().authMechanism, QString::fromLatin1(authCommand.mid(5, 5)).trimmed());
    // Every row ends up encrypted, by implicit TLS or STARTTLS.
    QVERIFY(smtp.messages().first().tls);
}

void HarnessSmokeTest::keyringRoundTrip()
{
    const QStringList attrs{QStringLiteral("service"), QStringLiteral("velmo-smoke"), QStringLiteral("account"),
                            QStringLiteral("alice")};
    bool found = true;
    // found starts as true, so a lookup that does not report its result still fails the next
    // check.
    QVERIFY(_bus.lookupSecret(attrs, &found).isEmpty());
    QVERIFY(!found);
    // A non-ASCII, non-printing byte checks that the secret round-trips byte for byte through
    // stdin and stdout.
    const QByteArray secret = "пароль \x01 with bytes";
    QVERIFY2(_bus.storeSecret(attrs, secret), qPrintable(_bus.error()));
    QCOMPARE(_bus.lookupSecret(attrs, &found), secret);
    QVERIFY(found);
}

void HarnessSmokeTest::qtKeychainRoundTrip()
{
    // The jobs live on the stack, so auto-delete is turned off. A local event loop runs until the
    // job finishes or 15 s pass.
    auto run = [](QKeychain::Job &job) {
        job.setAutoDelete(false);
        QEventLoop loop;
        QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        job.start();
        loop.exec();
    };
    const QString service = QStringLiteral("velmo-smoke");
    const QString key = QStringLiteral("account_secret.smoke");
    const QByteArray data = "{\"password\":\"пароль\"}";

    QKeychain::WritePasswordJob write(service);
    // With the insecure fallback off, the job must use the Secret Service on the private bus.
    write.setInsecureFallback(false);
    write.setKey(key);
    write.setBinaryData(data);
    run(write);
    QVERIFY2(write.error() == QKeychain::NoError, qPrintable(write.errorString()));

    QKeychain::ReadPasswordJob read(service);
    read.setKey(key);
    run(read);
    QVERIFY2(read.error() == QKeychain::NoError, qPrintable(read.errorString()));
    QCOMPARE(read.binaryData(), data);

    QKeychain::DeletePasswordJob remove(service);
    remove.setKey(key);
    run(remove);
    QVERIFY2(remove.error() == QKeychain::NoError, qPrintable(remove.errorString()));

    QKeychain::ReadPasswordJob again(service);
    again.setKey(key);
    run(again);
    // After the delete, reading the same key must report EntryNotFound rather than succeed or fail
    // otherwise.
    QCOMPARE(again.error(), QKeychain::EntryNotFound);
}

void HarnessSmokeTest::lockedKeyringRefuses()
{
    // A bus of its own, so the shared one stays unlocked.
    SessionBus other;
    // The keyring is on and notifications are off for this bus, and starting it repoints the
    // process environment at it.
    QVERIFY2(other.start(true, false), qPrintable(other.error()));
    QCOMPARE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), other.address());
    const QStringList attrs{QStringLiteral("service"), QStringLiteral("velmo-lock")};
    QVERIFY(other.storeSecret(attrs, "x"));
    QVERIFY2(other.lockKeyring(), qPrintable(other.error()));
    QElapsedTimer timer;
    timer.start();
    bool found = true;
    // A locked collection must refuse the lookup: nothing is returned and found is false.
    QVERIFY(other.lookupSecret(attrs, &found).isEmpty());
    QVERIFY(!found);
    QVERIFY(timer.elapsed() < 5000); // no prompter: refused, not left waiting
    other.stop();
    // The shared bus's address was the one saved at start, so stop restores it.
    QCOMPARE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), _bus.address());
}

void HarnessSmokeTest::notificationsRecorded()
{
    QVERIFY(_bus.clearNotificationCalls());
    // Plain method calls, as the app makes them (an introspecting QDBusInterface keeps a
    // meta-object that its connection never frees).
    const auto invoke = [](const QString &method, const QVariantList &arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                              QStringLiteral("/org/freedesktop/Notifications"),
                                                              QStringLiteral("org.freedesktop.Notifications"), method);
        message.setArguments(arguments);
        // Uses the process-wide session connection, which initTestCase made point at the private
        // bus.
        return QDBusConnection::sessionBus().call(message);
    };
    const QDBusReply<QStringList> caps = invoke(QStringLiteral("GetCapabilities"));
    QVERIFY2(caps.isValid(), qPrintable(caps.error().message()));
    QVERIFY(caps.value().contains(QStringLiteral("actions")));
    // Urgency is sent as a byte (uchar), which toJson turns into the integer read back below.
    QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue(uchar(1))},
                      {QStringLiteral("category"), QStringLiteral("email.arrived")}};
    const QDBusReply<quint32> id = invoke(
        QStringLiteral("Notify"),
        {QStringLiteral("Velmo"), quint32(0), QString(), QStringLiteral("Новое письмо"), QStringLiteral("От: Боб"),
         QStringList{QStringLiteral("default"), QStringLiteral("Открыть")}, hints, 5000});
    QVERIFY2(id.isValid(), qPrintable(id.error().message()));
    QVERIFY(id.value() > 0);

    // The earlier clear leaves exactly the one Notify call made here.
    const QJsonArray calls = _bus.notificationCalls();
    QCOMPARE(calls.size(), 1);
    const QJsonObject call = calls.first().toObject();
    QCOMPARE(call.value(QStringLiteral("app_name")).toString(), QStringLiteral("Velmo"));
    QCOMPARE(call.value(QStringLiteral("summary")).toString(), QStringLiteral("Новое письмо"));
    QCOMPARE(call.value(QStringLiteral("body")).toString(), QStringLiteral("От: Боб"));
    QCOMPARE(call.value(QStringLiteral("actions")).toArray(),
             (QJsonArray{QStringLiteral("default"), QStringLiteral("Открыть")}));
    QCOMPARE(call.value(QStringLiteral("hints")).toObject().value(QStringLiteral("category")).toString(),
             QStringLiteral("email.arrived"));
    QCOMPARE(call.value(QStringLiteral("hints")).toObject().value(QStringLiteral("urgency")).toInt(), 1);
    QCOMPARE(call.value(QStringLiteral("expire_timeout")).toInt(), 5000);

    // Signals the daemon would send reach the session connection.
    QVERIFY(QDBusConnection::sessionBus().connect(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"), this,
        SLOT(onActionInvoked(quint32, QString))));
    QVERIFY(_bus.emitActionInvoked(id.value(), QStringLiteral("default")));
    // Delivery happens through the event loop, so the value is polled for up to 5 s.
    QTRY_COMPARE_WITH_TIMEOUT(_lastAction, QString::number(id.value()) + QStringLiteral(" default"), 5000);
}

// Runs the tests with a non-GUI application, which provides the event loop the D-Bus and keychain
// code needs.
QTEST_GUILESS_MAIN(HarnessSmokeTest)
#include "test_harness_smoke.moc"
