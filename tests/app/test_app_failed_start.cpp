// A start that cannot open mail.db, as a user meets it: the real runner with the real app library on
// a private X server. The failure is logged, a small window says why in Russian, and once it is
// closed the runner ends with 1 instead of showing a blank window.

#include "runner_fixture.h"
#include "x_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTest>

using namespace velmo::test;

class TestAppFailedStart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY2(_x.start(), qPrintable(_x.error())); }

    void unopenableDatabaseEndsTheRunnerWithOne()
    {
        RunnerFixture runner(_x);
        QVERIFY2(runner.prepare(AppLibrary::Real), qPrintable(runner.error()));
        // A folder where mail.db should be: SQLite cannot open it.
        const QString support = runner.environment().value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Velmo");
        QVERIFY(QDir().mkpath(support + QStringLiteral("/mail.db")));
        QVERIFY2(runner.start(), qPrintable(runner.error()));
        XClient x(_x.display());
        bool dialog = false;
        QDeadlineTimer deadline(30000);
        while (!dialog && runner.process().state() == QProcess::Running && !deadline.hasExpired()) {
            const xcb_window_t window = x.findWindow(runner.pid());
            if (window != XCB_WINDOW_NONE && x.isViewable(window)) {
                dialog = true;
                x.requestClose(window);
            }
            QTest::qWait(10);
        }
        QVERIFY2(dialog, qPrintable(runner.output()));
        QCOMPARE(runner.waitForExit(30000), 1);
        const QString output = runner.output();
        // The reason the user read: describeMailError's text, not the log's.
        QVERIFY2(output.contains(QStringLiteral("shown to the user:")), qPrintable(output));
        QVERIFY2(!output.section(QStringLiteral("shown to the user:"), 1).trimmed().isEmpty(), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("the app could not start")), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("mail.db")), qPrintable(output));
    }

private:
    Xvfb _x;
};

QTEST_GUILESS_MAIN(TestAppFailedStart)
#include "test_app_failed_start.moc"
