// Synchronisation against the harness Dovecot: a first sync of one account (100 inbox, 30 spam and
// 50 sent messages with previews), an unchanged repeat pass, and a repeat pass over 10,000 cached
// inbox messages after paging them in. Then the cost of keeping a large cache in sync: an
// unchanged pass and a pass after 10 flag changes elsewhere, over 10,000 and 100,000 cached inbox
// messages, on a Dovecot with CONDSTORE/QRESYNC and on one without, with the bytes each pass sent
// and received. Prints the median of each. With --paging only: a fresh store pages a folder of N
// messages (10,000) fully in, 50 at a time, with the IMAP commands, bytes and time it took and
// how that splits into fetching, classifying and writing, beside one UID FETCH of the same
// folder's envelopes on its own connection and the floor: the folder's summaries in one fetch.
//
//   bench_sync [--big N] [--sizes 10000,100000] [--condstore on|off] [--only-modseq] [--paging [N]]

#include "core/logging/log.h"
#include "core/settings/preferences_store.h"
#include "features/mail/data/classification_service.h"
#include "features/mail/data/imap_pool.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_gateway.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/sync_status.h"
#include "harness.h"
#include "quillbase/connection/connect.h"
#include "quillbase/imap/imap_client.h"
#include "sync_fixture.h"
#include "sync_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMap>

#include <algorithm>
#include <cstdio>

using namespace velmo;
using velmo::test::await;
using velmo::test::SyncWorld;

namespace {

// This is the true median: for an even count it averages the two middle values. For example, {3,
// 1, 2, 4} sorts to 1 2 3 4 and gives 2.5.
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

// The target is only printed next to the figures. Nothing in this file compares it or counts a
// miss.
void print(const char *what, const std::vector<double> &runs, double targetMs)
{
    std::printf("%-58s median %8.1f ms  (min %.1f, max %.1f, %zu runs; target <= %.0f ms)\n", what, median(runs),
                *std::min_element(runs.begin(), runs.end()), *std::max_element(runs.begin(), runs.end()), runs.size(),
                targetMs);
    std::fflush(stdout);
}

// sent and received can have fewer entries than ms. measured skips the byte counts whenever the
// pass ran on a different connection.
struct PassCost {
    std::vector<double> ms;
    std::vector<qint64> sent;
    std::vector<qint64> received;
};

// Unlike median, this takes the upper middle value without averaging, and it returns 0 for an
// empty list. The byte lists can be empty when every pass changed connection.
qint64 medianBytes(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void printCost(const QString &what, const PassCost &cost)
{
    std::printf("%-58s median %8.1f ms  (min %.1f, max %.1f, %zu runs)  sent %lld B, received %lld B\n",
                qPrintable(what), median(cost.ms), *std::min_element(cost.ms.begin(), cost.ms.end()),
                *std::max_element(cost.ms.begin(), cost.ms.end()), cost.ms.size(), medianBytes(cost.sent),
                medianBytes(cost.received));
    std::fflush(stdout);
}

// One account whose inbox holds `count` messages, all of them cached, after one pass that stored
// the folder's state. Returns the unchanged and the 10-changes pass (median 100,000 run: 5 runs).
bool largeCacheCost(velmo::test::Dovecot &imap, const QString &user, int count, PassCost &unchanged, PassCost &changed)
{
    // Each call creates its own SyncWorld for a user named after the size. The sizes therefore do
    // not share cached messages.
    SyncWorld w(imap, user);
    if (!w.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(w.error));
        return false;
    }
    const QJsonObject filled = velmo::test::runScript(
        QStringLiteral("../support/sync/mailbox_filler.py"),
        {QStringLiteral("--dir"), imap.baseDir(), QStringLiteral("--user"), user, QStringLiteral("INBOX"),
         QString::number(count), QStringLiteral("--batch"), QStringLiteral("1000")},
        {}, 1800000);
    // The script reports the UIDs it appended. If fewer than count come back, the fill is treated
    // as failed and the script's error text is printed.
    const QJsonArray uidList = filled.value(QStringLiteral("uids")).toArray();
    if (uidList.size() != count) {
        std::fprintf(stderr, "filling %d messages failed: %s\n", count,
                     qPrintable(filled.value(QStringLiteral("error")).toString()));
        return false;
    }
    // The cache as months of syncing would have left it, written directly (paging 100,000
    // messages in 50 at a time is not what is measured).
    const qint64 uidValidity =
        w.other({QStringLiteral("status"), QStringLiteral("INBOX")}).value(QStringLiteral("uidvalidity")).toInteger();
    // Every summary has the same sender, and a date one minute later per UID. For example, UID 5
    // gets 1700000000000 + 5 × 60000 = 1700000300000. Rows are written in chunks of 2,000, plus a
    // final partial chunk: 100,000 messages take 50 writes and 10,000 take 5.
    QList<std::pair<Classification, MailSummary>> chunk;
    for (qsizetype i = 0; i < uidList.size(); ++i) {
        MailSummary m;
        m.uid = uidList[i].toInteger();
        m.from = MailContact(QStringLiteral("anna@example.org"), QStringLiteral("Анна"));
        m.subject = QStringLiteral("Письмо %1").arg(m.uid);
        m.preview = QStringLiteral("Здравствуйте! Это письмо номер %1").arg(m.uid);
        m.date = 1700000000000LL + m.uid * 60000;
        m.messageId = QStringLiteral("<m%1@example.org>").arg(m.uid);
        chunk.append({Classification{}, m});
        if (chunk.size() == 2000 || i + 1 == uidList.size()) {
            await(
                w.cache->upsertMessages(w.account.id, QStringLiteral("INBOX"), chunk, MailboxRole::inbox, uidValidity),
                600000);
            chunk.clear();
        }
    }
    // The folder's stored state is written to match the rows just inserted, with count messages.
    await(w.cache->saveMailboxState(w.account.id, QStringLiteral("INBOX"), QStringLiteral("INBOX"), 1,
                                    MailboxRole::inbox, count, count + 1, uidValidity));
    // These preference keys are built from MailSync's own constants and the account id. They are
    // set to their current values before the first pass.
    await(w.preferences->setInt(MailSync::kPreviewVersionPrefix + w.account.id, MailSync::kPreviewVersion));
    await(w.preferences->setBool(MailSync::kContactsImportedPrefix + w.account.id, true));
    // The first pass compares everything once and stores HIGHESTMODSEQ where there is one.
    ImapClient *client = nullptr;
    *w.hook = [&client](QString, ImapClient &c) -> QCoro::Task<> {
        client = &c;
        co_return;
    };
    w.syncNow();
    // The first pass must have used a connection and left all count messages cached. Otherwise the
    // status error for the account is printed, if there is one.
    if (!client || qsizetype(w.cachedUids(QStringLiteral("INBOX")).size()) != count) {
        const std::exception_ptr error = w.status->of(w.account.id).error;
        std::fprintf(stderr, "the first pass over %d cached messages failed (%lld cached): %s\n", count,
                     qint64(w.cachedUids(QStringLiteral("INBOX")).size()),
                     qPrintable(error ? describeForLog(error) : QString()));
        return false;
    }
    // The byte counters belong to one ImapClient. Differences are only meaningful when the pass
    // ran on the connection whose counters were read before it, so passes on a new connection add
    // a time but no bytes.
    auto measured = [&](PassCost &cost) {
        ImapClient *before = client;
        const qint64 sent = client->bytesSent();
        const qint64 received = client->bytesReceived();
        cost.ms.push_back(timedMs([&] { w.syncNow(); }));
        if (client == before) { // the same pooled connection
            cost.sent.push_back(client->bytesSent() - sent);
            cost.received.push_back(client->bytesReceived() - received);
        }
    };
    for (int run = 0; run < 5; ++run)
        measured(unchanged);
    for (int run = 0; run < 5; ++run) {
        QStringList flagged;
        for (int k = 0; k < 10; ++k)
            flagged << QString::number(1 + (qint64(k) * count / 10 + run * 7) % count);
        QStringList args{QStringLiteral("flags"), QStringLiteral("INBOX")};
        // Even runs add \Seen and odd runs remove it, so the flag changes alternate direction.
        args << flagged.join(QLatin1Char(',')) << (run % 2 ? QStringLiteral("--remove") : QStringLiteral("--add"))
             << QStringLiteral("\\Seen");
        if (!w.other(args).value(QStringLiteral("ok")).toBool()) {
            std::fprintf(stderr, "the second client could not change flags\n");
            return false;
        }
        measured(changed);
    }
    return true;
}

// Pages a folder of `count` messages in after a first sync, three times over fresh stores, and
// times one envelope fetch of the folder for comparison. The target: paging costs at most twice
// that fetch.
int pagingCost(int count)
{
    // Paging uses its own Dovecot and user, so the main run's accounts do not affect it.
    velmo::test::Dovecot imap;
    if (!imap.start()) {
        std::fprintf(stderr, "Dovecot: %s\n", qPrintable(imap.error()));
        return 1;
    }
    const QString user = QStringLiteral("paging@velmo.test");
    {
        SyncWorld seed(imap, user);
        if (!seed.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(seed.error));
            return 1;
        }
        const QJsonObject filled = velmo::test::runScript(
            QStringLiteral("../support/sync/mailbox_filler.py"),
            {QStringLiteral("--dir"), imap.baseDir(), QStringLiteral("--user"), user, QStringLiteral("INBOX"),
             QString::number(count), QStringLiteral("--batch"), QStringLiteral("1000")},
            {}, 1800000);
        if (filled.value(QStringLiteral("uids")).toArray().size() != count) {
            std::fprintf(stderr, "filling %d messages failed\n", count);
            return 1;
        }
    }
    std::printf("\npaging %d inbox messages in, 50 a page, after a first sync of 100:\n", count);
    std::vector<double> ms;
    std::vector<qint64> commands, sent, received;
    int pages = 0;
    struct {
        double fetchMs = 0, classifyMs = 0, writeMs = 0;
    } split;
    for (int run = 0; run < 3; ++run) {
        // A fresh store makes each run start from nothing cached, so it repeats the same first
        // sync of 100 and then pages in the same older messages.
        SyncWorld w(imap, user); // a fresh store each time
        ImapClient *client = nullptr;
        *w.hook = [&client](QString, ImapClient &c) -> QCoro::Task<> {
            client = &c;
            co_return;
        };
        w.syncNow();
        if (!client || w.cachedUids(QStringLiteral("INBOX")).size() != 100) {
            std::fprintf(stderr, "the first sync failed\n");
            return 1;
        }
        ImapClient *before = client;
        // Commands and bytes are read before paging so that only the paging's own traffic is
        // counted. This is valid only if the connection stays the same, which is checked after the
        // loop.
        const qint64 commands0 = client->commandsSent(), sent0 = client->bytesSent(),
                     received0 = client->bytesReceived();
        const MailFolder inbox{w.account.id, QStringLiteral("INBOX"), QStringLiteral("INBOX"), MailboxRole::inbox, 0};
        pages = 0;
        ms.push_back(timedMs([&] {
            bool more = true;
            // loadOlder reports whether more pages remain. pages also counts the final call, the
            // one that returned false.
            while (more) {
                more = await(w.sync->loadOlder(w.account, inbox), 120000);
                ++pages;
            }
        }));
        const qsizetype cached = w.cachedUids(QStringLiteral("INBOX")).size();
        // Every message must be cached and the connection must be unchanged. Otherwise the counter
        // differences would mix two clients.
        if (cached != count || client != before) {
            std::fprintf(stderr, "paging stored %lld of %d messages%s\n", qint64(cached), count,
                         client != before ? " (the connection changed)" : "");
            return 1;
        }
        commands.push_back(client->commandsSent() - commands0);
        sent.push_back(client->bytesSent() - sent0);
        received.push_back(client->bytesReceived() - received0);
        // Only the last run is split into parts, because the split reuses that run's cached UIDs.
        if (run == 2) {
            // Where the time goes: the same pages' summaries alone on the same connection, then
            // their classification, then their writes, page by page into a fresh store.
            const QList<qint64> uids(w.cachedUids(QStringLiteral("INBOX")));
            QList<QList<MailSummary>> fetched;
            split.fetchMs = timedMs([&] {
                // This walks the cached UIDs downward from the 100 the first sync stored, one page
                // at a time. With 10,000 UIDs and pages of 50, the first page is indices 9850–9899
                // and the last is 0–49. A remainder smaller than a page comes out as one shorter
                // page starting at index 0.
                for (qsizetype end = uids.size() - 100; end > 0; end -= MailSync::kOlderPage) {
                    const QList<qint64> page = uids.mid(std::max<qsizetype>(0, end - MailSync::kOlderPage),
                                                        std::min<qsizetype>(end, MailSync::kOlderPage));
                    MailGateway::Body<QList<MailSummary>> fetch = [page](MailRemote &remote) {
                        return remote.summaries(QStringLiteral("INBOX"), page);
                    };
                    fetched.append(await(
                        w.container.get<MailGateway>()->use<QList<MailSummary>>(w.account, std::move(fetch)), 120000));
                }
            });
            auto classification = w.container.get<ClassificationService>();
            // The account's own address is the set of own addresses passed to classify.
            const QSet<QString> own{w.account.email};
            QList<QList<std::pair<Classification, MailSummary>>> records;
            split.classifyMs = timedMs([&] {
                for (const QList<MailSummary> &page : fetched) {
                    QList<std::pair<Classification, MailSummary>> &out = records.emplace_back();
                    for (const MailSummary &summary : page)
                        out.append({await(classification->classify(summary, false, own)), summary});
                }
            });
            // A missing UIDVALIDITY in the stored state becomes 0.
            const qint64 uidValidity = w.state(QStringLiteral("INBOX"))->uidValidity.value_or(0);
            // The writes go into a store that has not seen these messages, so they are timed as
            // new rows, as paging writes them.
            SyncWorld fresh(imap, user);
            split.writeMs = timedMs([&] {
                for (const auto &page : records)
                    await(fresh.cache->upsertMessages(fresh.account.id, QStringLiteral("INBOX"), page,
                                                      MailboxRole::inbox, uidValidity, MailCache::WordIndex::later),
                          120000);
            });
        }
    }
    const double pagingMs = median(ms);
    std::printf("%-58s median %8.1f ms  (min %.1f, max %.1f, 3 runs)\n",
                qPrintable(QStringLiteral("%1 pages").arg(pages)), pagingMs, *std::min_element(ms.begin(), ms.end()),
                *std::max_element(ms.begin(), ms.end()));
    std::printf("%-58s %lld commands, sent %lld B, received %lld B\n", "", medianBytes(commands), medianBytes(sent),
                medianBytes(received));
    std::printf("%-58s fetch %.1f ms, classify %.1f ms, write %.1f ms\n", "(the last run's pages, each part alone)",
                split.fetchMs, split.classifyMs, split.writeMs);

    // The floor of any paging that stores summaries with previews: the same summary fetch of the
    // whole folder in one batch on one connection, nothing classified or stored.
    std::vector<double> floorMs;
    {
        SyncWorld w(imap, user);
        w.syncNow();
        QList<qint64> all;
        for (const QJsonValue &v :
             w.other({QStringLiteral("uids"), QStringLiteral("INBOX")}).value(QStringLiteral("uids")).toArray())
            all.append(v.toInteger());
        for (int run = 0; run < 3; ++run) {
            qsizetype got = 0;
            // fetch is moved into use on each run, so it is built again at the start of every run.
            MailGateway::Body<QList<MailSummary>> fetch = [all](MailRemote &remote) {
                return remote.summaries(QStringLiteral("INBOX"), all);
            };
            floorMs.push_back(timedMs([&] {
                got =
                    await(w.container.get<MailGateway>()->use<QList<MailSummary>>(w.account, std::move(fetch)), 600000)
                        .size();
            }));
            if (got != count) {
                std::fprintf(stderr, "the whole folder's summary fetch got %lld summaries\n", qint64(got));
                return 1;
            }
        }
    }

    // A direct TLS connection trusts the harness CA certificates. Only the UID FETCH is timed:
    // connecting, EXAMINE and LOGOUT stay outside the measurement.
    const QByteArray items = "(UID ENVELOPE FLAGS RFC822.SIZE)";
    MailConnectOptions options;
    options.tls.extraCaCertificates = imap.caCertificates();
    const ServerEndpoint endpoint{imap.host(), imap.tlsPort(), ConnectionSecurity::tls};
    std::vector<double> fetchMs;
    try {
        for (int run = 0; run < 3; ++run) {
            auto c = await(connectImap(endpoint, PasswordCredentials(user, imap.password(user)), options));
            await(c->examine(QStringLiteral("INBOX")));
            size_t got = 0;
            fetchMs.push_back(timedMs([&] { got = await(c->uidFetch("1:*", items), 120000).size(); }));
            await(c->logout());
            if (got != size_t(count)) {
                std::fprintf(stderr, "the envelope fetch got %zu messages\n", got);
                return 1;
            }
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "the envelope fetch failed: %s\n", e.what());
        return 1;
    }
    const double fetchMedian = median(fetchMs);
    std::printf("%-58s median %8.1f ms\n", qPrintable(QStringLiteral("one UID FETCH 1:* %1").arg(QLatin1String(items))),
                fetchMedian);
    const double floorMedian = median(floorMs);
    std::printf("%-58s median %8.1f ms  (min %.1f, max %.1f, 3 runs)\n",
                "floor: the folder's summaries and previews in one fetch", floorMedian,
                *std::min_element(floorMs.begin(), floorMs.end()), *std::max_element(floorMs.begin(), floorMs.end()));
    // The target is only printed. pagingCost returns 0 once every fetch has returned the expected
    // count, whatever the ratio is.
    std::printf("%-58s %.2f (target <= 2); floor / envelope fetch %.2f\n", "paging / one envelope fetch",
                pagingMs / fetchMedian, floorMedian / fetchMedian);
    return 0;
}

} // namespace

// The target: with CONDSTORE the pass over 100,000 cached messages costs at most 1.5 times the
// pass over 10,000, and under 100 ms.
int largeCaches(const QList<int> &sizes, const QList<bool> &modes)
{
    std::printf("\nkeeping a large cache in sync (one inbox, every message cached):\n");
    // Each mode starts its own Dovecot, with CONDSTORE switched on or off, so the modes share no
    // server state.
    for (const bool condstore : modes) {
        velmo::test::Dovecot imap;
        velmo::test::DovecotOptions options;
        options.condstore = condstore;
        if (!imap.start(options)) {
            std::fprintf(stderr, "Dovecot: %s\n", qPrintable(imap.error()));
            return 1;
        }
        const char *mode = condstore ? "CONDSTORE+QRESYNC" : "without CONDSTORE";
        QMap<int, double> unchangedMs;
        for (int count : sizes) {
            PassCost unchanged, changed;
            if (!largeCacheCost(imap, QStringLiteral("large%1@velmo.test").arg(count), count, unchanged, changed))
                return 1;
            printCost(QStringLiteral("%1, %2 cached: unchanged pass").arg(QLatin1String(mode)).arg(count), unchanged);
            printCost(QStringLiteral("%1, %2 cached: pass after 10 flag changes").arg(QLatin1String(mode)).arg(count),
                      changed);
            unchangedMs.insert(count, median(unchanged.ms));
        }
        // The ratio needs both the 10,000 and the 100,000 figures from the CONDSTORE server. It is
        // printed, not enforced.
        if (condstore && unchangedMs.contains(10000) && unchangedMs.contains(100000))
            std::printf("%-58s %.2f (target <= 1.5; 100,000 pass target < 100 ms)\n",
                        "CONDSTORE: 100,000 / 10,000 unchanged pass", unchangedMs[100000] / unchangedMs[10000]);
    }
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A value that is not a number makes toInt return 0, and that count is then used as it is.
    int big = 10000;
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--big")); i >= 0 && i + 1 < args.size())
        big = args.at(i + 1).toInt();
    QList<int> sizes{10000, 100000};
    // A comma list replaces the default sizes. Any entry that is not a number becomes 0.
    if (const qsizetype i = args.indexOf(QStringLiteral("--sizes")); i >= 0 && i + 1 < args.size()) {
        sizes.clear();
        for (const QString &n : args.at(i + 1).split(QLatin1Char(',')))
            sizes << n.toInt();
    }
    const bool onlyModSeq = args.contains(QStringLiteral("--only-modseq"));
    QLoggingCategory::setFilterRules(QStringLiteral("velmo.*.debug=false"));
    QList<bool> modes{true, false};
    // --condstore on runs only the CONDSTORE server. Any other value runs only the server without
    // it.
    if (const qsizetype i = args.indexOf(QStringLiteral("--condstore")); i >= 0 && i + 1 < args.size())
        modes = {args.at(i + 1) == QLatin1String("on")};
    // --only-modseq is checked before --paging, so when both are given only the large-cache
    // measures run.
    if (onlyModSeq)
        return largeCaches(sizes, modes);
    if (const qsizetype i = args.indexOf(QStringLiteral("--paging")); i >= 0) {
        // The count after --paging is optional. If the next argument is missing or is not a
        // positive number, such as another flag, 10,000 is used.
        const int count = i + 1 < args.size() && args.at(i + 1).toInt() > 0 ? args.at(i + 1).toInt() : 10000;
        return pagingCost(count);
    }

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
        // The folders hold more than the first sync caches: 120, 40 and 60 messages, against the
        // 100, 30 and 50 checked below.
        seed.fill(QStringLiteral("INBOX"), 120);
        seed.fill(QStringLiteral("Junk"), 40);
        seed.fill(QStringLiteral("Sent"), 60);
    }

    std::vector<double> first;
    std::vector<double> repeat;
    QString repeatCommands;
    // Seven fresh stores, each with one first sync and three repeat passes, give 7 first-sync
    // times and 21 repeat times.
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
        if (run == 6) {
            // What one more unchanged pass sends, from the server's log of the user's sessions.
            const QByteArray before = imap.commandLog(QStringLiteral("bench@velmo.test"));
            w.syncNow();
            // Each line already in the old log is removed once when it is matched. A line logged
            // twice now but once before therefore counts once.
            QList<QByteArray> old = before.split('\n');
            QMap<QByteArray, int> sent;
            for (const QByteArray &line : imap.commandLog(QStringLiteral("bench@velmo.test")).split('\n')) {
                if (const qsizetype i = old.indexOf(line); i >= 0) {
                    old.removeAt(i);
                    continue;
                }
                // words[0] is the command tag and words[1] the verb. UID is joined with the
                // command after it, and SELECT, EXAMINE and STATUS keep their mailbox. For
                // example, "a7 UID FETCH 1:* (FLAGS)" counts as "UID FETCH".
                const QList<QByteArray> words = line.simplified().split(' ');
                if (words.size() < 2)
                    continue;
                QByteArray verb = words[1].toUpper();
                if (verb == "UID" && words.size() > 2)
                    verb += ' ' + words[2].toUpper();
                if ((verb == "SELECT" || verb == "EXAMINE" || verb == "STATUS") && words.size() > 2)
                    verb += ' ' + words[2];
                ++sent[verb];
            }
            QStringList listed;
            // QMap keeps its keys sorted, so the commands are listed in key order, each with its
            // count.
            for (auto it = sent.cbegin(); it != sent.cend(); ++it)
                listed << QStringLiteral("%1 ×%2").arg(QString::fromUtf8(it.key())).arg(it.value());
            repeatCommands = listed.join(QStringLiteral(", "));
        }
    }
    print("first sync (100 inbox, 30 spam, 50 sent, with login)", first, 1500);
    print("unchanged repeat pass (pooled connection)", repeat, 100);
    // The folder this connection holds selected (the last one selected, INBOX here) is selected
    // again: STATUS must not be asked of it and NOOP need not tell other clients' flag changes.
    std::printf("%-58s %s\n", "  its commands", qPrintable(repeatCommands));

    SyncWorld w(imap, QStringLiteral("bigbench@velmo.test"));
    if (!w.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(w.error));
        return 1;
    }
    QElapsedTimer setup;
    setup.start();
    // The inbox is filled with big messages. After one sync, loadOlder is called until it reports
    // nothing more, so all of them are cached before the passes are timed.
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
    // The large-cache measures run last, after the main run, with the same sizes and modes.
    return largeCaches(sizes, modes);
}
