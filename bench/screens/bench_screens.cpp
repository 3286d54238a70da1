// The mail screens' recompute after a cache revision, over a generated store (default 100,000
// messages, 3 accounts, the store benchmark's generator) beside one live account of the harness
// Dovecot. The values an open inbox with a message beside it watches are made; then the time until
// every watched value has recomputed is taken, with the CPU time the UI thread spent in it (the
// queries run on the database's worker), the queries run and the values changed:
//  - after real sync passes of the live account in which nothing changed on the server: what a
//    user's quiet inbox meets every 120 s (the pass writes the folder list and the folders' state);
//  - after a bump with nothing written at all (the figure this benchmark printed before);
//  - after 25 new inbox messages were written.
//
//   bench_screens [--messages N] [--runs N]

#include "await.h"
#include "bench_options.h"
#include "core/container/service_container.h"
#include "features/mail/data/cache_revision.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_database.h"
#include "features/mail/data/pending_actions.h"
#include "features/mail/presentation/mail_screen_state.h"
#include "features/mail/presentation/mail_values.h"
#include "mail_fixture.h"
#ifdef VELMO_BENCH_SYNC
#include "harness.h"
#include "sync_fixture.h"
#endif

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace velmo;

namespace {

struct Options {
    int messages = 100000;
    int runs = 41;
};

Options parse(const QStringList &args)
{
    Options o;
    bench::Options("the mail screens' recompute after a cache revision over generated messages")
        .number("--messages", &o.messages, "generated messages")
        .number("--runs", &o.runs, "runs")
        .parse(args);
    return o;
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Sample {
    double wallMs;
    double uiMs;
    int changedValues;
    int queries;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Options o = parse(app.arguments());
#ifdef VELMO_BENCH_SYNC
    // The live account: a small mailbox synced once, so that later passes find nothing new.
    test::Dovecot imap;
    if (!imap.start()) {
        std::fprintf(stderr, "Dovecot: %s\n", qPrintable(imap.error()));
        return 1;
    }
    test::SyncWorld world(imap, QStringLiteral("screens@velmo.test"));
    if (!world.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(world.error));
        return 1;
    }
    world.fill(QStringLiteral("INBOX"), 120);
    world.fill(QStringLiteral("Junk"), 20);
    world.fill(QStringLiteral("Sent"), 30);
    ServiceContainer &container = world.container;
    std::shared_ptr<Database> db = container.get<Database>();
#else
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mail.db"));
    auto db = test::await(MailDatabase::openWith(databaseLocation().first, path));
    ServiceContainer container;
    container.override<Database>(db);
    provideMailCache(container);
    providePendingActions(container);
#endif
    provideMailScreenState(container);
    ServiceContainer::ScopedInstance scoped(container);
    std::shared_ptr<MailCache> cache = container.get<MailCache>();
    std::shared_ptr<CacheRevision> revision = container.get<CacheRevision>();

    // ---- fill, through a cache that bumps nothing ----
    test::GeneratorOptions g;
    g.messages = o.messages;
    MailCache writer(db, [] {});
    QElapsedTimer fill;
    fill.start();
    test::generateMail(g, [&](test::GeneratedFolder &&chunk) {
        test::await(writer.upsertMessages(chunk.accountId, chunk.path, std::move(chunk.messages), chunk.role, 1));
    });
    for (int a = 0; a < g.accounts; ++a) {
        const QString account = QStringLiteral("account-%1").arg(a);
        QList<MailFolder> folders;
        for (const auto &f : test::generatedFolders(g))
            if (f.accountId == account)
                folders << MailFolder{account, f.path, f.name, f.role, 0};
        test::await(writer.saveMailboxes(account, folders));
    }
    std::printf("mail screens benchmark: %d messages, %d accounts, filled in %.1f s\n", o.messages, g.accounts,
                double(fill.elapsed()) / 1000.0);
#ifdef VELMO_BENCH_SYNC
    world.syncNow();
    if (world.cachedUids(QStringLiteral("INBOX")).size() != 100) {
        std::fprintf(stderr, "the live account's first sync failed\n");
        return 1;
    }
#endif

    // ---- what an open inbox with a message beside it watches ----
    const QString acc = QStringLiteral("account-1");
    const QList<MessageItem> page = test::await(cache->inbox(std::nullopt, MailCategory::important, 100));
    MessageItem opened = page.first();
    for (const MessageItem &m : page)
        if (m.threadSize > opened.threadSize)
            opened = m;
    std::vector<std::unique_ptr<CacheValueHandle>> handles;
    handles.push_back(std::make_unique<InboxMessagesValue>(MailCategory::important, std::nullopt));
    handles.push_back(std::make_unique<CategoryCountsValue>(std::nullopt, true));
    handles.push_back(std::make_unique<CategoryCountsValue>(std::nullopt, false));
    handles.push_back(std::make_unique<RecentCodesValue>());
    for (int a = 0; a < g.accounts; ++a)
        handles.push_back(std::make_unique<FoldersValue>(QStringLiteral("account-%1").arg(a)));
    handles.push_back(std::make_unique<MessageItemValue>(opened.ref));
    handles.push_back(std::make_unique<ThreadValue>(opened.ref));
    handles.push_back(std::make_unique<FolderMessagesValue>(acc, QStringLiteral("Archive"), 100));
#ifdef VELMO_BENCH_SYNC
    handles.push_back(std::make_unique<FoldersValue>(world.account.id));
#endif
    const auto allSettled = [&] {
        return std::all_of(handles.cbegin(), handles.cend(), [](const auto &h) {
            return h->value() && !h->value()->loading() && !h->value()->computing();
        });
    };
    const auto spin = [&](const std::function<bool()> &until) {
        while (!until())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    spin(allSettled);
    int changedValues = 0;
    for (const auto &h : handles)
        QObject::connect(h.get(), &CacheValueHandle::changed, [&changedValues] { ++changedValues; });
    std::printf("%zu watched values: inbox page (important, all accounts, %d items), unread counts, category "
                "totals, recent codes, %zu folder lists, a message, its thread (%d), an archive page (100)\n\n",
                handles.size(), int(static_cast<InboxMessagesValue *>(handles[0].get())->count()), handles.size() - 7,
                opened.threadSize);

    const auto runsNow = [&] {
        std::vector<int> runs;
        for (const auto &h : handles)
            runs.push_back(h->value()->runs());
        return runs;
    };
    const auto queriesNow = [&] {
        int queries = 0;
        for (const auto &h : handles)
            queries += h->value()->queries();
        return queries;
    };
    // One bump, timed until every watched value has run once more.
    const auto bumpOnce = [&]() -> Sample {
        const std::vector<int> before = runsNow();
        const int queriesBefore = queriesNow();
        changedValues = 0;
        const double cpu0 = threadCpuMs();
        QElapsedTimer wall;
        wall.start();
        revision->bump();
        spin([&] {
            const std::vector<int> now = runsNow();
            for (size_t i = 0; i < now.size(); ++i)
                if (now[i] <= before[i] || handles[i]->value()->computing())
                    return false;
            return true;
        });
        return Sample{double(wall.nsecsElapsed()) / 1e6, threadCpuMs() - cpu0, changedValues,
                      queriesNow() - queriesBefore};
    };

    int failures = 0;
    const auto report = [&](const char *name, const std::vector<Sample> &samples) {
        std::vector<double> wall, ui;
        int changed = 0, queries = 0;
        for (const Sample &s : samples) {
            wall.push_back(s.wallMs);
            ui.push_back(s.uiMs);
            changed += s.changedValues;
            queries += s.queries;
        }
        const double w = median(wall), u = median(ui);
        const bool ok = w <= 16.0 && u <= 3.0;
        failures += ok ? 0 : 1;
        std::printf("  %-40s %7.2f ms (max %7.2f), UI thread %5.2f ms (max %5.2f)  target 16 / 3 ms  %s\n", name, w,
                    *std::max_element(wall.begin(), wall.end()), u, *std::max_element(ui.begin(), ui.end()),
                    ok ? "ok" : "OVER");
        std::printf("  queries per run: %.1f of %zu values\n", double(queries) / double(samples.size()),
                    handles.size());
        return changed;
    };

#ifdef VELMO_BENCH_SYNC
    // ---- real sync passes of the live account, nothing changed on the server ----
    // Each revision the pass makes is timed from its notification until every watched value has
    // answered it (the pass goes on meanwhile: its own work on the UI thread is counted too).
    const auto passOnce = [&]() -> Sample {
        const int queriesBefore = queriesNow();
        const int revisionBefore = revision->state();
        changedValues = 0;
        Sample total{0, 0, 0, 0};
        bool pending = false;
        // Taken before the notification: a value whose inputs were not written answers it at once.
        std::vector<int> runsAtSignal = runsNow();
        QElapsedTimer wall;
        double cpu0 = 0;
        QTimer poll;
        poll.setInterval(0);
        QObject guard;
        QObject::connect(revision.get(), &CacheRevision::changed, &guard, [&] {
            if (pending)
                return;
            pending = true;
            wall.start();
            cpu0 = threadCpuMs();
            poll.start();
        });
        QObject::connect(&poll, &QTimer::timeout, &guard, [&] {
            const std::vector<int> now = runsNow();
            for (size_t i = 0; i < now.size(); ++i)
                if (now[i] <= runsAtSignal[i] || handles[i]->value()->computing())
                    return;
            total.wallMs += double(wall.nsecsElapsed()) / 1e6;
            total.uiMs += threadCpuMs() - cpu0;
            pending = false;
            runsAtSignal = now;
            poll.stop();
        });
        world.syncNow();
        spin([&] { return !pending; });
        total.changedValues = changedValues;
        total.queries = queriesNow() - queriesBefore;
        if (revision->state() == revisionBefore)
            std::fprintf(stderr, "the pass wrote nothing\n");
        return total;
    };
    passOnce(); // warm-up
    std::vector<Sample> passes;
    for (int i = 0; i < std::max(3, o.runs / 4); ++i)
        passes.push_back(passOnce());
    std::printf("median of %zu real sync passes of the live account with nothing new on the server\n", passes.size());
    const int changedByPasses = report("unchanged sync pass", passes);
    std::printf("  values changed by the unchanged passes: %d  %s\n", changedByPasses,
                changedByPasses == 0 ? "ok" : "WRONG");
    if (changedByPasses != 0)
        ++failures;
#endif

    // ---- bumps with nothing written ----
    bumpOnce(); // warm-up
    std::vector<Sample> unchanged;
    for (int i = 0; i < o.runs; ++i)
        unchanged.push_back(bumpOnce());
    std::printf("median of %d bumps with nothing written (the figure printed before)\n", o.runs);
    const int changedByNothing = report("bump, nothing written", unchanged);
    std::printf("  values changed by the unchanged bumps: %d  %s\n", changedByNothing,
                changedByNothing == 0 ? "ok" : "WRONG");
    if (changedByNothing != 0)
        ++failures;

    // ---- bumps after 25 new inbox messages each ----
    test::GeneratorOptions small = g;
    small.messages = 25;
    qint64 uid = 50'000'000;
    std::vector<QList<std::pair<Classification, MailSummary>>> batches;
    for (int b = 0; b <= o.runs; ++b) {
        small.seed = quint32(500 + b);
        small.nowMs = g.nowMs + (b + 1) * 60'000; // newer than everything: they head the inbox
        QList<std::pair<Classification, MailSummary>> batch;
        test::generateMail(small, [&](test::GeneratedFolder &&chunk) {
            for (auto &m : chunk.messages) {
                m.first.category = MailCategory::important;
                m.second.uid = uid++;
                m.second.date = small.nowMs;
                batch << m;
            }
        });
        batches.push_back(batch);
    }
    std::vector<Sample> afterWrites;
    int changedByWrites = 0;
    for (int b = 0; b <= o.runs; ++b) {
        // Written without a bump, so that only the recompute is timed.
        test::await(writer.upsertMessages(acc, QStringLiteral("INBOX"), batches[size_t(b)], MailboxRole::inbox, 1));
        const Sample s = bumpOnce();
        if (b > 0) {
            afterWrites.push_back(s);
            changedByWrites += s.changedValues > 0 ? 1 : 0;
        }
    }
    report("bump after 25 new inbox messages", afterWrites);
    std::printf("  bumps that changed some value: %d of %d\n", changedByWrites, o.runs);

    // ---- where the time goes: each value's query alone, end to end through the cache ----
    std::printf("each query alone (median of %d)\n", o.runs);
    const auto alone = [&](const char *name, const std::function<void()> &query) {
        std::vector<double> times;
        query();
        for (int i = 0; i < o.runs; ++i) {
            QElapsedTimer t;
            t.start();
            query();
            times.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::printf("  %-40s %7.2f ms\n", name, median(times));
    };
    alone("inbox page, important", [&] { test::await(cache->inbox(std::nullopt, MailCategory::important, 100)); });
    alone("unread counts", [&] { test::await(cache->categoryCounts(std::nullopt, true)); });
    alone("category totals", [&] { test::await(cache->categoryCounts(std::nullopt, false)); });
    alone("recent codes", [&] { test::await(cache->recentCodes()); });
    alone("folder list (one account)", [&] { test::await(cache->mailboxes(acc)); });
    alone("message", [&] { test::await(cache->message(opened.ref)); });
    alone("message, then its thread", [&] {
        const auto item = test::await(cache->message(opened.ref));
        test::await(cache->thread(*item));
    });
    alone("archive page (100)", [&] { test::await(cache->folder(acc, QStringLiteral("Archive"), 100)); });

    std::printf("%s\n", failures ? "SOME TARGETS MISSED" : "all targets met");
    return failures ? 1 : 0;
}
