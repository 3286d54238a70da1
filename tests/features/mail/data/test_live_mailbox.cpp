// The mailbox changed elsewhere while the app's connections stay open, against the harness
// Dovecot with a second client: folders created, deleted and renamed (also between the folder
// list and the folder's selection), flags and expunges reported during IDLE, an outage of the
// server under a running watcher, and the same changes synced with and without CONDSTORE.

#include "core/async/clock.h"
#include "core/logging/log.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_live_updates.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/sync_status.h"
#include "harness.h"
#include "quillbase/connection/connect.h"
#include "quillbase/imap/imap_client.h"
#include "sync_fixture.h"
#include "sync_support.h"

#include <QDeadlineTimer>
#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::spinUntil;
using velmo::test::SyncWorld;

namespace {

bool ok(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("ok")).toBool();
}

QMap<QString, MailboxRole> cachedFolders(SyncWorld &w)
{
    QMap<QString, MailboxRole> out;
    for (const MailFolder &f : await(w.cache->mailboxes(w.account.id)))
        out.insert(f.path, f.role);
    return out;
}

constexpr int kChangeShowsMs = 15000 * VELMO_TIME_FACTOR;

std::optional<MailSummary> cached(SyncWorld &w, qint64 uid)
{
    const std::optional<MessageItem> item =
        await(w.cache->message(MessageRef(w.account.id, QStringLiteral("INBOX"), uid)));
    return item ? std::optional<MailSummary>(item->summary) : std::nullopt;
}

// The watcher's own connection, logged in with the user's password as the app would.
MailLiveUpdates::ConnectFor connectTo(const velmo::test::Dovecot &imap, const QString &user, int *attempts)
{
    const QString password = imap.password(user);
    return [password, attempts](EmailAccount a) -> QCoro::Task<std::unique_ptr<ImapClient>> {
        ++*attempts;
        const PasswordCredentials credentials(a.username, password);
        const MailConnectOptions options; // coroutine rule 1 (README): named
        std::unique_ptr<ImapClient> client = co_await connectImap(a.imap, credentials, options);
        co_return client;
    };
}

QString errorOf(SyncWorld &w)
{
    const AccountSyncState state = w.status->of(w.account.id);
    return state.error ? describeForLog(state.error) : QString();
}

} // namespace

class TestLiveMailbox : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void foldersChangedElsewhere();
    void folderLeftOutOfOneListKeepsItsMail();
    void changesDuringIdleSync();
    void changeReportedDuringAPassIsSyncedAfterIt();
    void outageUnderRunningWatcher();
    void condstoreOnAndOffSameCache();

private:
    QString nextUser() { return QStringLiteral("live%1@velmo.test").arg(++_users); }

    // Special-use folders exist only once a client creates them, and stay gone when deleted.
    velmo::test::Dovecot _imap;
    int _users = 0;
};

void TestLiveMailbox::initTestCase()
{
    velmo::test::DovecotOptions options;
    options.autoFolders = false;
    QVERIFY2(_imap.start(options), qPrintable(_imap.error()));
    setTestTrustAnchors(_imap.caCertificates());
}

void TestLiveMailbox::foldersChangedElsewhere()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    for (const QString &folder : {QStringLiteral("Sent"), QStringLiteral("Junk"), QStringLiteral("Проекты")})
        QVERIFY(ok(w.other({QStringLiteral("create"), folder})));
    QCOMPARE(w.fill(QStringLiteral("INBOX"), 2).size(), 2);
    QCOMPARE(w.fill(QStringLiteral("Sent"), 2, 10, true).size(), 2);
    QCOMPARE(w.fill(QStringLiteral("Junk"), 2).size(), 2);
    w.syncNow();
    QCOMPARE(errorOf(w), QString());
    QCOMPARE(w.cachedUids(QStringLiteral("Junk")).size(), 2);
    QCOMPARE(cachedFolders(w).value(QStringLiteral("Проекты")), MailboxRole::other);
    QCOMPARE(w.cachedUids(QStringLiteral("Sent")).size(), 2);
    QCOMPARE(w.connects, 1);

    // Created, deleted and renamed elsewhere; the pooled connection stays open between the passes.
    QVERIFY(ok(w.other({QStringLiteral("create"), QStringLiteral("Новая")})));
    QVERIFY(ok(w.other({QStringLiteral("delete"), QStringLiteral("Проекты")})));
    QVERIFY(ok(w.other({QStringLiteral("rename"), QStringLiteral("Sent"), QStringLiteral("Отправленные")})));
    w.syncNow();
    QCOMPARE(errorOf(w), QString());
    QMap<QString, MailboxRole> folders = cachedFolders(w);
    QVERIFY(folders.contains(QStringLiteral("Новая")));
    QVERIFY(!folders.contains(QStringLiteral("Проекты")));
    QVERIFY(!folders.contains(QStringLiteral("Sent")));
    QCOMPARE(folders.value(QStringLiteral("Отправленные")), MailboxRole::sent);
    // One list without the old name is no proof that it is gone: its mail stays for now.
    QCOMPARE(w.cachedUids(QStringLiteral("Sent")).size(), 2);
    QCOMPARE(w.cachedUids(QStringLiteral("Отправленные")).size(), 2);
    QCOMPARE(w.connects, 1);

    // Gone between the folder list and its selection: only that folder is skipped, the folders
    // after it are synced and the pass succeeds.
    QCOMPARE(w.fill(QStringLiteral("INBOX"), 1, 3).size(), 3);
    QCOMPARE(w.fill(QStringLiteral("Отправленные"), 1, 12, true).size(), 3);
    bool deleted = false;
    *w.hook = [&](QString op, ImapClient &) -> QCoro::Task<> {
        if (op == QLatin1String("status") && !deleted) {
            deleted = true;
            if (!ok(w.other({QStringLiteral("delete"), QStringLiteral("Junk")})))
                qWarning("Junk not deleted");
        }
        co_return;
    };
    w.syncNow();
    *w.hook = nullptr;
    QVERIFY(deleted);
    QCOMPARE(errorOf(w), QString());
    folders = cachedFolders(w);
    QVERIFY(!folders.contains(QStringLiteral("Junk")));
    // Refused by the server and no longer listed: gone, with its mail.
    QVERIFY(w.cachedUids(QStringLiteral("Junk")).isEmpty());
    // The second list without it: the old name's mail goes.
    QCOMPARE(w.cachedUids(QStringLiteral("Sent")).size(), 0);
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")).size(), 3);
    QCOMPARE(w.cachedUids(QStringLiteral("Отправленные")).size(), 3);
    QCOMPARE(w.connects, 1);
}

void TestLiveMailbox::folderLeftOutOfOneListKeepsItsMail()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    const QString junk = QStringLiteral("Junk");
    const QString away = QStringLiteral("Спам-старый");
    QVERIFY(ok(w.other({QStringLiteral("create"), junk})));
    QCOMPARE(w.fill(junk, 50).size(), 50);
    w.syncNow();
    QVERIFY(!await(w.sync->loadOlder(w.account, MailFolder{w.account.id, junk, junk, MailboxRole::junk, 0})));
    QList<qint64> all;
    for (qint64 uid = 1; uid <= 50; ++uid)
        all.append(uid);
    QCOMPARE(w.cachedUids(junk), all);
    const MessageRef offline(w.account.id, junk, 5);
    await(w.cache->saveBody(offline, MessageBody{std::nullopt, QStringLiteral("сохранено"), {}}));
    const auto serverUids = [&](const QString &folder) {
        QList<qint64> uids;
        for (const QJsonValue &v : w.other({QStringLiteral("uids"), folder}).value(QStringLiteral("uids")).toArray())
            uids.append(v.toInteger());
        return uids;
    };

    // One folder list without it (here: it is away under another name for a while): its row goes,
    // its paged-in mail and its offline copy stay.
    QVERIFY(ok(w.other({QStringLiteral("rename"), junk, away})));
    w.syncNow();
    QCOMPARE(errorOf(w), QString());
    QVERIFY(!cachedFolders(w).contains(junk));
    QCOMPARE(w.cachedUids(junk), all);
    QVERIFY(await(w.cache->body(offline)));
    // Meanwhile it changes; then it is back.
    QVERIFY(ok(w.other(
        {QStringLiteral("flags"), away, QStringLiteral("3"), QStringLiteral("--add"), QStringLiteral("\\Seen")})));
    QVERIFY(ok(w.other({QStringLiteral("expunge"), away, QStringLiteral("10")})));
    QVERIFY(ok(w.other({QStringLiteral("rename"), away, junk})));
    w.syncNow();
    QCOMPARE(errorOf(w), QString());
    QCOMPARE(cachedFolders(w).value(junk), MailboxRole::junk);
    // Compared at once from its oldest cached message: equal to the server, the copy kept.
    QCOMPARE(w.cachedUids(junk), serverUids(junk));
    QCOMPARE(w.cachedUids(junk).size(), 49);
    QVERIFY(await(w.cache->message(MessageRef(w.account.id, junk, 3)))->summary.seen);
    QVERIFY(await(w.cache->body(offline)));
    QCOMPARE(w.state(junk)->oldestUid, std::optional<qint64>(1));
    w.syncNow();
    QCOMPARE(w.cachedUids(junk), serverUids(junk));
    QVERIFY(w.cachedUids(away).isEmpty());

    // Gone for good: after the second list without it, its mail and its copy go.
    QVERIFY(ok(w.other({QStringLiteral("delete"), junk})));
    w.syncNow();
    QCOMPARE(w.cachedUids(junk).size(), 49);
    w.syncNow();
    QCOMPARE(errorOf(w), QString());
    QVERIFY(w.cachedUids(junk).isEmpty());
    QVERIFY(!await(w.cache->body(offline)));
    QVERIFY(await(w.cache->unlistedFolders(w.account.id)).isEmpty());
    QVERIFY(w.announced.isEmpty());
}

void TestLiveMailbox::changesDuringIdleSync()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    QCOMPARE(w.fill(QStringLiteral("INBOX"), 4).size(), 4);
    QVERIFY(ok(w.other({QStringLiteral("create"), QStringLiteral("Папка")})));
    w.syncNow();
    QVERIFY(cached(w, 2) && !cached(w, 2)->seen && !cached(w, 2)->flagged);

    int attempts = 0;
    MailLiveUpdates live(w.container, connectTo(_imap, w.user, &attempts));
    live.watch(w.accounts->state());
    auto watcher = live.watcher(w.account.id);
    QVERIFY(spinUntil([&] { return watcher->hasSession(); }));
    QVERIFY(spinUntil([&] { return _imap.commandLog(w.user).contains("IDLE"); }));
    const int passes = w.counts->value(QStringLiteral("folders"));

    // Nothing arrives: only the reports of these changes can bring them before the next poll.
    QVERIFY(ok(w.other({QStringLiteral("flags"), QStringLiteral("INBOX"), QStringLiteral("2"), QStringLiteral("--add"),
                        QStringLiteral("\\Seen \\Flagged")})));
    QVERIFY(spinUntil([&] { return cached(w, 2) && cached(w, 2)->seen && cached(w, 2)->flagged; }, kChangeShowsMs));
    QVERIFY(ok(w.other({QStringLiteral("expunge"), QStringLiteral("INBOX"), QStringLiteral("3")})));
    QVERIFY(spinUntil([&] { return !w.cachedUids(QStringLiteral("INBOX")).contains(3); }, kChangeShowsMs));
    QVERIFY(
        ok(w.other({QStringLiteral("move"), QStringLiteral("INBOX"), QStringLiteral("4"), QStringLiteral("Папка")})));
    QVERIFY(spinUntil([&] { return !w.cachedUids(QStringLiteral("INBOX")).contains(4); }, kChangeShowsMs));
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), (QList<qint64>{1, 2}));
    QVERIFY(w.counts->value(QStringLiteral("folders")) > passes);
    QCOMPARE(attempts, 1);
    QVERIFY(w.announced.isEmpty());
    await(live.stopAll());
}

void TestLiveMailbox::changeReportedDuringAPassIsSyncedAfterIt()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    QVERIFY(ok(w.other({QStringLiteral("create"), QStringLiteral("Sent")})));
    QCOMPARE(w.fill(QStringLiteral("INBOX"), 4).size(), 4);
    w.syncNow();
    int attempts = 0;
    MailLiveUpdates live(w.container, connectTo(_imap, w.user, &attempts));
    live.watch(w.accounts->state());
    auto watcher = live.watcher(w.account.id);
    QVERIFY(spinUntil([&] { return watcher->hasSession(); }));
    QVERIFY(spinUntil([&] { return _imap.commandLog(w.user).contains("IDLE"); }));

    // The pass has read the inbox and goes on with Sent when the inbox changes elsewhere; the
    // watcher's report of it comes while the pass still runs.
    bool changed = false;
    bool reported = false;
    int statuses = 0;
    *w.hook = [&](QString op, ImapClient &) -> QCoro::Task<> {
        if (op != u"status" || ++statuses != 2)
            co_return;
        changed = ok(w.other({QStringLiteral("expunge"), QStringLiteral("INBOX"), QStringLiteral("2")}))
            && ok(w.other({QStringLiteral("flags"), QStringLiteral("INBOX"), QStringLiteral("3"),
                           QStringLiteral("--add"), QStringLiteral("\\Flagged")}));
        QDeadlineTimer deadline(kChangeShowsMs);
        while (!w.sync->passQueued(w.account.id) && !deadline.hasExpired())
            co_await velmo::sleep(Clock::system(), 20);
        reported = w.sync->passQueued(w.account.id);
    };
    w.syncNow();
    *w.hook = nullptr;
    QVERIFY(changed);
    QVERIFY(reported);
    // The pass that followed took the change: no poll was needed.
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), (QList<qint64>{1, 3, 4}));
    QVERIFY(cached(w, 3)->flagged);
    QVERIFY(w.counts->value(QStringLiteral("folders")) >= 3);
    QCOMPARE(errorOf(w), QString());
    await(live.stopAll());
}

void TestLiveMailbox::outageUnderRunningWatcher()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    QCOMPARE(w.fill(QStringLiteral("INBOX"), 1).size(), 1);
    w.syncNow();

    // The back-off runs on this clock: the watcher reconnects only when the test lets it.
    FakeClock clock;
    int attempts = 0;
    MailLiveUpdates live(w.container, connectTo(_imap, w.user, &attempts), clock);
    live.watch(w.accounts->state());
    auto watcher = live.watcher(w.account.id);
    QVERIFY(spinUntil([&] { return watcher->hasSession(); }));
    QVERIFY(spinUntil([&] { return _imap.commandLog(w.user).contains("IDLE"); }));

    QVERIFY2(_imap.takeDown(), qPrintable(_imap.error()));
    QVERIFY(spinUntil([&] { return !watcher->hasSession() && clock.pendingTimers() == 1; }, kChangeShowsMs));
    w.syncNow(); // the regular poll, while the server is away
    QVERIFY(!errorOf(w).isEmpty());
    QVERIFY2(_imap.bringUp(), qPrintable(_imap.error()));
    QCOMPARE(w.fill(QStringLiteral("INBOX"), 1, 2).size(), 2); // arrives before the watcher is back
    velmo::test::spin(300);
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), QList<qint64>{1});

    clock.advance(InboxWatcher::_backoff(0));
    QVERIFY(spinUntil([&] { return w.cachedUids(QStringLiteral("INBOX")).contains(2); }, kChangeShowsMs));
    QVERIFY(spinUntil([&] { return !w.status->of(w.account.id).syncing; }, kChangeShowsMs));
    QCOMPARE(errorOf(w), QString());
    QCOMPARE(attempts, 2);
    QCOMPARE(w.announcedUids(), QList<qint64>{2});
    QVERIFY(watcher->hasSession());
    await(live.stopAll());
}

namespace {

// Every cached message of the inbox with its flags, and the folder's stored state.
QString inboxSnapshot(SyncWorld &w)
{
    QStringList rows;
    for (qint64 uid : w.cachedUids(QStringLiteral("INBOX"))) {
        const MailSummary m = *cached(w, uid);
        rows << QStringLiteral("%1:%2%3%4")
                    .arg(uid)
                    .arg(m.seen ? "s" : "-", m.flagged ? "f" : "-", m.answered ? "a" : "-");
    }
    const std::optional<MailboxState> state = w.state(QStringLiteral("INBOX"));
    rows << QStringLiteral("oldest %1 next %2 total %3")
                .arg(state->oldestUid.value_or(-1))
                .arg(state->uidNext.value_or(-1))
                .arg(state->total.value_or(-1));
    return rows.join(QLatin1Char(' '));
}

// Changes made elsewhere and here, each followed by a pass: flags, expunges and moves elsewhere,
// new mail, a row gone only here (a failed removal), and a pass with nothing new.
QStringList changeScenario(SyncWorld &w)
{
    QStringList snapshots;
    auto other = [&](const QStringList &args) {
        if (!ok(w.other(args)))
            qWarning("second client failed: %s", qPrintable(args.join(QLatin1Char(' '))));
    };
    w.fill(QStringLiteral("INBOX"), 30);
    other({QStringLiteral("create"), QStringLiteral("Папка")});
    w.syncNow();
    snapshots << inboxSnapshot(w);
    other({QStringLiteral("flags"), QStringLiteral("INBOX"), QStringLiteral("3"), QStringLiteral("--add"),
           QStringLiteral("\\Seen")});
    other({QStringLiteral("flags"), QStringLiteral("INBOX"), QStringLiteral("5"), QStringLiteral("--add"),
           QStringLiteral("\\Flagged \\Answered")});
    other({QStringLiteral("expunge"), QStringLiteral("INBOX"), QStringLiteral("10"), QStringLiteral("11")});
    other({QStringLiteral("move"), QStringLiteral("INBOX"), QStringLiteral("12"), QStringLiteral("Папка")});
    w.fill(QStringLiteral("INBOX"), 2, 31);
    w.syncNow();
    snapshots << inboxSnapshot(w);
    await(w.cache->deleteMessages(w.account.id, QStringLiteral("INBOX"), {15}));
    w.syncNow();
    snapshots << inboxSnapshot(w);
    other({QStringLiteral("flags"), QStringLiteral("INBOX"), QStringLiteral("3"), QStringLiteral("--remove"),
           QStringLiteral("\\Seen")});
    other({QStringLiteral("flags"), QStringLiteral("INBOX"), QStringLiteral("20"), QStringLiteral("--add"),
           QStringLiteral("\\Seen")});
    other({QStringLiteral("expunge"), QStringLiteral("INBOX"), QStringLiteral("21")});
    w.syncNow();
    snapshots << inboxSnapshot(w);
    w.syncNow();
    snapshots << inboxSnapshot(w);
    return snapshots;
}

} // namespace

void TestLiveMailbox::condstoreOnAndOffSameCache()
{
    velmo::test::Dovecot plain;
    velmo::test::DovecotOptions options;
    options.autoFolders = false;
    options.condstore = false;
    QVERIFY2(plain.start(options), qPrintable(plain.error()));

    SyncWorld withModSeq(_imap, nextUser());
    SyncWorld without(plain, QStringLiteral("plain@velmo.test"));
    QVERIFY2(withModSeq.ok(), qPrintable(withModSeq.error));
    QVERIFY2(without.ok(), qPrintable(without.error));
    const QStringList a = changeScenario(withModSeq);
    const QStringList b = changeScenario(without);
    QCOMPARE(a, b);
    // And what the cache holds is right, not only alike.
    QVERIFY(a[1].contains(QStringLiteral(" 3:s-- ")));
    QVERIFY(a[1].contains(QStringLiteral(" 5:-fa ")));
    QVERIFY(!a[1].contains(QStringLiteral(" 10:")) && !a[1].contains(QStringLiteral(" 11:"))
            && !a[1].contains(QStringLiteral(" 12:")));
    QVERIFY(a[1].contains(QStringLiteral(" 32:")));
    QVERIFY(a[2].contains(QStringLiteral(" 15:")));
    QVERIFY(a[3].contains(QStringLiteral(" 3:--- ")) && a[3].contains(QStringLiteral(" 20:s-- ")));
    QVERIFY(!a[3].contains(QStringLiteral(" 21:")));

    // Only the server with mod-sequences was asked for changes alone.
    QVERIFY(_imap.commandLog(withModSeq.user).contains("CHANGEDSINCE"));
    QVERIFY(_imap.commandLog(withModSeq.user).contains("ENABLE QRESYNC"));
    QVERIFY(!plain.commandLog(without.user).contains("CHANGEDSINCE"));
    QVERIFY(!plain.commandLog(without.user).contains("ENABLE"));
    QVERIFY(withModSeq.state(QStringLiteral("INBOX"))->highestModSeq.has_value());
    QVERIFY(!without.state(QStringLiteral("INBOX"))->highestModSeq.has_value());
}

QTEST_GUILESS_MAIN(TestLiveMailbox)
#include "test_live_mailbox.moc"
