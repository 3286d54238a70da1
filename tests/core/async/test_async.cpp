/*
 * Tests the async helpers by driving each operation from Gate objects whose completion the test
 * sets by hand. A pass, fail or clock advance lets the waiting coroutines continue at once, so
 * each check reads the state right after that call without spinning an event loop. FakeClock
 * stands in for time, so timeouts and sleeps are stepped to the exact millisecond. One test runs
 * this same binary again as a child process with an environment variable set. main checks that
 * variable first and runs releaseAtExitChild instead of the test suite.
 */
#include "child_run.h"
#include "core/async/async.h"
#include "core/async/held_work.h"
#include "core/async/serial_queue.h"
#include "core/logging/log.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QPointer>
#include <QTest>

using namespace velmo;

namespace {
// A hand-released step: the test decides when an operation finishes and how.
struct Gate {
    // The Gate is held through a shared_ptr, so a coroutine and the test complete and await the
    // same Completion.
    Completion<int> c;
    void pass(int v) { c.setValue(v); }
    void fail() { c.setError(std::make_exception_ptr(SocketError(QStringLiteral("boom")))); }
};

// The start is counted before suspending, so a test can tell how many runs began while none has
// finished yet.
QCoro::Task<int> waitGate(std::shared_ptr<Gate> g, int *started)
{
    ++*started;
    co_return co_await g->c;
}

template<typename T>
QCoro::Task<> capture(Completion<T> c, std::optional<T> *out, bool *failed)
{
    try {
        *out = co_await c;
    } catch (...) {
        *failed = true;
    }
}
} // namespace

namespace {

// Posts a deletion as it ends, as a service's QObjects do.
struct PostsWhenDropped {
    // A posted deletion needs an event loop, so this leaves work behind if the object is dropped
    // after the application is gone.
    ~PostsWhenDropped() { (new QObject)->deleteLater(); }
};

// A child process: work's services are let go of later, and the application ends before that turn.
int releaseAtExitChild()
{
    // QCoreApplication keeps a reference to argc, so argc and argv live until the function
    // returns, past app.reset().
    int argc = 1;
    char name[] = "release-at-exit";
    char *argv[] = {name, nullptr};
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    // The release is deferred, so the object is still held when app is destroyed on the next line.
    // The parent test passes if the process then exits instead of hanging.
    releaseLater(std::make_shared<PostsWhenDropped>());
    app.reset();
    return 0;
}

} // namespace

class TestAsync : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void releasedAfterTheLoopEndedDoesNotHangTheExit();
    void singleFlightSharesOneRun();
    void singleFlightRemovesEntryOnFailure();
    void singleFlightWaiterCanStartFreshRun();
    void timeoutAbortsAndUnwinds();
    void timeoutPassesResultThrough();
    void timeoutWithoutAbortGivesUpWaiting();
    void queueRunsInOrderAndReleasesOnFailure();
    void queueKeysAreIndependent();
    void serialQueueRunsOneAfterAnother();
    void waitAllRethrowsAfterAll();
    void fakeClockFiresInOrder();
    void fakeClockTimersOfTheSystem_data();
    void fakeClockTimersOfTheSystem();
    void sleepUnlessIsCutShort();
    void detachedFailureIsLogged();
    void resumedCoroutineDoesNotTouchDeadOwner();
    void lifetimeGuard();
};

void TestAsync::singleFlightSharesOneRun()
{
    SingleFlight<QString, int> flight;
    auto gate = std::make_shared<Gate>();
    int started = 0;
    auto start = [&] { return waitGate(gate, &started); };
    auto a = flight.run(QStringLiteral("acc"), start);
    auto b = flight.run(QStringLiteral("acc"), start);
    // Both calls use the key "acc", so the second joins the first run without calling its factory,
    // and started stays at 1.
    QCOMPARE(started, 1);
    QVERIFY(flight.inFlight(QStringLiteral("acc")));
    std::optional<int> ra, rb;
    bool fa = false, fb = false;
    capture(a, &ra, &fa);
    capture(b, &rb, &fb);
    gate->pass(7);
    QCOMPARE(ra.value_or(-1), 7);
    QCOMPARE(rb.value_or(-1), 7);
    // The entry is removed once the run completes, so a later call for "acc" would start a new
    // run.
    QVERIFY(!flight.inFlight(QStringLiteral("acc")));
}

void TestAsync::singleFlightRemovesEntryOnFailure()
{
    SingleFlight<int, int> flight;
    auto gate = std::make_shared<Gate>();
    int started = 0;
    auto a = flight.run(1, [&] { return waitGate(gate, &started); });
    std::optional<int> ra;
    bool fa = false;
    capture(a, &ra, &fa);
    gate->fail();
    QVERIFY(fa);
    // A failed run is removed too, so the next run for key 1 calls its factory and started goes to
    // 2.
    QVERIFY(!flight.inFlight(1));
    auto gate2 = std::make_shared<Gate>();
    auto b = flight.run(1, [&] { return waitGate(gate2, &started); });
    QCOMPARE(started, 2);
    gate2->pass(3);
    QCOMPARE(QCoro::waitFor(b), 3);
}

void TestAsync::singleFlightWaiterCanStartFreshRun()
{
    // A waiter that calls again from its continuation must get a new run, not the finished one.
    SingleFlight<int, int> flight;
    auto g1 = std::make_shared<Gate>();
    auto g2 = std::make_shared<Gate>();
    int started = 0;
    std::optional<Completion<int>> second;
    auto first = flight.run(1, [&] { return waitGate(g1, &started); });
    // This continuation runs while the first run is completing. The isDone check below shows that
    // the call inside it started a new run instead of returning the finished one.
    [](Completion<int> c, SingleFlight<int, int> *f, std::shared_ptr<Gate> g2, int *started,
       std::optional<Completion<int>> *second) -> QCoro::Task<> {
        co_await c;
        *second = f->run(1, [=] { return waitGate(g2, started); });
    }(first, &flight, g2, &started, &second);
    g1->pass(1);
    QVERIFY(second.has_value());
    QCOMPARE(started, 2);
    QVERIFY(!second->isDone());
    g2->pass(2);
    QCOMPARE(QCoro::waitFor(*second), 2);
}

void TestAsync::timeoutAbortsAndUnwinds()
{
    FakeClock clock;
    auto gate = std::make_shared<Gate>();
    int started = 0;
    bool aborted = false;
    bool unwoundBeforeThrow = false;
    bool threw = false;
    // The limit is 60000 ms on the fake clock. The abort callback fails the gate, which ends the
    // wrapped work with an error.
    auto task = withTimeout<int>(clock, 60'000, waitGate(gate, &started), [&] {
        aborted = true;
        // The abort ends the operation, as aborting a socket would.
        gate->fail();
    });
    [](QCoro::Task<int> t, bool *threw, bool *unwound, std::shared_ptr<Gate> g) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (const TimeoutError &) {
            *threw = true;
            *unwound = g->c.isDone();
        }
    }(std::move(task), &threw, &unwoundBeforeThrow, gate);
    // At 59999 ms nothing fires. One more millisecond reaches the limit, runs the abort and then
    // throws TimeoutError.
    clock.advance(59'999);
    QVERIFY(!aborted);
    clock.advance(1);
    QVERIFY(aborted);
    QVERIFY(threw);
    // The gate was already done when TimeoutError reached the caller, so the abort and the
    // unwinding of the work happen before the throw.
    QVERIFY(unwoundBeforeThrow);
}

void TestAsync::timeoutPassesResultThrough()
{
    FakeClock clock;
    auto gate = std::make_shared<Gate>();
    int started = 0;
    auto shared = share(withTimeout<int>(clock, 1000, waitGate(gate, &started), [] {}));
    gate->pass(5);
    QCOMPARE(QCoro::waitFor(shared), 5);
    // Finishing before the limit cancels the timeout timer, so none is left on the clock.
    QCOMPARE(clock.pendingTimers(), 0);
}

void TestAsync::timeoutWithoutAbortGivesUpWaiting()
{
    FakeClock clock;
    auto gate = std::make_shared<Gate>();
    int started = 0;
    auto shared = share(withTimeout<int>(clock, 1000, waitGate(gate, &started)));
    clock.advance(1000);
    QVERIFY(shared.isDone());
    QVERIFY(shared.failed());
    gate->pass(1); // the detached work may still end later without harm
}

void TestAsync::queueRunsInOrderAndReleasesOnFailure()
{
    KeyedQueue<QString> queue;
    QStringList log;
    std::vector<std::shared_ptr<Gate>> gates{std::make_shared<Gate>(), std::make_shared<Gate>(),
                                             std::make_shared<Gate>()};
    std::vector<Completion<int>> results;
    for (int i = 0; i < 3; ++i) {
        // All three jobs share the key "a", so each waits for the one before it. Each logs when it
        // starts and ends.
        results.push_back(share(queue.run<int>(QStringLiteral("a"), [&, i]() -> QCoro::Task<int> {
            log << QStringLiteral("start%1").arg(i);
            const int v = co_await gates[i]->c;
            log << QStringLiteral("end%1").arg(i);
            co_return v;
        })));
    }
    QCOMPARE(log, QStringList{QStringLiteral("start0")});
    // The failure releases the key, so job 1 starts right away.
    gates[0]->fail();
    QCOMPARE(log, (QStringList{QStringLiteral("start0"), QStringLiteral("start1")}));
    gates[2]->pass(2); // finishing out of order changes nothing
    QCOMPARE(log.size(), 2);
    // Passing gate 1 ends job 1. Job 2 then starts, finds its gate already passed with 2, and ends
    // at once.
    gates[1]->pass(1);
    QCOMPARE(log,
             (QStringList{QStringLiteral("start0"), QStringLiteral("start1"), QStringLiteral("end1"),
                          QStringLiteral("start2"), QStringLiteral("end2")}));
    QVERIFY(results[0].failed());
    QCOMPARE(QCoro::waitFor(results[2]), 2);
    QVERIFY(!queue.busy(QStringLiteral("a")));
}

void TestAsync::queueKeysAreIndependent()
{
    KeyedQueue<int> queue;
    auto g1 = std::make_shared<Gate>();
    bool secondRan = false;
    // Key 1 stays busy on a gate that has not been passed, while key 2 runs straight through.
    auto first = share(queue.run<int>(1, [&]() -> QCoro::Task<int> { co_return co_await g1->c; }));
    auto other = share(queue.run<int>(2, [&]() -> QCoro::Task<int> {
        secondRan = true;
        co_return 9;
    }));
    QVERIFY(secondRan);
    QCOMPARE(QCoro::waitFor(other), 9);
    g1->pass(1);
    QCOMPARE(QCoro::waitFor(first), 1);
}

void TestAsync::serialQueueRunsOneAfterAnother()
{
    SerialQueue queue;
    auto g1 = std::make_shared<Gate>();
    auto g2 = std::make_shared<Gate>();
    int started = 0;
    auto first = share(queue.run<int>([&] { return waitGate(g1, &started); }));
    auto second = share(queue.run<int>([&] { return waitGate(g2, &started); }));
    QCOMPARE(started, 1);
    QVERIFY(queue.busy());
    g1->fail(); // a failure ends its turn like a result
    QVERIFY(first.failed());
    QCOMPARE(started, 2);
    g2->pass(7);
    QCOMPARE(QCoro::waitFor(second), 7);
    QVERIFY(!queue.busy());
}

void TestAsync::waitAllRethrowsAfterAll()
{
    auto g1 = std::make_shared<Gate>();
    auto g2 = std::make_shared<Gate>();
    int started = 0;
    std::vector<QCoro::Task<int>> tasks;
    tasks.push_back(waitGate(g1, &started));
    tasks.push_back(waitGate(g2, &started));
    // waitAll starts both tasks at once, so started is 2 before either gate is touched.
    auto all = share(waitAll(std::move(tasks)));
    QCOMPARE(started, 2);
    g1->fail();
    // A failure does not finish waitAll early. It waits for the second task, then reports the
    // failure.
    QVERIFY(!all.isDone());
    g2->pass(1);
    QVERIFY(all.failed());
}

void TestAsync::fakeClockFiresInOrder()
{
    FakeClock clock(0);
    QList<int> fired;
    auto t3 = clock.singleShot(300, [&] { fired << 3; });
    auto t1 = clock.singleShot(100, [&] { fired << 1; });
    auto t1b = clock.singleShot(100, [&] { fired << 11; });
    auto t2 = clock.singleShot(200, [&] { fired << 2; });
    t2->cancel();
    std::unique_ptr<Timer> chained;
    // At 150 ms this schedules a timer for 160 ms, which still falls inside the first advance of
    // 250.
    auto t4 = clock.singleShot(150, [&] { chained = clock.singleShot(10, [&] { fired << 4; }); });
    clock.advance(250);
    // Traced: at 100, 1 fires and then 11, in the order they were added; at 150 the chained timer
    // is set; at 160, 4 fires; the 200 timer was cancelled; 300 waits for the next advance.
    QCOMPARE(fired, (QList<int>{1, 11, 4}));
    QCOMPARE(clock.nowMs(), 250);
    clock.advance(50);
    QCOMPARE(fired, (QList<int>{1, 11, 4, 3}));
}

void TestAsync::fakeClockTimersOfTheSystem_data()
{
    QTest::addColumn<qint64>("seconds");
    // Each row is one sleep length in seconds. For 4 s, advancing 3999 ms leaves the coroutine
    // asleep, and the next 1 ms wakes it.
    for (qint64 s : {4, 5, 20, 30, 90, 120, 300, 600, 1500})
        QTest::addRow("%llds", static_cast<long long>(s)) << s;
}

void TestAsync::fakeClockTimersOfTheSystem()
{
    QFETCH(qint64, seconds);
    FakeClock clock;
    bool woke = false;
    [](Clock &c, qint64 ms, bool *woke) -> QCoro::Task<> {
        co_await sleep(c, ms);
        *woke = true;
    }(clock, seconds * 1000, &woke);
    clock.advance(seconds * 1000 - 1);
    QVERIFY(!woke);
    clock.advance(1);
    QVERIFY(woke);
}

void TestAsync::sleepUnlessIsCutShort()
{
    FakeClock clock;
    Trigger cut;
    std::optional<bool> result;
    // Sleeps 1500000 ms unless the trigger fires first. A result of true means the sleep was cut
    // short.
    [](Clock &c, Trigger t, std::optional<bool> *out) -> QCoro::Task<> {
        *out = co_await sleepUnless(c, 1'500'000, t);
    }(clock, cut, &result);
    clock.advance(1000);
    QVERIFY(!result);
    cut.fire();
    QCOMPARE(result, std::optional<bool>(true));
    // Cutting the sleep short also removes its timer from the clock.
    QCOMPARE(clock.pendingTimers(), 0);

    std::optional<bool> second;
    Trigger never;
    [](Clock &c, Trigger t, std::optional<bool> *out) -> QCoro::Task<> {
        *out = co_await sleepUnless(c, 10, t);
    }(clock, never, &second);
    clock.advance(10);
    // With a trigger that never fires, letting the full 10 ms pass gives false.
    QCOMPARE(second, std::optional<bool>(false));
}

void TestAsync::detachedFailureIsLogged()
{
    // startDetached logs a failure as a warning beginning with its label. ignoreMessage makes the
    // test fail if that warning never appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("background step failed:")));
    startDetached(
        []() -> QCoro::Task<> {
            // The co_return after the throw makes this lambda a coroutine, so the error is raised
            // inside the task rather than at the call.
            throw TimeoutError(QStringLiteral("x"));
            co_return;
        }(),
        lcVelmo(), QStringLiteral("background step"));
}

namespace {
class Owner : public QObject {
public:
    int touched = 0;
    QCoro::Task<> work(std::shared_ptr<Gate> gate)
    {
        // The QPointer is taken before suspending and becomes null if the owner is deleted during
        // the wait, so the resumed code returns without touching members.
        QPointer<Owner> self(this);
        co_await gate->c;
        if (!self)
            co_return;
        ++touched;
    }
};
} // namespace

void TestAsync::resumedCoroutineDoesNotTouchDeadOwner()
{
    auto gate = std::make_shared<Gate>();
    auto *owner = new Owner;
    auto running = share(owner->work(gate));
    delete owner;
    gate->pass(1); // under ASan a touch of the dead owner would be reported here
    QVERIFY(running.isDone());
    // The early return counts as a normal finish, not as a failure.
    QVERIFY(!running.failed());

    auto gate2 = std::make_shared<Gate>();
    Owner alive;
    auto running2 = share(alive.work(gate2));
    gate2->pass(1);
    QCOMPARE(alive.touched, 1);
}

void TestAsync::lifetimeGuard()
{
    auto lifetime = std::make_unique<Lifetime>();
    auto guard = lifetime->guard();
    QVERIFY(guard.alive());
    Lifetime copy = *lifetime; // copies get their own lifetime
    lifetime.reset();
    // Destroying the Lifetime makes every guard taken from it report dead.
    QVERIFY(!guard.alive());
    QVERIFY(copy.guard().alive());
}

void TestAsync::releasedAfterTheLoopEndedDoesNotHangTheExit()
{
    QString why;
    // The child gets 30 seconds, scaled by VELMO_TIME_FACTOR. If it hangs past that, the reason
    // comes back in why.
    QVERIFY2(test::runAsChild(QStringLiteral("VELMO_RELEASE_AT_EXIT_CHILD"), QStringLiteral("1"),
                              30000 * VELMO_TIME_FACTOR, &why),
             qPrintable(why));
}

int main(int argc, char **argv)
{
    // This is checked before any application exists, because the child builds and destroys its own
    // QCoreApplication.
    if (qEnvironmentVariableIsSet("VELMO_RELEASE_AT_EXIT_CHILD"))
        return releaseAtExitChild();
    QCoreApplication app(argc, argv);
    TestAsync test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_async.moc"
