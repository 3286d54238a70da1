// Mail synchronisation end to end: the harness Dovecot, a second independent client changing the
// mailbox, and a real mail store. Each test works on a fresh Dovecot user.

#include "core/async/async.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/imap_pool.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_gateway.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/sync_status.h"
#include "quillbase/imap/imap_client.h"
#include "quillbase/remote/state_error.h"
#include "sync_fixture.h"
#include "sync_support.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::SyncWorld;

namespace {

QList<qint64> range(qint64 from, qint64 to)
{
    QList<qint64> out;
    for (qint64 u = from; u <= to; ++u)
        out.append(u);
    return out;
}

MailFolder folderOf(const SyncWorld &w, const QString &path, MailboxRole role)
{
    return MailFolder{w.account.id, path, path, role, 0};
}

} // namespace

class TestMailSync : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void firstSyncStoresNewestAndAnnouncesNothing();
    void newMailAnnouncedNewestFirstInChunks();
    void flagsAndExpungesFromTheOtherClient();
    void locallyRemovedRowComesBackQuietly();
    void unchangedFolderIsNotAskedAgain();
    void restoredMailboxIsComparedInFull();
    void uidValidityChangeRefetches();
    void emptiedFolderWithNewValidityForgetsOldestUid();
    void kickDuringSyncReconnectsOnce();
    void backlogConvergesWithoutRepeats();
    void singleFlightPerAccount();
    void failureLandsInStatus();
    void deeplyNestedMessageCostsNothingElse();
    void codesComeOnlyFromTheMessagesOwnText();
    void loadOlderPages();
    void pageAfterUidValidityChangeStoresNothing();
    void pagingCostsAFewCommandsAPage();
    void pagingWhileAnotherClientChanges();
    void syncFolderFirstFetch();
    void searchServer();
    void newMailFoundBySearchIsAnnouncedOnce();
    void refreshAllReturnsAfterTwentySeconds();
    void removedAccountGetsNoWrites();

private:
    QString nextUser() { return QStringLiteral("sync%1@velmo.test").arg(++_users); }
    velmo::test::Dovecot _imap;
    int _users = 0;
};

void TestMailSync::initTestCase()
{
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
}

void TestMailSync::firstSyncStoresNewestAndAnnouncesNothing()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    QCOMPARE(w.fill(QStringLiteral("INBOX"), 120).size(), 120);
    QCOMPARE(w.fill(QStringLiteral("Junk"), 40).size(), 40);
    QCOMPARE(w.fill(QStringLiteral("Sent"), 60).size(), 60);

    w.syncNow();
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), range(21, 120));
    QCOMPARE(w.cachedUids(QStringLiteral("Junk")), range(11, 40));
    QCOMPARE(w.cachedUids(QStringLiteral("Sent")), range(11, 60));
    QVERIFY(w.cachedUids(QStringLiteral("Archive")).isEmpty());
    QVERIFY(w.announced.isEmpty());

    const auto inbox = w.state(QStringLiteral("INBOX"));
    QVERIFY(inbox);
    QCOMPARE(inbox->oldestUid, std::optional<qint64>(21));
    QCOMPARE(inbox->uidNext, std::optional<qint64>(121));
    QCOMPARE(inbox->total, std::optional<qint64>(120));
    QCOMPARE(inbox->uidValidity,
             std::optional<qint64>(_imap.client({"--user", w.user, "uids", "INBOX"}).value("uidvalidity").toInteger()));

    // Summaries carry previews and a category; the folder list is stored with roles.
    const auto item = await(w.cache->message(MessageRef(w.account.id, QStringLiteral("INBOX"), 120)));
    QVERIFY(item);
    QCOMPARE(item->summary.subject, QStringLiteral("Письмо 120"));
    QVERIFY(item->summary.preview.startsWith(QStringLiteral("Здравствуйте!")));
    const auto sent = await(w.cache->mailboxByRole(w.account.id, MailboxRole::sent));
    QVERIFY(sent);
    QCOMPARE(sent->path, QStringLiteral("Sent"));

    // Bookkeeping of a new account: contacts imported once, previews current.
    QCOMPARE(w.preferences->getBool(MailSync::kContactsImportedPrefix + w.account.id), std::optional<bool>(true));
    QCOMPARE(w.preferences->getInt(MailSync::kPreviewVersionPrefix + w.account.id),
             std::optional<qint64>(MailSync::kPreviewVersion));
    const AccountSyncState status = w.status->of(w.account.id);
    QVERIFY(!status.syncing);
    QVERIFY(!status.error);
    QVERIFY(status.lastSyncedAt);
    QCOMPARE(w.connects, 1);

    // An unchanged repeat pass changes nothing and announces nothing.
    w.syncNow();
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), range(21, 120));
    QVERIFY(w.announced.isEmpty());
    QCOMPARE(w.counts->value(QStringLiteral("recentRecipients")), 1);
    QCOMPARE(w.connects, 1);
}

void TestMailSync::newMailAnnouncedNewestFirstInChunks()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.fill(QStringLiteral("INBOX"), 5);
    w.syncNow();
    QVERIFY(w.announced.isEmpty());

    w.fill(QStringLiteral("INBOX"), 3, 6);
    w.syncNow();
    QCOMPARE(w.announced.size(), 1);
    QCOMPARE(w.announcedUids(), (QList<qint64>{8, 7, 6}));
    QCOMPARE(w.announced[0].folder.role, MailboxRole::inbox);
    QCOMPARE(w.announced[0].account.id, w.account.id);
    QCOMPARE(w.announced[0].items.last().summary.subject, QStringLiteral("Письмо 8"));

    w.announced.clear();
    w.fill(QStringLiteral("INBOX"), 60, 9);
    w.fill(QStringLiteral("Junk"), 4);
    w.fill(QStringLiteral("Sent"), 2);
    w.syncNow();
    QCOMPARE(w.announced.size(), 3);
    QCOMPARE(w.announced[0].items.size(), 25);
    QCOMPARE(w.announced[1].items.size(), 25);
    QCOMPARE(w.announced[2].items.size(), 10);
    QList<qint64> expected = range(9, 68);
    std::reverse(expected.begin(), expected.end());
    QCOMPARE(w.announcedUids(), expected);
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), range(1, 68));
    // Spam and sent mail is stored, never announced (their first sync already took it).
    w.announced.clear();
    w.fill(QStringLiteral("Junk"), 2, 5);
    w.fill(QStringLiteral("Sent"), 2, 3);
    w.syncNow();
    QVERIFY(w.announced.isEmpty());
    QCOMPARE(w.cachedUids(QStringLiteral("Junk")), range(1, 6));
    QCOMPARE(w.cachedUids(QStringLiteral("Sent")), range(1, 4));
}

void TestMailSync::flagsAndExpungesFromTheOtherClient()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.fill(QStringLiteral("INBOX"), 10);
    w.syncNow();
    const MessageRef three(w.account.id, QStringLiteral("INBOX"), 3);
    QVERIFY(!await(w.cache->message(three))->summary.seen);

    QVERIFY(w.other({"flags", "INBOX", "3", "--add", "\\Seen \\Flagged"}).value("ok").toBool());
    QVERIFY(w.other({"flags", "INBOX", "5", "--add", "\\Answered"}).value("ok").toBool());
    QVERIFY(w.other({"expunge", "INBOX", "4", "9"}).value("ok").toBool());
    w.syncNow();

    const auto item = await(w.cache->message(three));
    QVERIFY(item->summary.seen);
    QVERIFY(item->summary.flagged);
    QVERIFY(!item->summary.answered);
    QVERIFY(await(w.cache->message(MessageRef(w.account.id, QStringLiteral("INBOX"), 5)))->summary.answered);
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), (QList<qint64>{1, 2, 3, 5, 6, 7, 8, 10}));
    QVERIFY(w.announced.isEmpty());

    // Taking a flag away elsewhere shows too.
    QVERIFY(w.other({"flags", "INBOX", "3", "--remove", "\\Seen"}).value("ok").toBool());
    w.syncNow();
    QVERIFY(!await(w.cache->message(three))->summary.seen);
}

void TestMailSync::locallyRemovedRowComesBackQuietly()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.fill(QStringLiteral("INBOX"), 8);
    w.syncNow();
    await(w.cache->deleteMessages(w.account.id, QStringLiteral("INBOX"), {2, 7}));
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")).size(), 6);
    w.syncNow();
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), range(1, 8));
    QVERIFY(w.announced.isEmpty());
    QCOMPARE(await(w.cache->message(MessageRef(w.account.id, QStringLiteral("INBOX"), 7)))->summary.subject,
             QStringLiteral("Письмо 7"));
}

void TestMailSync::unchangedFolderIsNotAskedAgain()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.fill(QStringLiteral("INBOX"), 30);
    w.syncNow(); // the first fetch
    w.syncNow(); // the server's changes and count, which the cache agrees with
    const auto asked = [&] { return w.counts->value(QStringLiteral("changesSince")); };
    const int before = asked();
    // Nothing moved on the server: only its status is read.
    w.syncNow();
    QCOMPARE(asked(), before);
    // A flag set elsewhere moves the mod-sequence: asked, and taken over.
    QVERIFY(w.other({"flags", "INBOX", "5", "--add", "\\Flagged"}).value("ok").toBool());
    w.syncNow();
    QCOMPARE(asked(), before + 1);
    QVERIFY(await(w.cache->message(MessageRef(w.account.id, QStringLiteral("INBOX"), 5)))->summary.flagged);
    w.syncNow();
    QCOMPARE(asked(), before + 1);
    // A row that went only here does not match the count: compared in full, it comes back.
    await(w.cache->deleteMessages(w.account.id, QStringLiteral("INBOX"), {7}));
    w.syncNow();
    QCOMPARE(asked(), before + 2);
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), range(1, 30));
    // Mail that went elsewhere goes here too.
    QVERIFY(w.other({"expunge", "INBOX", "9"}).value("ok").toBool());
    w.syncNow();
    QVERIFY(!w.cachedUids(QStringLiteral("INBOX")).contains(9));
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")).size(), 29);
    // The oldest cached message gone elsewhere (the count cannot start from its position) and a
    // row gone only here: the count still tells, and the row comes back.
    QVERIFY(w.other({"expunge", "INBOX", "1"}).value("ok").toBool());
    await(w.cache->deleteMessages(w.account.id, QStringLiteral("INBOX"), {20}));
    w.syncNow();
    QList<qint64> left = range(2, 30);
    left.removeOne(9);
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), left);
    w.syncNow(); // the changes and the count agree again
    const int settled = asked();
    w.syncNow();
    QCOMPARE(asked(), settled);
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), left);
    QVERIFY(w.announced.isEmpty());
}

void TestMailSync::restoredMailboxIsComparedInFull()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    const QString inbox = QStringLiteral("INBOX");
    w.fill(inbox, 20);
    w.syncNow();
    w.syncNow(); // the changes and the count agree: the folder counts as verified
    const auto serverModSeq = [&] { return w.other({"status", "INBOX"}).value("highestmodseq").toInteger(); };
    QVERIFY(serverModSeq() > 0);
    QCOMPARE(w.state(inbox)->highestModSeq, std::optional<qint64>(serverModSeq()));

    // The mailbox comes back from a backup: same UIDVALIDITY, same messages, other flags, and a
    // mod-sequence below the one this cache has seen (as if the cache had run ahead of it).
    await(w.cache->database()->execute(QStringLiteral("UPDATE mailboxes SET highest_modseq = highest_modseq + 1000 "
                                                      "WHERE account_id = ? AND path = ?"),
                                       {w.account.id, inbox}));
    QVERIFY(w.other({"flags", "INBOX", "3", "--add", "\\Seen \\Flagged"}).value("ok").toBool());
    QVERIFY(w.other({"flags", "INBOX", "11", "--add", "\\Answered"}).value("ok").toBool());
    QVERIFY(serverModSeq() < *w.state(inbox)->highestModSeq);
    const auto flagsOf = [&](qint64 uid) {
        const MailSummary s = await(w.cache->message(MessageRef(w.account.id, inbox, uid)))->summary;
        return std::tuple{s.seen, s.flagged, s.answered};
    };
    w.syncNow();
    QCOMPARE(flagsOf(3), (std::tuple{true, true, false}));
    QCOMPARE(flagsOf(11), (std::tuple{false, false, true}));
    // The server's own value is stored, so what changes from there is asked for again.
    QCOMPARE(w.state(inbox)->highestModSeq, std::optional<qint64>(serverModSeq()));
    const int asked = w.counts->value(QStringLiteral("changesSince"));
    QVERIFY(w.other({"flags", "INBOX", "3", "--remove", "\\Seen"}).value("ok").toBool());
    w.syncNow();
    QCOMPARE(w.counts->value(QStringLiteral("changesSince")), asked + 1);
    QCOMPARE(flagsOf(3), (std::tuple{false, true, false}));
    QCOMPARE(w.cachedUids(inbox), range(1, 20));
    QVERIFY(w.announced.isEmpty());
}

void TestMailSync::uidValidityChangeRefetches()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.fill(QStringLiteral("INBOX"), 6);
    w.syncNow();
    const qint64 before = *w.state(QStringLiteral("INBOX"))->uidValidity;

    const QJsonObject reset = w.other({"reset-uidvalidity", "INBOX", "--renumber"});
    QVERIFY2(reset.value("ok").toBool(), qPrintable(reset.value("error").toString()));
    QList<qint64> fresh;
    for (const QJsonValue &v : reset.value("uids").toArray())
        fresh.append(v.toInteger());
    QCOMPARE(fresh.size(), 6);
    QVERIFY(fresh.first() > 6);

    w.syncNow();
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), fresh);
    const auto state = w.state(QStringLiteral("INBOX"));
    QCOMPARE(*state->uidValidity, reset.value("uidvalidity").toInteger());
    QVERIFY(*state->uidValidity != before);
    QCOMPARE(state->oldestUid, std::optional<qint64>(fresh.first()));
    QVERIFY(w.announced.isEmpty());
}

void TestMailSync::emptiedFolderWithNewValidityForgetsOldestUid()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.fill(QStringLiteral("Junk"), 4);
    w.syncNow();
    QCOMPARE(w.state(QStringLiteral("Junk"))->oldestUid, std::optional<qint64>(1));
    QVERIFY(w.other({"expunge", "Junk", "1", "2", "3", "4"}).value("ok").toBool());
    const QJsonObject reset = w.other({"reset-uidvalidity", "Junk", "--renumber"});
    QVERIFY2(reset.value("ok").toBool(), qPrintable(reset.value("error").toString()));
    w.syncNow();
    const auto state = w.state(QStringLiteral("Junk"));
    QCOMPARE(*state->uidValidity, reset.value("uidvalidity").toInteger());
    QVERIFY(w.cachedUids(QStringLiteral("Junk")).isEmpty());
    // Not the old space's 1: nothing is cached below the folder's next UID.
    QCOMPARE(state->oldestUid, state->uidNext);

    // New spam in the new space is taken in and reconciled from there on.
    const QList<qint64> now = w.fill(QStringLiteral("Junk"), 2);
    w.syncNow();
    QCOMPARE(w.cachedUids(QStringLiteral("Junk")), now);
    QVERIFY(!await(w.sync->loadOlder(w.account, folderOf(w, QStringLiteral("Junk"), MailboxRole::junk))));
}

void TestMailSync::kickDuringSyncReconnectsOnce()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.fill(QStringLiteral("INBOX"), 10);
    w.syncNow();
    w.fill(QStringLiteral("INBOX"), 60, 11);

    // The server ends the session before the second summary fetch of the pass.
    int summaries = 0;
    *w.hook = [&](QString op, ImapClient &client) -> QCoro::Task<> {
        if (op == u"summaries" && ++summaries == 2) {
            if (!_imap.kick(w.user))
                throw StateError(QStringLiteral("kick failed"));
            co_await velmo::test::connectionEnd(client);
        }
    };
    w.syncNow();
    QCOMPARE(w.connects, 2);
    QVERIFY(!w.status->of(w.account.id).error);
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), range(1, 70));
    // Each new message announced exactly once, newest first overall.
    QList<qint64> expected = range(11, 70);
    std::reverse(expected.begin(), expected.end());
    QCOMPARE(w.announcedUids(), expected);
    const auto rows = await(w.cache->folder(w.account.id, QStringLiteral("INBOX"), 1000));
    QCOMPARE(rows.size(), 70);
}

void TestMailSync::backlogConvergesWithoutRepeats()
{
    FakeClock clock;
    SyncWorld w(_imap, nextUser(), {.gatewayClock = &clock});
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.fill(QStringLiteral("INBOX"), 3);
    w.syncNow();
    w.fill(QStringLiteral("INBOX"), 140, 4);

    // Every third summary fetch hangs until the pass runs out of time: each attempt stores two
    // chunks, the retry and the next passes go on from there.
    int summaries = 0;
    bool hanging = false;
    *w.hook = [&](QString op, ImapClient &client) -> QCoro::Task<> {
        if (op == u"summaries" && ++summaries % 3 == 0) {
            hanging = true;
            co_await velmo::test::connectionEnd(client);
            hanging = false;
            throw ConnectionLostError(QStringLiteral("aborted"));
        }
    };
    int passes = 0;
    while (w.cachedUids(QStringLiteral("INBOX")).size() < 143 && passes < 6) {
        ++passes;
        auto task = w.sync->syncAccount(w.account);
        while (w.sync->isSyncing(w.account.id)) {
            if (hanging)
                clock.advance(MailGateway::kDefaultTimeoutMs);
            velmo::test::spin(5);
        }
        await(std::move(task));
    }
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), range(1, 143));
    // 6 chunks: two per attempt, two attempts per pass; the second pass completes.
    QCOMPARE(passes, 2);
    QList<qint64> announced = w.announcedUids();
    QCOMPARE(announced.size(), 140);
    std::sort(announced.begin(), announced.end());
    QCOMPARE(announced, range(4, 143));
    QVERIFY(!w.status->of(w.account.id).error);
    QCOMPARE(*w.state(QStringLiteral("INBOX"))->uidNext, 144);
}

void TestMailSync::singleFlightPerAccount()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.fill(QStringLiteral("INBOX"), 3);
    w.syncNow();
    const auto passes = [&] { return w.counts->value(QStringLiteral("folders")); };
    QCOMPARE(passes(), 1);

    // Once the pass has read the inbox, the other client changes it and three requests come in:
    // they share the running pass, and exactly one more follows it, which they all wait for.
    std::vector<QCoro::Task<>> requests;
    bool changed = false;
    bool queued = false;
    int statuses = 0;
    *w.hook = [&](QString op, ImapClient &) -> QCoro::Task<> {
        if (op != u"status" || ++statuses != 2)
            co_return;
        changed = w.other({"expunge", "INBOX", "1"}).value("ok").toBool()
            && w.other({"flags", "INBOX", "2", "--add", "\\Seen"}).value("ok").toBool()
            && w.fill(QStringLiteral("INBOX"), 1, 4).size() == 3;
        for (int i = 0; i < 3; ++i)
            requests.push_back(w.sync->syncAccount(w.account));
        queued = w.sync->passQueued(w.account.id);
    };
    auto first = w.sync->syncAccount(w.account);
    QVERIFY(w.sync->isSyncing(w.account.id));
    QVERIFY(w.status->of(w.account.id).syncing);
    await(std::move(first));
    QVERIFY(changed);
    QVERIFY(queued);
    QCOMPARE(passes(), 3);
    QVERIFY(!w.sync->isSyncing(w.account.id));
    QVERIFY(!w.sync->passQueued(w.account.id));
    QCOMPARE(requests.size(), size_t(3));
    for (auto &request : requests)
        await(std::move(request));
    QCOMPARE(passes(), 3);
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), (QList<qint64>{2, 3, 4}));
    QVERIFY(await(w.cache->message(MessageRef(w.account.id, QStringLiteral("INBOX"), 2)))->summary.seen);
    QCOMPARE(w.announcedUids(), QList<qint64>{4});

    // A call after it finished starts a new pass, alone.
    *w.hook = nullptr;
    w.syncNow();
    QCOMPARE(passes(), 4);
    // syncAll joins every account of the list.
    await(w.sync->syncAll());
    QCOMPARE(passes(), 5);
}

void TestMailSync::failureLandsInStatus()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.syncNow();
    const qint64 lastGood = *w.status->of(w.account.id).lastSyncedAt;
    *w.hook = [](QString op, ImapClient &) -> QCoro::Task<> {
        if (op == u"status")
            throw ServerResponseError(ServerProtocol::Imap, "NO", QStringLiteral("Mailbox is locked"));
        co_return;
    };
    w.syncNow(); // never fails
    const AccountSyncState failed = w.status->of(w.account.id);
    QVERIFY(!failed.syncing);
    QVERIFY(velmo::test::failsWith<ServerResponseError>(failed.error));
    QCOMPARE(*failed.lastSyncedAt, lastGood);
    *w.hook = nullptr;
    w.syncNow();
    QVERIFY(!w.status->of(w.account.id).error);
}

void TestMailSync::deeplyNestedMessageCostsNothingElse()
{
    // Anyone can send a message nested a thousand levels deep; it must not stop the folder.
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    QByteArray deep =
        "From: a@b.test\r\nSubject: deep\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
    for (int i = 1; i < 1000; ++i)
        deep += "--b" + QByteArray::number(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b"
            + QByteArray::number(i) + "\r\n\r\n";
    deep += "--b999\r\nContent-Type: text/plain\r\n\r\nat the bottom\r\n";
    for (int i = 999; i >= 0; --i)
        deep += "--b" + QByteArray::number(i) + "--\r\n";
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("deep.eml")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(deep) == deep.size());
    file.close();
    w.fill(QStringLiteral("INBOX"), 5);
    QVERIFY(w.other({"append", "INBOX", "--file", file.fileName()}).value("ok").toBool());
    w.fill(QStringLiteral("INBOX"), 5, 7);

    w.syncNow();
    QVERIFY(!w.status->of(w.account.id).error);
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), range(1, 11));
    const MessageRef ref(w.account.id, QStringLiteral("INBOX"), 6);
    const auto item = await(w.cache->message(ref));
    QCOMPARE(item->summary.subject, QStringLiteral("deep"));
    QCOMPARE(await(w.cache->message(MessageRef(w.account.id, QStringLiteral("INBOX"), 11)))->summary.subject,
             QStringLiteral("Письмо 11"));

    // It opens, by either loader, and later refreshes go on.
    for (const qint64 size : {qint64(deep.size()), qint64(0)}) {
        MailGateway::Body<MailBody> open = [size](MailRemote &remote) {
            return remote.body(QStringLiteral("INBOX"), 6, size);
        };
        await(w.container.get<MailGateway>()->use<MailBody>(w.account, std::move(open)));
    }
    w.fill(QStringLiteral("INBOX"), 1, 12);
    w.syncNow();
    QVERIFY(!w.status->of(w.account.id).error);
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), range(1, 12));
}

void TestMailSync::codesComeOnlyFromTheMessagesOwnText()
{
    // The preview feeds the classifier and the code search: an attached log's number or a
    // forwarded message's code is not this message's code.
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    const QByteArray head = "From: Robot <robot@service.test>\r\nTo: user@velmo.test\r\nMIME-Version: 1.0\r\n"
                            "Date: Tue, 02 Apr 2024 10:00:00 +0300\r\n";
    const QByteArray text = "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    const QList<QByteArray> messages{
        head
            + "Subject: Report\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
              "--b\r\nContent-Type: text/plain; charset=utf-8; name=\"log.txt\"\r\n"
              "Content-Disposition: attachment; filename=\"log.txt\"\r\n\r\n"
            + QStringLiteral("Код подтверждения: 734215\r\n").toUtf8() + "--b--\r\n",
        head + "Subject: Fwd\r\nContent-Type: multipart/mixed; boundary=f\r\n\r\n--f\r\n"
            + "Content-Type: message/rfc822\r\n\r\nFrom: bank@bank.test\r\nSubject: Inner\r\n" + text
            + QStringLiteral("Код подтверждения: 482913\r\n").toUtf8() + "--f--\r\n",
        head + "Subject: Sign-in\r\n" + text + QStringLiteral("Код подтверждения: 551177\r\n").toUtf8()};
    QTemporaryDir dir;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        QFile file(dir.filePath(QStringLiteral("%1.eml").arg(i)));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(messages[i]) == messages[i].size());
        file.close();
        QVERIFY(w.other({"append", "INBOX", "--file", file.fileName()}).value("ok").toBool());
    }
    w.syncNow();
    QVERIFY(!w.status->of(w.account.id).error);
    const QStringList previews{QString(), QString(), QStringLiteral("Код подтверждения: 551177")};
    const QList<std::optional<QString>> codes{std::nullopt, std::nullopt, QStringLiteral("551177")};
    for (qint64 uid = 1; uid <= 3; ++uid) {
        const auto item = await(w.cache->message(MessageRef(w.account.id, QStringLiteral("INBOX"), uid)));
        QVERIFY(item);
        QCOMPARE(item->summary.preview, previews[uid - 1]);
        QCOMPARE(item->code, codes[uid - 1]);
    }
}

void TestMailSync::loadOlderPages()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.fill(QStringLiteral("INBOX"), 220);
    w.syncNow();
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), range(121, 220));
    const MailFolder inbox = folderOf(w, QStringLiteral("INBOX"), MailboxRole::inbox);
    QVERIFY(await(w.sync->loadOlder(w.account, inbox)));
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), range(71, 220));
    QCOMPARE(w.state(QStringLiteral("INBOX"))->oldestUid, std::optional<qint64>(71));
    QVERIFY(await(w.sync->loadOlder(w.account, inbox)));
    QVERIFY(!await(w.sync->loadOlder(w.account, inbox))); // the last 20
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), range(1, 220));
    QCOMPARE(w.state(QStringLiteral("INBOX"))->uidNext, std::optional<qint64>(221));
    // At UID 1 nothing more is asked.
    const int before = w.counts->value(QStringLiteral("olderPage")) + w.counts->value(QStringLiteral("uidsBefore"));
    QVERIFY(!await(w.sync->loadOlder(w.account, inbox)));
    QCOMPARE(w.counts->value(QStringLiteral("olderPage")) + w.counts->value(QStringLiteral("uidsBefore")), before);
    QVERIFY(w.announced.isEmpty());
    // Paged-in mail is reconciled by later passes like the rest.
    QVERIFY(w.other({"expunge", "INBOX", "30"}).value("ok").toBool());
    w.syncNow();
    QVERIFY(!w.cachedUids(QStringLiteral("INBOX")).contains(30));
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")).size(), 219);
}

void TestMailSync::pageAfterUidValidityChangeStoresNothing()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.fill(QStringLiteral("INBOX"), 130);
    w.syncNow();
    const QList<qint64> before = w.cachedUids(QStringLiteral("INBOX"));
    QCOMPARE(before, range(31, 130));
    // A new UID space with the same numbers: rows of the old one would pass for the new.
    const QJsonObject reset = w.other({"reset-uidvalidity", "INBOX"});
    QVERIFY2(reset.value("ok").toBool(), qPrintable(reset.value("error").toString()));
    const qint64 validity = reset.value("uidvalidity").toInteger();
    const MailFolder inbox = folderOf(w, QStringLiteral("INBOX"), MailboxRole::inbox);
    QVERIFY(!await(w.sync->loadOlder(w.account, inbox)));
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), before);
    QVERIFY(w.state(QStringLiteral("INBOX"))->uidValidity != validity);
    // The next pass starts the folder anew, and paging goes on from there in the new space only.
    w.syncNow();
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), before);
    QVERIFY(!await(w.sync->loadOlder(w.account, inbox)));
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), range(1, 130));
    const SqlResult other = await(w.cache->database()->query(
        QStringLiteral("SELECT COUNT(*) FROM messages WHERE account_id = ? AND uid_validity != ?"),
        {w.account.id, validity}));
    QCOMPARE(other.rows.at(0).at(0).toInt(), 0);
    QVERIFY(w.announced.isEmpty());
}

void TestMailSync::pagingCostsAFewCommandsAPage()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.fill(QStringLiteral("INBOX"), 400);
    w.syncNow();
    ImapClient *client = nullptr;
    *w.hook = [&client](QString, ImapClient &c) -> QCoro::Task<> {
        client = &c;
        co_return;
    };
    const MailFolder inbox = folderOf(w, QStringLiteral("INBOX"), MailboxRole::inbox);
    // A page is a bounded UID search, one summary fetch and one preview fetch for mail of one
    // shape; the folder is selected once, by the first page (the pass ended in another folder).
    for (int page = 0; page < 6; ++page) {
        const qint64 before = client ? client->commandsSent() : 0;
        const qint64 received = client ? client->bytesReceived() : 0;
        QVERIFY(await(w.sync->loadOlder(w.account, inbox)) == (page < 5));
        QVERIFY(client);
        const qint64 commands = client->commandsSent() - before;
        if (page > 0) {
            QVERIFY2(commands <= 3, qPrintable(QString::number(commands)));
            // The answers stay a page long, however much older mail there is below.
            QVERIFY2(client->bytesReceived() - received < 200'000,
                     qPrintable(QString::number(client->bytesReceived() - received)));
        }
    }
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), range(1, 400));
    QCOMPARE(w.counts->value(QStringLiteral("status")), 3); // the pass's three folders, none for paging
    QVERIFY(w.announced.isEmpty());
}

void TestMailSync::pagingWhileAnotherClientChanges()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.fill(QStringLiteral("INBOX"), 300);
    w.syncNow();
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), range(201, 300));
    // While a page's summaries are fetched, the second client removes mail of that page and of
    // pages to come, and new mail arrives.
    int fetches = 0;
    bool changed = true;
    *w.hook = [&](QString op, ImapClient &) -> QCoro::Task<> {
        if (op != QLatin1String("summaries"))
            co_return;
        ++fetches;
        if (fetches == 1)
            changed = w.other({"expunge", "INBOX", "160", "120", "199"}).value("ok").toBool()
                && w.fill(QStringLiteral("INBOX"), 2, 1000).size() == 299;
        else if (fetches == 2)
            changed = changed && w.other({"expunge", "INBOX", "1", "2", "3", "51", "100"}).value("ok").toBool();
        co_return;
    };
    const MailFolder inbox = folderOf(w, QStringLiteral("INBOX"), MailboxRole::inbox);
    QList<qint64> cached = w.cachedUids(QStringLiteral("INBOX"));
    bool more = true;
    int pages = 0;
    while (more) {
        QVERIFY(++pages < 10);
        more = await(w.sync->loadOlder(w.account, inbox));
        const QList<qint64> now = w.cachedUids(QStringLiteral("INBOX"));
        QList<qint64> added;
        for (qint64 uid : now) {
            if (!cached.contains(uid))
                added.append(uid);
        }
        // Each page lies wholly below what was there, and no row went.
        QVERIFY(!added.isEmpty() || !more);
        QVERIFY(added.size() <= MailSync::kOlderPage);
        QVERIFY(added.isEmpty() || added.last() < cached.first());
        QCOMPARE(now.size(), cached.size() + added.size());
        cached = now;
    }
    QVERIFY(changed);
    QCOMPARE(pages, 4);
    // Nothing that is still on the server is missing; what went while its own page was fetched
    // may have come back with it (the server still answers for it), and the next pass drops it.
    const auto serverUids = [&] {
        QList<qint64> uids;
        for (const QJsonValue &v : w.other({"uids", "INBOX"}).value("uids").toArray())
            uids.append(v.toInteger());
        return uids;
    };
    const QList<qint64> onServer = serverUids();
    QCOMPARE(onServer.size(), 300 - 8 + 2);
    for (qint64 uid : onServer)
        QVERIFY2(uid > 300 || cached.contains(uid), qPrintable(QString::number(uid)));
    const QList<qint64> goneWithTheirPage{160, 199, 100};
    for (qint64 uid : cached)
        QVERIFY2(onServer.contains(uid) || goneWithTheirPage.contains(uid), qPrintable(QString::number(uid)));
    w.syncNow();
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), onServer);
    QVERIFY(!w.status->of(w.account.id).error);
}

void TestMailSync::syncFolderFirstFetch()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.fill(QStringLiteral("Archive"), 70);
    w.syncNow();
    QVERIFY(w.cachedUids(QStringLiteral("Archive")).isEmpty());
    const MailFolder archive = folderOf(w, QStringLiteral("Archive"), MailboxRole::archive);
    await(w.sync->syncFolder(w.account, archive));
    QCOMPARE(w.cachedUids(QStringLiteral("Archive")), range(21, 70));
    w.fill(QStringLiteral("Archive"), 2, 71);
    await(w.sync->syncFolder(w.account, archive));
    QCOMPARE(w.cachedUids(QStringLiteral("Archive")).size(), 52);
    QVERIFY(w.announced.isEmpty());
    // A folder that is not on the server fails to the caller.
    QVERIFY_THROWS_EXCEPTION(
        ServerResponseError,
        await(w.sync->syncFolder(w.account, folderOf(w, QStringLiteral("Gone"), MailboxRole::other))));
}

void TestMailSync::searchServer()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.fill(QStringLiteral("INBOX"), 150);
    w.syncNow();
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")).first(), 51);
    await(w.sync->searchServer(QStringLiteral("   ")));
    QCOMPARE(w.counts->value(QStringLiteral("searchText")), 0);

    // A second account whose login fails: its failure is only logged.
    EmailAccount broken = w.account;
    broken.id = QStringLiteral("broken");
    broken.email = broken.username = QStringLiteral("nobody@velmo.test");
    await(w.accounts->add(broken));
    // Only message 7's body says "номер 7,".
    await(w.sync->searchServer(QStringLiteral("  номер 7, ")));
    QCOMPARE(w.counts->value(QStringLiteral("searchText")), 1);
    const QList<qint64> cached = w.cachedUids(QStringLiteral("INBOX"));
    QCOMPARE(cached.size(), 101);
    QVERIFY(cached.contains(7));
    QVERIFY(w.announced.isEmpty());
    // The mailbox state is untouched by a search.
    QCOMPARE(w.state(QStringLiteral("INBOX"))->oldestUid, std::optional<qint64>(51));
}

void TestMailSync::newMailFoundBySearchIsAnnouncedOnce()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.fill(QStringLiteral("INBOX"), 5);
    w.syncNow();
    // Message 6 arrives and a server search stores it before the next sync.
    w.fill(QStringLiteral("INBOX"), 1, 6);
    await(w.sync->searchServer(QStringLiteral("номер 6,")));
    QVERIFY(w.cachedUids(QStringLiteral("INBOX")).contains(6));
    QVERIFY(w.announced.isEmpty());
    QCOMPARE(w.state(QStringLiteral("INBOX"))->uidNext, std::optional<qint64>(6));

    // The sync announces it with the one that came after the search, in one announcement.
    w.fill(QStringLiteral("INBOX"), 1, 7);
    w.syncNow();
    QCOMPARE(w.announced.size(), 1);
    QCOMPARE(w.announcedUids(), (QList<qint64>{7, 6}));
    const QList<NewMailItem> &items = w.announced[0].items;
    QVERIFY(std::any_of(items.cbegin(), items.cend(),
                        [](const NewMailItem &i) { return i.summary.subject == QStringLiteral("Письмо 6"); }));

    // Only once: neither a later sync nor another search of it announces it again.
    w.syncNow();
    await(w.sync->searchServer(QStringLiteral("номер 6,")));
    w.syncNow();
    QCOMPARE(w.announcedUids(), (QList<qint64>{7, 6}));
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), range(1, 7));
}

void TestMailSync::refreshAllReturnsAfterTwentySeconds()
{
    FakeClock clock;
    SyncWorld w(_imap, nextUser(), {.syncClock = &clock});
    QVERIFY2(w.ok(), qPrintable(w.error));
    Completion<> release;
    bool stuck = false;
    *w.hook = [&](QString op, ImapClient &) -> QCoro::Task<> {
        if (op == u"folders") {
            stuck = true;
            co_await release;
        }
    };
    bool done = false;
    auto task = [](MailSync &sync, bool &done) -> QCoro::Task<> {
        co_await sync.refreshAll();
        done = true;
    }(*w.sync, done);
    QVERIFY(velmo::test::spinUntil([&] { return stuck; }));
    clock.advance(MailSync::kRefreshAllLimitMs - 1);
    velmo::test::spin();
    QVERIFY(!done);
    clock.advance(1);
    QVERIFY(velmo::test::spinUntil([&] { return done; }));
    // The sync itself goes on.
    QVERIFY(w.sync->isSyncing(w.account.id));
    release.setValue();
    QVERIFY(velmo::test::spinUntil([&] { return !w.sync->isSyncing(w.account.id); }));
}

void TestMailSync::removedAccountGetsNoWrites()
{
    SyncWorld w(_imap, nextUser());
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.fill(QStringLiteral("INBOX"), 60);
    // The account leaves the list while its first pass fetches the second chunk.
    int summaries = 0;
    *w.hook = [&](QString op, ImapClient &) -> QCoro::Task<> {
        if (op == u"summaries" && ++summaries == 2) {
            try {
                co_await w.accounts->remove(w.account.id);
            } catch (const SecureStoreError &) {
                // No keyring here: the list changed, the secret had none to delete.
            }
        }
    };
    w.syncNow();
    // The first chunk was written before the removal; nothing after it.
    QCOMPARE(w.cachedUids(QStringLiteral("INBOX")), range(36, 60));
    const auto state = w.state(QStringLiteral("INBOX"));
    QVERIFY(!state || !state->uidValidity);
    QVERIFY(!w.status->state().contains(w.account.id));
    // A later sync of the stale account record does nothing at all.
    const int folders = w.counts->value(QStringLiteral("folders"));
    w.syncNow();
    QCOMPARE(w.counts->value(QStringLiteral("folders")), folders);
    QVERIFY(!w.status->state().contains(w.account.id));
}

QTEST_GUILESS_MAIN(TestMailSync)
#include "test_mail_sync.moc"
