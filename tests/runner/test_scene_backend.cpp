// Who draws the window: on a display without direct rendering (Xvfb here, a remote or virtual
// desktop) Qt Quick's software renderer, and no OpenGL driver is loaded; where the display renders
// directly, or the user chose a backend, Qt Quick's default stays. The live rows read the runner's
// memory map from outside and the window's pixels from the X server.

#include "platform/scene_backend.h"
#include "runner_fixture.h"
#include "x_server.h"

#include <QFile>
#include <QTest>

using namespace velmo::platform;
using namespace velmo::test;

namespace {

// Whether the process has Mesa's OpenGL driver (and with it LLVM) mapped.
bool openGLDriverMapped(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = maps.readAll();
    return text.contains("_dri.so") || text.contains("libLLVM");
}

} // namespace

Q_DECLARE_METATYPE(velmo::platform::SceneBackend)

class SceneBackendTest : public QObject {
    Q_OBJECT

private:
    Xvfb _x;

private Q_SLOTS:
    void decision_data()
    {
        QTest::addColumn<bool>("x11");
        QTest::addColumn<QByteArrayList>("direct");
        QTest::addColumn<bool>("userChoice");
        QTest::addColumn<bool>("softwareGL");
        QTest::addColumn<SceneBackend>("expected");
        const QByteArrayList none;
        QTest::newRow("X, no direct rendering") << true << none << false << false << SceneBackend::software;
        QTest::newRow("X with DRI3") << true << QByteArrayList{"DRI3", "DRI2"} << false << false
                                     << SceneBackend::graphicsCard;
        QTest::newRow("X with DRI2 only")
            << true << QByteArrayList{"DRI2"} << false << false << SceneBackend::graphicsCard;
        QTest::newRow("X, the vendor's GLX")
            << true << QByteArrayList{"NV-GLX"} << false << false << SceneBackend::graphicsCard;
        QTest::newRow("X with DRI3, OpenGL forced to software")
            << true << QByteArrayList{"DRI3"} << false << true << SceneBackend::software;
        QTest::newRow("X, no direct rendering, the user's backend")
            << true << none << true << false << SceneBackend::graphicsCard;
        QTest::newRow("not X") << false << none << false << false << SceneBackend::graphicsCard;
    }

    void decision()
    {
        QFETCH(bool, x11);
        QFETCH(QByteArrayList, direct);
        QFETCH(bool, userChoice);
        QFETCH(bool, softwareGL);
        QFETCH(SceneBackend, expected);
        DisplayFacts facts;
        facts.x11 = x11;
        facts.directRendering = direct;
        facts.userChoice = userChoice;
        facts.softwareOpenGL = softwareGL;
        QCOMPARE(sceneBackendFor(facts), expected);
    }

    void initTestCase() { QVERIFY2(_x.start(QSize(1280, 800)), qPrintable(_x.error())); }

    void runnerOnXvfb_data()
    {
        QTest::addColumn<QString>("variable"); // set for the runner, empty: none
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("openGL");
        QTest::newRow("as started from a menu") << QString() << QString() << false;
        QTest::newRow("the user asks for OpenGL")
            << QStringLiteral("QSG_RHI_BACKEND") << QStringLiteral("opengl") << true;
    }

    void runnerOnXvfb()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(bool, openGL);
        RunnerFixture runner(_x);
        QVERIFY2(runner.prepare(AppLibrary::StandIn), qPrintable(runner.error()));
        if (!variable.isEmpty())
            runner.environment().insert(variable, value);
        XClient x(_x.display());
        const xcb_window_t window = startAndWaitShown(runner, x);
        QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(runner.output()));
        // Drawn either way: the stand-in's colour in the middle of the window.
        const std::optional<QRect> area = x.geometry(window);
        QVERIFY(area);
        QTRY_COMPARE_WITH_TIMEOUT(QColor(x.grab(QRect(area->center(), QSize(1, 1))).pixel(0, 0)),
                                  QColor(kStandInColour), 10000);
        QCOMPARE(openGLDriverMapped(runner.pid()), openGL);
        x.requestClose(window);
        QVERIFY2(runner.waitForExit() == 0, qPrintable(runner.output()));
    }
};

QTEST_GUILESS_MAIN(SceneBackendTest)
#include "test_scene_backend.moc"
