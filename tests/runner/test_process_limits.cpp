// The limits the runner sets on its own process, read from /proc/<pid>/limits of the real runner
// while its window is shown: no core file, and the soft open-file limit up to the hard one.

#include "runner_fixture.h"
#include "x_server.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <sys/resource.h>

using namespace velmo::test;

namespace {

// Both columns are kept as text, so an "unlimited" entry compares as a word and not as a number.
struct Limit {
    QString soft;
    QString hard;
};

// One line of /proc/<pid>/limits ("Max open files  4096  4096  files"), by its name.
std::optional<Limit> limitOf(qint64 pid, const QString &name)
{
    QFile file(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Anchored at the line start with the name escaped, this captures the next two
    // whitespace-separated fields: "Max open files  1024  8192  files" yields soft "1024" and hard
    // "8192".
    const QRegularExpression line(QLatin1Char('^') + QRegularExpression::escape(name)
                                  + QStringLiteral(R"(\s+(\S+)\s+(\S+))"));
    for (const QByteArray &text : file.readAll().split('\n')) {
        const auto match = line.match(QString::fromLatin1(text));
        if (match.hasMatch())
            return Limit{match.captured(1), match.captured(2)};
    }
    // No matching line gives nullopt, the same as an unreadable file, so the caller checks both
    // results.
    return std::nullopt;
}

QString number(rlim_t value)
{
    // RLIM_INFINITY is spelled "unlimited" as /proc shows it, so expected values match the file's
    // text.
    return value == RLIM_INFINITY ? QStringLiteral("unlimited") : QString::number(qulonglong(value));
}

} // namespace

class ProcessLimitsTest : public QObject {
    Q_OBJECT

private:
    Xvfb _x;
    // These are this process's own limits, filled in initTestCase, which QtTest runs before the
    // data function reads them.
    rlimit _files{};
    rlimit _core{};

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_x.start(), qPrintable(_x.error()));
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &_files), 0);
        QCOMPARE(getrlimit(RLIMIT_CORE, &_core), 0);
    }

    void limitsOfTheRunner_data()
    {
        // What the runner is started with (within this process's own hard limits, which only
        // root could raise).
        QTest::addColumn<rlim_t>("filesSoft");
        QTest::addColumn<rlim_t>("filesHard");
        QTest::addColumn<rlim_t>("coreSoft");
        // The hard limit is capped at both 8192 and our own hard limit; with our hard at 524288
        // the rows start the runner with soft 1024, 64 and 8192 under hard 8192.
        const rlim_t hard = qMin<rlim_t>(_files.rlim_max, 8192);
        QTest::newRow("the usual 1,024 below the hard limit") << qMin<rlim_t>(1024, hard) << hard << _core.rlim_max;
        QTest::newRow("a low soft limit") << qMin<rlim_t>(64, hard) << hard << rlim_t(0);
        QTest::newRow("soft already at hard") << hard << hard << qMin<rlim_t>(_core.rlim_max, 4096);
    }

    void limitsOfTheRunner()
    {
        QFETCH(rlim_t, filesSoft);
        QFETCH(rlim_t, filesHard);
        QFETCH(rlim_t, coreSoft);
        XClient x(_x.display());
        RunnerFixture runner(_x);
        QVERIFY2(runner.prepare(AppLibrary::StandIn), qPrintable(runner.error()));
        const rlim_t coreHard = _core.rlim_max;
        // Only the soft core limit varies between rows; the hard one stays at ours.
        runner.setChildSetup([filesSoft, filesHard, coreSoft, coreHard] {
            const rlimit files{filesSoft, filesHard};
            const rlimit core{coreSoft, coreHard};
            setrlimit(RLIMIT_NOFILE, &files);
            setrlimit(RLIMIT_CORE, &core);
        });
        const xcb_window_t window = startAndWaitShown(runner, x);
        QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(runner.output()));

        const auto files = limitOf(runner.pid(), QStringLiteral("Max open files"));
        const auto core = limitOf(runner.pid(), QStringLiteral("Max core file size"));
        QVERIFY(files && core);
        // Whatever soft limit the runner started with, it is expected at the hard one, and both
        // core values at zero, even when the row passed the full core limit.
        QCOMPARE(files->soft, number(filesHard));
        QCOMPARE(files->hard, number(filesHard));
        QCOMPARE(core->soft, QStringLiteral("0"));
        QCOMPARE(core->hard, QStringLiteral("0"));

        x.requestClose(window);
        QCOMPARE(runner.waitForExit(), 0);
    }
};

QTEST_GUILESS_MAIN(ProcessLimitsTest)
#include "test_process_limits.moc"
