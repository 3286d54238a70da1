// The app's start to its first frame: createAppRoot (the analytics start, the preferences store and
// mail.db opened, every service registered, the root item and the first page made) in a window,
// until the window has drawn its first frame. The profile holds a mail.db of generated mail
// (default 100,000 messages, 3 accounts, through the cache's own writer) and the three accounts,
// so the start lands on the inbox. Each run is a fresh engine, window and root; the first run also
// pays for compiling the QML.
//
//   bench_startup [--messages N] [--runs N] [--keep DIR]      (QT_QPA_PLATFORM picks the window system)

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
};

Options parse(const QStringList &args)
{
    Options o;
    bench::Options("the app's start to its first frame over a generated mail.db")
        .number("--messages", &o.messages, "generated messages")
        .number("--runs", &o.runs, "runs (at least 1)", 1)
        .text("--keep", &o.keep, "the folder of the app's files (a mail.db there is reused)")
        .parse(args);
    return o;
}

void fill(const QString &supportDir, int messages)
{
    const QString path = supportDir + u'/' + MailDatabase::kFileName;
    if (QFile::exists(path)) {
        std::printf("using the mail.db already in %s\n", qPrintable(supportDir));
        return;
    }
    test::GeneratorOptions g;
    g.messages = messages;
    g.nowMs = QDateTime::currentMSecsSinceEpoch();
    const double seconds = test::fillProfile(supportDir, g);
    std::printf("filled mail.db with %d messages in %.1f s (%.1f MB)\n", messages, seconds,
                double(QFile(path).size() + QFile(path + QStringLiteral("-wal")).size()) / 1e6);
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
    // No desktop services of the machine running the benchmark.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmo-bench-bus");
    QGuiApplication app(argc, argv);
    const Options o = parse(app.arguments());
    QTemporaryDir temp;
    const QString dir = o.keep.isEmpty() ? temp.path() : o.keep;
    AppPaths::setRoot(dir);
    fill(AppPaths::supportDir(), o.messages);

    std::printf("start to first frame on \"%s\", %d runs; each run a new engine, window and root\n",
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
    // The first run is what a user waits for (the app starts once per process: fonts, QML types
    // and the database's first pages are loaded then); later runs show the part that repeats.
    std::printf("first run (as the app starts): first frame %.1f ms  target %.0f ms  %s\n", first.frameMs, kTargetMs,
                first.frameMs <= kTargetMs ? "ok" : "OVER");
    if (!frames.empty())
        std::printf("later runs, median: root made %.1f ms, first frame %.1f ms\n", median(roots), median(frames));
    return 0;
}
