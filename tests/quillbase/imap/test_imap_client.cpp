// The IMAP client against a scripted server on loopback: the corners a real server will not show
// (Gmail items, NO without text, STARTTLS refusals and injection, split reads, literals, timers).
#include "await.h"
#include "fake_server.h"
#include "loopback.h"
#include "quillbase/imap/imap_client.h"

#include "core/async/async.h"
#include "core/logging/log.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::failsWith;
using velmo::test::failureOf;
using velmo::test::LogCapture;
using velmo::test::ScriptedServer;
using velmo::test::TestCertificates;

namespace {
// Carries capabilities in its response code, so the client learns STARTTLS and AUTH=PLAIN without
// sending CAPABILITY; several tests check that STARTTLS is seen or later dropped.
const QByteArray kGreeting = "* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] ready\r\n";

// Adds the test CA to the trusted certificates so the scripted server's certificate verifies;
// default options leave that CA untrusted, which is the "unknown CA" row.
ImapClientOptions trusting()
{
    ImapClientOptions o;
    o.tls.extraCaCertificates = {TestCertificates::get().ca};
    return o;
}

// A null pointer means the operation succeeded; used only to build readable failure messages.
QString describe(std::exception_ptr e)
{
    return e ? describeForLog(e) : QStringLiteral("(no failure)");
}

// Starts a task now and lets the test drive the loop and the clock while it runs.
template<typename T>
struct Running {
    // Holds the shared task so done() and failure() can be checked while the test advances a
    // FakeClock or feeds the server, where await would block.
    Completion<T> c;
    explicit Running(QCoro::Task<T> t) : c(share(std::move(t))) {}
    bool done() const { return c.isDone(); }
    std::exception_ptr failure() const { return failureOf(c); }
};

// The final false requests a plain connection with no TLS; tests that need TLS call
// connectToServer themselves.
QCoro::Task<> connectPlain(ImapClient &client, quint16 port)
{
    co_await client.connectToServer(QStringLiteral("localhost"), port, false);
}
} // namespace

class TestImapClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Makes TestCertificates create its certificates before the first test function runs.
    void initTestCase() { (void)TestCertificates::get(); }
    void loginQuotesAndRereadsCapabilities();
    void syncLiteralWaitsForContinuation();
    void literalPlusDoesNotWait();
    void loginRefusedWithoutText();
    void gmailFetchItems();
    void selectFillsMailboxState();
    void splitReadsAndLargeLiteral();
    void startTlsFailsClosed_data();
    void startTlsFailsClosed();
    void startTlsUpgradesAndRereadsCapabilities();
    void tlsVerification_data();
    void tlsVerification();
    void closedPortIsSocketError();
    void unresolvableHostIsHostNotFound();
    void responseLimitIsInactivity();
    void idleHasNoLimit();
    void writeLimitCutsStalledUpload();
    void connectionLossFailsPendingCommand();
    void byeEndsTheConnection();
    void xoauth2ErrorChallengeIsAnswered();
    void secretsStayOutOfTheLog();
    void appendReportsUidPlus();
    void unknownTagIsProtocolError();
    void abortFailsEverything();
};

void TestImapClient::loginQuotesAndRereadsCapabilities()
{
    ScriptedServer server;
    server.send(kGreeting)
        .expect(R"(V0001 LOGIN "me@x\.ru" "p\\"w\\\\")")
        .send("$TAG OK logged in\r\n")
        .expect("V0002 CAPABILITY")
        .send("* CAPABILITY IMAP4rev1 IDLE MOVE UIDPLUS\r\n$TAG OK\r\n");
    ImapClient client;
    await(connectPlain(client, server.port()));
    // Known straight from the greeting's capability code.
    QVERIFY(client.hasCapability("STARTTLS"));
    await(client.login(QStringLiteral("me@x.ru"), QStringLiteral("p\"w\\")));
    QVERIFY2(server.finished(), qPrintable(server.failure()));
    // Lookup ignores case: "move" finds MOVE.
    QVERIFY(client.hasCapability("move"));
    QVERIFY(client.hasCapability("UIDPLUS"));
    // The LOGIN reply carried no capabilities, so the client sent CAPABILITY and replaced its
    // whole set; STARTTLS from the greeting is gone.
    QVERIFY(!client.hasCapability("STARTTLS"));
}

// A non-ASCII password is sent as a synchronizing literal. It is 6 Cyrillic letters at 2 UTF-8
// bytes each, which gives {12}. The client must wait for the "+" continuation before writing the
// bytes.
void TestImapClient::syncLiteralWaitsForContinuation()
{
    ScriptedServer server;
    server.send(kGreeting)
        .expect(R"(V0001 LOGIN "u" \{12\})")
        .send("+ go ahead\r\n")
        .expect("пароль")
        .send("$TAG OK [CAPABILITY IMAP4rev1 IDLE] ok\r\n");
    ImapClient client;
    await(connectPlain(client, server.port()));
    await(client.login(QStringLiteral("u"), QStringLiteral("пароль")));
    QVERIFY2(server.finished(), qPrintable(server.failure()));
    QVERIFY(client.hasCapability("IDLE")); // taken from the OK's code, no CAPABILITY sent
    // Only the LOGIN line and the literal arrive, so no CAPABILITY command was sent.
    QCOMPARE(server.received().size(), 2);
}

// With LITERAL+ advertised, the client sends a {N+} literal and writes the bytes without waiting
// for "+". The query holds CRLF followed by text shaped like a command. Because it goes out as a
// counted literal of query.size() bytes, the server reads it as data and not as command V9.
void TestImapClient::literalPlusDoesNotWait()
{
    const QByteArray query = "from:anna \"счёт\"\r\nV9 DELETE INBOX";
    ScriptedServer server;
    server.send("* OK [CAPABILITY IMAP4rev1 LITERAL+ X-GM-EXT-1] hi\r\n")
        .expect(QStringLiteral(R"(V0001 UID SEARCH CHARSET UTF-8 X-GM-RAW \{%1\+\})").arg(query.size()))
        .expect("from:anna \"счёт\"")
        .expect("V9 DELETE INBOX")
        .send("* SEARCH 4 8 15\r\n$TAG OK done\r\n");
    ImapClient client;
    await(connectPlain(client, server.port()));
    const auto uids =
        await(client.search(ImapCommand("UID SEARCH").raw("CHARSET UTF-8").raw("X-GM-RAW").string(query)));
    QVERIFY2(server.finished(), qPrintable(server.failure()));
    QCOMPARE(uids, (std::vector<qint64>{4, 8, 15}));
}

// A tagged NO with no text still becomes a ServerResponseError, carrying status "NO", empty server
// text and the IMAP protocol.
void TestImapClient::loginRefusedWithoutText()
{
    ScriptedServer server;
    server.send(kGreeting).expect("V0001 LOGIN .*").send("$TAG NO\r\n");
    ImapClient client;
    await(connectPlain(client, server.port()));
    auto e = failureOf(client.login(QStringLiteral("u"), QStringLiteral("p")));
    QVERIFY2(failsWith<ServerResponseError>(e), qPrintable(describe(e)));
    try {
        std::rethrow_exception(e);
    } catch (const ServerResponseError &err) {
        QCOMPARE(err.status(), QByteArray("NO"));
        QVERIFY(err.serverText().isEmpty());
        QCOMPARE(err.protocol(), ServerProtocol::Imap);
    }
    QVERIFY(client.isConnected()); // a refused command leaves the connection usable
}

// Items come in any order within a FETCH. The untagged FETCH for message 9 has no UID and is not
// part of the result, which is why two messages are returned.
void TestImapClient::gmailFetchItems()
{
    ScriptedServer server;
    server.send(kGreeting)
        .expect(R"(V0001 UID FETCH 5:6 \(UID X-GM-LABELS X-GM-THRID\))")
        .send("* 1 FETCH (X-GM-THRID 1278455344230334865 X-GM-LABELS (\\Important \"&BCAEMAQxBD4EQgQw-\") UID 5)\r\n"
              "* 9 FETCH (FLAGS (\\Seen))\r\n" // unsolicited: another client changed flags
              "* 2 FETCH (UID 6 X-GM-LABELS () X-GM-THRID 7)\r\n"
              "$TAG OK Success\r\n");
    ImapClient client;
    await(connectPlain(client, server.port()));
    const auto msgs = await(client.uidFetch("5:6", "(UID X-GM-LABELS X-GM-THRID)"));
    QCOMPARE(msgs.size(), size_t(2));
    QCOMPARE(msgs[0].uid().value_or(0), 5);
    // The 19-digit thread id must parse as a 64-bit number.
    QCOMPARE(msgs[0].value("X-GM-THRID")->number().value_or(0), Q_INT64_C(1278455344230334865));
    // Item names are looked up without regard to case.
    QCOMPARE(msgs[0].value("x-gm-labels")->size(), 2);
    // Label bytes are kept exactly as sent, undecoded.
    QCOMPARE((*msgs[0].value("X-GM-LABELS"))[1].bytes(), QByteArray("&BCAEMAQxBD4EQgQw-"));
    QCOMPARE(msgs[1].value("X-GM-LABELS")->size(), 0);
}

// The mailbox name goes out in its wire encoding, matched here exactly. The SELECT response codes
// fill the returned state: EXISTS, RECENT, FLAGS, UIDVALIDITY, UIDNEXT, PERMANENTFLAGS, and
// READ-WRITE for readOnly.
void TestImapClient::selectFillsMailboxState()
{
    ScriptedServer server;
    server.send(kGreeting)
        .expect(R"(V0001 SELECT "&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-")")
        .send("* 172 EXISTS\r\n* 1 RECENT\r\n* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
              "* OK [UNSEEN 12] first unseen\r\n* OK [UIDVALIDITY 3857529045] UIDs valid\r\n"
              "* OK [UIDNEXT 4392] Predicted next UID\r\n* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited\r\n"
              "$TAG OK [READ-WRITE] SELECT completed\r\n")
        .expect("V0002 NOOP")
        .send("* 44 EXPUNGE\r\n* 172 EXISTS\r\n$TAG OK\r\n");
    ImapClient client;
    await(connectPlain(client, server.port()));
    const ImapMailboxState box = await(client.select(QStringLiteral("Отправленные")));
    QCOMPARE(box.path, QStringLiteral("Отправленные"));
    QCOMPARE(box.exists, 172);
    QCOMPARE(box.recent, 1);
    QCOMPARE(box.uidValidity, Q_INT64_C(3857529045));
    QCOMPARE(box.uidNext.value_or(0), 4392);
    QCOMPARE(box.permanentFlags.size(), 3);
    QCOMPARE(box.flags.size(), 5);
    QVERIFY(!box.readOnly);
    // Spies are attached after SELECT, so only updates from the NOOP are counted.
    QSignalSpy changes(&client, &ImapClient::existsChanged);
    QSignalSpy expunges(&client, &ImapClient::expunged);
    await(client.noop());
    // EXPUNGE of message 44 emits expunged(44) and drops exists from 172 to 171, and the following
    // EXISTS raises it back: existsChanged fires as (old, new), first (172, 171), then (171, 172).
    QCOMPARE(expunges.size(), 1);
    QCOMPARE(expunges[0][0].toLongLong(), 44);
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes[0][1].toLongLong(), 171);
    QCOMPARE(changes[1][0].toLongLong(), 171);
    QCOMPARE(changes[1][1].toLongLong(), 172);
    QCOMPARE(client.selectedMailbox().exists, 172);
}

// The body is over 100 000 bytes of text shaped like literal markers, parentheses and quotes,
// ending in NUL, 0x01 and 0xFF bytes. It parses correctly only if the client reads exactly the
// announced byte count and does not scan the body.
void TestImapClient::splitReadsAndLargeLiteral()
{
    QByteArray body;
    for (int i = 0; body.size() < 100'000; ++i)
        body += "Line " + QByteArray::number(i) + " with {3}\r\n and ) and \"quotes\"\r\n";
    body += QByteArray("\0\x01\xff", 3);
    const QByteArray response =
        "* 1 FETCH (UID 3 BODY[] {" + QByteArray::number(body.size()) + "}\r\n" + body + " FLAGS (\\Seen))\r\n";
    ScriptedServer server;
    // Single-byte chunks for the greeting and tagged line, and 997-byte chunks for the response,
    // make lines and the literal's end fall in the middle of reads.
    server.sendChunked(kGreeting, 1)
        .expect(R"(V0001 UID FETCH 3 \(UID FLAGS BODY\.PEEK\[\]\))")
        .sendChunked(response, 997)
        .sendChunked("$TAG OK done\r\n", 1);
    ImapClient client;
    await(connectPlain(client, server.port()));
    const auto msgs = await(client.uidFetch("3", "(UID FLAGS BODY.PEEK[])"));
    QCOMPARE(msgs.size(), size_t(1));
    QCOMPARE(msgs[0].body("")->bytes(), body);
    // FLAGS after the literal must still be parsed, showing the parser resumes at the right byte.
    QVERIFY(msgs[0].hasFlag("\\Seen"));
}

// An empty answer means STARTTLS is not advertised, and the client must refuse without sending it.
// The injected row delivers a plaintext line after the OK and before any handshake, which must
// count as failure.
void TestImapClient::startTlsFailsClosed_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("not offered") << QByteArray("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n") << QByteArray();
    QTest::newRow("refused") << kGreeting << QByteArray("$TAG NO not now\r\n");
    QTest::newRow("bad") << kGreeting << QByteArray("$TAG BAD what\r\n");
    QTest::newRow("injected after OK")
        << kGreeting << QByteArray("$TAG OK Begin TLS\r\n* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] injected\r\n");
}

void TestImapClient::startTlsFailsClosed()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QByteArray, answer);
    ScriptedServer server;
    server.send(greeting);
    if (!answer.isEmpty())
        server.expect("V0001 STARTTLS").send(answer);
    // The server keeps the socket open, so any disconnect must come from the client.
    server.pause();
    ImapClient client(Clock::system(), trusting());
    await(connectPlain(client, server.port()));
    QSignalSpy lost(&client, &ImapClient::connectionLost);
    auto e = failureOf(client.startTls());
    QVERIFY2(failsWith<TlsError>(e), qPrintable(describe(e)));
    QVERIFY(!client.isConnected());
    QTRY_VERIFY(!server.clientConnected());
    // Nothing more can be sent in the clear.
    QVERIFY(failureOf(client.noop()));
    // Checks raw bytes, so the NOOP must not have been written at all, not merely left unanswered.
    QVERIFY(!server.rawReceived().contains("NOOP"));
}

// LOGINDISABLED was valid only before TLS. After the handshake the client sends CAPABILITY and
// replaces the set, so it must disappear and IDLE must appear.
void TestImapClient::startTlsUpgradesAndRereadsCapabilities()
{
    ScriptedServer server;
    server.send("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] hi\r\n")
        .expect("V0001 STARTTLS")
        .send("$TAG OK Begin TLS negotiation now\r\n")
        .startTls()
        .expect("V0002 CAPABILITY")
        .send("* CAPABILITY IMAP4rev1 AUTH=PLAIN IDLE\r\n$TAG OK\r\n");
    ImapClient client(Clock::system(), trusting());
    await(connectPlain(client, server.port()));
    QVERIFY(client.hasCapability("LOGINDISABLED"));
    auto e = failureOf(client.startTls());
    QVERIFY2(!e, qPrintable(describe(e)));
    QVERIFY2(server.finished(), qPrintable(server.failure()));
    QVERIFY(!client.hasCapability("LOGINDISABLED"));
    QVERIFY(client.hasCapability("IDLE"));
    QVERIFY(client.isConnected());
}

// Trust of the CA and the name used to connect vary separately, and either one alone is enough to
// fail verification.
void TestImapClient::tlsVerification_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<bool>("ok");
    QTest::newRow("trusted") << QStringLiteral("localhost") << true << true;
    QTest::newRow("unknown CA") << QStringLiteral("localhost") << false << false;
    QTest::newRow("host name mismatch") << QStringLiteral("127.0.0.1") << true << false;
}

void TestImapClient::tlsVerification()
{
    QFETCH(QString, host);
    QFETCH(bool, trustCa);
    QFETCH(bool, ok);
    // true makes the server speak TLS from the first byte, matched by the true passed to
    // connectToServer.
    ScriptedServer server(true);
    server.send(kGreeting).pause();
    ImapClient client(Clock::system(), trustCa ? trusting() : ImapClientOptions());
    auto e = failureOf(client.connectToServer(host, server.port(), true));
    if (ok) {
        QVERIFY2(!e, qPrintable(describe(e)));
        QVERIFY(client.isConnected());
    } else {
        QVERIFY2(failsWith<TlsError>(e), qPrintable(describe(e)));
        QVERIFY(!client.isConnected());
    }
}

// A refused connection must be reported as SocketError, not confused with a name that failed to
// resolve.
void TestImapClient::closedPortIsSocketError()
{
    const quint16 port = test::closedPort();
    ImapClient client;
    auto e = failureOf(client.connectToServer(QStringLiteral("localhost"), port, true));
    QVERIFY2(failsWith<SocketError>(e), qPrintable(describe(e)));
    QVERIFY(!failsWith<HostNotFoundError>(e));
    QVERIFY(!client.isConnected());
}

void TestImapClient::unresolvableHostIsHostNotFound()
{
    // A name with an empty label fails in the resolver itself: no query leaves the machine.
    ImapClient client;
    auto e = failureOf(client.connectToServer(QStringLiteral("no..such.host"), 993, true));
    QVERIFY2(failsWith<HostNotFoundError>(e), qPrintable(describe(e)));
    QVERIFY(!client.isConnected());
}

// The response limit counts from the last byte received, not from the command. The first 50 s
// pass; the EXISTS at 50 s restarts the count; 100 s after the command the NOOP still waits; at
// 60.001 s after that byte it fails with TimeoutError and the connection closes.
void TestImapClient::responseLimitIsInactivity()
{
    FakeClock clock;
    ScriptedServer server;
    server.send(kGreeting).expect("V0001 NOOP").pause();
    ImapClient client(clock);
    await(connectPlain(client, server.port()));
    Running<void> noop(client.noop());
    // Waits until the NOOP has reached the server so the limit counts from a sent command.
    QTRY_COMPARE(server.received().size(), 1);
    clock.advance(50'000);
    QVERIFY(!noop.done());
    QSignalSpy exists(&client, &ImapClient::existsChanged);
    server.sendNow("* 3 EXISTS\r\n");
    QTRY_COMPARE(exists.size(), 1);
    clock.advance(50'000); // 100 s since the command, 50 s since the last byte
    QVERIFY(!noop.done());
    clock.advance(10'001);
    QTRY_VERIFY(noop.done());
    QVERIFY2(failsWith<TimeoutError>(noop.failure()), qPrintable(describe(noop.failure())));
    QVERIFY(!client.isConnected());
    QTRY_VERIFY(!server.clientConnected());
}

// Once the "+" arrives, idle() completes with the client idling. Thirty minutes of fake time then
// pass without a timeout, and an EXISTS still arrives. A NOOP issued during IDLE is held until
// endIdle sends DONE and the server's tagged OK ends the IDLE; only then does V0002 go out.
void TestImapClient::idleHasNoLimit()
{
    FakeClock clock;
    ScriptedServer server;
    server.send(kGreeting).expect("V0001 IDLE").send("+ idling\r\n").expect("DONE").send("V0001 OK Idle completed\r\n");
    ImapClient client(clock);
    await(connectPlain(client, server.port()));
    Running<void> idle(client.idle());
    QTRY_VERIFY(idle.done());
    QVERIFY(!idle.failure());
    QVERIFY(client.isIdling());
    clock.advance(30 * 60'000);
    QSignalSpy exists(&client, &ImapClient::existsChanged);
    server.sendNow("* 4 EXISTS\r\n");
    QTRY_COMPARE(exists.size(), 1);
    QCOMPARE(exists[0][1].toLongLong(), 4);
    QVERIFY(client.isConnected());
    Running<void> queued(client.noop()); // waits for DONE
    await(client.endIdle());
    QVERIFY2(server.finished(), qPrintable(server.failure()));
    QVERIFY(!client.isIdling());
    QTRY_VERIFY(server.rawReceived().contains("V0002 NOOP"));
    server.sendNow("V0002 OK\r\n");
    QTRY_VERIFY(queued.done());
    QVERIFY(!queued.failure());
}

// The server stops reading, so writing the 48 MiB LITERAL+ upload stalls once socket buffers fill.
// After 20.001 s of fake time without progress, append fails with TimeoutError and drops the
// connection.
void TestImapClient::writeLimitCutsStalledUpload()
{
    FakeClock clock;
    ScriptedServer server;
    server.send("* OK [CAPABILITY IMAP4rev1 LITERAL+] hi\r\n").pause();
    ImapClient client(clock);
    await(connectPlain(client, server.port()));
    server.stopReading();
    Running<ImapResult> append(client.append(QStringLiteral("INBOX"), QByteArray(48 * 1024 * 1024, 'x')));
    QTest::qWait(500); // let the socket buffers fill up
    QVERIFY(!append.done());
    clock.advance(20'001);
    QTRY_VERIFY(append.done());
    QVERIFY2(failsWith<TimeoutError>(append.failure()), qPrintable(describe(append.failure())));
    QVERIFY(!client.isConnected());
}

// The server closes after reading the NOOP. The pending command fails with ConnectionLostError,
// connectionLost fires exactly once, and a later command fails the same way.
void TestImapClient::connectionLossFailsPendingCommand()
{
    ScriptedServer server;
    server.send(kGreeting).expect("V0001 NOOP").close();
    ImapClient client;
    await(connectPlain(client, server.port()));
    QSignalSpy lost(&client, &ImapClient::connectionLost);
    auto e = failureOf(client.noop());
    QVERIFY2(failsWith<ConnectionLostError>(e), qPrintable(describe(e)));
    QCOMPARE(lost.size(), 1);
    QVERIFY(failsWith<ConnectionLostError>(failureOf(client.noop())));
}

// An untagged BYE ends the connection even while the server keeps the socket open, and the error
// text carries the server's reason.
void TestImapClient::byeEndsTheConnection()
{
    ScriptedServer server;
    server.send(kGreeting).expect("V0001 NOOP").send("* BYE Autologout; idle for too long\r\n").pause();
    ImapClient client;
    await(connectPlain(client, server.port()));
    auto e = failureOf(client.noop());
    QVERIFY2(failsWith<ConnectionLostError>(e), qPrintable(describe(e)));
    QVERIFY(describe(e).contains(QStringLiteral("Autologout")));
    QVERIFY(!client.isConnected());
}

// SASL-IR lets the initial response ride on the AUTHENTICATE line: base64 of the user, the bearer
// token and \x01 separators. An error challenge "+ ..." must be answered with an empty line; the
// final NO then surfaces as ServerResponseError and the connection stays usable.
void TestImapClient::xoauth2ErrorChallengeIsAnswered()
{
    const QByteArray initial = QByteArray("user=me@gmail.com\x01"
                                          "auth=Bearer ya29.tok\x01\x01")
                                   .toBase64();
    ScriptedServer server;
    server.send("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] hi\r\n")
        .expect("V0001 AUTHENTICATE XOAUTH2 " + QRegularExpression::escape(QString::fromLatin1(initial)))
        .send("+ eyJzdGF0dXMiOiI0MDAiLCJzY2hlbWVzIjoiQmVhcmVyIn0=\r\n")
        .expect("")
        .send("$TAG NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n");
    ImapClient client;
    await(connectPlain(client, server.port()));
    auto e = failureOf(client.authenticateXOAuth2(QStringLiteral("me@gmail.com"), QStringLiteral("ya29.tok")));
    QVERIFY2(failsWith<ServerResponseError>(e), qPrintable(describe(e)));
    QVERIFY2(server.finished(), qPrintable(server.failure()));
    QVERIFY(client.isConnected());
}

// Debug logging is switched on, and the password goes out quoted, then as a literal, while the
// token goes through XOAUTH2 without SASL-IR. None of them may appear in the log.
void TestImapClient::secretsStayOutOfTheLog()
{
    LogCapture capture(QStringLiteral("velmo.imap.debug=true"));
    {
        ScriptedServer server;
        server.send(kGreeting)
            .expect(R"(V0001 LOGIN "anna" "Sup3rSecret")")
            .send("$TAG OK [CAPABILITY IMAP4rev1] ok\r\n")
            .expect(R"(V0002 LOGIN "anna" \{13\})")
            .send("+ ok\r\n")
            .expect("Sup3rSecretЖ")
            .send("$TAG OK [CAPABILITY IMAP4rev1] ok\r\n")
            .expect("V0003 AUTHENTICATE XOAUTH2")
            .send("+ \r\n")
            .expect(".*")
            .send("$TAG OK [CAPABILITY IMAP4rev1] ok\r\n");
        ImapClient client;
        await(connectPlain(client, server.port()));
        await(client.login(QStringLiteral("anna"), QStringLiteral("Sup3rSecret")));
        await(client.login(QStringLiteral("anna"), QStringLiteral("Sup3rSecretЖ")));
        await(client.authenticateXOAuth2(QStringLiteral("anna"), QStringLiteral("TokenValue42")));
        QVERIFY2(server.finished(), qPrintable(server.failure()));
    }
    const QByteArray &log = capture.text();
    QVERIFY(log.contains("LOGIN")); // the log is on, the secrets are not in it
    QVERIFY(!log.contains("Sup3rSecret"));
    QVERIFY(!log.contains("TokenValue42"));
    // Also rejects the token in base64 form by looking for the first 16 encoded characters of its
    // bearer part.
    QVERIFY(!log.contains(QByteArray("auth=Bearer TokenValue42").toBase64().left(16)));
}

// kGreeting has no LITERAL+, so APPEND uses a synchronizing literal and waits for "+". The message
// then arrives one line per expect, with the blank separator and the final CRLF as empty lines.
void TestImapClient::appendReportsUidPlus()
{
    const QByteArray message = "From: a@b.c\r\nSubject: hi\r\n\r\nbody\r\n";
    ScriptedServer server;
    server.send(kGreeting)
        .expect(QStringLiteral(R"(V0001 APPEND "&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-" \(\\Seen\) \{%1\})")
                    .arg(message.size()))
        .send("+ Ready for literal data\r\n")
        .expect("From: a@b.c")
        .expect("Subject: hi")
        .expect("")
        .expect("body")
        .expect("")
        .send("$TAG OK [APPENDUID 38505 3955] APPEND completed\r\n");
    ImapClient client;
    await(connectPlain(client, server.port()));
    const ImapResult r = await(client.append(QStringLiteral("Отправленные"), message, {"\\Seen"}));
    QVERIFY2(server.finished(), qPrintable(server.failure()));
    const auto plus = ImapUidPlus::from(r);
    QVERIFY(plus);
    // The APPENDUID code yields uidValidity 38505; the uids stay as raw bytes.
    QCOMPARE(plus->uidValidity, 38505);
    QCOMPARE(plus->uids, QByteArray("3955"));
}

// A tagged reply with a tag the client never issued is a protocol error and drops the connection.
void TestImapClient::unknownTagIsProtocolError()
{
    ScriptedServer server;
    server.send(kGreeting).expect("V0001 NOOP").send("ZZ99 OK forged\r\n").pause();
    ImapClient client;
    await(connectPlain(client, server.port()));
    auto e = failureOf(client.noop());
    QVERIFY2(failsWith<MailProtocolError>(e), qPrintable(describe(e)));
    QVERIFY(!client.isConnected());
}

// The second NOOP is still queued behind the first when abort runs. Both fail with
// ConnectionLostError, and V0002 is never written.
void TestImapClient::abortFailsEverything()
{
    ScriptedServer server;
    server.send(kGreeting).expect("V0001 NOOP").pause();
    ImapClient client;
    await(connectPlain(client, server.port()));
    Running<void> first(client.noop());
    Running<void> second(client.noop());
    QTRY_COMPARE(server.received().size(), 1);
    client.abort();
    QTRY_VERIFY(first.done() && second.done());
    QVERIFY(failsWith<ConnectionLostError>(first.failure()));
    QVERIFY(failsWith<ConnectionLostError>(second.failure()));
    QTRY_VERIFY(!server.clientConnected());
    QVERIFY(!server.rawReceived().contains("V0002"));
}

// Runs every private slot under a QCoreApplication; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestImapClient)
#include "test_imap_client.moc"
