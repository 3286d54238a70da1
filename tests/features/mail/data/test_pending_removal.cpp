/*
 * Tests a removal that waits out an undo window on a clock before it commits. Each case builds one
 * through make, whose commit and undo callbacks only count their calls in a shared Counts, and
 * moves time with a FakeClock. The cases check that the commit fires at 4000 ms and not before,
 * and that commitNow, undo and abandon each settle the removal so later calls run nothing. They
 * also check that the timer keeps a dropped removal alive until it commits, and how a failing
 * commit surfaces: thrown to a commitNow caller, only logged when the timer ran it.
 */
#include "await.h"
#include "core/async/async.h"
#include "features/mail/data/pending_removal.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>

using namespace velmo;

namespace {

// Held through a shared_ptr by both callbacks and the test, so the counts stay readable after the
// removal is gone.
struct Counts {
    int commits = 0;
    int undos = 0;
    bool failCommit = false;
};

// A null clock gives a removal with no timer, which only an explicit commitNow or undo can settle.
PendingRemovalPtr make(std::shared_ptr<Counts> counts, Clock *clock)
{
    return PendingRemoval::create(
        RemovalKind::trash,
        [counts](bool) -> QCoro::Task<> {
            // Counted before the throw, so a failing commit still counts as one attempt; the
            // failure cases expect commits == 1.
            ++counts->commits;
            if (counts->failCommit)
                throw SocketError(QStringLiteral("server gone"));
            co_return;
        },
        [counts]() -> QCoro::Task<> {
            ++counts->undos;
            co_return;
        },
        clock);
}

} // namespace

class TestPendingRemoval : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void commitsAfterFourSeconds();
    void undoWithinWindowNeverCommits();
    void onlyTheFirstOfCommitAndUndoRuns();
    void droppedRemovalStillCommits();
    void abandonedRemovalRunsNothingAndGoes();
    void withoutClockWaitsForCommitNow();
    void commitFailureReachesCaller();
    void timerCommitFailureIsOnlyLogged();
};

void TestPendingRemoval::commitsAfterFourSeconds()
{
    FakeClock clock;
    auto counts = std::make_shared<Counts>();
    auto removal = make(counts, &clock);
    QSignalSpy done(removal.get(), &PendingRemoval::doneChanged);
    QCOMPARE(removal->kind(), RemovalKind::trash);
    // One millisecond short of the window, so nothing may have committed yet.
    clock.advance(3'999);
    QCOMPARE(counts->commits, 0);
    QVERIFY(!removal->done());
    clock.advance(1);
    QCOMPARE(counts->commits, 1);
    QVERIFY(removal->done());
    QCOMPARE(done.count(), 1);
    QCoro::waitFor(removal->undo()); // after the commit, undo changes nothing
    QCOMPARE(counts->undos, 0);
    clock.advance(10'000);
    QCOMPARE(counts->commits, 1);
}

void TestPendingRemoval::undoWithinWindowNeverCommits()
{
    FakeClock clock;
    auto counts = std::make_shared<Counts>();
    auto removal = make(counts, &clock);
    clock.advance(2'000);
    QCoro::waitFor(removal->undo());
    QCOMPARE(counts->undos, 1);
    // Undo must also cancel the timer, not only mark the removal done.
    QCOMPARE(clock.pendingTimers(), 0);
    clock.advance(10'000);
    QCoro::waitFor(removal->commitNow());
    QCOMPARE(counts->commits, 0);
    QCOMPARE(counts->undos, 1);
}

void TestPendingRemoval::onlyTheFirstOfCommitAndUndoRuns()
{
    FakeClock clock;
    auto counts = std::make_shared<Counts>();
    auto removal = make(counts, &clock);
    QCoro::waitFor(removal->commitNow());
    QCoro::waitFor(removal->commitNow());
    // Already committed, so this undo must run nothing; the advance below also shows no second
    // commit.
    removal->startUndo();
    clock.advance(5'000);
    QCOMPARE(counts->commits, 1);
    QCOMPARE(counts->undos, 0);
}

void TestPendingRemoval::droppedRemovalStillCommits()
{
    FakeClock clock;
    auto counts = std::make_shared<Counts>();
    std::weak_ptr<PendingRemoval> weak;
    {
        auto removal = make(counts, &clock);
        weak = removal;
    }
    QVERIFY(!weak.expired()); // the timer holds it
    clock.advance(4'000);
    QCOMPARE(counts->commits, 1);
    QVERIFY(weak.expired()); // and lets go once committed
}

void TestPendingRemoval::abandonedRemovalRunsNothingAndGoes()
{
    FakeClock clock;
    auto counts = std::make_shared<Counts>();
    std::weak_ptr<PendingRemoval> weak;
    {
        auto removal = make(counts, &clock);
        weak = removal;
    }
    weak.lock()->abandon();
    QVERIFY(weak.expired()); // nobody held it: gone with the services
    // The second removal shares these counts, so the checks at the end also show that this
    // abandoned one never committed.
    clock.advance(4'000);

    // Held by a snack bar: done, and a later undo changes nothing.
    auto held = make(counts, &clock);
    held->abandon();
    QVERIFY(held->done());
    QVERIFY(!held->timerRunning());
    test::await(held->undo());
    clock.advance(4'000);
    QCOMPARE(counts->commits, 0);
    QCOMPARE(counts->undos, 0);
}

void TestPendingRemoval::withoutClockWaitsForCommitNow()
{
    auto counts = std::make_shared<Counts>();
    std::weak_ptr<PendingRemoval> weak;
    {
        auto removal = make(counts, nullptr);
        weak = removal;
        QVERIFY(!removal->timerRunning());
        // With no timer holding it, the removal goes as soon as this scope drops the last
        // reference.
        QCoro::waitFor(removal->undo());
        QCOMPARE(counts->undos, 1);
    }
    QVERIFY(weak.expired());
    QCOMPARE(counts->commits, 0);
}

void TestPendingRemoval::commitFailureReachesCaller()
{
    FakeClock clock;
    auto counts = std::make_shared<Counts>();
    counts->failCommit = true;
    auto removal = make(counts, &clock);
    // The commit callback's SocketError must reach the awaiting caller, and the removal still ends
    // up done.
    QVERIFY_THROWS_EXCEPTION(SocketError, test::await(removal->commitNow()));
    QVERIFY(removal->done());
    QCoro::waitFor(removal->commitNow()); // done: nothing, no second failure
    QCOMPARE(counts->commits, 1);
}

void TestPendingRemoval::timerCommitFailureIsOnlyLogged()
{
    FakeClock clock;
    auto counts = std::make_shared<Counts>();
    counts->failCommit = true;
    // Only a weak_ptr is kept, so the timer is its sole owner; expiry afterwards shows that a
    // failed timed commit still lets go.
    std::weak_ptr<PendingRemoval> weak = make(counts, &clock);
    // The timed failure may appear only as this warning, and the pattern requires the callback's
    // message in it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("удаление после 4 с.*server gone")));
    clock.advance(4'000);
    QCOMPARE(counts->commits, 1);
    QVERIFY(weak.expired());
}

QTEST_GUILESS_MAIN(TestPendingRemoval)
#include "test_pending_removal.moc"
