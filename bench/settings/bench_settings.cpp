// Two figures of the settings screens over 100,000 cached messages:
// - "Забыть" on a domain rule that covers 10,000 of them, until the rules list dropped its row and
//   the mail is re-filed by the classifier (target 1.5 s);
// - MailStorage::usage over 20,000 stored files and 10,000 stored bodies, which the settings card
//   reads on every visit (target 300 ms).
//
//   bench_settings [--messages N] [--runs N]

#include "app/app_services.h"
#include "await.h"
#include "bench_options.h"
#include "core/platform/app_paths.h"
#include "core/settings/preferences_store.h"
#include "features/mail/data/cache_revision.h"
#include "features/mail/data/classification_service.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_database.h"
#include "features/mail/data/mail_storage.h"
#include "features/settings/presentation/rules_model.h"
#include "mail_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace velmo;

namespace {

struct Options {
    int messages = 100000;
    int runs = 5;
};

Options parse(const QStringList &args)
{
    Options o;
    bench::Options("forgetting a domain rule and the storage usage over generated messages")
        .number("--messages", &o.messages, "generated messages")
        .number("--runs", &o.runs, "runs")
        .parse(args);
    return o;
}

// Takes the samples by value, so the caller's vector keeps its order. For an even count it returns
// the upper of the two middle values: for [4, 1, 3, 2] it sorts to [1, 2, 3, 4] and index 2 gives
// 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Prints the median and the maximum. The verdict is "ok" when the median is at most the target.
// The flush makes each line appear before the next section starts its long fill or runs.
void report(const char *name, const std::vector<double> &times, double targetMs)
{
    const double m = median(times);
    std::printf("  %-58s %8.1f ms  (max %7.1f)  target %6.0f ms  %s\n", name, m,
                *std::max_element(times.begin(), times.end()), targetMs, m <= targetMs ? "ok" : "OVER");
    std::fflush(stdout);
}

// The company folder of this account holds kCovered messages with uids from 5,000,000 upward, all
// sent from addresses under kDomain.
const QString kAccount = QStringLiteral("account-0");
const QString kDomain = QStringLiteral("bigcorp.example");
constexpr int kCovered = 10000;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Options o = parse(app.arguments());
    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());

    ServiceContainer container;
    registerAppServices(container);
    container.override<PreferencesStore>(PreferencesStore::openAt(dir.filePath(PreferencesStore::kFileName)));
    auto db = test::await(MailDatabase::openWith(databaseLocation().first, dir.filePath(MailDatabase::kFileName)));
    container.override<Database>(db);
    ServiceContainer::ScopedInstance scoped(container);
    std::shared_ptr<MailCache> cache = container.get<MailCache>();

    // ---- fill: generated mail, and 10,000 messages from one company domain ----
    test::GeneratorOptions g;
    // The generated mail makes up the rest of --messages, so the total matches it. With --messages
    // 4000, std::max gives 0 generated and the total is still 10,000 company messages.
    g.messages = std::max(0, o.messages - kCovered);
    QElapsedTimer fill;
    fill.start();
    // A second MailCache over the same database does the bulk writes, with a no-op lambda as its
    // callback.
    MailCache writer(db, [] {});
    test::generateMail(g, [&](test::GeneratedFolder &&chunk) {
        // Each generated folder chunk is written with its own role and awaited before the next
        // chunk arrives, so the fill is sequential.
        test::await(writer.upsertMessages(chunk.accountId, chunk.path, std::move(chunk.messages), chunk.role, 1));
    });
    QList<std::pair<Classification, MailSummary>> company;
    for (int i = 0; i < kCovered; ++i) {
        // i % 40 spreads the messages over 40 senders (user0 to user39) that share one domain.
        const QString from = QStringLiteral("user%1@").arg(i % 40) + kDomain;
        company.push_back(
            {test::classification(MailCategory::notifications),
             test::summary(5'000'000 + i, from, QStringLiteral("Счёт %1").arg(i), test::kNow - i * 60'000)});
    }
    test::await(writer.upsertMessages(kAccount, QStringLiteral("Company"), company, MailboxRole::other, 1));
    std::printf("settings benchmark: %d messages (%d from @%s), filled in %.1f s\n", g.messages + kCovered, kCovered,
                qPrintable(kDomain), double(fill.elapsed()) / 1000.0);

    auto service = container.get<ClassificationService>();
    // Before every run this learns newsletters for uids 5,000,000 to 5,000,002, which come from
    // three different senders of the domain. The run then waits for the domain rule row to appear.
    auto learnDomain = [&] {
        for (int uid : {0, 1, 2}) {
            auto item = test::await(cache->message(MessageRef(kAccount, QStringLiteral("Company"), 5'000'000 + uid)));
            test::await(service->learn(*item, MailCategory::newsletters));
        }
    };
    // The last company message, uid 5,009,999, is checked after each forget to see that it is no
    // longer filed by a user rule.
    const MessageRef sample(kAccount, QStringLiteral("Company"), 5'000'000 + kCovered - 1);

    // ---- forgetting the domain rule ----
    RulesModel rules;
    std::vector<double> forgetting;
    for (int run = 0; run < o.runs; ++run) {
        learnDomain();
        // The key is built in the form that KeyRole reports: the wire name of the domain kind, a
        // colon, then the domain.
        const QString key = wireName(SenderRuleKind::domain) + u':' + kDomain;
        int row = -1;
        // Polls every 5 ms for up to 60 s for the rule row. If the key appears more than once, the
        // last matching row wins.
        QDeadlineTimer wait(60000);
        while (row < 0 && !wait.hasExpired()) {
            QTest::qWait(5);
            for (int i = 0; i < rules.rowCount(); ++i)
                if (rules.data(rules.index(i), RulesModel::KeyRole).toString() == key)
                    row = i;
        }
        if (row < 0) {
            std::printf("the domain rule never showed\n");
            return 1;
        }
        // Only the forget is timed: from the call until no row with the key remains. That is
        // polled with processEvents capped at 1 ms per pass, with a 60 s limit.
        QElapsedTimer t;
        t.start();
        rules.forget(row);
        auto gone = [&] {
            for (int i = 0; i < rules.rowCount(); ++i)
                if (rules.data(rules.index(i), RulesModel::KeyRole).toString() == key)
                    return false;
            return true;
        };
        while (!gone() && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        // This check runs after the timing stops. A missing message, or one still filed by a user
        // rule, ends the benchmark with exit code 1.
        const auto refiled = test::await(cache->message(sample));
        if (!refiled || refiled->categorySource == ClassificationSource::userRule) {
            std::printf("the mail was not re-filed\n");
            return 1;
        }
        forgetting.push_back(ms);
    }
    report("forget a domain rule over 10,000 messages", forgetting, 1500);

    // ---- storage usage: 20,000 files, 10,000 bodies ----
    const QString cacheDir = AppPaths::cacheDir();
    // Writes 10,000 files of 512 bytes into each of the two folders, 500 per numbered subfolder.
    // mkpath runs only at the first file of each subfolder: i = 500 creates ".../1".
    for (const QString &folder : {MailStorage::kAttachmentsFolder, MailStorage::kImagesFolder}) {
        for (int i = 0; i < 10000; ++i) {
            const QString sub = cacheDir + u'/' + folder + QStringLiteral("/%1").arg(i / 500);
            if (i % 500 == 0)
                QDir().mkpath(sub);
            QFile f(sub + QStringLiteral("/f%1.bin").arg(i));
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray(512, 'x'));
        }
    }
    // Saves bodies for up to 10,000 inbox messages, each one its subject followed by 800 'ж'
    // characters.
    const QList<MessageItem> inbox = test::await(cache->inbox(std::nullopt, std::nullopt, 10000));
    for (const MessageItem &m : inbox)
        test::await(writer.saveBody(m.ref, MessageBody{std::nullopt, m.summary.subject + QString(800, u'ж'), {}}));
    auto storage = container.get<MailStorage>();
    std::vector<double> usage;
    StorageUsage last;
    // usage() is timed once per run. Only the last result is kept, for the breakdown line.
    for (int run = 0; run < o.runs; ++run) {
        QElapsedTimer t;
        t.start();
        last = test::await(storage->usage());
        usage.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("  (usage: %lld body bytes of %lld bodies, %lld image and %lld attachment bytes)\n",
                qint64(last.bodies), qint64(inbox.size()), qint64(last.images), qint64(last.attachments));
    report("MailStorage::usage, 20,000 files and 10,000 bodies", usage, 300);
    AppPaths::setRoot({});
    return 0;
}
