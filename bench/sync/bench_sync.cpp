// Synchronisation against the harness Dovecot: a first sync of one account (100 inbox, 30 spam and
// 50 sent messages with previews), an unchanged repeat pass, and a repeat pass over 10,000 cached
// inbox messages after paging them in. Prints the median of each.
//
//   bench_sync [--big N]    (N inbox messages for the last figure; default 10000)

#include "features/mail/data/imap_pool.h"
#include "features/mail/data/mail_sync.h"
#include "harness.h"
#include "sync_fixture.h"
#include "sync_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>

using namespace velmo;
using velmo::test::await;
using velmo::test::SyncWorld;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double timedMs(const std::function<void()> &work)
{
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e6;
}

void print(const char *what, const std::vector<double> &runs, double targetMs)
{
    std::printf("%-58s median %8.1f ms  (min %.1f, max %.1f, %zu runs; target <= %.0f ms)\n", what, median(runs),
                *std::min_element(runs.begin(), runs.end()), *std::max_element(runs.begin(), runs.end()),
                runs.size(), targetMs);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int big = 10000;
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--big")); i >= 0 && i + 1 < args.size())
        big = args.at(i + 1).toInt();
    QLoggingCategory::setFilterRules(QStringLiteral("velmo.*.debug=false"));

    velmo::test::Dovecot imap;
    if (!imap.start()) {
        std::fprintf(stderr, "Dovecot: %s\n", qPrintable(imap.error()));
        return 1;
    }

    // One account with more than a first sync takes.
    {
        SyncWorld seed(imap, QStringLiteral("bench@velmo.test"));
        if (!seed.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(seed.error));
            return 1;
        }
        seed.fill(QStringLiteral("INBOX"), 120);
        seed.fill(QStringLiteral("Junk"), 40);
        seed.fill(QStringLiteral("Sent"), 60);
    }

    std::vector<double> first;
    std::vector<double> repeat;
    for (int run = 0; run < 7; ++run) {
        SyncWorld w(imap, QStringLiteral("bench@velmo.test")); // a fresh store each time
        first.push_back(timedMs([&] { w.syncNow(); }));
        if (w.cachedUids(QStringLiteral("INBOX")).size() != 100 || w.cachedUids(QStringLiteral("Sent")).size() != 50
            || w.cachedUids(QStringLiteral("Junk")).size() != 30) {
            std::fprintf(stderr, "first sync stored the wrong messages\n");
            return 1;
        }
        for (int i = 0; i < 3; ++i)
            repeat.push_back(timedMs([&] { w.syncNow(); }));
    }
    print("first sync (100 inbox, 30 spam, 50 sent, with login)", first, 1500);
    print("unchanged repeat pass (pooled connection)", repeat, 100);

    SyncWorld w(imap, QStringLiteral("bigbench@velmo.test"));
    if (!w.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(w.error));
        return 1;
    }
    QElapsedTimer setup;
    setup.start();
    w.fill(QStringLiteral("INBOX"), big);
    w.syncNow();
    const MailFolder inbox{w.account.id, QStringLiteral("INBOX"), QStringLiteral("INBOX"), MailboxRole::inbox, 0};
    while (await(w.sync->loadOlder(w.account, inbox), 120000)) {
    }
    const qsizetype cached = w.cachedUids(QStringLiteral("INBOX")).size();
    std::printf("(setup: %d messages appended, synced and paged in: %lld cached, %.1f s)\n", big, qint64(cached),
                double(setup.elapsed()) / 1000);
    std::vector<double> large;
    for (int i = 0; i < 7; ++i)
        large.push_back(timedMs([&] { w.syncNow(); }));
    print(qPrintable(QStringLiteral("repeat pass with %1 cached inbox messages").arg(cached)), large, 1000);
    return 0;
}
