// The service container: one instance each, a failure kept, an override.

#include "core/container/service_container.h"
#include "core/errors/velmo_error.h"

#include <QTest>

using namespace velmo;

class TestServiceContainer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void containerCreatesOnceAndKeepsFailure();
    void containerOverride();
};

namespace {
struct Service {
    int value = 0;
};
struct Other {};
} // namespace

// The factory counts its calls in `made`. Two gets that return the same pointer after a single
// call mean the first instance is kept and handed out again.
void TestServiceContainer::containerCreatesOnceAndKeepsFailure()
{
    ServiceContainer c;
    int made = 0;
    c.provide<Service>([&](ServiceContainer &) {
        ++made;
        return std::make_shared<Service>();
    });
    auto a = c.get<Service>();
    auto b = c.get<Service>();
    QCOMPARE(a.get(), b.get());
    QCOMPARE(made, 1);

    // The factory throws on every call. The second get still throws SocketError while `tries`
    // stays at 1, so the failure is stored and the factory is not run again.
    int tries = 0;
    c.provide<Other>([&](ServiceContainer &) -> std::shared_ptr<Other> {
        ++tries;
        throw SocketError(QStringLiteral("no store"));
    });
    QVERIFY_THROWS_EXCEPTION(SocketError, c.get<Other>());
    QVERIFY_THROWS_EXCEPTION(SocketError, c.get<Other>());
    QCOMPARE(tries, 1);
}

void TestServiceContainer::containerOverride()
{
    ServiceContainer c;
    c.provide<Service>([](ServiceContainer &) { return std::make_shared<Service>(); });
    auto fake = std::make_shared<Service>();
    fake->value = 42;
    // The override wins over the factory provided just above, so get returns the fake with value
    // 42. Other is never provided in this container, so asking for it throws VelmoError.
    c.override<Service>(fake);
    QCOMPARE(c.get<Service>()->value, 42);
    QVERIFY_THROWS_EXCEPTION(VelmoError, c.get<Other>());
}

QTEST_GUILESS_MAIN(TestServiceContainer)
#include "test_service_container.moc"
