// Fills a mail database with realistic mail (default 100,000 messages, 3 accounts, 70% in the
// inbox) through the cache's own writer, then prints the lists as the user meets them (the first
// inbox page on a database just opened, each category tab in turn, a 1,000-row page: each a first
// call, which the page memo has not seen), the median time of every cache query repeated, the
// cost of a 25-message write batch and the peak memory of the process.
//
//   bench_mail_store [--messages N] [--runs N] [--opens N] [--keep DIR] [--filled DIR]
//
// --filled DIR keeps the generated profile in DIR and starts later runs from a copy of it.

#include "await.h"
#include "bench_options.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_database.h"
#include "mail_fixture.h"
#include "profile_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace velmo;

namespace {

// Defaults used when a flag is absent. With 31 runs the median is the 16th of the sorted times,
// and with 11 opens it is the 6th.
struct Options {
    int messages = 100000;
    int runs = 31;
    int opens = 11;
    QString keep;
    QString filled;
};

// Each field of o already holds its default before its address goes to bench::Options, so the
// parser writes straight into o.
Options parse(const QStringList &args)
{
    Options o;
    bench::Options("the cache queries over generated messages, the fill and peak memory")
        .number("--messages", &o.messages, "generated messages")
        .number("--runs", &o.runs, "runs of each repeated query")
        .number("--opens", &o.opens, "openings of the database for the user's path (at least 1)", 1)
        .text("--keep", &o.keep, "a folder for the mail.db, kept after the run")
        .text("--filled", &o.filled, "keep the filled profile in this folder and copy it from there")
        .parse(args);
    return o;
}

// ru_maxrss is the largest resident set the process has had so far, not its current size. Each
// later reading is therefore at least as large as an earlier one. The callers treat it as
// kilobytes and divide by 1024 for megabytes.
long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Every missed target adds one here: in measure, in firstCall and in the final memory check. main
// exits with 1 if it is not zero.
int failures = 0;

// Runs `work` `runs` times after one warm-up and prints the median in milliseconds.
template<typename F>
double measure(const char *name, int runs, double targetMs, F work)
{
    // The warm-up result is thrown away, so the first call's cost never enters the median. The
    // user's path below measures exactly that cost.
    work();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    // This takes the upper middle element. With 31 runs that is index 15, the true median. With an
    // even count it is the higher of the two middle times.
    const double median = times[times.size() / 2];
    // A target of 0 or less means the line is printed without a mark, and it can never count as a
    // failure.
    const char *mark = targetMs <= 0 ? "" : (median <= targetMs ? "ok" : "OVER");
    if (targetMs > 0 && median > targetMs)
        ++failures;
    if (targetMs > 0)
        std::printf("  %-46s %8.3f ms  (max %6.3f)  target %5.1f ms  %s\n", name, median, times.back(), targetMs, mark);
    else
        std::printf("  %-46s %8.3f ms  (max %6.3f)\n", name, median, times.back());
    // Each line is flushed as soon as it is printed, so the results appear one by one even when
    // stdout is a pipe or a file.
    std::fflush(stdout);
    return median;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Options o = parse(app.arguments());
    // The temporary folder is deleted when main returns. With --keep, the database goes to that
    // folder instead and stays there after the run.
    QTemporaryDir temp;
    const QString dir = o.keep.isEmpty() ? temp.path() : o.keep;
    const QString path = dir + QStringLiteral("/mail.db");
    // Any mail.db left from an earlier run is removed before fillOrCopyProfile writes or copies a
    // new one.
    QFile::remove(path);

    // ---- fill (or copy), then the folders, contacts and rules a real profile has too ----
    test::GeneratorOptions g;
    // Only the message count comes from the options. The rest of GeneratorOptions keeps its
    // defaults, and accounts and nowMs are read back from it below.
    g.messages = o.messages;
    // This timer covers the fill or copy together with the open and the folder, contact and rule
    // writes. All of that is reported as the fill time.
    QElapsedTimer fill;
    fill.start();
    test::fillOrCopyProfile(dir, g, o.filled);
    auto db = test::await(MailDatabase::openWith(databaseLocation().first, path));
    auto cache = std::make_unique<MailCache>(db, [] {});
    // Accounts are named account-0 up to account-(accounts-1). Each gets its generated folders,
    // filtered by accountId, plus 12 extra folders with MailboxRole::other under Проекты/.
    for (int a = 0; a < g.accounts; ++a) {
        const QString account = QStringLiteral("account-%1").arg(a);
        QList<MailFolder> folders;
        for (const auto &f : test::generatedFolders(g))
            if (f.accountId == account)
                folders << MailFolder{account, f.path, f.name, f.role, 0};
        for (int k = 0; k < 12; ++k)
            folders << MailFolder{account, QStringLiteral("Проекты/%1").arg(k), QStringLiteral("%1").arg(k),
                                  MailboxRole::other, 0};
        test::await(cache->saveMailboxes(account, folders));
    }
    QList<MailContact> contacts;
    // A contact gets a name only when i % 3 is not zero. Of the 600 contacts, 400 are named Анна i
    // and 200 (i = 0, 3, 6, …) have none.
    for (int i = 0; i < 600; ++i)
        contacts << MailContact(QStringLiteral("person%1@mail.ru").arg(i),
                                i % 3 ? std::optional<QString>(QStringLiteral("Анна %1").arg(i)) : std::nullopt);
    test::await(cache->recordSentTo(contacts, g.nowMs));
    // This is the single sender rule. It uses the same domain that fromDomainPage pages through
    // further down.
    test::await(cache->replaceRules(
        {SenderRule{QStringLiteral("ozon.ru"), SenderRuleKind::domain, MailCategory::notifications, g.nowMs}}));
    const double fillSeconds = double(fill.elapsed()) / 1000.0;
    // This reading is taken before any query runs, so it shows what the fill alone needed.
    const long fillPeak = peakRssKb();
    // SUM(role = 'inbox') adds 1 for each row whose comparison is true, which counts the inbox
    // messages in the same scan as the total.
    const auto stats = test::await(
        db->query(QStringLiteral("SELECT COUNT(*), SUM(role = 'inbox'), COUNT(DISTINCT account_id) FROM messages")));
    std::printf("mail store benchmark: %lld messages (%lld in inboxes, %lld accounts), written or copied in %.1f s "
                "(written through upsertMessages in batches of 500)\n",
                stats.rows[0][0].toInt(), stats.rows[0][1].toInt(), stats.rows[0][2].toInt(), fillSeconds);
    // While the database is open, recent writes can sit in the -wal file, so its size is added to
    // the main file's.
    std::printf("file size %.1f MB (with WAL), SQLite %s\n",
                double(QFile(path).size() + QFile(path + QStringLiteral("-wal")).size()) / 1e6,
                qPrintable(test::await(db->query(QStringLiteral("SELECT sqlite_version()"))).rows[0][0].toString()));
    std::printf("peak memory after the fill %.1f MB\n", double(fillPeak) / 1024.0);

    // This is the second generated account. The one-account measures need at least two accounts,
    // and account-1's inbox must not be empty.
    const QString acc = QStringLiteral("account-1");
    const std::optional<QString> all;
    const int r = o.runs;

    // ---- the lists as the user meets them ----
    // Each run opens the database anew, as the app does at its start (SQLite's page cache and the
    // page memo empty; the file in the system's cache), shows the first page of the start tab,
    // takes every other tab in turn and then a page grown to 1,000 rows: first calls all, which
    // no earlier page handed over. Beside each, the old figure: the same call repeated, whose
    // rows the memo already holds.
    using Tab = std::pair<const char *, std::optional<MailCategory>>;
    // Within each opening the tabs are timed in this order, after the first important page. Each
    // tab is therefore the first call for its category on that cache.
    const std::vector<Tab> tabs{{"codes", MailCategory::codes},
                                {"notifications", MailCategory::notifications},
                                {"newsletters", MailCategory::newsletters},
                                {"all", std::nullopt},
                                {"spam", MailCategory::spam}};
    std::vector<double> firstPage, thousand;
    std::vector<std::vector<double>> tabTimes(tabs.size());
    // This times one call with no warm-up, because here the first call is the thing being
    // measured.
    const auto timed = [](const std::function<void()> &work) {
        QElapsedTimer t;
        t.start();
        work();
        return double(t.nsecsElapsed()) / 1e6;
    };
    // The cache is dropped before db because it was built over db. A new cache then starts with an
    // empty page memo, as it does when the app starts.
    for (int run = 0; run < o.opens; ++run) {
        cache.reset();
        db.reset();
        db = test::await(MailDatabase::openWith(databaseLocation().first, path));
        cache = std::make_unique<MailCache>(db, [] {});
        firstPage.push_back(timed([&] { test::await(cache->inbox(all, MailCategory::important, 100)); }));
        for (size_t i = 0; i < tabs.size(); ++i) {
            const std::optional<MailCategory> category = tabs[i].second;
            tabTimes[i].push_back(timed([&] { test::await(cache->inbox(all, category, 100)); }));
        }
        // The 1,000-row page comes last in each opening, after the 100-row important page.
        thousand.push_back(timed([&] { test::await(cache->inbox(all, MailCategory::important, 1000)); }));
    }
    // times is taken by value, so sorting it leaves the caller's vectors untouched. The median is
    // the upper middle element: with 11 openings, index 5. A target of 0 prints "no target" and
    // never counts as a failure.
    const auto firstCall = [&](const char *name, std::vector<double> times, double targetMs, double repeatMs) {
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        const bool ok = targetMs <= 0 || median <= targetMs;
        failures += ok ? 0 : 1;
        const QByteArray target = targetMs > 0
            ? QStringLiteral("target %1 ms  %2").arg(targetMs, 0, 'f', 1).arg(ok ? "ok" : "OVER").toUtf8()
            : QByteArray("no target");
        std::printf("  %-40s %8.3f ms  (max %7.3f)  %-18s  repeated, from the memo: %6.3f ms\n", name, median,
                    times.back(), target.constData(), repeatMs);
        std::fflush(stdout);
    };
    // The first, untimed call fills the memo. The r timed calls after it then read from the memo.
    // This uses the cache from the last opening.
    const auto repeated = [&](std::optional<MailCategory> category, int limit) {
        std::vector<double> times;
        test::await(cache->inbox(all, category, limit));
        for (int i = 0; i < r; ++i)
            times.push_back(timed([&] { test::await(cache->inbox(all, category, limit)); }));
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    std::printf("the user's path, all accounts: first calls on a database opened anew, median of %d openings\n",
                o.opens);
    firstCall("first inbox page (important, 100)", firstPage, 2.0, repeated(MailCategory::important, 100));
    for (size_t i = 0; i < tabs.size(); ++i) {
        const QByteArray name = QByteArray("then the tab ") + tabs[i].first + " (100)";
        firstCall(name.constData(), tabTimes[i], 2.0, repeated(tabs[i].second, 100));
    }
    // The 1,000-row page has no target, so it cannot count as a failure.
    firstCall("then a page of 1,000 (important)", thousand, 0, repeated(MailCategory::important, 1000));

    std::printf("\nmedian of %d runs (after one warm-up), end to end through MailCache: worker round trip and "
                "rows turned into items\n\n",
                o.runs);
    std::printf("inbox page (100 items), repeated: the page memo holds its rows\n");
    for (const auto &[label, wanted] : std::vector<std::pair<const char *, std::optional<MailCategory>>>{
             {"no category", std::nullopt},
             {"important", MailCategory::important},
             {"codes", MailCategory::codes},
             {"notifications", MailCategory::notifications},
             {"newsletters", MailCategory::newsletters},
             {"spam tab", MailCategory::spam}}) {
        const std::optional<MailCategory> category = wanted; // clang 14 captures no structured binding
        const QByteArray allName = QByteArray("all accounts, ") + label;
        const QByteArray oneName = QByteArray("one account, ") + label;
        // Each category is measured twice, for all accounts and for account-1, both against 2 ms.
        // The memo was already filled by the calls above.
        measure(allName.constData(), r, 2.0, [&] { test::await(cache->inbox(all, category, 100)); });
        measure(oneName.constData(), r, 2.0, [&] { test::await(cache->inbox(acc, category, 100)); });
    }
    std::printf("category counts\n");
    // The second argument, true, is the variant labelled unread.
    measure("all accounts", r, 10.0, [&] { test::await(cache->categoryCounts(all)); });
    measure("all accounts, unread", r, 10.0, [&] { test::await(cache->categoryCounts(all, true)); });
    measure("one account", r, 10.0, [&] { test::await(cache->categoryCounts(acc)); });
    measure("one account, unread", r, 10.0, [&] { test::await(cache->categoryCounts(acc, true)); });
    std::printf("folders\n");
    measure("folder list with unread counts (17 folders)", r, 2.0, [&] { test::await(cache->mailboxes(acc)); });
    measure("folder page, inbox (100)", r, 0, [&] { test::await(cache->folder(acc, QStringLiteral("INBOX"), 100)); });
    measure("folder page, archive (100)", r, 0,
            [&] { test::await(cache->folder(acc, QStringLiteral("Archive"), 100)); });
    measure("mailboxByRole", r, 0, [&] { test::await(cache->mailboxByRole(acc, MailboxRole::junk)); });
    measure("mailboxState", r, 0, [&] { test::await(cache->mailboxState(acc, QStringLiteral("INBOX"))); });
    measure("uids of an inbox (all)", r, 0, [&] { test::await(cache->uids(acc, QStringLiteral("INBOX"))); });
    measure("uids of an inbox (from a UID)", r, 0,
            [&] { test::await(cache->uids(acc, QStringLiteral("INBOX"), 23000)); });
    std::printf("search (100 results at most)\n");
    measure("two common words (order + delivery, ru)", r, 60.0,
            [&] { test::await(cache->search(QStringLiteral("заказ доставка"))); });
    measure("three words, few matches (ru, ru, en)", r, 60.0,
            [&] { test::await(cache->search(QStringLiteral("курьер самолёт invoice"))); });
    measure("two words, no match (en)", r, 60.0, [&] { test::await(cache->search(QStringLiteral("nothing here"))); });
    measure("part of a sender address", r, 60.0, [&] { test::await(cache->search(QStringLiteral("news17@"))); });
    std::printf("peak memory so far %.1f MB\n", double(peakRssKb()) / 1024.0);
    std::printf("other reads\n");
    // page.first() needs a non-empty page. The comparison is strict, so among items with equal
    // threadSize the earliest one is kept.
    const auto page = test::await(cache->inbox(acc, std::nullopt, 100));
    MessageItem threaded = page.first();
    for (const auto &i : page)
        if (i.threadSize > threaded.threadSize)
            threaded = i;
    measure("thread (largest of the first page)", r, 0, [&] { test::await(cache->thread(threaded)); });
    measure("message", r, 0, [&] { test::await(cache->message(threaded.ref)); });
    measure("recentCodes", r, 0, [&] { test::await(cache->recentCodes()); });
    measure("knownCorrespondents (600)", r, 0, [&] { test::await(cache->knownCorrespondents()); });
    measure("suggestContacts (3 Cyrillic letters)", r, 0,
            [&] { test::await(cache->suggestContacts(QStringLiteral("анн"))); });
    measure("suggestContacts (empty text)", r, 0, [&] { test::await(cache->suggestContacts(QString())); });
    measure("rules", r, 0, [&] { test::await(cache->rules()); });
    measure("fromSender", r, 0, [&] { test::await(cache->fromSender(threaded.summary.from.email())); });
    // A domain's mail as a re-file reads it: page by page, never all of it at once.
    qint64 domainMail = 0;
    // domainMail is reset inside the work, so after measure it holds the count from the last run.
    // The loop stops at the first empty page. Each next page starts from the previous page's next.
    measure("fromDomainPage, all pages (full scan)", r, 0, [&] {
        domainMail = 0;
        for (qint64 after = 0;;) {
            const MessagePage page = test::await(cache->fromDomainPage(QStringLiteral("ozon.ru"), true, after, 500));
            if (page.items.isEmpty())
                break;
            domainMail += page.items.size();
            after = page.next;
        }
    });
    std::printf("  (%lld messages in pages of 500; peak memory so far %.1f MB)\n", domainMail,
                double(peakRssKb()) / 1024.0);
    measure("body", r, 0, [&] { test::await(cache->body(threaded.ref)); });
    measure("bodySizes", r, 0, [&] { test::await(cache->bodySizes()); });

    std::printf("writes\n");
    // UIDs count up across all batches, so no two messages in any batch share a UID.
    qint64 uid = 10'000'000;
    int batchNo = 0;
    test::GeneratorOptions small = g;
    small.messages = 25;
    // The batches are made beforehand: only the write is timed.
    std::vector<QList<std::pair<Classification, MailSummary>>> batches;
    // b <= r builds r + 1 batches: one for measure's warm-up and one for each timed run. With r =
    // 31 that is 32 batches, indices 0 to 31. batchNo++ then gives every call a batch that has not
    // been written yet.
    for (int b = 0; b <= r; ++b) {
        // A different seed for each batch gives each batch different content.
        small.seed = quint32(100 + b);
        QList<std::pair<Classification, MailSummary>> batch;
        // All the messages from every generated folder chunk go into the one batch. The whole
        // batch is written to INBOX with the inbox role.
        test::generateMail(small, [&](test::GeneratedFolder &&chunk) {
            for (auto &m : chunk.messages) {
                m.second.uid = uid++;
                batch << m;
            }
        });
        batches.push_back(batch);
    }
    measure("upsertMessages, 25 new inbox messages", r, 5.0, [&] {
        test::await(
            cache->upsertMessages(acc, QStringLiteral("INBOX"), batches[size_t(batchNo++)], MailboxRole::inbox, 1));
    });
    QMap<qint64, FlagState> flags;
    // The same flag state is set on UIDs 1 to 25 in every run, so runs after the first write
    // values that are already stored.
    for (qint64 u = 1; u <= 25; ++u)
        flags.insert(u, FlagState{true, false, false});
    measure("updateFlags, 25 messages", r, 0,
            [&] { test::await(cache->updateFlags(acc, QStringLiteral("INBOX"), flags)); });
    measure("setSeen with copies", r, 0,
            [&] { test::await(cache->setSeen(threaded.ref, true, threaded.summary.messageId)); });

    // A TRUNCATE checkpoint copies the WAL into the main file and empties the WAL, so the size
    // below is the main file alone.
    test::await(db->query(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
    std::printf("\nfile size after checkpoint %.1f MB\n", double(QFile(path).size()) / 1e6);
    const long peak = peakRssKb();
    // The 100 MB target is 102,400 KB in ru_maxrss units. That is the figure compared on the next
    // lines.
    std::printf("peak memory (max RSS) %.1f MB, target 100 MB  %s\n", double(peak) / 1024.0,
                peak <= 100 * 1024 ? "ok" : "OVER");
    if (peak > 100 * 1024)
        ++failures;
    std::printf("%s\n", failures ? "SOME TARGETS MISSED" : "all targets met");
    // The exit code is 1 if any target was missed, so a script can tell pass from fail.
    return failures ? 1 : 0;
}
