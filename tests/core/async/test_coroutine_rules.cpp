// The coroutine rules of the README ("Coroutine rules"), each shown on the compiler and the QCoro
// at hand. Under GCC 12 the two temporaries of rule 1 are destroyed once more than they were made:
// the rows marked as faulty expect that failure, so a compiler that no longer has the fault turns
// them into unexpected passes, and the rule can go.

#include "core/async/async.h"
#include "core/async/guarded.h"

#include <QCoroTask>
#include <QPointer>
#include <QTest>

#include <functional>
#include <utility>

namespace {

// Counts what is made and what is destroyed; the fault shows as more destroyed than made. It holds
// no resource, so a second destruction only counts.
struct Probe {
    static inline int made = 0;
    static inline int destroyed = 0;
    Probe() { ++made; }
    Probe(const Probe &) { ++made; }
    Probe(Probe &&) noexcept { ++made; }
    ~Probe() { ++destroyed; }
};

struct Options {
    int extra = 1;
    Probe probe;
};

QCoro::Task<int> callWith(std::function<int()> work)
{
    co_return work();
}
QCoro::Task<int> withOptions(int value, const Options &options = {})
{
    co_return value + options.extra;
}

// Rule 1, the faulty shapes: a temporary made inside the co_await expression.
QCoro::Task<int> lambdaInAwait()
{
    co_return co_await callWith([probe = Probe()] { return 1; });
}
QCoro::Task<int> defaultArgumentInAwait()
{
    co_return co_await withOptions(1);
}

// Rule 1, the safe shapes: the temporary is a named local first.
QCoro::Task<int> lambdaNamed()
{
    std::function<int()> work = [probe = Probe()] { return 1; };
    co_return co_await callWith(std::move(work));
}
QCoro::Task<int> defaultArgumentNamed()
{
    const Options options;
    co_return co_await withOptions(1, options);
}

// Rule 3's shape: a task made inside `guarded(…)`, the default description taken by value. Safe:
// neither is a temporary bound to a reference.
QCoro::Task<int> withProbe(Probe)
{
    co_return 1;
}
QCoro::Task<int> guardedTask()
{
    QObject owner;
    const QPointer<QObject> alive(&owner);
    co_return co_await velmo::guarded(alive, withProbe(Probe()));
}

// Rule 2: QCoro's return_value moves from any non-const lvalue given to co_return.
struct Holder {
    QString kept = QStringLiteral("kept");
    QCoro::Task<QString> member() { co_return kept; }
    QCoro::Task<QString> asConst() { co_return std::as_const(kept); }
    QCoro::Task<QString> copy() { co_return QString(kept); }
};

template<typename T>
T finish(QCoro::Task<T> task)
{
    std::optional<T> out;
    [](QCoro::Task<T> t, std::optional<T> *o) -> QCoro::Task<> { o->emplace(co_await std::move(t)); }(std::move(task),
                                                                                                      &out);
    if (!out)
        qFatal("the coroutine did not finish at once");
    return *out;
}

constexpr bool kGcc12 =
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
    true;
#else
    false;
#endif

} // namespace

class TestCoroutineRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void temporariesInAwait_data();
    void temporariesInAwait();
    void coReturnOfAnLvalue_data();
    void coReturnOfAnLvalue();
};

void TestCoroutineRules::temporariesInAwait_data()
{
    QTest::addColumn<std::function<QCoro::Task<int>()>>("shape");
    QTest::addColumn<bool>("faulty");
    QTest::newRow("lambda converted inside co_await") << std::function<QCoro::Task<int>()>(lambdaInAwait) << true;
    QTest::newRow("default argument inside co_await")
        << std::function<QCoro::Task<int>()>(defaultArgumentInAwait) << true;
    QTest::newRow("lambda as a named local") << std::function<QCoro::Task<int>()>(lambdaNamed) << false;
    QTest::newRow("options as a named local") << std::function<QCoro::Task<int>()>(defaultArgumentNamed) << false;
    QTest::newRow("task made inside guarded") << std::function<QCoro::Task<int>()>(guardedTask) << false;
}

void TestCoroutineRules::temporariesInAwait()
{
    QFETCH(std::function<QCoro::Task<int>()>, shape);
    QFETCH(bool, faulty);
    Probe::made = Probe::destroyed = 0;
    QVERIFY(finish(shape()) > 0);
    QVERIFY(Probe::made > 0);
    if (faulty && kGcc12)
        QEXPECT_FAIL("", "GCC 12 destroys a temporary of a co_await expression twice (README, Coroutine rules)",
                     Continue);
    QCOMPARE(Probe::destroyed, Probe::made);
}

void TestCoroutineRules::coReturnOfAnLvalue_data()
{
    QTest::addColumn<std::function<QCoro::Task<QString>(Holder &)>>("shape");
    QTest::addColumn<QString>("left");
    QTest::newRow("member: moved out") << std::function<QCoro::Task<QString>(Holder &)>(&Holder::member) << QString();
    QTest::newRow("std::as_const: copied")
        << std::function<QCoro::Task<QString>(Holder &)>(&Holder::asConst) << QStringLiteral("kept");
    QTest::newRow("explicit copy") << std::function<QCoro::Task<QString>(Holder &)>(&Holder::copy)
                                   << QStringLiteral("kept");
}

void TestCoroutineRules::coReturnOfAnLvalue()
{
    QFETCH(std::function<QCoro::Task<QString>(Holder &)>, shape);
    QFETCH(QString, left);
    Holder holder;
    QCOMPARE(finish(shape(holder)), QStringLiteral("kept"));
    QCOMPARE(holder.kept, left);
}

QTEST_GUILESS_MAIN(TestCoroutineRules)
#include "test_coroutine_rules.moc"
