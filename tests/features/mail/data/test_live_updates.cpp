// Live inbox watching: the back-off sequence and the end on a refused login on a fake clock, the
// watcher set that watch() keeps, and end to end an IDLE report from Dovecot starting one sync.

#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/mail_live_updates.h"
#include "features/mail/data/mail_sync.h"
#include "harness.h"
#include "loopback.h"
#include "quillbase/connection/connect.h"
#include "quillbase/connection/mail_auth_exception.h"
#include "sync_fixture.h"
#include "sync_support.h"

#include <QElapsedTimer>
#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::closedPort;
using velmo::test::spinUntil;

namespace {

EmailAccount direct(const QString &id, const QString &user, quint16 port)
{
    EmailAccount a;
    a.id = id;
    // The login equals the address, so connectAs finds the password by username for these accounts
    // as well.
    a.email = a.username = user;
    a.imap = {QStringLiteral("127.0.0.1"), port, ConnectionSecurity::tls};
    a.smtp = a.imap;
    return a;
}

} // namespace

class TestLiveUpdates : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void backoffFormula();
    void unreachableServerBacksOff();
    void stopDuringBackoffEndsAtOnce();
    void refusedLoginEndsTheWatcher();
    void watchKeepsOneWatcherPerDirectAccount();
    void idleChangeStartsOneSync();

private:
    // Returns a connect function that counts every call in *attempts and logs in with the password
    // mapped to the username. An unknown user gets "wrong", so its login is refused.
    MailLiveUpdates::ConnectFor connectAs(QMap<QString, QString> passwords, int *attempts);

    velmo::test::Dovecot _imap;
    ServiceContainer _container; // watchers without a sync: changes are counted, not synced
};

void TestLiveUpdates::initTestCase()
{
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
    setTestTrustAnchors(_imap.caCertificates());
}

MailLiveUpdates::ConnectFor TestLiveUpdates::connectAs(QMap<QString, QString> passwords, int *attempts)
{
    // The map is captured by value and the counter by pointer. Each test declares attempts before
    // live, so the counter outlives every call the watchers make.
    return [passwords, attempts](EmailAccount a) -> QCoro::Task<std::unique_ptr<ImapClient>> {
        // Counted before connecting, so failed connects are counted too.
        ++*attempts;
        const PasswordCredentials credentials(a.username, passwords.value(a.username, QStringLiteral("wrong")));
        const MailConnectOptions options; // coroutine rule 1 (README): named
        // A refused port or a refused login propagates out of this task to the watcher.
        std::unique_ptr<ImapClient> client = co_await connectImap(a.imap, credentials, options);
        co_return client;
    };
}

// The delay doubles from 5 s per failure and is capped at 300 s. 5000·2^6 = 320000 exceeds the
// cap, so from n = 6 on every delay is 300000.
void TestLiveUpdates::backoffFormula()
{
    const QList<qint64> expected{5'000, 10'000, 20'000, 40'000, 80'000, 160'000, 300'000, 300'000, 300'000};
    for (int n = 0; n < expected.size(); ++n)
        QCOMPARE(InboxWatcher::_backoff(n), expected[n]);
}

void TestLiveUpdates::unreachableServerBacksOff()
{
    // Timers on the fake clock fire only when the test advances it, so each delay can be checked
    // to the millisecond.
    FakeClock clock;
    int attempts = 0;
    MailLiveUpdates live(_container, connectAs({}, &attempts), clock);
    // Nothing listens on closedPort(), so every connect fails and the watcher arms a retry.
    live.watch({direct(QStringLiteral("a"), _imap.user(), closedPort())});
    const QList<qint64> expected{5'000, 10'000, 20'000, 40'000, 80'000, 160'000, 300'000, 300'000};
    for (int i = 0; i < expected.size(); ++i) {
        // Waits for attempt i+1 and the retry timer it arms. Exactly one pending timer shows that
        // no second retry was queued.
        QVERIFY(spinUntil([&] { return attempts == i + 1 && clock.pendingTimers() == 1; }));
        QCOMPARE(clock.nextDue() - clock.nowMs(), expected[i]);
        // One millisecond short of the delay: spinning must not start another attempt. The
        // advance(1) that follows reaches the due time.
        clock.advance(expected[i] - 1);
        velmo::test::spin(10);
        QCOMPARE(attempts, i + 1);
        clock.advance(1);
    }
    // After the eight checked delays the ninth attempt runs. An unreachable server does not set
    // refused.
    QVERIFY(spinUntil([&] { return attempts == expected.size() + 1; }));
    QVERIFY(!live.watcher(QStringLiteral("a"))->refused());
    await(live.stopAll());
}

void TestLiveUpdates::stopDuringBackoffEndsAtOnce()
{
    FakeClock clock;
    int attempts = 0;
    MailLiveUpdates live(_container, connectAs({}, &attempts), clock);
    live.watch({direct(QStringLiteral("a"), _imap.user(), closedPort())});
    // The first attempt has failed and its retry timer is armed.
    QVERIFY(spinUntil([&] { return attempts == 1 && clock.pendingTimers() == 1; }));
    auto watcher = live.watcher(QStringLiteral("a"));
    await(live.stopAll(), 0); // nothing to wait for: no session, the wait ends at once
    // The watcher is held here because stopAll removes it from live, which ends with size 0.
    QVERIFY(spinUntil([&] { return !watcher->running(); }, 1000));
    // Stopping cancels the pending retry timer.
    QCOMPARE(clock.pendingTimers(), 0);
    // An hour passes every possible delay. attempts staying at 1 proves no timer fired after the
    // stop.
    clock.advance(3'600'000);
    velmo::test::spin(50);
    QCOMPARE(attempts, 1);
    QCOMPARE(live.size(), 0);
}

void TestLiveUpdates::refusedLoginEndsTheWatcher()
{
    FakeClock clock;
    int attempts = 0;
    QMap<QString, QString> passwords; // none right: every login is refused
    MailLiveUpdates live(_container, connectAs(passwords, &attempts), clock);
    const EmailAccount alice = direct(QStringLiteral("a"), _imap.user(), _imap.tlsPort());
    live.watch({alice});
    auto watcher = live.watcher(QStringLiteral("a"));
    QVERIFY(spinUntil([&] { return !watcher->running(); }));
    QVERIFY(watcher->refused());
    // A refused login is tried once, and unlike an unreachable server it is not retried.
    QCOMPARE(attempts, 1);
    QCOMPARE(clock.pendingTimers(), 0); // no retry is planned

    // The same list again: the ended watcher stays ended.
    live.watch({alice});
    velmo::test::spin(50);
    // The same list again leaves the ended watcher as it is, with no new attempt and the same
    // object.
    QCOMPARE(attempts, 1);
    QCOMPARE(live.watcher(QStringLiteral("a")), watcher);

    // The account added again: watched anew.
    live.accountAdded(alice);
    // accountAdded watches anew. The second login is refused too, so that watcher ends as well.
    QVERIFY(spinUntil([&] { return attempts == 2 && !live.watcher(QStringLiteral("a"))->running(); }));

    // Paused and resumed: watched anew.
    await(live.stopAll());
    live.watch({alice});
    QVERIFY(spinUntil([&] { return attempts == 3; }));
    await(live.stopAll());
}

void TestLiveUpdates::watchKeepsOneWatcherPerDirectAccount()
{
    FakeClock clock;
    int attempts = 0;
    MailLiveUpdates live(_container, connectAs({}, &attempts), clock);
    const quint16 port = closedPort();
    // Held on a relay, so watch() makes no watcher for it.
    EmailAccount relayHeld = direct(QStringLiteral("r"), QStringLiteral("r@mail.ru"), port);
    relayHeld.onRelay = true;
    const EmailAccount a = direct(QStringLiteral("a"), QStringLiteral("a@velmo.test"), port);
    const EmailAccount b = direct(QStringLiteral("b"), QStringLiteral("b@velmo.test"), port);
    live.watch({a, relayHeld, b});
    // Only a and b are watched.
    QCOMPARE(live.size(), 2);
    QVERIFY(!live.watcher(QStringLiteral("r")));
    auto first = live.watcher(QStringLiteral("a"));

    // A shorter list drops b's watcher and keeps a's object.
    live.watch({a});
    QCOMPARE(live.size(), 1);
    QVERIFY(!live.watcher(QStringLiteral("b")));
    QCOMPARE(live.watcher(QStringLiteral("a")), first);

    // A changed record with the same servers and login keeps the watcher…
    EmailAccount renamed = a;
    // Only the sender name changes. The endpoint and the login are the same, so the watcher stays.
    renamed.senderName = QStringLiteral("Анна");
    live.watch({renamed});
    QCOMPARE(live.watcher(QStringLiteral("a")), first);
    // …another endpoint or login replaces it.
    EmailAccount moved = a;
    // Another IMAP host replaces the watcher, and the old one is stopped.
    moved.imap.host = QStringLiteral("localhost");
    live.watch({moved});
    QVERIFY(live.watcher(QStringLiteral("a")) != first);
    QCOMPARE(live.watcher(QStringLiteral("a"))->account().imap.host, QStringLiteral("localhost"));
    QVERIFY(spinUntil([&] { return !first->running(); }));
    await(live.stopAll());
}

void TestLiveUpdates::idleChangeStartsOneSync()
{
    // SyncWorld gives a real account with a cache and a sync; counts records sync passes by kind.
    velmo::test::SyncWorld w(_imap, QStringLiteral("live@velmo.test"));
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.fill(QStringLiteral("INBOX"), 3);
    // The first sync caches the three messages, so the baseline pass count is read after it.
    w.syncNow();
    const int passesBefore = w.counts->value(QStringLiteral("folders"));

    int attempts = 0;
    // The right password for w.user, so the login succeeds and the session stays open.
    MailLiveUpdates live(w.container, connectAs({{w.user, _imap.password(w.user)}}, &attempts));
    live.watch(w.accounts->state());
    auto watcher = live.watcher(w.account.id);
    QVERIFY(spinUntil([&] { return watcher->hasSession(); }));
    // Waits until Dovecot has logged IDLE from this user, so the session is idle before the
    // append.
    QVERIFY(spinUntil([&] { return _imap.commandLog(w.user).contains("IDLE"); }));
    velmo::test::spin(300);

    QElapsedTimer elapsed;
    elapsed.start();
    // Appends one more message, which the test then expects cached under UID 4.
    QVERIFY(!w.fill(QStringLiteral("INBOX"), 1, 4).isEmpty());
    QVERIFY(spinUntil([&] { return w.cachedUids(QStringLiteral("INBOX")).contains(4); }, 10000));
    const qint64 tookMs = elapsed.elapsed();
    // Only IDLE can bring it: the session idles (no poll) and renews far beyond the wait. How fast
    // is for the benchmarks.
    qInfo("APPEND to stored and announced: %lld ms", tookMs);
    velmo::test::spin(1500);
    // Exactly one folder pass follows the append, even after 1.5 s more of spinning.
    QCOMPARE(w.counts->value(QStringLiteral("folders")), passesBefore + 1);
    // Only the new message is announced, not the three already cached.
    QCOMPARE(w.announcedUids(), QList<qint64>{4});
    // One attempt: the session was never reopened.
    QCOMPARE(attempts, 1);
    QVERIFY(watcher->running());
    await(live.stopAll());
    QVERIFY(spinUntil([&] { return !watcher->running(); }));
}

QTEST_GUILESS_MAIN(TestLiveUpdates)
#include "test_live_updates.moc"
