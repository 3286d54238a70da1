// A start that cannot open mail.db, as a user meets it: the real runner with the real app library on
// a private X server. The failure is logged and the runner ends with 1 instead of showing a blank
// window.

#include "runner_fixture.h"
#include "x_server.h"

#include <QDir>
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
        QCOMPARE(runner.waitForExit(30000), 1);
        const QString output = runner.output();
        QVERIFY2(output.contains(QStringLiteral("the app could not start")), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("mail.db")), qPrintable(output));
    }

private:
    Xvfb _x;
};

QTEST_GUILESS_MAIN(TestAppFailedStart)
#include "test_app_failed_start.moc"
