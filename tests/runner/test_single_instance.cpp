// Starting velmo while it runs on the same profile, as a user does from a menu or a terminal: the
// real runner twice on a private X server. The later start hands over to the running window and
// ends; a killed, hung or closing first instance is met as it is.

#include "runner_fixture.h"
#include "x_server.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>

using namespace velmo::test;

namespace {

// A later start on the profile of `first`: the same home folders, the runner laid out anew.
void sameProfile(RunnerFixture &later, RunnerFixture &first)
{
    later.environment() = first.environment();
}

QString profileOf(RunnerFixture &runner)
{
    return runner.environment().value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Velmo");
}

// The file the stand-in app writes when it starts in that runner: it stays absent when the start
// never reached the app.
QString recordAppStart(RunnerFixture &runner)
{
    const QString record = QDir(runner.folder()).filePath(QStringLiteral("app-started.txt"));
    runner.environment().insert(QStringLiteral("VELMO_TEST_APP_ARGS"), record);
    return record;
}

// Waits for a window of the runner that counts as shown, or XCB_WINDOW_NONE.
xcb_window_t waitShown(RunnerFixture &runner, XClient &x)
{
    xcb_window_t window = XCB_WINDOW_NONE;
    const bool shown = QTest::qWaitFor(
        [&] {
            window = x.findWindow(runner.pid());
            return window != XCB_WINDOW_NONE && isShown(x, window);
        },
        20000 * VELMO_TIME_FACTOR);
    return shown ? window : xcb_window_t(XCB_WINDOW_NONE);
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    Xvfb _x;

    // Another program's window over ours, with the input focus.
    static xcb_window_t coverWith(XClient &x)
    {
        const xcb_window_t other = x.createWindow(QRect(0, 0, 1400, 900));
        x.setInputFocus(other);
        return other;
    }

    // The velmo window is active and above `other`, as the X server has it.
    static void verifyInFront(XClient &x, xcb_window_t window, xcb_window_t other)
    {
        QVERIFY(QTest::qWaitFor([&] { return x.inputFocus() == window; }, 5000 * VELMO_TIME_FACTOR));
        const QList<xcb_window_t> stack = x.stackingOrder();
        QVERIFY(stack.indexOf(other) >= 0);
        QVERIFY(stack.indexOf(window) > stack.indexOf(other));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_x.start(), qPrintable(_x.error())); }

    void laterStartBringsTheRunningWindowUp_data()
    {
        QTest::addColumn<QByteArray>("startupId");
        QTest::addColumn<bool>("longProfile");
        QTest::newRow("from a terminal") << QByteArray() << false;
        // A launcher's start: the desktop's time passes on, its busy feedback ends.
        QTest::newRow("from a launcher") << QByteArray("launcher-7_TIME4242") << false;
        // Past the length of a local socket's path: the socket goes to the runtime folder.
        QTest::newRow("profile with a long path") << QByteArray() << true;
    }

    // The later start exits 0 without reaching the app; the running window comes above the other
    // program's and takes the focus, and keeps running.
    void laterStartBringsTheRunningWindowUp()
    {
        QFETCH(QByteArray, startupId);
        QFETCH(bool, longProfile);
        XClient x(_x.display());
        QVERIFY(x.isConnected());
        RunnerFixture first(_x);
        QVERIFY2(first.prepare(AppLibrary::StandIn), qPrintable(first.error()));
        if (longProfile) {
            const QString data = first.environment().value(QStringLiteral("XDG_DATA_HOME")) + QLatin1Char('/')
                + QString(60, QLatin1Char('d')) + QLatin1Char('/') + QString(60, QLatin1Char('e'));
            first.environment().insert(QStringLiteral("XDG_DATA_HOME"), data);
        }
        const xcb_window_t window = startAndWaitShown(first, x);
        QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(first.output()));
        if (longProfile)
            QVERIFY(!QFile::exists(profileOf(first) + QStringLiteral("/instance.socket")));
        const xcb_window_t other = coverWith(x);
        QCOMPARE(x.inputFocus(), other);
        x.listenForStartupMessages();

        RunnerFixture later(_x);
        QVERIFY2(later.prepare(AppLibrary::StandIn), qPrintable(later.error()));
        sameProfile(later, first);
        const QString record = recordAppStart(later);
        if (!startupId.isEmpty())
            later.environment().insert(QStringLiteral("DESKTOP_STARTUP_ID"), QString::fromLatin1(startupId));
        QVERIFY(later.start());
        QCOMPARE(later.waitForExit(), 0);
        QVERIFY2(!QFile::exists(record), "the later start ran the app");

        verifyInFront(x, window, other);
        QCOMPARE(first.process().state(), QProcess::Running);
        if (!startupId.isEmpty()) {
            QVERIFY(QTest::qWaitFor([&] { return x.startupMessages().contains("remove: ID=" + startupId); },
                                    5000 * VELMO_TIME_FACTOR));
        }
        x.requestClose(window);
        QCOMPARE(first.waitForExit(), 0);
    }

    void laterStartWhileTheFirstStarts_data()
    {
        QTest::addColumn<QString>("slowPart");
        // The app opening its stores (the event loop runs meanwhile), before the window shows.
        QTest::newRow("the app starting") << QStringLiteral("VELMO_TEST_APP_START_MS");
        QTest::newRow("its first frame drawing") << QStringLiteral("VELMO_TEST_APP_SLOW_FRAME_MS");
    }

    // A start that comes while the first is still on its way up is taken too: the window comes up
    // with its first frame, only one window does, and the first goes on answering later starts.
    void laterStartWhileTheFirstStarts()
    {
        QFETCH(QString, slowPart);
        XClient x(_x.display());
        RunnerFixture first(_x);
        QVERIFY2(first.prepare(AppLibrary::StandIn), qPrintable(first.error()));
        first.environment().insert(slowPart, QStringLiteral("3000"));
        QVERIFY(first.start());
        const QString socket = profileOf(first) + QStringLiteral("/instance.socket");
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(socket); }, 20000 * VELMO_TIME_FACTOR));
        if (slowPart == QLatin1String("VELMO_TEST_APP_SLOW_FRAME_MS")) {
            QVERIFY(QTest::qWaitFor(
                [&] {
                    const xcb_window_t held = x.findWindow(first.pid());
                    return held != XCB_WINDOW_NONE && x.isViewable(held);
                },
                20000 * VELMO_TIME_FACTOR));
        }
        QVERIFY(!isShown(x, x.findWindow(first.pid())));

        RunnerFixture later(_x);
        QVERIFY2(later.prepare(AppLibrary::StandIn), qPrintable(later.error()));
        sameProfile(later, first);
        const QString record = recordAppStart(later);
        QVERIFY(later.start());
        QCOMPARE(later.waitForExit(), 0);
        QVERIFY(!QFile::exists(record));
        const xcb_window_t window = waitShown(first, x);
        QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(first.output()));
        QCOMPARE(x.inputFocus(), window);

        const xcb_window_t other = coverWith(x);
        RunnerFixture after(_x);
        QVERIFY2(after.prepare(AppLibrary::StandIn), qPrintable(after.error()));
        sameProfile(after, first);
        QVERIFY(after.start());
        QCOMPARE(after.waitForExit(), 0);
        verifyInFront(x, window, other);
        x.requestClose(window);
        QCOMPARE(first.waitForExit(), 0);
    }

    // Each profile has its own instance: a start on another one opens its own window beside.
    void otherProfileOpensItsOwnWindow()
    {
        XClient x(_x.display());
        RunnerFixture first(_x);
        RunnerFixture second(_x);
        QVERIFY2(first.prepare(AppLibrary::StandIn), qPrintable(first.error()));
        QVERIFY2(second.prepare(AppLibrary::StandIn), qPrintable(second.error()));
        const xcb_window_t one = startAndWaitShown(first, x);
        QVERIFY2(one != XCB_WINDOW_NONE, qPrintable(first.output()));
        const xcb_window_t two = startAndWaitShown(second, x);
        QVERIFY2(two != XCB_WINDOW_NONE, qPrintable(second.output()));
        QVERIFY(one != two);
        x.requestClose(two);
        QCOMPARE(second.waitForExit(), 0);
        x.requestClose(one);
        QCOMPARE(first.waitForExit(), 0);
    }

    // Killed, the first leaves its lock file and its socket behind: the next start takes the profile
    // all the same and answers the start after it.
    void killedFirstDoesNotBlockTheNext()
    {
        XClient x(_x.display());
        RunnerFixture first(_x);
        QVERIFY2(first.prepare(AppLibrary::StandIn), qPrintable(first.error()));
        QVERIFY2(startAndWaitShown(first, x) != XCB_WINDOW_NONE, qPrintable(first.output()));
        ::kill(pid_t(first.pid()), SIGKILL);
        QVERIFY(first.process().waitForFinished(10000));
        QVERIFY(QFile::exists(profileOf(first) + QStringLiteral("/instance.lock")));
        QVERIFY(QFile::exists(profileOf(first) + QStringLiteral("/instance.socket")));

        RunnerFixture next(_x);
        QVERIFY2(next.prepare(AppLibrary::StandIn), qPrintable(next.error()));
        sameProfile(next, first);
        const xcb_window_t window = startAndWaitShown(next, x);
        QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(next.output()));

        const xcb_window_t other = coverWith(x);
        RunnerFixture after(_x);
        QVERIFY2(after.prepare(AppLibrary::StandIn), qPrintable(after.error()));
        sameProfile(after, first);
        QVERIFY(after.start());
        QCOMPARE(after.waitForExit(), 0);
        verifyInFront(x, window, other);
        x.requestClose(window);
        QCOMPARE(next.waitForExit(), 0);
    }

    // A first instance that still holds the profile while it closes (its window gone, its outbox
    // going out) is waited for: the later start then opens its own window.
    void laterStartWaitsForAClosingFirst()
    {
        XClient x(_x.display());
        RunnerFixture first(_x);
        QVERIFY2(first.prepare(AppLibrary::StandIn), qPrintable(first.error()));
        first.environment().insert(QStringLiteral("VELMO_TEST_APP_CLOSE_LATE_MS"), QStringLiteral("2000"));
        const xcb_window_t window = startAndWaitShown(first, x);
        QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(first.output()));
        x.requestClose(window);
        QVERIFY(QTest::qWaitFor([&] { return !x.isViewable(window); }, 10000 * VELMO_TIME_FACTOR));

        RunnerFixture later(_x);
        QVERIFY2(later.prepare(AppLibrary::StandIn), qPrintable(later.error()));
        sameProfile(later, first);
        const QString record = recordAppStart(later);
        const xcb_window_t own = startAndWaitShown(later, x);
        QVERIFY2(own != XCB_WINDOW_NONE, qPrintable(later.output()));
        QCOMPARE(first.waitForExit(), 0);
        QVERIFY(QFile::exists(record));
        x.requestClose(own);
        QCOMPARE(later.waitForExit(), 0);
    }

    void unreachableFirstIsReported_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("stopped, its socket silent") << true;
        // Neither the profile's nor the runtime folder's path leaves room for a local socket.
        QTest::newRow("no socket fits") << false;
    }

    // A first instance that holds the profile and cannot be asked: the later start says so in its
    // small window and exits 1, without reaching the app.
    void unreachableFirstIsReported()
    {
        QFETCH(bool, stopped);
        XClient x(_x.display());
        RunnerFixture first(_x);
        QVERIFY2(first.prepare(AppLibrary::StandIn), qPrintable(first.error()));
        if (!stopped) {
            const QString deep =
                QLatin1Char('/') + QString(60, QLatin1Char('d')) + QLatin1Char('/') + QString(60, QLatin1Char('e'));
            const QString data = first.environment().value(QStringLiteral("XDG_DATA_HOME")) + deep;
            const QString runtime = first.environment().value(QStringLiteral("XDG_RUNTIME_DIR")) + deep;
            QVERIFY(QDir().mkpath(runtime));
            QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            first.environment().insert(QStringLiteral("XDG_DATA_HOME"), data);
            first.environment().insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        }
        QVERIFY2(startAndWaitShown(first, x) != XCB_WINDOW_NONE, qPrintable(first.output()));
        if (stopped)
            ::kill(pid_t(first.pid()), SIGSTOP);

        RunnerFixture later(_x);
        QVERIFY2(later.prepare(AppLibrary::StandIn), qPrintable(later.error()));
        sameProfile(later, first);
        const QString record = recordAppStart(later);
        QVERIFY(later.start());
        // The failure's dialog; closed as the user would.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const xcb_window_t dialog = x.findWindow(later.pid());
                if (dialog == XCB_WINDOW_NONE || !x.isViewable(dialog))
                    return false;
                x.requestClose(dialog);
                return true;
            },
            40000 * VELMO_TIME_FACTOR));
        const int code = later.waitForExit();
        if (stopped)
            ::kill(pid_t(first.pid()), SIGCONT);
        QCOMPARE(code, 1);
        QVERIFY2(later.output().contains(QStringLiteral("Velmo уже открыт, но не отвечает.")),
                 qPrintable(later.output()));
        QVERIFY(!QFile::exists(record));
        x.requestClose(x.findWindow(first.pid()));
        QCOMPARE(first.waitForExit(), 0);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "test_single_instance.moc"
