// The app's start as the user meets it: exec of the real runner (velmo, which loads data/app.so)
// until the first frame that shows the inbox's rows is on screen (the app logs that line once).
// The profile holds a mail.db of generated mail (default 100,000 messages, 3 accounts, through the
// cache's own writer) and the three accounts, whose servers are down, so the start lands on the
// inbox. Each run is a new process on the same profile (the first also fills the caches of the
// user's home: fonts, QML). Then, the figure this benchmark printed before: in this process,
// createAppRoot (the analytics start, the preferences store and mail.db opened, every service
// registered, the root item and the first page made) in a window until its first frame, rows or
// not; each run a fresh engine, window and root.
//
//   bench_startup [--messages N] [--runs N] [--keep DIR] [--filled DIR]
//
// The runner draws on $DISPLAY when there is one (xvfb-run for a private one), else offscreen;
// QT_QPA_PLATFORM picks the window system of both.

#include "app/app_root.h"
#include "app/app_start.h"
#include "await.h"
#include "bench_options.h"
#include "core/platform/app_paths.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/account_repository.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_database.h"
#include "mail_fixture.h"
#include "profile_fixture.h"
#include "ui/navigation/app_router.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace velmo;

namespace {

constexpr double kTargetMs = 500;

struct Options {
    int messages = 100000;
    int runs = 7;
    QString keep;
    QString filled;
};

Options parse(const QStringList &args)
{
    Options o;
    bench::Options("the app's start to its first frame over a generated mail.db")
        .number("--messages", &o.messages, "generated messages")
        .number("--runs", &o.runs, "runs (at least 1)", 1)
        .text("--keep", &o.keep, "the home of the app's files (a mail.db there is reused)")
        .text("--filled", &o.filled, "keep the filled profile in this folder and copy it from there")
        .parse(args);
    return o;
}

void fill(const QString &supportDir, int messages, const QString &filled)
{
    const QString path = supportDir + u'/' + MailDatabase::kFileName;
    if (QFile::exists(path)) {
        std::printf("using the mail.db already in %s\n", qPrintable(supportDir));
        return;
    }
    test::GeneratorOptions g;
    g.messages = messages;
    g.nowMs = QDateTime::currentMSecsSinceEpoch() - 3'600'000;
    test::fillOrCopyProfile(supportDir, g, filled);
    std::printf("mail.db %.1f MB\n", double(QFile(path).size() + QFile(path + QStringLiteral("-wal")).size()) / 1e6);
}

// One start of the real runner on the profile under `home`: the time from its exec to the log
// line of its first frame with rows; 0 when it did not come within 30 s.
double execOnce(const QString &home)
{
    QProcess velmo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QGuiApplication::platformName());
    velmo.setProcessEnvironment(env);
    velmo.setProcessChannelMode(QProcess::SeparateChannels);
    velmo.setStandardOutputFile(QProcess::nullDevice());
    QEventLoop loop;
    QElapsedTimer t;
    double shownMs = 0;
    QByteArray pending;
    QObject::connect(&velmo, &QProcess::readyReadStandardError, &loop, [&] {
        pending += velmo.readAllStandardError();
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
            if (shownMs == 0 && pending.left(end).contains("the first frame with rows of the inbox is on screen")) {
                shownMs = double(t.nsecsElapsed()) / 1e6;
                loop.quit();
            }
        }
    });
    QObject::connect(&velmo, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
    t.start();
    velmo.start(QStringLiteral(VELMO_RUNNER), {});
    loop.exec();
    velmo.kill();
    velmo.waitForFinished(10'000);
    return shownMs;
}

struct Run {
    double rootMs = 0; // createAppRoot returned
    double frameMs = 0; // the first frame was swapped
    QString location;
};

Run once()
{
    Run r;
    QQmlEngine engine;
    QQuickWindow window;
    window.resize(1180, 780);
    QEventLoop loop;
    QElapsedTimer t;
    std::unique_ptr<QQuickItem> root;
    // Connected before the root exists, so this comes before anything the root starts on its first
    // frame (the mail runtime), which then never runs: the root goes right here.
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &loop,
        [&] {
            if (r.frameMs == 0) {
                r.frameMs = double(t.nsecsElapsed()) / 1e6;
                root.reset();
                loop.quit();
            }
        },
        Qt::QueuedConnection);
    t.start();
    root.reset(createAppRoot(engine));
    r.rootMs = double(t.nsecsElapsed()) / 1e6;
    if (!root) {
        std::fprintf(stderr, "the app did not start\n");
        std::exit(1);
    }
    r.location = qobject_cast<AppRoot *>(root.get())->router()->location();
    root->setParentItem(window.contentItem());
    root->setSize(window.size());
    window.show();
    QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
    loop.exec();
    root.reset();
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // No desktop services of the machine running the benchmark, here or in the runner.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmo-bench-bus");
    QGuiApplication app(argc, argv);
    const Options o = parse(app.arguments());
    QTemporaryDir temp;
    const QString home = o.keep.isEmpty() ? temp.path() : o.keep;
    QDir().mkpath(home + QStringLiteral("/runtime"));
    QFile::setPermissions(home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The runner's support folder, as its QStandardPaths finds it.
    const QString support = home + QStringLiteral("/.local/share/Velmo");
    QDir().mkpath(support);
    fill(support, o.messages, o.filled);
    AppPaths::setRoot(home + QStringLiteral("/in-process"));
    QDir().mkpath(AppPaths::supportDir());
    for (const QString &name : QDir(support).entryList(QDir::Files))
        QFile::copy(support + u'/' + name, AppPaths::supportDir() + u'/' + name);

    std::printf("\nexec of the runner to its first frame with the inbox's rows on \"%s\", %d runs\n",
                qPrintable(QGuiApplication::platformName()), o.runs);
    std::vector<double> execs;
    double firstExec = 0;
    for (int i = 0; i < o.runs; ++i) {
        const double ms = execOnce(home);
        std::printf("  run %d: %7.1f ms\n", i + 1, ms);
        std::fflush(stdout);
        if (ms == 0) {
            std::fprintf(stderr, "the runner showed no rows within 30 s\n");
            return 1;
        }
        if (i == 0)
            firstExec = ms;
        else
            execs.push_back(ms);
    }
    const double execMedian = execs.empty() ? firstExec : median(execs);
    std::printf("first run (the home's caches filled then) %.1f ms\n", firstExec);
    std::printf("later runs, median %.1f ms (max %.1f)  target %.0f ms  %s\n", execMedian,
                execs.empty() ? firstExec : *std::max_element(execs.begin(), execs.end()), kTargetMs,
                execMedian <= kTargetMs ? "ok" : "OVER");

    std::printf("\nin this process (the figure printed before): the root made to the first frame, rows or not, on "
                "\"%s\", %d runs; each run a new engine, window and root\n",
                qPrintable(QGuiApplication::platformName()), o.runs);
    std::vector<double> roots, frames;
    Run first;
    for (int i = 0; i < o.runs; ++i) {
        const Run r = once();
        std::printf("  run %d: root made %7.1f ms, first frame %7.1f ms  (%s)\n", i + 1, r.rootMs, r.frameMs,
                    qPrintable(r.location));
        std::fflush(stdout);
        if (i == 0) {
            first = r;
            continue;
        }
        roots.push_back(r.rootMs);
        frames.push_back(r.frameMs);
    }
    std::printf("first run: first frame %.1f ms\n", first.frameMs);
    if (!frames.empty())
        std::printf("later runs, median: root made %.1f ms, first frame %.1f ms\n", median(roots), median(frames));
    return execMedian <= kTargetMs ? 0 : 1;
}
