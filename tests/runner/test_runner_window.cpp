// The runner as a user meets it, on a private X server: where its window opens and how large, that
// it appears only with the app's first frame, how it ends, and what the app is handed.

#include "runner_fixture.h"
#include "x_server.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTest>

using namespace velmo::test;

class RunnerWindowTest : public QObject {
    Q_OBJECT

private:
    Xvfb _x;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_x.start(), qPrintable(_x.error())); }

    void geometry_data()
    {
        QTest::addColumn<QString>("scaleFactor");
        QTest::addColumn<QByteArray>("xftDpi");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("scale 1") << QString() << QByteArray() << QRect(10, 10, 1180, 780);
        QTest::newRow("QT_SCALE_FACTOR 1.5") << QStringLiteral("1.5") << QByteArray() << QRect(15, 15, 1770, 1170);
        QTest::newRow("screen at 144 dpi") << QString() << QByteArray("144") << QRect(15, 15, 1770, 1170);
        QTest::newRow("QT_SCALE_FACTOR 2") << QStringLiteral("2") << QByteArray() << QRect(20, 20, 2360, 1560);
    }

    // On a 1280 x 800 screen the first window fits whatever the scale: 1180 x 780 at 1, shrunk to the
    // screen's logical size where a larger factor would take it past the edges.
    void fitsASmallScreen_data()
    {
        QTest::addColumn<QString>("scaleFactor");
        QTest::addColumn<QRect>("expected"); // empty: only that it fits
        QTest::newRow("scale 1") << QString() << QRect(10, 10, 1180, 780);
        QTest::newRow("QT_SCALE_FACTOR 1.5") << QStringLiteral("1.5") << QRect();
        QTest::newRow("QT_SCALE_FACTOR 2") << QStringLiteral("2") << QRect(20, 20, 1260, 780);
    }
    void fitsASmallScreen()
    {
        QFETCH(QString, scaleFactor);
        QFETCH(QRect, expected);
        Xvfb small;
        QVERIFY2(small.start(QSize(1280, 800)), qPrintable(small.error()));
        XClient x(small.display());
        QVERIFY(x.isConnected());
        RunnerFixture runner(small);
        QVERIFY2(runner.prepare(AppLibrary::StandIn), qPrintable(runner.error()));
        if (!scaleFactor.isEmpty())
            runner.environment().insert(QStringLiteral("QT_SCALE_FACTOR"), scaleFactor);
        const xcb_window_t window = startAndWaitShown(runner, x);
        QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(runner.output()));
        const std::optional<QRect> area = x.geometry(window);
        QVERIFY(area);
        QVERIFY2(
            QRect(0, 0, 1280, 800).contains(*area),
            qPrintable(
                QStringLiteral("%1,%2 %3x%4").arg(area->x()).arg(area->y()).arg(area->width()).arg(area->height())));
        QVERIFY(area->width() >= 1180 && area->height() >= 760); // shrunk to the screen, no further
        if (!expected.isEmpty())
            QCOMPARE(*area, expected);
        x.requestClose(window);
        QVERIFY2(runner.waitForExit() == 0, qPrintable(runner.output()));
    }

    // The window opens at (10, 10) with 1180 x 780 logical pixels, scaled by the screen's ratio,
    // titled "Velmo" with the app's icon and class; closing it ends the runner with 0.
    void geometry()
    {
        QFETCH(QString, scaleFactor);
        QFETCH(QByteArray, xftDpi);
        QFETCH(QRect, expected);
        XClient x(_x.display());
        QVERIFY(x.isConnected());
        // Qt on X11 takes the screen's DPI from the Xft.dpi resource, as desktops set it.
        x.setRootProperty("RESOURCE_MANAGER", "STRING", xftDpi.isEmpty() ? QByteArray() : "Xft.dpi:\t" + xftDpi + "\n");
        RunnerFixture runner(_x);
        QVERIFY2(runner.prepare(AppLibrary::StandIn), qPrintable(runner.error()));
        if (!scaleFactor.isEmpty())
            runner.environment().insert(QStringLiteral("QT_SCALE_FACTOR"), scaleFactor);

        const xcb_window_t window = startAndWaitShown(runner, x);
        QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(runner.output()));
        QCOMPARE(x.geometry(window), std::optional<QRect>(expected));
        QCOMPARE(x.property(window, "_NET_WM_NAME"), std::optional<QByteArray>("Velmo"));
        QCOMPARE(x.property(window, "WM_CLASS"), std::optional<QByteArray>(QByteArray("velmo\0Velmo\0", 12)));
        const auto icon = x.property(window, "_NET_WM_ICON");
        QVERIFY(icon && icon->size() > 16 * 16 * 4);
        // Desktops find the entry ru.dovra.velmo.desktop for this window by its class.
        QSettings entry(QStringLiteral(VELMO_SOURCE_DIR "/runner/ru.dovra.velmo.desktop"), QSettings::IniFormat);
        entry.beginGroup(QStringLiteral("Desktop Entry"));
        QCOMPARE(entry.value(QStringLiteral("StartupWMClass")).toString(), QStringLiteral("Velmo"));
        QCOMPARE(entry.value(QStringLiteral("Icon")).toString(), QStringLiteral("ru.dovra.velmo"));

        x.requestClose(window);
        QVERIFY2(runner.waitForExit() == 0, qPrintable(runner.output()));
        QVERIFY(!x.exists(window));
        x.setRootProperty("RESOURCE_MANAGER", "STRING", QByteArray());
    }

    // Watched from outside while the app's first frame takes long: the window is held transparent
    // until then, and the first moment it counts as shown it already shows the app.
    void shownOnlyWithFirstFrame()
    {
        XClient x(_x.display());
        RunnerFixture runner(_x);
        QVERIFY2(runner.prepare(AppLibrary::StandIn), qPrintable(runner.error()));
        runner.environment().insert(QStringLiteral("VELMO_TEST_APP_SLOW_FRAME_MS"), QStringLiteral("700"));
        QVERIFY(runner.start());

        bool heldTransparent = false;
        bool shown = false;
        QRgb firstShownPixel = 0;
        xcb_window_t window = XCB_WINDOW_NONE;
        QDeadlineTimer deadline(20000);
        while (!shown && !deadline.hasExpired() && runner.process().state() == QProcess::Running) {
            if (window == XCB_WINDOW_NONE)
                window = x.findWindow(runner.pid());
            if (window != XCB_WINDOW_NONE && x.isViewable(window)) {
                if (isShown(x, window)) {
                    shown = true;
                    const QImage pixel = x.grab(QRect(600, 400, 1, 1));
                    firstShownPixel = pixel.isNull() ? 0 : pixel.pixel(0, 0);
                } else {
                    heldTransparent = true;
                }
            }
            QTest::qWait(2);
        }
        QVERIFY2(shown, qPrintable(runner.output()));
        QCOMPARE(QColor(firstShownPixel), QColor(kStandInColour));
        QVERIFY(heldTransparent);
        x.requestClose(window);
        QVERIFY2(runner.waitForExit() == 0, qPrintable(runner.output()));
    }

    void exitCodeWhenNoWindow_data()
    {
        QTest::addColumn<AppLibrary>("app");
        QTest::addColumn<bool>("appFails");
        QTest::addColumn<bool>("noDisplay");
        QTest::addColumn<QString>("reason");
        const QString notStarted = QStringLiteral("could not be started");
        QTest::newRow("app library missing") << AppLibrary::Missing << false << false << notStarted;
        QTest::newRow("app library broken") << AppLibrary::Garbage << false << false << notStarted;
        QTest::newRow("no entry function") << AppLibrary::WithoutEntry << false << false << notStarted;
        QTest::newRow("app makes no root item") << AppLibrary::StandIn << true << false << notStarted;
        QTest::newRow("no display") << AppLibrary::StandIn << false << true
                                    << QStringLiteral("could not connect to display");
    }

    // Without an app the window cannot be created: exit code 1, after a small window that says why
    // (with a display), and the main window was never shown.
    void exitCodeWhenNoWindow()
    {
        QFETCH(AppLibrary, app);
        QFETCH(bool, appFails);
        QFETCH(bool, noDisplay);
        QFETCH(QString, reason);
        XClient x(_x.display());
        RunnerFixture runner(_x);
        QVERIFY2(runner.prepare(app), qPrintable(runner.error()));
        if (appFails)
            runner.environment().insert(QStringLiteral("VELMO_TEST_APP_FAIL"), QStringLiteral("1"));
        if (noDisplay)
            runner.environment().insert(QStringLiteral("DISPLAY"), QStringLiteral(":65000"));
        QVERIFY(runner.start());
        bool mainViewable = false;
        bool dialogShown = false;
        QDeadlineTimer deadline(20000);
        while (runner.process().state() == QProcess::Running && !deadline.hasExpired()) {
            const xcb_window_t window = x.findWindow(runner.pid());
            if (window != XCB_WINDOW_NONE && x.isViewable(window)) {
                const std::optional<QRect> area = x.geometry(window);
                // The dialog is 460 wide; the main window 1180. No geometry: the window went
                // between the two questions (the dialog closing), which tells nothing.
                if (!area) {
                    QTest::qWait(5);
                    continue;
                }
                if (area->width() < 1000) {
                    if (!dialogShown)
                        x.requestClose(window);
                    dialogShown = true;
                } else {
                    mainViewable = true;
                }
            }
            QTest::qWait(5);
        }
        QVERIFY2(runner.waitForExit() == 1, qPrintable(runner.output()));
        QVERIFY(!mainViewable);
        QCOMPARE(dialogShown, !noDisplay);
        QVERIFY2(runner.output().contains(reason), qPrintable(runner.output()));
        if (appFails)
            QVERIFY2(runner.output().contains(QStringLiteral("Почтовая база не открылась.")),
                     qPrintable(runner.output()));
    }

    // The arguments after the program name reach the app's entry point as UTF-8, in order.
    void argumentsReachTheApp()
    {
        XClient x(_x.display());
        RunnerFixture runner(_x);
        QVERIFY2(runner.prepare(AppLibrary::StandIn), qPrintable(runner.error()));
        const QString record = QDir(runner.folder()).filePath(QStringLiteral("args.txt"));
        runner.environment().insert(QStringLiteral("VELMO_TEST_APP_ARGS"), record);
        const xcb_window_t window = startAndWaitShown(
            runner, x, {QStringLiteral("a"), QStringLiteral("b c"), QString(), QStringLiteral("Привет")});
        QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(runner.output()));
        x.requestClose(window);
        QVERIFY2(runner.waitForExit() == 0, qPrintable(runner.output()));

        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<QByteArray> received;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty() || !received.isEmpty())
                received << QByteArray::fromHex(line);
        }
        if (!received.isEmpty() && received.last().isEmpty())
            received.removeLast(); // the file ends with a line break
        const QList<QByteArray> expected{"a", "b c", "", QStringLiteral("Привет").toUtf8()};
        QCOMPARE(received, expected);
    }

    // The real app in the runner's window; the screenshot is kept for people to look at.
    void screenshotOfTheRealApp()
    {
        XClient x(_x.display());
        RunnerFixture runner(_x);
        QVERIFY2(runner.prepare(AppLibrary::Real), qPrintable(runner.error()));
        const xcb_window_t window = startAndWaitShown(runner, x);
        QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(runner.output()));
        QTest::qWait(500);
        const auto area = x.geometry(window);
        QVERIFY(area);
        const QImage screen = x.grab(QRect(0, 0, area->right() + 11, area->bottom() + 11));
        QVERIFY(!screen.isNull());
        const QString path = QDir(artifactsDir()).filePath(QStringLiteral("runner-window.png"));
        QVERIFY(screen.save(path));
        qInfo("screenshot of the runner's window: %s", qPrintable(path));
        x.requestClose(window);
        QVERIFY2(runner.waitForExit() == 0, qPrintable(runner.output()));
    }
};

QTEST_GUILESS_MAIN(RunnerWindowTest)
#include "test_runner_window.moc"
