// The mail screens' state on a real mail cache and the harness Dovecot with two users: values
// recompute once per loop turn and once more for bumps during a query, keep their value while
// they recompute, turn dirty while nobody watches and die with their last handle; the inbox
// pager's table; the message value syncs an uncached message's account once and reports the
// sync's failure when the message stays missing; the selection and the other notifiers.

#include "core/errors/velmo_error.h"
#include "core/storage/database.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/cache_revision.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/sync_status.h"
#include "features/mail/presentation/inbox_account_filter.h"
#include "features/mail/presentation/inbox_pager.h"
#include "features/mail/presentation/mail_screen_state.h"
#include "features/mail/presentation/mail_values.h"
#include "features/mail/presentation/message_selection.h"
#include "features/mail/presentation/selected_category.h"
#include "screens_world.h"
#include "shared/domain/mail_errors.h"
#include "sync_support.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace velmo;
using velmo::test::await;
using velmo::test::spin;
using velmo::test::spinUntil;

namespace {

const QString kAlice = QStringLiteral("alice@velmo.test");
const QString kBob = QStringLiteral("bob@velmo.test");
const QString kBobId = QStringLiteral("acc-bob");
const QString kGhostId = QStringLiteral("acc-ghost");
const QStringList kAllFolders{QStringLiteral("INBOX"), QStringLiteral("Sent"), QStringLiteral("Junk"),
                              QStringLiteral("Trash"), QStringLiteral("Archive")};

QString unique(const char *stem)
{
    static int n = 0;
    return QStringLiteral("%1 %2").arg(QLatin1String(stem)).arg(++n);
}

// Holds the database's worker until released, so that queries queue behind it.
class WorkerBlock {
public:
    explicit WorkerBlock(Database &db)
    {
        auto released = _released;
        std::function<int(SqliteConnection &)> wait = [released](SqliteConnection &) {
            while (!*released)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 0;
        };
        _done = share(db.run<int>(wait));
    }
    ~WorkerBlock() { release(); }
    void release()
    {
        *_released = true;
        await(_done);
    }

private:
    std::shared_ptr<std::atomic<bool>> _released = std::make_shared<std::atomic<bool>>(false);
    Completion<int> _done;
};

bool settled(const CacheValueHandle &h)
{
    return h.value() && !h.value()->loading() && !h.value()->computing();
}

// Lines the sessions of `user` sent since its log read `before` (each session's file grows in place).
QByteArray sentSince(const test::Dovecot &imap, const QString &user, const QByteArray &before)
{
    QList<QByteArray> old = before.split('\n');
    QByteArray added;
    for (const QByteArray &line : imap.commandLog(user).split('\n')) {
        if (const qsizetype i = old.indexOf(line); i >= 0)
            old.removeAt(i);
        else
            added += line + '\n';
    }
    return added;
}

// Pages of older mail asked of the server by `user`'s sessions since `before`: each fetches its
// summaries once (a page of a folder without gaps asks for no search first).
int olderPages(const test::Dovecot &imap, const QString &user, const QByteArray &before)
{
    return int(sentSince(imap, user, before).count(" ENVELOPE BODYSTRUCTURE"));
}

} // namespace

class TestMailScreenState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void recomputesOncePerTurnAndOnceMoreForBumpsMidQuery();
    void unwatchedValuesOnlyTurnDirty();
    void perKeyValuesDieWithTheirLastHandle();
    void inboxFollowsOnlyThePagerLimit();
    void revisionsQueryOnlyValuesWhoseTablesWereWritten();

    void pager_data();
    void pager();
    void pagerWithEveryAccountExhausted();
    void pagerCallWhileLoadingIsDropped();
    void pagerAccountWithoutFoldersWaitsForItsSync();

    void cachedMessageNeedsNoSync();
    void messageOfARemovedAccountIsNoneWithoutSync();
    void missingMessageSyncsOnceAcrossBumps();
    void missingMessageOfAnUnreachableServerIsTheSyncFailure();
    void deletedMessageIsGoneDespiteALaterSyncFailure();
    void threadAndBodyOfAMissingMessage();

    void selection();
    void notifiersAndSyncingFlag();

private:
    test::Dovecot _imap;
};

void TestMailScreenState::initTestCase()
{
    QVERIFY2(_imap.start({.extraUsers = {kBob}}), qPrintable(_imap.error()));
    // Older mail to page in: 130 messages each (UIDs 1 to 130).
    QVERIFY(test::fillFolder(_imap, kAlice, QStringLiteral("INBOX"), 130));
    QVERIFY(test::fillFolder(_imap, kBob, QStringLiteral("INBOX"), 130));
}

void TestMailScreenState::init()
{
}

void TestMailScreenState::recomputesOncePerTurnAndOnceMoreForBumpsMidQuery()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const QString first = unique("первое");
    f.world.deliver(QStringLiteral("Archive"), test::simpleMessage(first));
    FolderMessagesValue archive(f.world.account.id, QStringLiteral("Archive"), 100);
    QVERIFY(archive.loading());
    QVERIFY(spinUntil([&] { return settled(archive); }));
    QVERIFY(!archive.loading());
    QCOMPARE(archive.count(), 1);
    CacheValueBase &value = *archive.value();
    const int runs = value.runs();
    auto revision = f.container().get<CacheRevision>();

    // Three bumps in one turn reach the value as one.
    revision->bump();
    revision->bump();
    revision->bump();
    QVERIFY(spinUntil([&] { return value.runs() == runs + 1; }));
    spin(100);
    QCOMPARE(value.runs(), runs + 1);

    // Bumps in three later turns while the query waits for the database: one more run, not three.
    // The new row is written by a second cache on the same file, which bumps nothing: the bumps
    // below are the only ones.
    const QString second = unique("второе");
    MailCache silent(f.world.cache->database(), [] {});
    MailSummary summary;
    summary.uid = 9001;
    summary.subject = second;
    summary.date = 1'800'000'000'000;
    await(silent.upsertMessages(f.world.account.id, QStringLiteral("Archive"), {{Classification{}, summary}},
                                MailboxRole::archive, 1));
    QSignalSpy changed(&archive, &CacheValueHandle::changed);
    {
        WorkerBlock block(*f.world.cache->database());
        revision->bump();
        QVERIFY(spinUntil([&] { return value.computing(); }));
        spin(20);
        revision->bump();
        spin(20);
        revision->bump();
        spin(20);
        // While it recomputes the value is the previous one, not "loading".
        QVERIFY(!archive.loading());
        QVERIFY(archive.ready());
        QCOMPARE(archive.count(), 1);
        block.release();
    }
    QVERIFY(spinUntil([&] { return !value.computing(); }));
    spin(100);
    QCOMPARE(value.runs(), runs + 3);
    QCOMPARE(archive.count(), 2);
    QCOMPARE(archive.messages().first().summary.subject, second);
    QCOMPARE(changed.count(), 1); // the second run of the pair found nothing new
}

void TestMailScreenState::unwatchedValuesOnlyTurnDirty()
{
    test::ScreensWorld f(_imap);
    auto revision = f.container().get<CacheRevision>();
    CacheValueBase *value = nullptr;
    {
        CategoryCountsValue counts(std::nullopt, true);
        QVERIFY(spinUntil([&] { return settled(counts); }));
        value = counts.value();
    }
    // Kept: still there, and nobody watches it.
    QCOMPARE(f.state().categoryCounts(std::nullopt, true).get(), value);
    QCOMPARE(value->watchers(), 0);
    const int runs = value->runs();
    f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("непрочитанное")));
    revision->bump();
    spin(100);
    QCOMPARE(value->runs(), runs);
    QVERIFY(value->dirty());

    CategoryCountsValue again(std::nullopt, true);
    QCOMPARE(again.value(), value);
    QVERIFY(!again.loading()); // the old counts at once, the new ones after one run
    QVERIFY(spinUntil([&] { return !value->computing() && !value->dirty(); }));
    QCOMPARE(value->runs(), runs + 1);
    QCOMPARE(again.countOf(int(MailCategory::important)), 1);
}

void TestMailScreenState::perKeyValuesDieWithTheirLastHandle()
{
    test::ScreensWorld f(_imap);
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("нить")));
    auto first = std::make_unique<ThreadValue>(item.ref);
    auto second = std::make_unique<ThreadValue>(item.ref);
    QCOMPARE(first->value(), second->value());
    QVERIFY(spinUntil([&] { return settled(*first); }));
    QCOMPARE(first->count(), 1);
    QPointer<CacheValueBase> shared(first->value());
    QCOMPARE(shared->watchers(), 2);
    first.reset();
    QVERIFY(!shared.isNull());
    second.reset();
    QVERIFY(shared.isNull());

    // Moving a handle to another key leaves the old value to die as well.
    MessageItemValue message(item.ref);
    QPointer<CacheValueBase> old(message.value());
    message.setMessageKey(MessageRef(item.ref.accountId, item.ref.mailbox, item.ref.uid + 1000).key());
    QVERIFY(old.isNull());
    QVERIFY(message.loading());
}

void TestMailScreenState::inboxFollowsOnlyThePagerLimit()
{
    test::ScreensWorld f(_imap);
    f.saveFolders(f.world.account.id, kAllFolders);
    InboxMessagesValue inbox(std::nullopt, std::nullopt);
    QVERIFY(spinUntil([&] { return settled(inbox); }));
    CacheValueBase &value = *inbox.value();
    const int runs = value.runs();
    InboxPager &pager = *f.state().pager();

    // A load from the servers flips `loading` first: that alone must not re-run the inbox query.
    await(f.world.cache->saveMailboxState(f.world.account.id, QStringLiteral("INBOX"), QStringLiteral("INBOX"), 71,
                                          MailboxRole::inbox, 130, 131, _imap.uidValidity(QStringLiteral("INBOX"))));
    // 70 older messages on the server: a page of 50 comes in.
    Completion<> load = share(pager.loadMore(0));
    QVERIFY(pager.loading());
    QVERIFY(!value.computing());
    QCOMPARE(value.runs(), runs);
    await(load);
    // A list follows the limit: loading lasts until the list with the page is in.
    int countWhenLoaded = -1;
    connect(&pager, &InboxPager::changed, this, [&] {
        if (!pager.loading() && countWhenLoaded < 0)
            countWhenLoaded = inbox.count();
    });
    QVERIFY(spinUntil([&] { return !pager.loading(); }));
    QVERIFY(spinUntil([&] { return settled(inbox); }));
    const int afterLoad = value.runs();
    QVERIFY(afterLoad > runs);
    QCOMPARE(inbox.count(), 50); // the page below the oldest cached UID
    QCOMPARE(countWhenLoaded, 50);

    // The limit alone: one run, loading until it is in; a call meanwhile changes nothing.
    await(pager.loadMore(pager.limit()));
    QVERIFY(pager.loading());
    const InboxPagerState during = pager.state();
    await(pager.loadMore(0));
    QCOMPARE(pager.state(), during);
    QVERIFY(spinUntil([&] { return value.runs() == afterLoad + 1 && !pager.loading(); }));
}

void TestMailScreenState::revisionsQueryOnlyValuesWhoseTablesWereWritten()
{
    test::ScreensWorld f(_imap);
    f.saveFolders(f.world.account.id, kAllFolders);
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("непрочитанное")));
    InboxMessagesValue inbox(std::nullopt, std::nullopt);
    CategoryCountsValue counts(std::nullopt, true);
    FoldersValue folders(f.world.account.id);
    MessageItemValue message(item.ref);
    const std::vector<CacheValueHandle *> handles{&inbox, &counts, &folders, &message};
    const auto allSettled = [&] {
        return std::all_of(handles.cbegin(), handles.cend(), [](auto *h) { return settled(*h); });
    };
    QVERIFY(spinUntil(allSettled));
    QCOMPARE(counts.countOf(int(MailCategory::important)), 1);
    QVERIFY(message.found());
    auto revision = f.container().get<CacheRevision>();
    // Written without a bump: the bump below is the only one.
    MailCache silent(f.world.cache->database(), [] {});

    std::vector<int> runs, queries;
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    const auto bump = [&] {
        runs.clear();
        queries.clear();
        spies.clear();
        for (auto *h : handles) {
            runs.push_back(h->value()->runs());
            queries.push_back(h->value()->queries());
            spies.push_back(std::make_unique<QSignalSpy>(h, &CacheValueHandle::changed));
        }
        revision->bump();
        return spinUntil([&] {
            for (size_t i = 0; i < handles.size(); ++i)
                if (handles[i]->value()->runs() <= runs[i] || handles[i]->value()->computing())
                    return false;
            return true;
        });
    };
    const auto queried = [&](CacheValueHandle &h) {
        const size_t i = size_t(std::find(handles.cbegin(), handles.cend(), &h) - handles.cbegin());
        return h.value()->queries() - queries[i];
    };
    const auto changed = [&](CacheValueHandle &h) {
        const size_t i = size_t(std::find(handles.cbegin(), handles.cend(), &h) - handles.cbegin());
        return spies[i]->count();
    };

    // Nothing written: every value answers without asking the cache.
    QVERIFY(bump());
    for (CacheValueHandle *h : handles) {
        QCOMPARE(queried(*h), 0);
        QCOMPARE(changed(*h), 0);
    }

    // The folder list alone: the folders read it again and show the new name; the message lists
    // and counts read nothing written.
    QList<MailFolder> renamed;
    for (const MailFolder &folder : folders.folders()) {
        renamed << folder;
        if (folder.path == QStringLiteral("Archive"))
            renamed.last().name = QStringLiteral("Архив писем");
    }
    await(silent.saveMailboxes(f.world.account.id, renamed));
    QVERIFY(bump());
    QCOMPARE(queried(folders), 1);
    QCOMPARE(changed(folders), 1);
    QVERIFY(std::any_of(folders.folders().cbegin(), folders.folders().cend(),
                        [](const MailFolder &m) { return m.name == QStringLiteral("Архив писем"); }));
    QCOMPARE(queried(inbox), 0);
    QCOMPARE(queried(counts), 0);
    QCOMPARE(queried(message), 0);

    // A message read: everything that reads messages asks again and shows it.
    await(silent.setSeen(item.ref, true, item.summary.messageId));
    QVERIFY(bump());
    for (CacheValueHandle *h : handles)
        QCOMPARE(queried(*h), 1);
    QCOMPARE(counts.countOf(int(MailCategory::important)), 0);
    QVERIFY(message.item()->summary.seen);
    QVERIFY(inbox.messages().first().summary.seen);
    const auto inboxFolder = std::find_if(folders.folders().cbegin(), folders.folders().cend(),
                                          [](const MailFolder &m) { return m.path == QStringLiteral("INBOX"); });
    QVERIFY(inboxFolder != folders.folders().cend());
    QCOMPARE(inboxFolder->unread, 0);

    // A forced recompute (a new pager limit, a retry) queries although nothing was written.
    const int before = inbox.value()->queries();
    inbox.value()->invalidate();
    QVERIFY(spinUntil([&] { return inbox.value()->queries() == before + 1 && settled(inbox); }));
}

void TestMailScreenState::pager_data()
{
    // How each account stands: "more" has cached folders and 70 older messages on the server,
    // "few" 10, "no inbox" cached folders without an inbox, "no folders" nothing cached, "refused"
    // cannot log in.
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("alice");
    QTest::addColumn<QString>("other"); // bob, or the refused ghost
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("exhausted");
    QTest::addColumn<int>("alicePages");
    QTest::addColumn<int>("bobPages");
    QTest::addColumn<int>("changes");

    const QString A = QStringLiteral("acc-1");
    QTest::newRow("the cache holds more: only the limit") << 100 << QString() << "more"
                                                          << "more" << 150 << QStringList{} << 0 << 0 << 1;
    QTest::newRow("both fetched, the one without older mail exhausted")
        << 60 << QString() << "more"
        << "few" << 150 << QStringList{kBobId} << 1 << 1 << 2;
    QTest::newRow("cached folders without an inbox: exhausted unasked")
        << 60 << QString() << "more"
        << "no inbox" << 150 << QStringList{kBobId} << 1 << 0 << 2;
    QTest::newRow("folders never cached: exhausted until a sync brings them")
        << 60 << QString() << "few"
        << "no folders" << 150 << QStringList{A, kBobId} << 1 << 0 << 2;
    QTest::newRow("a failing account is left out of exhausted") << 60 << QString() << "few"
                                                                << "refused" << 150 << QStringList{A} << 1 << 0 << 2;
    QTest::newRow("the filter's account only") << 60 << A << "few"
                                               << "more" << 150 << QStringList{A} << 1 << 0 << 2;
}

void TestMailScreenState::pager()
{
    QFETCH(int, count);
    QFETCH(QString, filter);
    QFETCH(QString, alice);
    QFETCH(QString, other);
    QFETCH(int, limit);
    QFETCH(QStringList, exhausted);
    QFETCH(int, alicePages);
    QFETCH(int, bobPages);
    QFETCH(int, changes);

    test::ScreensWorld f(_imap);
    const bool ghost = other == QLatin1String("refused");
    const EmailAccount second =
        ghost ? f.addAccount(kGhostId, QStringLiteral("ghost@velmo.test")) : f.addAccount(kBobId, kBob);
    const auto prepare = [&](const EmailAccount &account, const QString &how) {
        if (how == QLatin1String("no folders"))
            return;
        QStringList folders = kAllFolders;
        if (how == QLatin1String("no inbox"))
            folders.removeAll(QStringLiteral("INBOX"));
        f.saveFolders(account.id, folders);
        if (!folders.contains(QStringLiteral("INBOX")))
            return; // (a stored folder state would make the row again)
        const qint64 oldest = how == QLatin1String("more") ? 71 : 11;
        // The refused account was synced once, before its password stopped working.
        const qint64 validity = how == QLatin1String("refused")
            ? 1
            : _imap
                  .client(
                      {QStringLiteral("--user"), account.username, QStringLiteral("status"), QStringLiteral("INBOX")})
                  .value(QStringLiteral("uidvalidity"))
                  .toInteger();
        await(f.world.cache->saveMailboxState(account.id, QStringLiteral("INBOX"), QStringLiteral("INBOX"), oldest,
                                              MailboxRole::inbox, 130, 131, validity));
    };
    prepare(f.world.account, alice);
    prepare(second, other);
    f.state().accountFilter()->setValue(filter);

    InboxPager &pager = *f.state().pager();
    QSignalSpy spy(&pager, &InboxPager::changed);
    const QByteArray aliceBefore = _imap.commandLog(kAlice);
    const QByteArray bobBefore = _imap.commandLog(kBob);
    await(pager.loadMore(count), 120000);

    QCOMPARE(pager.limit(), limit);
    QVERIFY(!pager.loading());
    QCOMPARE(pager.exhaustedIds(), exhausted);
    QCOMPARE(spy.count(), changes); // loading, then everything at once
    QCOMPARE(olderPages(_imap, kAlice, aliceBefore), alicePages);
    QCOMPARE(olderPages(_imap, kBob, bobBefore), bobPages);
}

void TestMailScreenState::pagerWithEveryAccountExhausted()
{
    test::ScreensWorld f(_imap);
    f.saveFolders(f.world.account.id, kAllFolders);
    await(f.world.cache->saveMailboxState(f.world.account.id, QStringLiteral("INBOX"), QStringLiteral("INBOX"), 11,
                                          MailboxRole::inbox, 130, 131, _imap.uidValidity(QStringLiteral("INBOX"))));
    InboxPager &pager = *f.state().pager();
    const QStringList shown{f.world.account.id};
    QVERIFY(pager.hasMore(60, shown));
    await(pager.loadMore(60));
    QCOMPARE(pager.exhaustedIds(), shown);
    QCOMPARE(pager.limit(), 150);

    // Fewer than the limit and nobody left to ask: no more, and loading more changes nothing.
    QVERIFY(!pager.hasMore(70, shown));
    QVERIFY(pager.hasMore(150, shown)); // the cache may still hold more than is shown
    QSignalSpy spy(&pager, &InboxPager::changed);
    const QByteArray before = _imap.commandLog(kAlice);
    await(pager.loadMore(70));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(pager.limit(), 150);
    QCOMPARE(olderPages(_imap, kAlice, before), 0);
    // hasMore looks only at the accounts given.
    QVERIFY(pager.hasMore(70, {f.world.account.id, kBobId}));
}

void TestMailScreenState::pagerCallWhileLoadingIsDropped()
{
    test::ScreensWorld f(_imap);
    f.saveFolders(f.world.account.id, kAllFolders);
    await(f.world.cache->saveMailboxState(f.world.account.id, QStringLiteral("INBOX"), QStringLiteral("INBOX"), 71,
                                          MailboxRole::inbox, 130, 131, _imap.uidValidity(QStringLiteral("INBOX"))));
    InboxPager &pager = *f.state().pager();
    const QByteArray before = _imap.commandLog(kAlice);
    Completion<> first = share(pager.loadMore(10));
    QVERIFY(pager.loading());
    const InboxPagerState during = pager.state();
    await(pager.loadMore(10));
    await(pager.loadMore(500));
    QCOMPARE(pager.state(), during);
    await(first);
    QCOMPARE(pager.limit(), 150);
    QCOMPARE(olderPages(_imap, kAlice, before), 1);
}

void TestMailScreenState::pagerAccountWithoutFoldersWaitsForItsSync()
{
    test::ScreensWorld f(_imap);
    const QString id = f.world.account.id;
    const QStringList shown{id};
    InboxPager &pager = *f.state().pager();
    QVERIFY(pager.hasMore(10, shown));
    await(pager.loadMore(10), 120000);
    // Nothing cached to page from: the list can end instead of offering more for ever.
    QCOMPARE(pager.exhaustedIds(), shown);
    QVERIFY(!pager.hasMore(10, shown));
    // A sync that fails brings no folders and changes nothing.
    f.status().started(id);
    f.status().finished(id, std::make_exception_ptr(ConnectionLostError(QStringLiteral("нет связи"))));
    spin();
    QVERIFY(!pager.hasMore(10, shown));

    // The next one that goes through does: the account pages again.
    await(f.sync().syncAccount(f.world.account), 120000);
    QVERIFY(!f.status().of(id).error);
    QVERIFY(spinUntil([&] { return pager.hasMore(10, shown); }));
    QCOMPARE(pager.exhaustedIds(), QStringList());
    const QByteArray before = _imap.commandLog(kAlice);
    await(pager.loadMore(10), 120000);
    QCOMPARE(olderPages(_imap, kAlice, before), 1);
    QCOMPARE(pager.limit(), 200);
}

void TestMailScreenState::cachedMessageNeedsNoSync()
{
    test::ScreensWorld f(_imap);
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("в кэше")));
    MessageItemValue value(item.ref);
    QVERIFY(spinUntil([&] { return value.ready(); }));
    QVERIFY(value.found());
    QCOMPARE(value.item()->summary.subject, item.summary.subject);
    QCOMPARE(f.syncsStarted(item.ref.accountId), 0);
}

void TestMailScreenState::messageOfARemovedAccountIsNoneWithoutSync()
{
    test::ScreensWorld f(_imap);
    MessageItemValue value(MessageRef(QStringLiteral("acc-gone"), QStringLiteral("INBOX"), 1));
    QVERIFY(spinUntil([&] { return value.ready(); }));
    QVERIFY(value.missing());
    QCOMPARE(f.syncsStarted(QStringLiteral("acc-gone")), 0);
    QVERIFY(value.errorText().isEmpty());
}

void TestMailScreenState::missingMessageSyncsOnceAcrossBumps()
{
    test::ScreensWorld f(_imap);
    const QString subject = unique("с сервера");
    quint32 uid = 0;
    QVERIFY(_imap.append(QStringLiteral("INBOX"), test::simpleMessage(subject), {}, {}, &uid));
    auto revision = f.container().get<CacheRevision>();
    const QByteArray before = _imap.commandLog(kAlice);

    // Opened from a notification before its mail is cached: one sync, then it is there.
    MessageItemValue value(MessageRef(f.world.account.id, QStringLiteral("INBOX"), uid));
    QVERIFY(spinUntil([&] { return value.found(); }, 60000));
    QCOMPARE(value.item()->summary.subject, subject);
    QVERIFY(spinUntil([&] { return !f.state().isSyncing() && !value.value()->computing(); }, 60000));
    QCOMPARE(f.syncsStarted(f.world.account.id), 1);
    // One the server does not have: its own sync, then it is missing. (Opened during the first
    // pass, its request would be the one pass that follows that one.)
    MessageItemValue gone(MessageRef(f.world.account.id, QStringLiteral("INBOX"), 999'999));
    QVERIFY(spinUntil([&] { return gone.ready(); }, 60000));
    QVERIFY(gone.missing());
    QVERIFY(spinUntil([&] { return !f.state().isSyncing() && !gone.value()->computing(); }, 60000));
    QCOMPARE(f.syncsStarted(f.world.account.id), 2);
    const QByteArray afterSync = _imap.commandLog(kAlice);
    QVERIFY(!sentSince(_imap, kAlice, before).isEmpty());
    // Each pass saves the folder list, which bumps the revision: the values only read the cache.
    for (int i = 0; i < 5; ++i) {
        revision->bump();
        spin(30);
    }
    QVERIFY(spinUntil([&] { return !value.value()->computing() && !gone.value()->computing(); }));
    spin(300);
    QCOMPARE(f.syncsStarted(f.world.account.id), 2);
    QVERIFY(gone.missing());
    QVERIFY(value.found());
    // The server saw nothing after the two passes.
    QCOMPARE(sentSince(_imap, kAlice, afterSync), QByteArray());
}

void TestMailScreenState::missingMessageOfAnUnreachableServerIsTheSyncFailure()
{
    test::Dovecot down;
    QVERIFY2(down.start(), qPrintable(down.error()));
    test::ScreensWorld f(down);
    down.stop();

    MessageItemValue value(MessageRef(f.world.account.id, QStringLiteral("INBOX"), 7));
    QVERIFY(spinUntil([&] { return value.failed(); }, 60000));
    const std::exception_ptr failure = f.status().of(f.world.account.id).error;
    QVERIFY(failure);
    QCOMPARE(value.errorText(), describeMailError(failure));
    QVERIFY(!value.missing());
    QVERIFY(!value.found());
    QCOMPARE(f.syncsStarted(f.world.account.id), 1);
}

void TestMailScreenState::deletedMessageIsGoneDespiteALaterSyncFailure()
{
    test::Dovecot own; // taken down below
    QVERIFY2(own.start(), qPrintable(own.error()));
    test::ScreensWorld f(own);
    QList<quint32> uids;
    for (int i = 0; i < 3; ++i) {
        quint32 uid = 0;
        QVERIFY(own.append(QStringLiteral("INBOX"), test::simpleMessage(unique("удалят")), {}, {}, &uid));
        uids << uid;
    }
    const QString id = f.world.account.id;
    await(f.sync().syncAccount(f.world.account), 120000);
    const MessageRef deleted(id, QStringLiteral("INBOX"), uids[1]);
    {
        MessageItemValue seen(deleted);
        QVERIFY(spinUntil([&] { return seen.found(); }));
    }
    // Deleted elsewhere; a pass takes it out of the cache; then the server cannot be reached.
    QVERIFY(own.client({QStringLiteral("expunge"), QStringLiteral("INBOX"), QString::number(uids[1])})
                .value(QStringLiteral("ok"))
                .toBool());
    await(f.sync().syncAccount(f.world.account), 120000);
    QVERIFY(!f.world.cached(deleted));
    own.stop();
    await(f.sync().syncAccount(f.world.account), 120000);
    const std::exception_ptr failure = f.status().of(id).error;
    QVERIFY(failure);

    // The folder's last pass that went through covered it: "Письма больше нет", not the failure.
    MessageItemValue gone(deleted);
    // Mail the folder was never synced with may be what the failure keeps away.
    MessageItemValue unseen(MessageRef(id, QStringLiteral("INBOX"), uids[2] + 1));
    QVERIFY(spinUntil([&] { return (gone.ready() || gone.failed()) && (unseen.ready() || unseen.failed()); }, 60000));
    QVERIFY(gone.missing());
    QVERIFY(!gone.failed());
    QVERIFY(unseen.failed());
    QCOMPARE(unseen.errorText(), describeMailError(failure));
}

void TestMailScreenState::threadAndBodyOfAMissingMessage()
{
    test::ScreensWorld f(_imap);
    const MessageRef missing(f.world.account.id, QStringLiteral("INBOX"), 888'888);
    ThreadValue thread(missing);
    MessageBodyValue body(missing);
    QVERIFY(spinUntil([&] { return thread.ready() && body.failed(); }));
    QCOMPARE(thread.count(), 0);
    QCOMPARE(body.errorText(), QStringLiteral("Письмо не найдено"));
    const int runs = body.value()->runs();
    f.container().get<CacheRevision>()->bump();
    spin(100);
    QCOMPARE(body.value()->runs(), runs); // a body is computed once per watch
    body.reload();
    QVERIFY(spinUntil([&] { return body.value()->runs() == runs + 1; }));
}

void TestMailScreenState::selection()
{
    MessageSelection selection;
    QSignalSpy changed(&selection, &MessageSelection::changed);
    QSignalSpy nonEmpty(&selection, &MessageSelection::nonEmptyChanged);
    const auto item = [](qint64 uid) {
        MessageItem m;
        m.ref = MessageRef(QStringLiteral("a"), QStringLiteral("INBOX"), uid);
        return m;
    };

    selection.clear();
    QCOMPARE(changed.count(), 0); // nothing to clear: nobody is told

    selection.toggle(item(9));
    QCOMPARE(selection.keys(), QStringList{QStringLiteral("a|INBOX|9")});
    QCOMPARE(nonEmpty.count(), 1);
    selection.selectAll({item(3), item(1), item(2)});
    QCOMPARE(selection.keys(),
             (QStringList{QStringLiteral("a|INBOX|3"), QStringLiteral("a|INBOX|1"), QStringLiteral("a|INBOX|2")}));
    QCOMPARE(changed.last().first().toStringList().size(), 4); // 9 left, three came
    QCOMPARE(nonEmpty.count(), 1);
    selection.toggle(item(1));
    QVERIFY(!selection.contains(QStringLiteral("a|INBOX|1")));
    QCOMPARE(selection.count(), 2);
    selection.toggle(item(1));
    QCOMPARE(selection.keys().last(), QStringLiteral("a|INBOX|1")); // back at the end
    selection.clear();
    QVERIFY(!selection.nonEmpty());
    QCOMPARE(nonEmpty.count(), 2);
}

void TestMailScreenState::notifiersAndSyncingFlag()
{
    test::ScreensWorld f(_imap);
    MailScreenState &state = f.state();
    QCOMPARE(state.selectedCategory()->state(), std::optional<MailCategory>(MailCategory::important));
    state.selectedCategory()->setValue(-1);
    QCOMPARE(state.selectedCategory()->state(), std::nullopt);
    QVERIFY(!state.accountFilter()->state());

    QSignalSpy syncing(&state, &MailScreenState::syncingChanged);
    f.status().started(QStringLiteral("x"));
    f.status().started(QStringLiteral("y"));
    QVERIFY(state.isSyncing());
    f.status().finished(QStringLiteral("x"));
    QVERIFY(state.isSyncing());
    f.status().finished(QStringLiteral("y"), std::make_exception_ptr(CancelledError()));
    QVERIFY(!state.isSyncing());
    QCOMPARE(syncing.count(), 2);
}

QTEST_MAIN(TestMailScreenState)
#include "test_mail_screen_state.moc"
