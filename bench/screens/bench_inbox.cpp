// The inbox page over a generated mail.db (default 100,000 messages, 3 accounts, through the cache's
// own writer), with every service of the app opened as the app opens them:
//  - creation of the page (a fresh engine, window and InboxScreen each run) until the first frame
//    that shows rows;
//  - the first switch to each other category tab, in turn, until the frame that shows its rows
//    (each run with the app's services made anew, so that no tab was shown before);
//  - after 25 new inbox messages were written, the cache revision's bump up to and including the
//    frame that shows the new rows (wall time, and the UI thread's CPU time in it: what the user
//    waits for), at the first page of 100 messages and again with the list grown to 1,000, with
//    its part until the page's list model has applied them (the figure this benchmark printed
//    before) and the frame's; and the list model's own share at 1,000 (the UI thread's CPU time
//    of applying the new list, without the query);
//  - resident memory: after the fill, with the page shown, at 1,000 rows, and the peak.
//
//   bench_inbox [--messages N] [--runs N] [--filled DIR]      (QT_QPA_PLATFORM picks the window system)
//
// --filled DIR keeps the generated profile in DIR and starts later runs from a copy of it (a fill
// of 500,000 messages takes many minutes); the dates were generated on the day of the fill.

#include "app/app_services.h"
#include "app/ui_module.h"
#include "await.h"
#include "bench_options.h"
#include "core/container/service_container.h"
#include "core/platform/app_paths.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/account_repository.h"
#include "features/mail/data/cache_revision.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_database.h"
#include "features/mail/presentation/inbox_pager.h"
#include "features/mail/presentation/mail_screen_state.h"
#include "features/mail/presentation/message_list_model.h"
#include "features/mail/presentation/selected_category.h"
#include "mail_fixture.h"
#include "profile_fixture.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace velmo;

namespace {

constexpr double kFirstFrameMs = 100;
constexpr double kBumpMs = 16;
constexpr double kBumpUiMs = 10;
constexpr double kRssMb = 200;
constexpr double kGrowthMb = 20;

struct Options {
    int messages = 100000;
    int runs = 21;
    QString filled;
};

Options parse(const QStringList &args)
{
    Options o;
    bench::Options("the inbox page over generated messages: first frame, sync bump, memory")
        .number("--messages", &o.messages, "generated messages")
        .number("--runs", &o.runs, "runs (at least 3)", 3)
        .text("--filled", &o.filled, "keep the filled profile in this folder and copy it from there")
        .parse(args);
    return o;
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// VmRSS or VmHWM of this process, in MB.
double memoryMb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field)) + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char *verdict(bool ok)
{
    return ok ? "ok" : "OVER";
}

test::GeneratorOptions generator(int messages)
{
    test::GeneratorOptions g;
    g.messages = messages;
    g.nowMs = QDateTime::currentMSecsSinceEpoch() - 3'600'000;
    return g;
}

QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

int countObjects(const QObject *o)
{
    int n = 1;
    for (const QObject *child : o->children())
        n += countObjects(child);
    return n;
}

bool holdsTile(const QObject *o)
{
    if (o->objectName().startsWith(QLatin1String("tile:")))
        return true;
    for (const QObject *child : o->children())
        if (holdsTile(child))
            return true;
    return false;
}

// The objects (items, attached objects, behaviours, animations, …) each conversation row of the
// list is made of, as a median: the cost of a row, free of the machine's load.
int objectsPerConversation(QQuickItem *list)
{
    std::vector<double> counts;
    auto *content = list->property("contentItem").value<QQuickItem *>();
    for (const QQuickItem *row : content->childItems())
        if (holdsTile(row))
            counts.push_back(countObjects(row));
    return counts.empty() ? 0 : int(median(counts));
}

// Sleeps in the event loop until `until` holds. The timed form of processEvents never waits (it
// drops WaitForMoreEvents): its busy loop would count as the UI thread's work and take a core
// from the database thread being waited for.
void spin(const std::function<bool()> &until)
{
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.start(50);
    while (!until()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (t.elapsed() > 120'000) {
            std::fprintf(stderr, "gave up waiting\n");
            std::exit(2);
        }
    }
}

// Runs until the window has drawn a frame that began after now (at most half a second).
void waitFrame(QQuickWindow &window)
{
    bool swapped = false;
    const QMetaObject::Connection c = QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window, [&] { swapped = true; }, Qt::QueuedConnection);
    window.update();
    // A window with nothing new to draw may skip the frame: give up on it after a while.
    QElapsedTimer t;
    t.start();
    spin([&] { return swapped || t.elapsed() > 500; });
    QObject::disconnect(c);
    QCoreApplication::processEvents();
}

// One inbox page in its own engine and window.
struct Page {
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window = std::make_unique<QQuickWindow>();
    std::unique_ptr<QQuickItem> root;
    MessageListModel *rows = nullptr;

    Page() { useVelmoModule(engine); }
    ~Page()
    {
        root.reset();
        window.reset();
    }

    // The UI thread's CPU time in the last showFirstRows: on a loaded machine the wall time says
    // more about the neighbours than about the page.
    double firstRowsCpuMs = 0;

    // Creates the page and runs until a frame with rows is on screen; the time that took.
    double showFirstRows()
    {
        window->resize(1180, 780);
        QEventLoop loop;
        bool rowsSynced = false;
        double frameMs = 0;
        QElapsedTimer t;
        double cpu0 = 0;
        // What the frame will show is settled when it animates (before the scene is synchronised).
        QObject::connect(window.get(), &QQuickWindow::afterAnimating, &loop,
                         [&] { rowsSynced = rows && rows->count() > 0; });
        QObject::connect(
            window.get(), &QQuickWindow::frameSwapped, &loop,
            [&] {
                if (rowsSynced && frameMs == 0) {
                    frameMs = double(t.nsecsElapsed()) / 1e6;
                    firstRowsCpuMs = threadCpuMs() - cpu0;
                    loop.quit();
                }
            },
            Qt::QueuedConnection);
        t.start();
        cpu0 = threadCpuMs();
        QQmlComponent component(&engine);
        component.setData("import Velmo\nInboxScreen {}", QUrl(QStringLiteral("qrc:/bench/Inbox.qml")));
        root.reset(qobject_cast<QQuickItem *>(component.create()));
        if (!root) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::exit(1);
        }
        rows = qobject_cast<MessageListModel *>(
            findItem(root.get(), QStringLiteral("inboxList"))->property("rows").value<QObject *>());
        root->setParentItem(window->contentItem());
        root->setSize(window->size());
        window->show();
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
        loop.exec();
        return frameMs;
    }
};

struct Sample {
    // Up to and including the frame that shows the new rows.
    double wallMs = 0;
    double uiMs = 0;
    // Until the list model has applied them.
    double appliedWallMs = 0;
    double appliedUiMs = 0;
};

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
    AppPaths::setRoot(temp.path());
    const test::GeneratorOptions g = generator(o.messages);
    test::fillOrCopyProfile(AppPaths::supportDir(), g, o.filled);
    const double filledMb = memoryMb("VmRSS:");

    auto container = std::make_unique<ServiceContainer>();
    registerAppServices(*container);
    runToEnd(openAppStores(*container));
    ServiceContainer::ScopedInstance scoped(*container);
    int failures = 0;

    // ---- creation to the first frame with rows ----
    std::printf("\ninbox page to its first frame with rows on \"%s\", %d runs (a new engine, window and page each)\n",
                qPrintable(QGuiApplication::platformName()), o.runs);
    std::vector<double> frames, frameCpu;
    double firstRun = 0;
    for (int i = 0; i < o.runs; ++i) {
        Page page;
        const double ms = page.showFirstRows();
        if (i == 0) {
            firstRun = ms;
        } else {
            frames.push_back(ms);
            frameCpu.push_back(page.firstRowsCpuMs);
        }
        if (i == o.runs - 1)
            std::printf("  objects per conversation row: %d\n",
                        objectsPerConversation(findItem(page.root.get(), QStringLiteral("inboxList"))));
    }
    const double frameMedian = median(frames);
    std::printf("  first run (QML types loaded then) %7.1f ms\n", firstRun);
    std::printf("  later runs, median %7.1f ms (max %.1f)  target %.0f ms  %s\n", frameMedian,
                *std::max_element(frames.begin(), frames.end()), kFirstFrameMs, verdict(frameMedian <= kFirstFrameMs));
    std::printf("  UI thread CPU in them, median %7.1f ms (max %.1f)\n", median(frameCpu),
                *std::max_element(frameCpu.begin(), frameCpu.end()));
    failures += frameMedian <= kFirstFrameMs ? 0 : 1;

    // ---- the first switch to each other tab ----
    {
        struct Tab {
            const char *name;
            std::optional<MailCategory> category;
        };
        const std::vector<Tab> tabs{{"codes", MailCategory::codes},
                                    {"notifications", MailCategory::notifications},
                                    {"newsletters", MailCategory::newsletters},
                                    {"all", std::nullopt},
                                    {"spam", MailCategory::spam}};
        // Each tab's newest message, which heads its rows (asked of the cache the first section used).
        std::vector<MessageRef> newest;
        for (const Tab &tab : tabs)
            newest.push_back(
                test::await(container->get<MailCache>()->inbox(std::nullopt, tab.category, 1)).first().ref);
        std::vector<std::vector<double>> wall(tabs.size()), ui(tabs.size());
        const int tabRuns = std::max(3, o.runs / 4);
        for (int run = 0; run < tabRuns; ++run) {
            auto fresh = std::make_unique<ServiceContainer>();
            registerAppServices(*fresh);
            runToEnd(openAppStores(*fresh));
            ServiceContainer::ScopedInstance inFresh(*fresh);
            {
                Page page;
                page.showFirstRows();
                // The user looks at the first tab a moment before taking another.
                QElapsedTimer idle;
                idle.start();
                spin([&] { return idle.elapsed() >= 300; });
                SelectedCategory *selected = fresh->get<MailScreenState>()->selectedCategory();
                for (size_t i = 0; i < tabs.size(); ++i) {
                    bool frameHasRows = false, shown = false;
                    double wallMs = 0, uiMs = 0, cpu0 = 0;
                    QElapsedTimer t;
                    QObject guard;
                    const auto rowsOfTab = [&] {
                        const QList<MessageItem> &listed = page.rows->messages();
                        return !listed.isEmpty() && listed.first().ref == newest[i];
                    };
                    QObject::connect(page.window.get(), &QQuickWindow::afterAnimating, &guard,
                                     [&] { frameHasRows = rowsOfTab(); });
                    QObject::connect(
                        page.window.get(), &QQuickWindow::frameSwapped, &guard,
                        [&] {
                            if (!frameHasRows || shown)
                                return;
                            shown = true;
                            wallMs = double(t.nsecsElapsed()) / 1e6;
                            uiMs = threadCpuMs() - cpu0;
                        },
                        Qt::QueuedConnection);
                    cpu0 = threadCpuMs();
                    t.start();
                    selected->set(tabs[i].category);
                    page.window->update();
                    spin([&] { return shown; });
                    wall[i].push_back(wallMs);
                    ui[i].push_back(uiMs);
                    waitFrame(*page.window);
                }
                selected->set(MailCategory::important);
            }
        }
        std::printf("\nthe first switch to each other tab until the frame that shows its rows, median of %d (the "
                    "app's services made anew each run)\n",
                    tabRuns);
        for (size_t i = 0; i < tabs.size(); ++i)
            std::printf("  %-40s %6.2f ms (max %6.2f), UI thread %5.2f ms (max %5.2f)\n",
                        qPrintable(QStringLiteral("to %1").arg(QLatin1String(tabs[i].name))), median(wall[i]),
                        *std::max_element(wall[i].begin(), wall[i].end()), median(ui[i]),
                        *std::max_element(ui[i].begin(), ui[i].end()));
    }

    // ---- a bump after 25 new messages until the list model has applied them ----
    Page page;
    page.showFirstRows();
    const double shownMb = memoryMb("VmRSS:");
    std::shared_ptr<Database> db = container->get<Database>();
    std::shared_ptr<CacheRevision> revision = container->get<CacheRevision>();
    MailCache writer(db, [] {});
    qint64 uid = 50'000'000;
    int batchNo = 0;
    const auto newBatch = [&] {
        test::GeneratorOptions small = g;
        small.messages = 25;
        small.seed = quint32(500 + batchNo);
        small.nowMs = QDateTime::currentMSecsSinceEpoch() - 60'000 + batchNo; // newest: they head the list
        ++batchNo;
        QList<std::pair<Classification, MailSummary>> batch;
        test::generateMail(small, [&](test::GeneratedFolder &&chunk) {
            for (auto &m : chunk.messages) {
                m.first.category = MailCategory::important;
                // Each a conversation of its own: the generator's ids repeat from batch to batch.
                m.second.messageId = m.second.threadId = QStringLiteral("<bump%1@velmo.test>").arg(uid);
                m.second.uid = uid++;
                m.second.date = small.nowMs;
                batch << m;
            }
        });
        return batch;
    };
    const auto bumpOnce = [&]() -> Sample {
        // Written without a bump, so that only the recompute, the model's changes and the frame
        // are timed.
        test::await(writer.upsertMessages(QStringLiteral("account-1"), QStringLiteral("INBOX"), newBatch(),
                                          MailboxRole::inbox, 1));
        const int before = page.rows->messageCount();
        Sample s;
        bool applied = false, frameHasRows = false, shown = false;
        QElapsedTimer wall;
        double cpu0 = 0;
        QObject guard;
        QObject::connect(page.rows, &MessageListModel::messagesChanged, &guard, [&] {
            if (applied)
                return;
            applied = true;
            s.appliedWallMs = double(wall.nsecsElapsed()) / 1e6;
            s.appliedUiMs = threadCpuMs() - cpu0;
        });
        // What a frame shows is settled when it animates (before the scene is synchronised).
        QObject::connect(page.window.get(), &QQuickWindow::afterAnimating, &guard, [&] { frameHasRows = applied; });
        QObject::connect(
            page.window.get(), &QQuickWindow::frameSwapped, &guard,
            [&] {
                if (!frameHasRows || shown)
                    return;
                shown = true;
                s.wallMs = double(wall.nsecsElapsed()) / 1e6;
                s.uiMs = threadCpuMs() - cpu0;
            },
            Qt::QueuedConnection);
        cpu0 = threadCpuMs();
        wall.start();
        revision->bump();
        spin([&] { return shown; });
        if (page.rows->messageCount() < before) {
            std::fprintf(stderr, "the list shrank\n");
            std::exit(2);
        }
        return s;
    };
    const auto measure = [&](const char *name) {
        bumpOnce(); // warm-up
        std::vector<double> wall, ui, appliedWall, appliedUi, frameWall, frameUi;
        for (int i = 0; i < o.runs; ++i) {
            const Sample s = bumpOnce();
            wall.push_back(s.wallMs);
            ui.push_back(s.uiMs);
            appliedWall.push_back(s.appliedWallMs);
            appliedUi.push_back(s.appliedUiMs);
            frameWall.push_back(s.wallMs - s.appliedWallMs);
            frameUi.push_back(s.uiMs - s.appliedUiMs);
            // The next bump starts on a quiet UI thread.
            waitFrame(*page.window);
        }
        const double w = median(wall), u = median(ui);
        const bool ok = w <= kBumpMs;
        failures += ok ? 0 : 1;
        std::printf("  %-40s %6.2f ms (max %6.2f), UI thread %5.2f ms (max %5.2f)  target %.0f ms  %s\n", name, w,
                    *std::max_element(wall.begin(), wall.end()), u, *std::max_element(ui.begin(), ui.end()), kBumpMs,
                    verdict(ok));
        const double aw = median(appliedWall), au = median(appliedUi);
        const bool appliedOk = aw <= kBumpMs && au <= kBumpUiMs;
        std::printf("  %-40s %6.2f ms (max %6.2f), UI thread %5.2f ms (max %5.2f)  (old target %.0f / %.0f ms  %s)\n",
                    "  of it, until the list model applied", aw,
                    *std::max_element(appliedWall.begin(), appliedWall.end()), au,
                    *std::max_element(appliedUi.begin(), appliedUi.end()), kBumpMs, kBumpUiMs, verdict(appliedOk));
        std::printf("  %-40s %6.2f ms (max %6.2f), UI thread %5.2f ms (max %5.2f)\n", "  and the frame after it",
                    median(frameWall), *std::max_element(frameWall.begin(), frameWall.end()), median(frameUi),
                    *std::max_element(frameUi.begin(), frameUi.end()));
    };
    std::printf("\nbump after 25 new inbox messages up to the frame that shows them, median of %d\n", o.runs);
    measure("first page (limit 100)");

    InboxPager *pager = container->get<MailScreenState>()->pager();
    while (pager->limit() < 1000) {
        const int limit = pager->limit();
        test::await(pager->loadMore(page.rows->messageCount()));
        // Until the pager has seen the list take its limit: while it waits, it takes no new call.
        spin([&] { return page.rows->messageCount() >= std::min(pager->limit(), limit + 1) && !pager->loading(); });
        if (pager->limit() == limit)
            break;
    }
    spin([&] { return page.rows->messageCount() >= pager->limit(); });
    waitFrame(*page.window);
    const double thousandMb = memoryMb("VmRSS:");
    measure(qPrintable(
        QStringLiteral("grown to %1 messages, %2 rows").arg(page.rows->messageCount()).arg(page.rows->count())));

    // The cache's query of the list alone (on the database thread, awaited here): what the bump
    // waits for before the UI thread has anything to apply.
    {
        std::shared_ptr<MailCache> cache = container->get<MailCache>();
        std::vector<double> query;
        for (int i = 0; i < o.runs; ++i) {
            QElapsedTimer t;
            t.start();
            const QList<MessageItem> listed =
                test::await(cache->inbox(std::nullopt, MailCategory::important, pager->limit()));
            query.push_back(double(t.nsecsElapsed()) / 1e6);
            if (listed.isEmpty()) {
                std::fprintf(stderr, "the inbox query found nothing\n");
                std::exit(2);
            }
        }
        std::printf("  %-34s %6.2f ms (max %6.2f)\n",
                    qPrintable(QStringLiteral("the cache's query alone, limit %1").arg(pager->limit())), median(query),
                    *std::max_element(query.begin(), query.end()));
    }

    // The open list's own share of such a bump, without the query: the page's model given the list
    // with 25 messages more at its head, and back (the UI thread's CPU time of setMessages; the
    // frames in between are not timed).
    {
        const QList<MessageItem> full = page.rows->messages();
        const QList<MessageItem> fewer = full.mid(25);
        std::vector<double> grow, shrink;
        for (int i = 0; i < o.runs; ++i) {
            double cpu0 = threadCpuMs();
            page.rows->setMessages(fewer);
            shrink.push_back(threadCpuMs() - cpu0);
            waitFrame(*page.window);
            cpu0 = threadCpuMs();
            page.rows->setMessages(full);
            grow.push_back(threadCpuMs() - cpu0);
            waitFrame(*page.window);
        }
        std::printf("  %-34s %6.2f ms (max %6.2f); 25 gone from the head %5.2f ms (max %5.2f)\n",
                    "the list model alone, 25 new", median(grow), *std::max_element(grow.begin(), grow.end()),
                    median(shrink), *std::max_element(shrink.begin(), shrink.end()));
    }

    // ---- memory ----
    const double peakMb = memoryMb("VmHWM:");
    const double growth = thousandMb - shownMb;
    std::printf("\nresident memory: after the fill %.1f MB, page shown %.1f MB, at 1,000 rows %.1f MB (+%.1f MB, "
                "target %.0f  %s), peak %.1f MB (target %.0f  %s)\n",
                filledMb, shownMb, thousandMb, growth, kGrowthMb, verdict(growth <= kGrowthMb), peakMb, kRssMb,
                verdict(peakMb <= kRssMb));
    failures += (growth <= kGrowthMb ? 0 : 1) + (peakMb <= kRssMb ? 0 : 1);

    std::printf("%s\n", failures ? "SOME TARGETS MISSED" : "all targets met");
    page.root.reset();
    return failures ? 1 : 0;
}
