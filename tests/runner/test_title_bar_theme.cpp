// The title bar follows the desktop's light or dark setting, read from the desktop portal on the
// session bus and followed while the runner runs; the result is read back from the X server.

#include "runner_fixture.h"
#include "x_server.h"

#include <QTest>

using namespace velmo::test;

namespace {

std::optional<QByteArray> variant(XClient &x, xcb_window_t window)
{
    return x.property(window, "_GTK_THEME_VARIANT");
}

} // namespace

class TitleBarThemeTest : public QObject {
    Q_OBJECT

private:
    Xvfb _x;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_x.start(), qPrintable(_x.error())); }

    void variantAtStart_data()
    {
        QTest::addColumn<QString>("bus"); // "portal", "old portal", "empty", "none"
        QTest::addColumn<uint>("scheme");
        QTest::addColumn<QByteArray>("expected"); // empty: the property is never set
        QTest::newRow("prefers dark") << QStringLiteral("portal") << 1u << QByteArray("dark");
        QTest::newRow("prefers light") << QStringLiteral("portal") << 2u << QByteArray("light");
        QTest::newRow("no preference") << QStringLiteral("portal") << 0u << QByteArray("light");
        QTest::newRow("portal without ReadOne, dark") << QStringLiteral("old portal") << 1u << QByteArray("dark");
        QTest::newRow("portal without ReadOne, light") << QStringLiteral("old portal") << 2u << QByteArray("light");
        QTest::newRow("no portal on the bus") << QStringLiteral("empty") << 0u << QByteArray();
        QTest::newRow("no session bus") << QStringLiteral("none") << 0u << QByteArray();
    }

    void variantAtStart()
    {
        QFETCH(QString, bus);
        QFETCH(uint, scheme);
        QFETCH(QByteArray, expected);
        PrivateBus privateBus;
        FakePortal portal;
        RunnerFixture runner(_x);
        QVERIFY2(runner.prepare(AppLibrary::StandIn), qPrintable(runner.error()));
        if (bus != QLatin1String("none")) {
            QVERIFY2(privateBus.start(), qPrintable(privateBus.error()));
            runner.environment().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), privateBus.address());
        }
        if (bus == QLatin1String("portal") || bus == QLatin1String("old portal"))
            QVERIFY2(portal.start(privateBus.address(), scheme, bus == QLatin1String("old portal")),
                     qPrintable(portal.error()));

        XClient x(_x.display());
        const xcb_window_t window = startAndWaitShown(runner, x);
        QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(runner.output()));
        if (expected.isEmpty()) {
            // The answer (an error) is asynchronous: give it ample time to arrive, then look.
            QTest::qWait(1000);
            QCOMPARE(variant(x, window), std::nullopt);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(variant(x, window), std::optional<QByteArray>(expected), 10000);
        }
        x.requestClose(window);
        QVERIFY2(runner.waitForExit() == 0, qPrintable(runner.output()));
    }

    // Switching the desktop between dark and light flips the title bar without a restart; other
    // appearance settings leave it alone.
    void followsChanges()
    {
        PrivateBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.error()));
        FakePortal portal;
        QVERIFY2(portal.start(bus.address(), 1), qPrintable(portal.error()));
        RunnerFixture runner(_x);
        QVERIFY2(runner.prepare(AppLibrary::StandIn), qPrintable(runner.error()));
        runner.environment().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        XClient x(_x.display());
        const xcb_window_t window = startAndWaitShown(runner, x);
        QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(runner.output()));
        QTRY_COMPARE_WITH_TIMEOUT(variant(x, window), std::optional<QByteArray>("dark"), 10000);

        QVERIFY(portal.command("set 2"));
        QTRY_COMPARE_WITH_TIMEOUT(variant(x, window), std::optional<QByteArray>("light"), 10000);
        QVERIFY(portal.command("noise"));
        QTest::qWait(300);
        QCOMPARE(variant(x, window), std::optional<QByteArray>("light"));
        QVERIFY(portal.command("set 1"));
        QTRY_COMPARE_WITH_TIMEOUT(variant(x, window), std::optional<QByteArray>("dark"), 10000);

        QCOMPARE(runner.process().state(), QProcess::Running);
        x.requestClose(window);
        QVERIFY2(runner.waitForExit() == 0, qPrintable(runner.output()));
    }
};

QTEST_GUILESS_MAIN(TitleBarThemeTest)
#include "test_title_bar_theme.moc"
