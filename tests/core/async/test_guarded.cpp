// The guarded await: a coroutine whose owner goes while it waits ends as cancelled and never runs the
// code after the await (under the sanitizer build a touch of the freed owner is reported).

#include "core/async/guarded.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTest>

#include <memory>

using namespace velmo;

namespace {
QCoro::Task<int> passOn(Completion<int> gate)
{
    co_return co_await gate;
}

enum class Source { Completion, Task };

// What a run of Owner::work() ended with.
struct Outcome {
    bool ended = false;
    int value = -1;
    QString error; // "cancelled: <detail>", "other", or empty
};

QCoro::Task<> record(QCoro::Task<int> task, std::shared_ptr<Outcome> out)
{
    try {
        out->value = co_await std::move(task);
    } catch (const CancelledError &e) {
        out->error = QStringLiteral("cancelled: ") + e.detail();
    } catch (...) {
        out->error = QStringLiteral("other");
    }
    out->ended = true;
}

// A plain owner: its members are touched after the await only while it lives.
class Owner {
public:
    explicit Owner(Completion<int> gate) : _gate(std::move(gate)) {}
    // Fails its own waiters like a client whose pending commands die with it.
    ~Owner()
    {
        if (_failOnDestroy) {
            _lifetime.end();
            _gate.setError(std::make_exception_ptr(CancelledError(QStringLiteral("owner destroyed"))));
        }
    }
    void failOnDestroy() { _failOnDestroy = true; }

    QCoro::Task<int> work(Source source)
    {
        const Lifetime::Guard alive = _lifetime.guard();
        int got = source == Source::Completion ? co_await guarded(alive, _gate, QStringLiteral("owner gone"))
                                               : co_await guarded(alive, passOn(_gate), QStringLiteral("owner gone"));
        _seen += got; // a use after free when the guard let this run for a dead owner
        co_return _seen;
    }

private:
    Completion<int> _gate;
    bool _failOnDestroy = false;
    int _seen = 0;
    Lifetime _lifetime;
};

class QOwner : public QObject {
public:
    QCoro::Task<int> work(Completion<int> gate)
    {
        const QPointer<QOwner> self(this);
        int got = co_await guarded(self, passOn(gate), QStringLiteral("object gone"));
        _seen += got;
        co_return _seen;
    }

private:
    int _seen = 0;
};
} // namespace

class TestGuarded : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ownerGoneMidAwait_data();
    void ownerGoneMidAwait();
    void qobjectGoneMidAwait();
    void liveOwnerGetsValueAndFailure();
    void deadOwnerBeforeAwait();
};

void TestGuarded::ownerGoneMidAwait_data()
{
    QTest::addColumn<Source>("source");
    QTest::addColumn<bool>("failOnDestroy");
    QTest::addColumn<bool>("endedAtDestroy");
    // Completion left to finish later: the owner is freed, then the gate opens.
    QTest::newRow("completion, freed then resumed") << Source::Completion << false << false;
    QTest::newRow("task, freed then resumed") << Source::Task << false << false;
    // The owner's destructor wakes the waiter itself: it resumes while the members still exist but
    // the lifetime already ended.
    QTest::newRow("completion, woken by the destructor") << Source::Completion << true << true;
    QTest::newRow("task, woken by the destructor") << Source::Task << true << true;
}

void TestGuarded::ownerGoneMidAwait()
{
    QFETCH(Source, source);
    QFETCH(bool, failOnDestroy);
    QFETCH(bool, endedAtDestroy);
    Completion<int> gate;
    auto owner = std::make_unique<Owner>(gate);
    if (failOnDestroy)
        owner->failOnDestroy();
    auto out = std::make_shared<Outcome>();
    record(owner->work(source), out);
    QVERIFY(!out->ended);
    owner.reset();
    QCOMPARE(out->ended, endedAtDestroy);
    gate.setValue(5); // ignored when the destructor already failed it
    QVERIFY(out->ended);
    QCOMPARE(out->error, QStringLiteral("cancelled: owner gone"));
    QCOMPARE(out->value, -1);
}

void TestGuarded::qobjectGoneMidAwait()
{
    Completion<int> gate;
    auto *owner = new QOwner;
    auto out = std::make_shared<Outcome>();
    record(owner->work(gate), out);
    delete owner;
    gate.setValue(5);
    QVERIFY(out->ended);
    QCOMPARE(out->error, QStringLiteral("cancelled: object gone"));

    QOwner living;
    Completion<int> gate2;
    auto out2 = std::make_shared<Outcome>();
    record(living.work(gate2), out2);
    gate2.setValue(4);
    QCOMPARE(out2->value, 4);
}

void TestGuarded::liveOwnerGetsValueAndFailure()
{
    for (Source source : {Source::Completion, Source::Task}) {
        Completion<int> gate;
        Owner owner(gate);
        auto out = std::make_shared<Outcome>();
        record(owner.work(source), out);
        gate.setValue(3);
        QVERIFY(out->ended);
        QCOMPARE(out->value, 3);
        QVERIFY(out->error.isEmpty());

        Completion<int> failing;
        Owner owner2(failing);
        auto out2 = std::make_shared<Outcome>();
        record(owner2.work(source), out2);
        failing.setError(std::make_exception_ptr(SocketError(QStringLiteral("boom"))));
        QCOMPARE(out2->error, QStringLiteral("other"));
    }
}

void TestGuarded::deadOwnerBeforeAwait()
{
    // A ready awaitable does not suspend; the guard still holds.
    Completion<int> ready;
    ready.setValue(1);
    auto lifetime = std::make_unique<Lifetime>();
    const Lifetime::Guard alive = lifetime->guard();
    lifetime.reset();
    auto out = std::make_shared<Outcome>();
    record(
        [](Lifetime::Guard g, Completion<int> c) -> QCoro::Task<int> {
            co_return co_await guarded(g, c, QStringLiteral("gone early"));
        }(alive, ready),
        out);
    QVERIFY(out->ended);
    QCOMPARE(out->error, QStringLiteral("cancelled: gone early"));
    QVERIFY_THROWS_EXCEPTION(CancelledError, requireOwner(alive));
}

QTEST_GUILESS_MAIN(TestGuarded)
#include "test_guarded.moc"
