// The inbox watch session on a fake clock against a scripted server: which reports end a wait, the NOOP path, IDLE renewal with DONE, close() during a wait, lost connections.
#include "await.h"
#include "fake_server.h"
#include "quillbase/imap/imap_mailbox_session.h"

#include "core/async/async.h"
#include "core/logging/log.h"
#include "quillbase/remote/state_error.h"

#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::failureOf;
using velmo::test::ScriptedServer;

namespace {
// The greeting's capability list picks the session's path: with IDLE the wait enters IDLE, without
// it the session polls with NOOP, as the NOOP tests below show.
const QByteArray kIdleCaps = "* OK [CAPABILITY IMAP4rev1 IDLE] hi\r\n";
const QByteArray kPlainCaps = "* OK [CAPABILITY IMAP4rev1] hi\r\n";
// SELECT reports 5 messages, the count that later EXISTS reports are compared against: in
// existsReports 6 EXISTS ends a wait and 5 EXISTS does not.
const QByteArray kSelected = "* 5 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n$TAG OK [READ-WRITE] selected\r\n";

// Every session opens the same way: the greeting, then SELECT INBOX.
ScriptedServer &selected(ScriptedServer &server, const QByteArray &caps)
{
    // SELECT is the first command after the greeting, so it carries tag V0001, and every test's
    // next command is V0002.
    return server.send(caps).expect("V0001 SELECT INBOX").send(kSelected);
}

// ... and, on a server with IDLE, the wait that follows enters it.
ScriptedServer &idling(ScriptedServer &server)
{
    // The "+ idling" continuation is what the tests wait on through client().isIdling() before
    // pushing reports.
    return selected(server, kIdleCaps).expect("V0002 IDLE").send("+ idling\r\n");
}

// The client is built on the same clock as the session, so advancing the fake clock drives both
// the NOOP and IDLE timers; the session takes ownership of the client.
QCoro::Task<std::unique_ptr<ImapMailboxSession>> openSession(quint16 port, Clock &clock)
{
    auto client = std::make_unique<ImapClient>(clock);
    co_await client->connectToServer(QStringLiteral("localhost"), port, false);
    co_return co_await ImapMailboxSession::open(std::move(client), clock);
}
} // namespace

class TestImapSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void existsReports_data();
    void existsReports();
    void noopPathSeesMailArrivingDuringNoop();
    void noopPathQuietReturnsFalse();
    void idleRenewsWithDone();
    void closeDuringIdleSendsNoDone();
    void commandBehindIdleFailsWhenTheConnectionEnds();
    void waitOnClosedSessionFails();
    void lostConnectionIsMailboxConnectionLost();
    void idleThatDoesNotStartTimesOut();
};

// Each row gives the untagged lines pushed while idling and whether they must end the wait.
void TestImapSession::existsReports_data()
{
    QTest::addColumn<QByteArray>("reports");
    QTest::addColumn<bool>("ends");
    QTest::newRow("larger count") << QByteArray("* 6 EXISTS\r\n") << true;
    QTest::newRow("same count") << QByteArray("* 5 EXISTS\r\n") << false;
    QTest::newRow("keep-alive and recent") << QByteArray("* OK Still here\r\n* 0 RECENT\r\n") << false;
    // Changes made elsewhere end the wait as new mail does.
    QTest::newRow("flag change") << QByteArray("* 5 EXISTS\r\n* 3 FETCH (FLAGS (\\Seen))\r\n") << true;
    QTest::newRow("flag change with modseq")
        << QByteArray("* 3 FETCH (UID 8 FLAGS (\\Flagged) MODSEQ (12))\r\n") << true;
    QTest::newRow("expunge") << QByteArray("* 2 EXPUNGE\r\n* 4 EXISTS\r\n") << true;
    QTest::newRow("vanished") << QByteArray("* VANISHED 8:9\r\n") << true;
    // The count returns to 5, the same as after SELECT, yet the wait still ends, because the
    // EXPUNGE alone is a change.
    QTest::newRow("expunge then new mail") << QByteArray("* 2 EXPUNGE\r\n* 5 EXISTS\r\n") << true;
}

void TestImapSession::existsReports()
{
    QFETCH(QByteArray, reports);
    QFETCH(bool, ends);
    FakeClock clock;
    ScriptedServer server;
    // pause() holds the script after IDLE starts, so the test chooses what arrives and when
    // through sendNow().
    idling(server).pause();
    auto session = await(openSession(server.port(), clock));
    // share() lets the test both poll isDone() and await the result of the same wait.
    auto wait = share(session->waitForChanges());
    QTRY_VERIFY(session->client().isIdling());
    server.sendNow(reports);
    if (ends) {
        // The wait ends by leaving IDLE.
        QTRY_VERIFY(server.rawReceived().endsWith("DONE\r\n"));
        // The tagged OK for V0002 completes the IDLE command, and only then does the wait return
        // true.
        server.sendNow("V0002 OK done\r\n");
        QCOMPARE(await(wait), true);
    } else {
        // 150 ms of real time with no DONE sent is taken as the wait still running.
        QTest::qWait(150);
        QVERIFY(!wait.isDone());
        QVERIFY(!server.rawReceived().contains("DONE"));
    }
}

void TestImapSession::noopPathSeesMailArrivingDuringNoop()
{
    FakeClock clock;
    ScriptedServer server;
    selected(server, kPlainCaps).expect("V0002 NOOP").send("* 6 EXISTS\r\n$TAG OK NOOP done\r\n");
    auto session = await(openSession(server.port(), clock));
    auto wait = share(session->waitForChanges());
    // At 119,000 ms of fake time no NOOP has gone out; the next 1,000 ms reaches 120,000, the NOOP
    // is sent, and its 6 EXISTS, above the 5 from SELECT, makes the wait return true.
    clock.advance(119'000);
    // The real wait lets the event loop run, so a NOOP sent too early would already show in
    // rawReceived().
    QTest::qWait(50);
    QVERIFY(!server.rawReceived().contains("NOOP"));
    clock.advance(1'000);
    QCOMPARE(await(wait), true);
    QVERIFY2(server.finished(), qPrintable(server.failure()));
}

void TestImapSession::noopPathQuietReturnsFalse()
{
    FakeClock clock;
    ScriptedServer server;
    // A NOOP that reports nothing makes the wait return false instead of waiting again.
    selected(server, kPlainCaps).expect("V0002 NOOP").send("$TAG OK\r\n");
    auto session = await(openSession(server.port(), clock));
    auto wait = share(session->waitForChanges());
    clock.advance(120'000);
    QCOMPARE(await(wait), false);
}

void TestImapSession::idleRenewsWithDone()
{
    FakeClock clock;
    ScriptedServer server;
    idling(server).expect("DONE").send("V0002 OK Idle completed\r\n");
    auto session = await(openSession(server.port(), clock));
    auto wait = share(session->waitForChanges());
    QTRY_VERIFY(session->client().isIdling());
    // At 1,499,000 ms the IDLE still runs; one more second sends DONE, and the wait then ends with
    // false because nothing changed.
    clock.advance(1'499'000);
    QTest::qWait(50);
    QVERIFY(!wait.isDone());
    clock.advance(1'000);
    QCOMPARE(await(wait), false);
    QVERIFY2(server.finished(), qPrintable(server.failure()));
}

void TestImapSession::closeDuringIdleSendsNoDone()
{
    FakeClock clock;
    ScriptedServer server;
    idling(server).pause();
    auto session = await(openSession(server.port(), clock));
    auto wait = share(session->waitForChanges());
    QTRY_VERIFY(session->client().isIdling());
    // Closing while idling ends the wait with false and drops the link without leaving IDLE first.
    await(session->close());
    QVERIFY(wait.isDone());
    QCOMPARE(await(wait), false);
    QTRY_VERIFY(!server.clientConnected());
    QVERIFY(!server.rawReceived().contains("DONE"));
    const QByteArray sent = server.rawReceived();
    await(session->close()); // a second close sends nothing
    QTest::qWait(50);
    QCOMPARE(server.rawReceived(), sent);
}

void TestImapSession::commandBehindIdleFailsWhenTheConnectionEnds()
{
    FakeClock clock;
    ScriptedServer server;
    idling(server).pause();
    auto session = await(openSession(server.port(), clock));
    auto wait = share(session->waitForChanges());
    QTRY_VERIFY(session->client().isIdling());
    // The NOOP cannot go out while IDLE runs, so it stays queued.
    auto queued = share(session->client().noop()); // waits for the IDLE to end
    QTest::qWait(50);
    QVERIFY(!queued.isDone());
    // abort() ends the connection while the NOOP is still queued behind IDLE.
    session->client().abort();
    QTRY_VERIFY(queued.isDone()); // failed, not left waiting for a DONE
    QVERIFY(failureOf(queued));
    QTRY_VERIFY(wait.isDone());
}

void TestImapSession::waitOnClosedSessionFails()
{
    FakeClock clock;
    ScriptedServer server;
    // On a session that is not idling, close() sends LOGOUT, and the script then drops the
    // connection.
    selected(server, kPlainCaps).expect("V0002 LOGOUT").send("* BYE\r\n$TAG OK\r\n").close();
    auto session = await(openSession(server.port(), clock));
    await(session->close());
    QVERIFY2(server.finished(), qPrintable(server.failure()));
    try {
        await(session->waitForChanges());
        QFAIL("no failure");
    } catch (const StateError &e) {
        // The message text is compared verbatim.
        QCOMPARE(e.message(), QStringLiteral("Соединение закрыто"));
    }
}

void TestImapSession::lostConnectionIsMailboxConnectionLost()
{
    FakeClock clock;
    ScriptedServer server;
    // The server says BYE during IDLE and hangs up; the wait must fail with MailboxConnectionLost.
    idling(server).send("* BYE going down\r\n").close();
    auto session = await(openSession(server.port(), clock));
    auto wait = share(session->waitForChanges());
    QTRY_VERIFY(wait.isDone());
    auto e = failureOf(wait);
    try {
        std::rethrow_exception(e);
    } catch (const MailboxConnectionLost &lost) {
        QCOMPARE(lost.message(), QStringLiteral("IMAP-соединение потеряно"));
    } catch (...) {
        // Any other exception fails the test and shows its description.
        QFAIL(qPrintable(describeForLog(e)));
    }
}

void TestImapSession::idleThatDoesNotStartTimesOut()
{
    FakeClock clock;
    ScriptedServer server;
    // The server takes IDLE but never answers it with a continuation.
    selected(server, kIdleCaps).expect("V0002 IDLE").pause();
    auto session = await(openSession(server.port(), clock));
    auto wait = share(session->waitForChanges());
    // Two commands received means SELECT and IDLE have both arrived.
    QTRY_COMPARE(server.received().size(), 2);
    // Just over 30 seconds of fake time pass with no continuation, and the wait fails with
    // TimeoutError.
    clock.advance(30'001);
    QTRY_VERIFY(wait.isDone());
    auto e = failureOf(wait);
    bool timeout = false;
    try {
        std::rethrow_exception(e);
    } catch (const TimeoutError &) {
        timeout = true;
    } catch (...) {
    }
    QVERIFY2(timeout, qPrintable(describeForLog(e)));
    // After the time-out the client also drops the connection.
    QTRY_VERIFY(!server.clientConnected());
}

QTEST_GUILESS_MAIN(TestImapSession)
#include "test_imap_session.moc"
