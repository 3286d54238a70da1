// Message actions against the harness Dovecot through a real IMAP pool: the row goes at once, the
// server follows after 4 s on a fake clock, undo sends nothing, the fallbacks, and a refused
// commit that puts the row back and says why; syncs within the undo window leave a removed
// message out.

#include "actions_world.h"
#include "core/async/held_work.h"
#include "features/mail/data/classification_service.h"
#include "features/mail/data/mail_actions.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/pending_actions.h"
#include "quillbase/remote/state_error.h"
#include "shared/domain/mail_errors.h"
#include "sync_support.h"

#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::spin;
using velmo::test::spinUntil;

namespace {

// A test world on the given Dovecot with MailSync provided. MailActions is replaced by one on the
// world's fake clock, so the 4 s undo window runs only when a test advances it.
struct Fixture {
    explicit Fixture(const test::Dovecot &imap) : imap(imap), world(imap)
    {
        provideMailSync(world.container);
        // The override comes before get, so actions and every later lookup share the instance
        // built on world.clock.
        world.container.override<MailActions>(std::make_shared<MailActions>(world.container, world.clock));
        actions = world.container.get<MailActions>();
    }
    const test::Dovecot &imap;
    test::ActionsWorld world;
    std::shared_ptr<MailActions> actions;

    // A full account pass, awaited to its end.
    void syncAccount() { await(world.container.get<MailSync>()->syncAccount(world.account)); }
    void syncFolder(const QString &path, MailboxRole role)
    {
        // The folder is built on the spot, with the display name equal to the path and the given
        // role.
        await(world.container.get<MailSync>()->syncFolder(world.account,
                                                          MailFolder{world.account.id, path, path, role, 0}));
    }
    // Reads the cache, not the server: up to 200 rows of the folder, matched by subject.
    bool cachedIn(const QString &folder, const QString &subject)
    {
        for (const MessageItem &m : await(world.cache->folder(world.account.id, folder, 200))) {
            if (m.summary.subject == subject)
                return true;
        }
        return false;
    }

    // Asks the harness Dovecot directly, not through the app's IMAP pool, for the folder's
    // messages and matches the subject.
    bool onServer(const QString &folder, const QString &subject) const
    {
        const QJsonObject answer = imap.client({QStringLiteral("messages"), folder});
        for (const QJsonValue &m : answer.value(QStringLiteral("messages")).toArray()) {
            if (m.toObject().value(QStringLiteral("subject")).toString() == subject)
                return true;
        }
        return false;
    }
    // The commands logged after the mark. An empty result proves nothing was sent.
    QByteArray sentSince(const QByteArray &before) const { return test::commandsSince(imap, before); }
};

// A static counter gives every subject a fresh suffix across tests. init clears only _imap's
// folders, so on _plain earlier messages remain and must not match.
QString unique(const char *stem)
{
    static int n = 0;
    return QStringLiteral("%1 %2").arg(QLatin1String(stem)).arg(++n);
}

} // namespace

class TestMailActions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void trashGoesAtOnceServerAfterFourSeconds();
    void undoRestoresAndSendsNothing();
    void fallbacks_data();
    void fallbacks();
    void withoutMoveOrUidplus();
    void failedCommitBringsTheRowBack();
    void archivedMessageGoesBackToInbox();
    void noInboxIsAStateError();
    void spamInJunkOnlyLearns();
    void notSpamMovesToInbox();
    void categoryMoveOnlyLearns();
    void flags();
    void failingFlagChangeResyncs();
    void syncInTheWindowKeepsTheRowGone_data();
    void syncInTheWindowKeepsTheRowGone();
    void undoneRemovalSurvivesSyncs();
    void failedCommitAfterSyncInTheWindow();

private:
    test::Dovecot _imap;
    test::Dovecot _plain; // neither MOVE nor UIDPLUS advertised
};

void TestMailActions::initTestCase()
{
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
    // Starts a second server without MOVE and UIDPLUS, for the fallback test.
    QVERIFY2(_plain.start({.moveAndUidplus = false}), qPrintable(_plain.error()));
}

void TestMailActions::init()
{
    // Empties the four special folders on _imap before each test; _plain is not cleared.
    for (const QString &folder :
         {QStringLiteral("INBOX"), QStringLiteral("Trash"), QStringLiteral("Archive"), QStringLiteral("Junk")})
        clearFolder(_imap, folder);
}

void TestMailActions::trashGoesAtOnceServerAfterFourSeconds()
{
    Fixture f(_imap);
    f.world.saveFolders();
    const QString subject = unique("trash");
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(subject));
    // Returns at once with a pending removal: the cached row is gone while the server is
    // unchanged.
    const PendingRemovalPtr removal = await(f.actions->trash(item));
    QCOMPARE(removal->kind(), RemovalKind::trash);
    QVERIFY(!f.world.cached(item.ref)); // gone from every list at once
    QVERIFY(f.onServer(QStringLiteral("INBOX"), subject));
    // 3999 ms is one short of the 4000 ms window, so spinning must leave the server untouched.
    f.world.clock.advance(3'999);
    spin(300);
    QVERIFY(f.onServer(QStringLiteral("INBOX"), subject));
    QVERIFY(!f.onServer(QStringLiteral("Trash"), subject));
    // The last millisecond reaches 4000, and the commit moves the message to Trash.
    f.world.clock.advance(1);
    QVERIFY(spinUntil([&] { return f.onServer(QStringLiteral("Trash"), subject); }));
    QVERIFY(!f.onServer(QStringLiteral("INBOX"), subject));
    QVERIFY(removal->done());
    await(removal->undo()); // after the commit: changes nothing
    QVERIFY(!f.world.cached(item.ref));
}

void TestMailActions::undoRestoresAndSendsNothing()
{
    Fixture f(_imap);
    f.world.saveFolders();
    const QString subject = unique("undo");
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(subject));
    // The log is marked before the archive, so anything sent afterwards would show.
    const QByteArray mark = _imap.commandLog();
    PendingRemovalPtr removal = await(f.actions->archive(item));
    QCOMPARE(removal->kind(), RemovalKind::archive);
    // The undo comes 2 s into the window.
    f.world.clock.advance(2'000);
    await(removal->undo());
    const std::optional<MessageItem> back = f.world.cached(item.ref);
    QVERIFY(back);
    // The summary, the category and its reason all come back as they were.
    QCOMPARE(back->summary, item.summary);
    QVERIFY(back->category == item.category);
    QCOMPARE(back->categoryReason, item.categoryReason);
    // Released, and then the clock goes far past the window: the undo cancelled the commit for
    // good.
    removal.reset();
    f.world.clock.advance(10'000);
    spin(300);
    QCOMPARE(f.sentSince(mark), QByteArray()); // the server was never asked
    QVERIFY(f.onServer(QStringLiteral("INBOX"), subject));
}

// Each row gives the action, the source folder, which special folders exist, and the expected kind
// and final folder.
void TestMailActions::fallbacks_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("withTrash");
    QTest::addColumn<bool>("withArchive");
    QTest::addColumn<RemovalKind>("kind");
    QTest::addColumn<QString>("endsIn"); // empty: deleted for good
    // With no trash folder, trash falls back to deleting for good.
    QTest::newRow("no trash: delete") << "trash"
                                      << "INBOX" << false << true << RemovalKind::deleteForever << QString();
    // A message already in Trash is deleted for good.
    QTest::newRow("in trash: delete") << "trash"
                                      << "Trash" << true << true << RemovalKind::deleteForever << QString();
    // With no archive folder, archive falls back to trash.
    QTest::newRow("no archive: trash") << "archive"
                                       << "INBOX" << true << false << RemovalKind::trash << "Trash";
    // With neither folder, archive deletes for good.
    QTest::newRow("no archive, no trash") << "archive"
                                          << "INBOX" << false << false << RemovalKind::deleteForever << QString();
    QTest::newRow("archive") << "archive"
                             << "INBOX" << true << true << RemovalKind::archive << "Archive";
}

void TestMailActions::fallbacks()
{
    QFETCH(QString, action);
    QFETCH(QString, from);
    QFETCH(bool, withTrash);
    QFETCH(bool, withArchive);
    QFETCH(RemovalKind, kind);
    QFETCH(QString, endsIn);
    Fixture f(_imap);
    // Caches the folder list with only the roles this row allows.
    f.world.saveFolders(withTrash, withArchive);
    const QString subject = unique("fallback");
    const MessageItem item = f.world.deliver(from, test::simpleMessage(subject));
    const PendingRemovalPtr removal =
        await(action == QLatin1String("trash") ? f.actions->trash(item) : f.actions->archive(item));
    QCOMPARE(removal->kind(), kind);
    // Commits without waiting for the timer.
    await(removal->commitNow());
    QVERIFY(!f.onServer(from, subject));
    // An empty endsIn matches none of the three folders, so the message must be on none of them.
    for (const QString &folder : {QStringLiteral("INBOX"), QStringLiteral("Trash"), QStringLiteral("Archive")})
        QCOMPARE(f.onServer(folder, subject), folder == endsIn);
    QVERIFY(!f.world.cached(item.ref));
}

void TestMailActions::withoutMoveOrUidplus()
{
    // On _plain, which init does not clear, so the unique subjects keep earlier messages out of
    // the checks.
    Fixture f(_plain);
    f.world.saveFolders();
    const QString subject = unique("plain");
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(subject));
    // Another message stays where it is: EXPUNGE without UIDPLUS must not take it along.
    const MessageItem other = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("stays")));
    const QByteArray mark = _plain.commandLog();
    const PendingRemovalPtr removal = await(f.actions->trash(item));
    // The full 4000 ms window.
    f.world.clock.advance(4'000);
    QVERIFY(spinUntil([&] { return f.onServer(QStringLiteral("Trash"), subject); }));
    QVERIFY(spinUntil([&] { return !f.onServer(QStringLiteral("INBOX"), subject); }));
    QVERIFY(f.onServer(QStringLiteral("INBOX"), other.summary.subject));
    // Upper-cased, so the checks below ignore the case the client used.
    const QByteArray sent = f.sentSince(mark).toUpper();
    // Without MOVE the move is a UID COPY, then \Deleted, then EXPUNGE. Without UIDPLUS the
    // expunge is the plain one, and the neighbour still survives it.
    QVERIFY2(sent.contains("UID COPY"), sent.constData());
    QVERIFY(sent.contains("\\DELETED"));
    QVERIFY(sent.contains("EXPUNGE"));
    QVERIFY2(!sent.contains("MOVE"), sent.constData());
    QVERIFY2(!sent.contains("UID EXPUNGE"), sent.constData());
}

void TestMailActions::failedCommitBringsTheRowBack()
{
    Fixture f(_imap);
    // The cached trash folder no longer exists on the server: the move fails.
    QList<MailFolder> folders{
        {f.world.account.id, QStringLiteral("INBOX"), QStringLiteral("INBOX"), MailboxRole::inbox, 0},
        {f.world.account.id, QStringLiteral("Gone"), QStringLiteral("Gone"), MailboxRole::trash, 0}};
    // The cache names as trash a folder, Gone, that the server lacks.
    await(f.world.cache->saveMailboxes(f.world.account.id, folders));
    const QString subject = unique("comeback");
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(subject));

    const PendingRemovalPtr byTimer = await(f.actions->trash(item));
    QVERIFY(!f.world.cached(item.ref));
    // Nobody waits for the timer's commit: the refusal is told to whoever shows it.
    auto pending = f.world.container.get<PendingActions>();
    QStringList told;
    // Records each refusal as the ref key and the described error.
    QObject::connect(pending.get(), &PendingActions::refused, pending.get(),
                     [&told](const MessageRef &ref, const std::exception_ptr &error) {
                         told << ref.key() + QStringLiteral(": ") + describeMailError(error);
                     });
    // The timer's commit fails. The row is restored within a 20 s budget.
    f.world.clock.advance(4'000);
    QVERIFY(spinUntil([&] { return f.world.cached(item.ref).has_value(); }, 20000));
    QVERIFY(f.onServer(QStringLiteral("INBOX"), subject));
    QCOMPARE(told.size(), 1);
    // The text after the key is describeMailError's wording for a server error.
    QVERIFY2(told.first().startsWith(item.ref.key() + QStringLiteral(": Почтовый сервер ответил ошибкой: ")),
             qPrintable(told.first()));
    // After the refusal the ref is no longer kept as pending.
    QVERIFY(!pending->kept(item.ref));
    // The resync the refusal started reads the server's folders again: let it end first.
    QVERIFY(spinUntil([] { return heldWorkUnderWay() == 0; }, 60000));

    // Committed by hand, the failure reaches the caller as well.
    await(f.world.cache->saveMailboxes(f.world.account.id, folders));
    const MessageItem again = *f.world.cached(item.ref);
    const PendingRemovalPtr byHand = await(f.actions->trash(again));
    // commitNow rethrows the server's refusal to its caller, and the row still comes back.
    QVERIFY_THROWS_EXCEPTION(ServerResponseError, await(byHand->commitNow()));
    QVERIFY(spinUntil([&] { return f.world.cached(item.ref).has_value(); }, 20000));
}

void TestMailActions::archivedMessageGoesBackToInbox()
{
    Fixture f(_imap);
    f.world.saveFolders();
    const QString subject = unique("unarchive");
    const MessageItem item = f.world.deliver(QStringLiteral("Archive"), test::simpleMessage(subject));
    QVERIFY(MailActions::canMoveToInbox(item));
    const PendingRemovalPtr removal = await(f.actions->archive(item));
    // Archiving a message that is already in Archive becomes a move to the inbox.
    QCOMPARE(removal->kind(), RemovalKind::toInbox);
    await(removal->commitNow()); // moves, then syncs the account within the commit
    QVERIFY(f.onServer(QStringLiteral("INBOX"), subject));
    bool inInbox = false;
    // Scans up to 100 cached inbox rows for the subject.
    for (const MessageItem &m : await(f.world.cache->folder(f.world.account.id, QStringLiteral("INBOX"), 100)))
        inInbox = inInbox || m.summary.subject == subject;
    QVERIFY2(inInbox, "the sync after the commit cached the message in the inbox");
}

void TestMailActions::noInboxIsAStateError()
{
    Fixture f(_imap);
    // Only an archive folder is cached, with no inbox role.
    QList<MailFolder> folders{
        {f.world.account.id, QStringLiteral("Archive"), QStringLiteral("Archive"), MailboxRole::archive, 0}};
    await(f.world.cache->saveMailboxes(f.world.account.id, folders));
    const MessageItem item = f.world.deliver(QStringLiteral("Archive"), test::simpleMessage(unique("noinbox")));
    try {
        // Throws StateError before anything is removed.
        await(f.actions->moveToInbox(item));
        QFAIL("no failure");
    } catch (const StateError &e) {
        QCOMPARE(e.message(), QStringLiteral("У ящика нет папки «Входящие»"));
    }
    QVERIFY(f.world.cached(item.ref)); // nothing removed
}

void TestMailActions::spamInJunkOnlyLearns()
{
    Fixture f(_imap);
    f.world.saveFolders();
    // Delivered into Junk under the newsletters category.
    const MessageItem item =
        f.world.deliver(QStringLiteral("Junk"), test::simpleMessage(unique("junk")), MailCategory::newsletters);
    const QByteArray mark = _imap.commandLog();
    const PendingRemovalPtr removal = await(f.actions->markSpam(item));
    QCOMPARE(removal->kind(), RemovalKind::spam);
    // Already in junk: no timer runs and the row stays, so only the classifier learns.
    QVERIFY(!removal->timerRunning());
    QVERIFY(f.world.cached(item.ref));
    auto rules = await(f.world.container.get<ClassificationService>()->rules());
    // The sender's rule now says spam; the undo turns it back to newsletters.
    QCOMPARE(wireName(rules.match(item.summary.from.email())->category), wireName(MailCategory::spam));
    await(removal->undo());
    rules = await(f.world.container.get<ClassificationService>()->rules());
    QCOMPARE(wireName(rules.match(item.summary.from.email())->category), wireName(MailCategory::newsletters));
    f.world.clock.advance(10'000);
    spin(200);
    // Nothing at all reached the server, even past the window.
    QCOMPARE(f.sentSince(mark), QByteArray());
}

void TestMailActions::notSpamMovesToInbox()
{
    Fixture f(_imap);
    f.world.saveFolders();
    const QString subject = unique("notspam");
    const MessageItem item = f.world.deliver(QStringLiteral("Junk"), test::simpleMessage(subject), MailCategory::spam);
    // From Junk, markNotSpam returns a removal that moves the message to INBOX once the window
    // ends.
    const PendingRemovalPtr removal = await(f.actions->markNotSpam(item));
    QVERIFY(removal);
    QCOMPARE(removal->kind(), RemovalKind::notSpam);
    f.world.clock.advance(4'000);
    QVERIFY(spinUntil([&] { return f.onServer(QStringLiteral("INBOX"), subject); }));
    const MessageItem inInbox = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("x")));
    // Outside junk, markNotSpam returns no removal and the message stays.
    QVERIFY(!await(f.actions->markNotSpam(inInbox))); // not in junk: stays
}

void TestMailActions::categoryMoveOnlyLearns()
{
    Fixture f(_imap);
    f.world.saveFolders();
    const QString subject = unique("category");
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(subject));
    // Moving to a non-spam category only re-files the row; the message stays in INBOX on the
    // server.
    await(f.actions->moveToCategory(item, MailCategory::newsletters));
    const std::optional<MessageItem> now = f.world.cached(item.ref);
    QVERIFY(now);
    QCOMPARE(wireName(now->category), wireName(MailCategory::newsletters)); // re-filed by the classifier
    QVERIFY(f.onServer(QStringLiteral("INBOX"), subject));
    // To spam: moved to junk at once, no undo window.
    await(f.actions->moveToCategory(*now, MailCategory::spam));
    QVERIFY(f.onServer(QStringLiteral("Junk"), subject));
    QVERIFY(!f.onServer(QStringLiteral("INBOX"), subject));
}

void TestMailActions::flags()
{
    Fixture f(_imap);
    f.world.saveFolders();
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("flags")));
    QVERIFY(!item.summary.seen);
    QByteArray mark = _imap.commandLog();
    // Already unread, so setSeen(false) sends nothing.
    await(f.actions->setSeen(item, false)); // already unread: nothing
    spin(100);
    QCOMPARE(f.sentSince(mark), QByteArray());
    await(f.actions->setSeen(item, true));
    QVERIFY(f.world.cached(item.ref)->summary.seen);
    QVERIFY(test::serverFlags(_imap, QStringLiteral("INBOX"), item.ref.uid).contains(QStringLiteral("\\Seen")));
    mark = _imap.commandLog();
    // setFlagged sends STORE even when the flag already matches.
    await(f.actions->setFlagged(item, false)); // always sent
    QVERIFY(f.sentSince(mark).toUpper().contains("STORE"));
    await(f.actions->setFlagged(item, true));
    QVERIFY(f.world.cached(item.ref)->summary.flagged);
    QVERIFY(test::serverFlags(_imap, QStringLiteral("INBOX"), item.ref.uid).contains(QStringLiteral("\\Flagged")));
}

void TestMailActions::failingFlagChangeResyncs()
{
    Fixture f(_imap);
    f.world.saveFolders();
    const MessageItem real = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("flagfail")));
    // The same UID in a mailbox the server does not have, so the STORE is refused.
    MessageItem ghost = real;
    ghost.ref.mailbox = QStringLiteral("Nowhere");
    QVERIFY_THROWS_EXCEPTION(ServerResponseError, await(f.actions->setFlagged(ghost, true)));
    // The resync ran: the folder list came from the server again.
    QVERIFY(spinUntil(
        [&] {
            // The sync has ended and INBOX has a cached mailbox state, which shows the resync ran.
            return !f.world.container.get<MailSync>()->isSyncing(f.world.account.id)
                && await(f.world.cache->mailboxState(f.world.account.id, QStringLiteral("INBOX")));
        },
        20000));
}

void TestMailActions::syncInTheWindowKeepsTheRowGone_data()
{
    QTest::addColumn<QString>("before"); // when the inbox was last synced
    QTest::addColumn<bool>("byFolder"); // syncFolder instead of an account pass
    // Each row reaches the message through another path of the sync: the restore of rows missing
    // below the stored UIDNEXT, the fetch of UIDs new since the last pass, a first full fetch.
    QTest::newRow("known, account pass") << "after delivery" << false;
    QTest::newRow("known, folder sync") << "after delivery" << true;
    QTest::newRow("new since the pass") << "before delivery" << false;
    QTest::newRow("first sync") << "never" << false;
    QTest::newRow("first folder sync") << "never" << true;
}

void TestMailActions::syncInTheWindowKeepsTheRowGone()
{
    QFETCH(QString, before);
    QFETCH(bool, byFolder);
    Fixture f(_imap);
    f.world.saveFolders();
    // Per row, either a folder sync or a full account pass.
    const auto sync = [&] {
        if (byFolder)
            f.syncFolder(QStringLiteral("INBOX"), MailboxRole::inbox);
        else
            f.syncAccount();
    };
    // A pass before delivery makes the message new since the stored UIDNEXT; "never" leaves no
    // prior sync at all.
    if (before == QLatin1String("before delivery"))
        sync();
    const QString subject = unique("window");
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(subject));
    const MessageItem other = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("neighbour")));
    if (before == QLatin1String("after delivery"))
        sync();
    QVERIFY(f.world.cached(item.ref));

    const PendingRemovalPtr removal = await(f.actions->trash(item));
    // A sync inside the window must not restore the row being removed.
    sync();
    QVERIFY2(!f.world.cached(item.ref), "the sync brought back the message being removed");
    QVERIFY(f.world.cached(other.ref)); // the rest of the folder is synced as usual
    QVERIFY(f.onServer(QStringLiteral("INBOX"), subject));
    // At 2000 ms, still inside the window, another sync keeps the row gone.
    f.world.clock.advance(2'000);
    sync();
    QVERIFY(!f.world.cached(item.ref));

    // Reaches the 4000 ms total, and the commit runs.
    f.world.clock.advance(2'000);
    QVERIFY(spinUntil([&] { return removal->done() && f.onServer(QStringLiteral("Trash"), subject); }));
    QVERIFY(spinUntil([&] { return !f.onServer(QStringLiteral("INBOX"), subject); }));
    // After the commit, a sync of INBOX still lacks the row and keeps the neighbour.
    sync();
    QVERIFY(!f.world.cached(item.ref));
    QVERIFY(f.world.cached(other.ref));
    // The moved copy is another folder's message: a sync of the trash caches it.
    f.syncFolder(QStringLiteral("Trash"), MailboxRole::trash);
    QVERIFY(f.cachedIn(QStringLiteral("Trash"), subject));
}

void TestMailActions::undoneRemovalSurvivesSyncs()
{
    Fixture f(_imap);
    f.world.saveFolders();
    const QString subject = unique("undone");
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(subject));
    // Synced first, so the message is already known to the sync.
    f.syncAccount();
    const QByteArray mark = _imap.commandLog();
    const PendingRemovalPtr removal = await(f.actions->archive(item));
    // A sync inside the window keeps the row gone.
    f.syncAccount();
    QVERIFY(!f.world.cached(item.ref));
    await(removal->undo());
    QVERIFY(f.world.cached(item.ref)); // the undo writes the row back itself
    f.syncAccount();
    QVERIFY(f.world.cached(item.ref));
    // Once undone the message is an ordinary one again: a row lost later comes back.
    await(f.world.cache->deleteMessages(f.world.account.id, QStringLiteral("INBOX"), {item.ref.uid}));
    // A later sync restores the deleted row, because the undone removal no longer hides it.
    f.syncAccount();
    const std::optional<MessageItem> back = f.world.cached(item.ref);
    QVERIFY(back);
    QCOMPARE(back->summary.subject, subject);
    f.world.clock.advance(10'000);
    spin(200);
    // No MOVE was ever sent, since the removal was undone.
    QVERIFY(!f.sentSince(mark).toUpper().contains("MOVE"));
    QVERIFY(f.onServer(QStringLiteral("INBOX"), subject));
}

void TestMailActions::failedCommitAfterSyncInTheWindow()
{
    Fixture f(_imap);
    f.world.saveFolders();
    const QString subject = unique("failsafter");
    const MessageItem item = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(subject));
    f.syncAccount();
    // The move is aimed at a folder the server does not have: the commit fails.
    const PendingRemovalPtr removal =
        await(f.actions->_remove(item, Removal{RemovalKind::trash, QStringLiteral("Gone")}));
    f.syncAccount();
    QVERIFY(!f.world.cached(item.ref));
    // commitNow rethrows the failure to its caller.
    QVERIFY_THROWS_EXCEPTION(ServerResponseError, await(removal->commitNow()));
    // The resync the failure started restores the row; so would any later sync.
    QVERIFY(spinUntil([&] { return f.world.cached(item.ref).has_value(); }, 20000));
    QVERIFY(spinUntil([&] { return !f.world.container.get<MailSync>()->isSyncing(f.world.account.id); }, 20000));
    // After the resync the row is deleted by hand, and the next sync restores it: the failed
    // removal no longer hides it.
    await(f.world.cache->deleteMessages(f.world.account.id, QStringLiteral("INBOX"), {item.ref.uid}));
    f.syncAccount();
    QVERIFY(f.world.cached(item.ref));
}

QTEST_GUILESS_MAIN(TestMailActions)
#include "test_mail_actions.moc"
