// The IMAP pool against the harness Dovecot: serial operations per account on one connection, one
// reconnect after a connection problem, time-outs that abort the socket and unwind the operation
// first, and the 90 s idle close on a fake clock.

#include "core/async/async.h"
#include "features/mail/data/imap_pool.h"
#include "harness.h"
#include "quillbase/connection/mail_auth_exception.h"
#include "quillbase/remote/state_error.h"
#include "sync_support.h"

#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::spinUntil;

namespace {

// A remote mailbox that only lends its client to the test bodies: the pool is under test here,
// not the remote-mailbox operations.
class ProbeRemote final : public MailRemote {
public:
    // Holds a reference, not ownership: the pool's RemoteFactory builds one per client, so this
    // object must not outlive the ImapClient it was made for.
    explicit ProbeRemote(ImapClient &client) : client(client) {}
    ImapClient &client;

    // Runs a read-only EXAMINE through the client and maps the answer into FolderStatus; this is
    // the only remote operation the test bodies call through the MailRemote interface.
    QCoro::Task<FolderStatus> status(QString path) override
    {
        const ImapMailboxState box = co_await client.examine(path);
        co_return FolderStatus{box.uidValidity, box.uidNext, box.exists};
    }
    QCoro::Task<QList<RemoteFolder>> folders() override { return unused<QList<RemoteFolder>>(); }
    QCoro::Task<QList<qint64>> latestUids(QString, int) override { return unused<QList<qint64>>(); }
    QCoro::Task<QList<qint64>> uidsSince(QString, qint64) override { return unused<QList<qint64>>(); }
    QCoro::Task<QList<qint64>> uidsBefore(QString, qint64) override { return unused<QList<qint64>>(); }
    QCoro::Task<QList<qint64>> searchText(QString, QString) override { return unused<QList<qint64>>(); }
    QCoro::Task<QList<MailSummary>> summaries(QString, QList<qint64>) override { return unused<QList<MailSummary>>(); }
    QCoro::Task<QMap<qint64, FlagState>> flags(QString, qint64) override { return unused<QMap<qint64, FlagState>>(); }
    QCoro::Task<> setFlag(QString, QList<qint64>, MailFlag, bool) override { return unused<void>(); }
    QCoro::Task<> move(QString, QList<qint64>, QString) override { return unused<void>(); }
    QCoro::Task<> deleteForever(QString, QList<qint64>) override { return unused<void>(); }
    QCoro::Task<MailBody> body(QString, qint64, qint64) override { return unused<MailBody>(); }
    QCoro::Task<QByteArray> attachment(QString, qint64, QString) override { return unused<QByteArray>(); }
    QCoro::Task<> append(QString, QByteArray) override { return unused<void>(); }
    QCoro::Task<bool> containsMessageId(QString, QString) override { return unused<bool>(); }
    QCoro::Task<QList<SentEnvelope>> recentRecipients(QString, int) override { return unused<QList<SentEnvelope>>(); }

private:
    // The trailing co_return makes this a coroutine, so the StateError goes into the returned task
    // and is raised where that task is awaited; the if constexpr picks a valued co_return for
    // non-void T and a bare one for void.
    template<typename T>
    static QCoro::Task<T> unused()
    {
        throw StateError(QStringLiteral("unused"));
        if constexpr (!std::is_void_v<T>)
            co_return T{};
    }
};

// The static_cast holds only because pool() installs a RemoteFactory that makes nothing but
// ProbeRemote, so every remote handed to a body here is one.
ImapClient &clientOf(MailRemote &remote)
{
    return static_cast<ProbeRemote &>(remote).client;
}

// Resolves when the client's connection ends.
QCoro::Task<> connectionEnd(ImapClient &client)
{
    // The isConnected check must come first: a connectionLost emitted before the connect call
    // below would never reach the lambda, and the await would hang.
    Completion<> lost;
    if (!client.isConnected())
        co_return;
    // The client is the connection's context, so the slot goes away together with the client.
    QObject::connect(&client, &ImapClient::connectionLost, &client, [lost]() mutable { lost.setValue(); });
    co_await lost;
}

// The id keys the pool's sessions (hasSession, close); the username is used for the login and for
// the password lookup in pool().
EmailAccount account(const QString &id, const QString &user)
{
    EmailAccount a;
    a.id = id;
    a.email = user;
    a.username = user;
    return a;
}

} // namespace

class TestImapPool : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void serialOnOneConnection();
    void failedOperationReleasesTheQueue();
    void accountsRunSideBySide();
    void retryAfterConnectionProblem_data();
    void retryAfterConnectionProblem();
    void kickDuringOperationReconnectsOnce();
    void deadConnectionIsReplacedBetweenOperations();
    void timeoutAbortsAndUnwindsBeforeRetry();
    void connectFailureIsNotRetried();
    void idleConnectionClosesAfterNinetySeconds();
    void closeAndCloseAll();
    void shutDownOpensNothingMore();

private:
    // Defaults to the system clock; tests that drive time-outs or the idle close pass a FakeClock
    // so that only the pool's timers follow it.
    std::shared_ptr<ImapPool> pool(Clock &clock = Clock::system());

    velmo::test::Dovecot _imap;
    // Counts calls of the Connect function, failed ones included; init() resets it, so each test
    // starts from zero.
    int _connects = 0;
    // Per account id; an id with no entry logs in with Dovecot's own password for that user.
    QMap<QString, QString> _passwords;
};

void TestImapPool::initTestCase()
{
    // A second user, so that two accounts can hold sessions at the same time.
    QVERIFY2(_imap.start({.extraUsers = {QStringLiteral("bob@velmo.test")}}), qPrintable(_imap.error()));
}

void TestImapPool::init()
{
    _connects = 0;
    _passwords.clear();
}

std::shared_ptr<ImapPool> TestImapPool::pool(Clock &clock)
{
    // The count goes up before connecting, so a refused login still counts as one connect, as
    // connectFailureIsNotRetried expects.
    ImapPool::Connect connect = [this](EmailAccount a) -> QCoro::Task<std::unique_ptr<ImapClient>> {
        ++_connects;
        ImapClientOptions options;
        options.tls.extraCaCertificates = _imap.caCertificates();
        // The client itself always runs on the system clock; a FakeClock given to pool() reaches
        // only the pool.
        auto client = std::make_unique<ImapClient>(Clock::system(), options);
        const QString host = _imap.host();
        co_await client->connectToServer(host, _imap.tlsPort(), true);
        const QString password = _passwords.value(a.id, _imap.password(a.username));
        co_await client->login(a.username, password);
        co_return client;
    };
    ImapPool::RemoteFactory remotes = [](ImapClient &client, bool) { return std::make_unique<ProbeRemote>(client); };
    return std::make_shared<ImapPool>(connect, remotes, clock);
}

void TestImapPool::serialOnOneConnection()
{
    auto p = pool();
    const EmailAccount alice = account(QStringLiteral("a"), _imap.user());
    QStringList events;
    QList<ImapClient *> clients;
    // The Body outlives this outer lambda's call, so name and waitMs are copied into it, while
    // events and clients are captured by reference and outlive both tasks.
    auto body = [&](const QString &name, int waitMs) {
        return MailGateway::Body<int>([&, name, waitMs](MailRemote &remote) -> QCoro::Task<int> {
            events << name + QStringLiteral(" start");
            clients << &clientOf(remote);
            co_await clientOf(remote).noop();
            co_await sleep(Clock::system(), waitMs);
            const FolderStatus status = co_await remote.status(QStringLiteral("INBOX"));
            events << name + QStringLiteral(" end");
            // INBOX is empty for this user, so status.exists is 0 and each body returns 0 + 1 = 1.
            co_return int(status.exists) + 1;
        });
    };
    // A is queued first and sleeps 150 ms; the event order below proves that B did not start until
    // A had ended, on the same client and after a single login.
    auto first = p->use<int>(alice, body(QStringLiteral("A"), 150));
    auto second = p->use<int>(alice, body(QStringLiteral("B"), 0));
    QCOMPARE(await(std::move(first)), 1);
    QCOMPARE(await(std::move(second)), 1);
    QCOMPARE(events, (QStringList{"A start", "A end", "B start", "B end"}));
    QCOMPARE(clients.size(), 2);
    QCOMPARE(clients[0], clients[1]);
    QCOMPARE(_connects, 1);
    QVERIFY(p->hasSession(alice.id));
}

void TestImapPool::failedOperationReleasesTheQueue()
{
    auto p = pool();
    const EmailAccount alice = account(QStringLiteral("a"), _imap.user());
    MailGateway::Body<void> failing = [](MailRemote &remote) -> QCoro::Task<> {
        // Selecting a folder that does not exist draws a NO from the server, which the client
        // raises as ServerResponseError.
        co_await clientOf(remote).select(QStringLiteral("No such folder"));
    };
    bool secondRan = false;
    MailGateway::Body<void> next = [&secondRan](MailRemote &remote) -> QCoro::Task<> {
        co_await clientOf(remote).noop();
        secondRan = true;
    };
    auto first = p->use<void>(alice, failing);
    auto second = p->use<void>(alice, next);
    QVERIFY_THROWS_EXCEPTION(ServerResponseError, await(std::move(first)));
    await(std::move(second));
    QVERIFY(secondRan);
    // A server's NO is no connection problem: nothing was retried or reconnected.
    QCOMPARE(_connects, 1);
}

void TestImapPool::accountsRunSideBySide()
{
    auto p = pool();
    Completion<> release;
    bool bobDone = false;
    // Alice's body parks on release until Bob's operation has finished, so Bob's completion shows
    // that accounts do not wait in one shared queue.
    MailGateway::Body<void> waiting = [release](MailRemote &remote) -> QCoro::Task<> {
        co_await clientOf(remote).noop();
        co_await release;
    };
    MailGateway::Body<void> quick = [&bobDone](MailRemote &remote) -> QCoro::Task<> {
        co_await clientOf(remote).noop();
        bobDone = true;
    };
    auto alice = p->use<void>(account(QStringLiteral("a"), _imap.user()), waiting);
    auto bob = p->use<void>(account(QStringLiteral("b"), QStringLiteral("bob@velmo.test")), quick);
    await(std::move(bob));
    QVERIFY(bobDone);
    release.setValue();
    await(std::move(alice));
    QCOMPARE(p->sessionCount(), 2);
}

void TestImapPool::retryAfterConnectionProblem_data()
{
    // attempts is how many times the body ran, and connects how many logins happened. A lost
    // connection, a socket error or a time-out gets one retry on a new connection; everyTime makes
    // that retry fail too, so the error reaches the caller. Example "lost twice": run 1 throws, a
    // second login follows, run 2 throws, and ran = 2, _connects = 2, failure is set.
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("everyTime");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("connects");
    QTest::newRow("lost, then fine") << "lost" << false << 2 << 2;
    QTest::newRow("lost twice") << "lost" << true << 2 << 2;
    QTest::newRow("socket error twice") << "socket" << true << 2 << 2;
    QTest::newRow("time-out twice") << "timeout" << true << 2 << 2;
    QTest::newRow("server NO") << "server" << true << 1 << 1;
    QTest::newRow("refused login") << "auth" << true << 1 << 1;
    QTest::newRow("state") << "state" << true << 1 << 1;
}

void TestImapPool::retryAfterConnectionProblem()
{
    QFETCH(QString, error);
    QFETCH(bool, everyTime);
    QFETCH(int, attempts);
    QFETCH(int, connects);
    auto p = pool();
    int ran = 0;
    QList<ImapClient *> clients;
    MailGateway::Body<QString> body = [&](MailRemote &remote) -> QCoro::Task<QString> {
        ++ran;
        clients << &clientOf(remote);
        co_await clientOf(remote).noop();
        if (ran == 1 || everyTime) {
            if (error == u"lost")
                throw ConnectionLostError(QStringLiteral("closed"));
            if (error == u"socket")
                throw SocketError(QStringLiteral("reset"));
            if (error == u"timeout")
                throw TimeoutError(QStringLiteral("slow"));
            // The server, auth and state rows carry messages about connections, yet each runs
            // once: the exception's type, not its text, decides whether the pool retries.
            if (error == u"server")
                throw ServerResponseError(ServerProtocol::Imap, "NO", QStringLiteral("connection closed"));
            if (error == u"auth")
                throw MailAuthException(QStringLiteral("connection refused"));
            throw StateError(QStringLiteral("Соединение закрыто"));
        }
        co_return QStringLiteral("done");
    };
    auto task = p->use<QString>(account(QStringLiteral("a"), _imap.user()), body);
    std::exception_ptr failure;
    QString value;
    try {
        value = await(std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
    QCOMPARE(ran, attempts);
    QCOMPARE(_connects, connects);
    // A retry must get a fresh client, never the one that failed.
    if (attempts == 2)
        QVERIFY(clients[0] != clients[1]);
    QCOMPARE(bool(failure), everyTime);
    if (!everyTime)
        QCOMPARE(value, QStringLiteral("done"));
}

void TestImapPool::kickDuringOperationReconnectsOnce()
{
    auto p = pool();
    int ran = 0;
    MailGateway::Body<qint64> body = [&](MailRemote &remote) -> QCoro::Task<qint64> {
        ++ran;
        ImapClient &client = clientOf(remote);
        co_await client.noop();
        // On the first run the harness ends the session and the body waits until the client has
        // noticed; the status call that follows fails on the dead connection, and the second run
        // succeeds after a new login.
        if (ran == 1) {
            // The server ends the session under the running operation.
            if (!_imap.kick(_imap.user()))
                throw StateError(QStringLiteral("kick failed"));
            co_await connectionEnd(client);
        }
        const FolderStatus status = co_await remote.status(QStringLiteral("INBOX"));
        co_return status.uidValidity;
    };
    const qint64 validity = await(p->use<qint64>(account(QStringLiteral("a"), _imap.user()), body));
    QCOMPARE(validity, qint64(_imap.uidValidity(QStringLiteral("INBOX"))));
    QCOMPARE(ran, 2);
    QCOMPARE(_connects, 2);
}

void TestImapPool::deadConnectionIsReplacedBetweenOperations()
{
    auto p = pool();
    const EmailAccount alice = account(QStringLiteral("a"), _imap.user());
    ImapClient *firstClient = nullptr;
    MailGateway::Body<void> remember = [&firstClient](MailRemote &remote) -> QCoro::Task<> {
        firstClient = &clientOf(remote);
        co_await clientOf(remote).noop();
    };
    await(p->use<void>(alice, remember));
    QVERIFY(_imap.kick(_imap.user()));
    // Waiting until the client has seen the disconnect ensures that the pool meets a dead session
    // before the next operation starts, not during it.
    QVERIFY(spinUntil([&] { return !firstClient->isConnected(); }));
    int ran = 0;
    MailGateway::Body<void> again = [&ran](MailRemote &remote) -> QCoro::Task<> {
        ++ran;
        co_await clientOf(remote).noop();
    };
    await(p->use<void>(alice, again));
    // The dead session was noticed before the body ran: no failed attempt, one new login.
    QCOMPARE(ran, 1);
    QCOMPARE(_connects, 2);
}

void TestImapPool::timeoutAbortsAndUnwindsBeforeRetry()
{
    FakeClock clock;
    auto p = pool(clock);
    QStringList events;
    int ran = 0;
    bool waiting = false;
    MailGateway::Body<int> body = [&](MailRemote &remote) -> QCoro::Task<int> {
        const int attempt = ++ran;
        events << QStringLiteral("start %1").arg(attempt);
        ImapClient &client = clientOf(remote);
        co_await client.noop();
        if (attempt == 1) {
            waiting = true;
            // Stands for a command that never gets its answer: only the socket's end frees it.
            co_await connectionEnd(client);
            co_await sleep(Clock::system(), 50);
            events << QStringLiteral("unwound 1");
            throw ConnectionLostError(QStringLiteral("aborted"));
        }
        events << QStringLiteral("end %1").arg(attempt);
        co_return attempt;
    };
    std::optional<int> result;
    std::exception_ptr failure;
    // The inputs are passed as parameters, which the coroutine frame keeps, so the task does not
    // depend on any lambda captures.
    auto run = [](std::shared_ptr<ImapPool> pool, MailGateway::Body<int> body, std::optional<int> &result,
                  std::exception_ptr &failure, EmailAccount a) -> QCoro::Task<> {
        try {
            // A 10,000 ms time-out on the FakeClock: at 9,999 ms nothing may happen, and the final
            // millisecond fires it.
            result = co_await pool->use<int>(a, body, 10'000);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    auto task = run(p, body, result, failure, account(QStringLiteral("a"), _imap.user()));
    QVERIFY(spinUntil([&] { return waiting; }));
    clock.advance(9'999);
    // Lets queued events run, so that an early time-out would show up as a second run.
    velmo::test::spin(50);
    QCOMPARE(ran, 1);
    // The time-out aborts the socket, which frees connectionEnd; the 50 ms sleep on the system
    // clock then proves the retry waited for attempt 1 to unwind ("unwound 1" comes before "start
    // 2").
    clock.advance(1);
    QVERIFY(spinUntil([&] { return result.has_value() || failure; }));
    QVERIFY(!failure);
    QCOMPARE(*result, 2);
    QCOMPARE(events, (QStringList{"start 1", "unwound 1", "start 2", "end 2"}));
    QCOMPARE(_connects, 2);
}

void TestImapPool::connectFailureIsNotRetried()
{
    FakeClock clock;
    auto p = pool(clock);
    // A wrong password makes the login fail with ServerResponseError; the body never runs, no
    // session is kept, and the failure is not retried.
    _passwords.insert(QStringLiteral("a"), QStringLiteral("wrong"));
    bool ran = false;
    MailGateway::Body<void> body = [&ran](MailRemote &) -> QCoro::Task<> {
        ran = true;
        co_return;
    };
    QVERIFY_THROWS_EXCEPTION(ServerResponseError,
                             await(p->use<void>(account(QStringLiteral("a"), _imap.user()), body)));
    QVERIFY(!ran);
    QCOMPARE(_connects, 1);
    QVERIFY(!p->hasSession(QStringLiteral("a")));
    // The idle timer is armed all the same.
    QCOMPARE(clock.pendingTimers(), 1);
}

void TestImapPool::idleConnectionClosesAfterNinetySeconds()
{
    FakeClock clock;
    auto p = pool(clock);
    const EmailAccount bob = account(QStringLiteral("b"), QStringLiteral("bob@velmo.test"));
    MailGateway::Body<void> noop = [](MailRemote &remote) -> QCoro::Task<> { co_await clientOf(remote).noop(); };
    await(p->use<void>(bob, noop));
    // Advancing 89 s keeps the session; the use at that point restarts the 90 s count, and so does
    // each later use.
    clock.advance(89'000);
    velmo::test::spin();
    QVERIFY(p->hasSession(bob.id));
    // An operation at 89 s keeps the connection for another 90 s.
    await(p->use<void>(bob, noop));
    clock.advance(89'999);
    velmo::test::spin();
    QVERIFY(p->hasSession(bob.id));
    QCOMPARE(_connects, 1);
    const QByteArray before = _imap.commandLog(bob.email);
    // The last millisecond makes exactly 90,000 ms since the last use: the session is gone at
    // once, without spinning, while the LOGOUT reaches the server's log only later.
    clock.advance(1);
    QVERIFY(!p->hasSession(bob.id));
    QVERIFY(spinUntil([&] { return _imap.commandLog(bob.email).count("LOGOUT") > before.count("LOGOUT"); }));
    // With the session closed, the next use logs in again, so _connects becomes 2.
    await(p->use<void>(bob, noop));
    QCOMPARE(_connects, 2);
}

void TestImapPool::closeAndCloseAll()
{
    auto p = pool();
    MailGateway::Body<void> noop = [](MailRemote &remote) -> QCoro::Task<> { co_await clientOf(remote).noop(); };
    await(p->use<void>(account(QStringLiteral("a"), _imap.user()), noop));
    await(p->use<void>(account(QStringLiteral("b"), QStringLiteral("bob@velmo.test")), noop));
    QCOMPARE(p->sessionCount(), 2);
    await(p->close(QStringLiteral("a")));
    QCOMPARE(p->sessionCount(), 1);
    // Closing an unknown id, and calling closeAll on an empty pool, are both awaited without
    // error.
    await(p->close(QStringLiteral("nobody")));
    await(p->closeAll());
    QCOMPARE(p->sessionCount(), 0);
    await(p->closeAll());
}

void TestImapPool::shutDownOpensNothingMore()
{
    auto p = pool();
    const EmailAccount alice = account(QStringLiteral("a"), _imap.user());
    int ran = 0;
    Completion<> inside;
    Completion<> carryOn;
    // An operation under way when the app ends: its connection goes under it.
    MailGateway::Body<void> body = [&ran, &inside, &carryOn](MailRemote &remote) -> QCoro::Task<> {
        ++ran;
        co_await clientOf(remote).noop();
        inside.setValue();
        co_await carryOn;
        co_await clientOf(remote).noop();
    };
    QCoro::Task<> running = p->use<void>(alice, body);
    QVERIFY(spinUntil([&] { return inside.isDone(); }));
    bool queuedRan = false;
    MailGateway::Body<void> queued = [&queuedRan](MailRemote &) -> QCoro::Task<> {
        queuedRan = true;
        co_return;
    };
    QCoro::Task<> behind = p->use<void>(alice, queued);
    await(p->shutDown());
    QCOMPARE(p->sessionCount(), 0);
    // Releasing the parked body sends its second NOOP over the closed connection; after shutDown
    // that failure gets no retry, the queued body never runs, and no login happens.
    carryOn.setValue();
    // A lost connection is otherwise tried once more on a new one; after the end nothing opens.
    QVERIFY_THROWS_EXCEPTION(std::exception, await(std::move(running)));
    QVERIFY_THROWS_EXCEPTION(std::exception, await(std::move(behind)));
    QCOMPARE(ran, 1);
    QVERIFY(!queuedRan);
    QCOMPARE(_connects, 1);
    QCOMPARE(p->sessionCount(), 0);
    // A use after shutDown fails as well, without opening a connection.
    QVERIFY_THROWS_EXCEPTION(std::exception, await(p->use<void>(alice, queued)));
    QCOMPARE(_connects, 1);
}

QTEST_GUILESS_MAIN(TestImapPool)
#include "test_imap_pool.moc"
