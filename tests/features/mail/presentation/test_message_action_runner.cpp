// The action runner against the harness Dovecot on a fake clock: one snack bar per run with one
// "Отменить" for every removal, the failure of one message in place of the undo offer while the
// others still commit, the undo bar leaving once its removals committed, a removal refused after
// its undo window telling why, the re-file texts, and a repeated action on a message in action or
// with a pending removal doing nothing.

#include "features/mail/data/mail_actions.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/pending_actions.h"
#include "features/mail/presentation/message_action_runner.h"
#include "screens_world.h"
#include "sync_support.h"
#include "ui/controls/snack_bar_messenger.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::spin;
using velmo::test::spinUntil;

namespace {

// Second mailbox user on the harness server, added in initTestCase; it backs the extra account
// whose cached folders lack an inbox.
const QString kBob = QStringLiteral("bob@velmo.test");

// The tests share one server that is never emptied, so each subject is made distinct by a single
// static counter across all stems; unique("архив") then unique("назад") gives "архив 1" then
// "назад 2".
QString unique(const char *stem)
{
    static int n = 0;
    return QStringLiteral("%1 %2").arg(QLatin1String(stem)).arg(++n);
}

// Builds a raw CRLF message with the given From header kept verbatim, so the display name ("Bob")
// or bare address reaches the re-file texts; recipient, date and body are fixed.
QByteArray messageFrom(const QString &from, const QString &subject)
{
    return "From: " + from.toUtf8() + "\r\nTo: alice@velmo.test\r\nSubject: " + subject.toUtf8()
        + "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n\r\nHello.\r\n";
}

// Reads the folder's message list for a user from the harness client and collects each subject; a
// reply without a "messages" array yields an empty list.
QStringList subjectsIn(const test::Dovecot &imap, const QString &user, const QString &folder)
{
    QStringList subjects;
    const QJsonObject answer = imap.client({QStringLiteral("--user"), user, QStringLiteral("messages"), folder});
    for (const QJsonValue &m : answer.value(QStringLiteral("messages")).toArray())
        subjects << m.toObject().value(QStringLiteral("subject")).toString();
    return subjects;
}

} // namespace

// Each test builds its own ScreensWorld and clock against the shared server; server checks look
// for this test's unique subjects or for commands logged after a snapshot.
class TestMessageActionRunner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void archivingFourOffersOneUndo();
    void oneFailureShowsInPlaceOfTheUndo();
    void swipeStopsAtTheFirstFailure();
    void readSwipeKeepsTheUndoBar();
    void undoBarLeavesOnceItsRemovalsCommitted();
    void refusedAfterItsUndoWindowSaysWhy();
    void reports_data();
    void reports();
    void refileTexts();
    void repeatedActionRemovesOnce();
    void onRemovedComesBeforeTheRemoval();

private:
    // Started once in initTestCase and kept for every test, so state on the server carries over
    // between tests.
    test::Dovecot _imap;
};

void TestMessageActionRunner::initTestCase()
{
    // Fails the whole run with the harness's own error text if the server, with Bob as an extra
    // user, cannot start.
    QVERIFY2(_imap.start({.extraUsers = {kBob}}), qPrintable(_imap.error()));
}

void TestMessageActionRunner::archivingFourOffersOneUndo()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    QList<MessageItem> items;
    QStringList subjects;
    for (int i = 0; i < 4; ++i) {
        subjects << unique("архив");
        items << f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(subjects.last()));
    }
    // Command-log snapshot so the later MOVE check only sees commands sent after this point.
    const QByteArray before = _imap.commandLog();

    // The run returns once the removals are local: the four rows are already gone from the cache
    // while the moves wait out their undo window.
    await(MessageActionRunner::of(f.container())->run(items, MessageAction::Archive));
    SnackBarMessenger &bar = f.messenger();
    QCOMPARE(bar.text(), QStringLiteral("Перенесено в архив: 4"));
    QCOMPARE(bar.actionText(), QStringLiteral("Отменить"));
    for (const MessageItem &m : items)
        QVERIFY(!f.world.cached(m.ref));

    // Pressing "Отменить" undoes all four removals from the one bar; the wait ends when every row
    // is back in the cache.
    bar.triggerAction();
    QVERIFY(spinUntil([&] {
        return std::all_of(items.cbegin(), items.cend(),
                           [&](const MessageItem &m) { return f.world.cached(m.ref).has_value(); });
    }));
    // After the undo the messenger is expected to report no current bar (id 0).
    QCOMPARE(bar.currentId(), 0);
    // 5000 ms is past the window the other tests commit with (4000); spinning lets any commit
    // still queued reach the server, and none may send a MOVE.
    f.world.clock.advance(5'000);
    spin(300);
    QVERIFY(!test::commandsSince(_imap, before).contains("MOVE"));
    const QStringList inbox = subjectsIn(_imap, _imap.user(), QStringLiteral("INBOX"));
    for (const QString &subject : subjects)
        QVERIFY(inbox.contains(subject));
}

void TestMessageActionRunner::oneFailureShowsInPlaceOfTheUndo()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    // Bob's cached folders have no inbox: his message cannot go back there.
    const EmailAccount bob = f.addAccount(QStringLiteral("acc-bob"), kBob);
    // Bob's message sits between the two of Alice's, so the run must carry on past a failure in
    // the middle and still commit both of hers.
    f.saveFolders(bob.id, {QStringLiteral("Trash"), QStringLiteral("Archive")});
    const QString s1 = unique("назад"), s2 = unique("назад");
    const MessageItem a1 = f.world.deliver(QStringLiteral("Archive"), test::simpleMessage(s1));
    const QString bobs = unique("у Боба");
    const MessageItem b = f.deliver(bob, QStringLiteral("Archive"), test::simpleMessage(bobs));
    const MessageItem a2 = f.world.deliver(QStringLiteral("Archive"), test::simpleMessage(s2));

    await(MessageActionRunner::of(f.container())->run({a1, b, a2}, MessageAction::ToInbox));
    SnackBarMessenger &bar = f.messenger();
    QCOMPARE(bar.text(), QStringLiteral("У ящика нет папки «Входящие»"));
    QVERIFY(bar.actionText().isEmpty()); // no undo for what did move
    // Alice's two rows leave the cache although the bar shows the failure rather than an undo.
    QVERIFY(!f.world.cached(a1.ref));
    QVERIFY(!f.world.cached(a2.ref));
    QVERIFY(f.world.cached(b.ref)); // nothing removed for the failure

    // Advancing 4000 ms commits the two moves; the server check polls up to 30 s because the IMAP
    // work runs for real.
    f.world.clock.advance(4'000);
    QVERIFY(spinUntil(
        [&] {
            const QStringList inbox = subjectsIn(_imap, _imap.user(), QStringLiteral("INBOX"));
            return inbox.contains(s1) && inbox.contains(s2);
        },
        30000));
    // Bob's message never left his Archive on the server.
    QVERIFY(subjectsIn(_imap, kBob, QStringLiteral("Archive")).contains(bobs));
}

void TestMessageActionRunner::swipeStopsAtTheFirstFailure()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const EmailAccount bob = f.addAccount(QStringLiteral("acc-bob"), kBob);
    f.saveFolders(bob.id, {QStringLiteral("Trash"), QStringLiteral("Archive")});
    const QString s1 = unique("назад"), s2 = unique("назад");
    const MessageItem a1 = f.world.deliver(QStringLiteral("Archive"), test::simpleMessage(s1));
    const MessageItem b = f.deliver(bob, QStringLiteral("Archive"), test::simpleMessage(unique("у Боба")));
    const MessageItem a2 = f.world.deliver(QStringLiteral("Archive"), test::simpleMessage(s2));

    // Same three messages as the run test, but swipe stops at Bob's failure: a1 moves, b fails, a2
    // is left alone.
    await(MessageActionRunner::of(f.container())->swipe({a1, b, a2}, MessageAction::ToInbox));
    SnackBarMessenger &bar = f.messenger();
    // The one moved before the failure keeps its undo; the one after it was never touched.
    QCOMPARE(bar.text(), QStringLiteral("У ящика нет папки «Входящие»"));
    QCOMPARE(bar.actionText(), QStringLiteral("Отменить"));
    QVERIFY(!f.world.cached(a1.ref));
    QVERIFY(f.world.cached(b.ref));
    QVERIFY(f.world.cached(a2.ref));
    // The undo still covers a1 alone; once the window passes, s1 must not have reached the
    // server's INBOX.
    bar.triggerAction();
    QVERIFY(spinUntil([&] { return f.world.cached(a1.ref).has_value(); }));
    f.world.clock.advance(5'000);
    spin(300);
    QVERIFY(!subjectsIn(_imap, _imap.user(), QStringLiteral("INBOX")).contains(s1));
}

// A read swipe shows nothing, so the undo bar on screen stays; its failure is shown.
void TestMessageActionRunner::readSwipeKeepsTheUndoBar()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const MessageItem gone = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("архив")));
    await(MessageActionRunner::of(f.container())->run({gone}, MessageAction::Archive));
    SnackBarMessenger &bar = f.messenger();
    // Id of the archive's undo bar, checked after the read swipe to show the same bar stayed up.
    const int undo = bar.currentId();
    QCOMPARE(bar.actionText(), QStringLiteral("Отменить"));
    const QList<MessageItem> conversation{
        f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("прочесть"))),
        f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("прочесть")))};
    await(MessageActionRunner::of(f.container())->swipe(conversation, MessageAction::MarkRead));
    for (const MessageItem &m : conversation)
        QVERIFY(f.world.cached(m.ref)->summary.seen);
    QCOMPARE(bar.currentId(), undo);
    QCOMPARE(bar.text(), QStringLiteral("Письмо в архиве"));
}

void TestMessageActionRunner::undoBarLeavesOnceItsRemovalsCommitted()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const QStringList subjects{unique("корзина"), unique("корзина")};
    const QList<MessageItem> items{f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(subjects[0])),
                                   f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(subjects[1]))};
    await(MessageActionRunner::of(f.container())->run(items, MessageAction::Trash));
    SnackBarMessenger &bar = f.messenger();
    QCOMPARE(bar.text(), QStringLiteral("Перенесено в корзину: 2"));
    // This id ties the bar to its two removals; the bar has no timeout of its own and leaves only
    // when they commit.
    const int id = bar.currentId();
    // 3999 ms is one short of the commit point, so the bar stays; the next 1 ms makes 4000 and the
    // removals commit.
    f.world.clock.advance(3'999);
    QVERIFY(bar.isShown(id)); // no timer of its own
    f.world.clock.advance(1);
    // Committed: pressing "Отменить" could change nothing, so it is no longer offered.
    QVERIFY(!bar.isShown(id));
    QVERIFY(spinUntil(
        [&] {
            const QStringList trash = subjectsIn(_imap, _imap.user(), QStringLiteral("Trash"));
            return trash.contains(subjects[0]) && trash.contains(subjects[1]);
        },
        30000));

    // Removals committed before their bar could show are told without an offer.
    const MessageItem late = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("поздно")));
    // A removal taken straight from the mail actions and committed at once, so it is already final
    // when handed to the snack bar.
    const PendingRemovalPtr removal = await(f.actions().archive(late));
    await(removal->commitNow());
    showRemovalsSnackBar(bar, {removal});
    QCOMPARE(bar.text(), QStringLiteral("Письмо в архиве"));
    QVERIFY(bar.actionText().isEmpty());
}

// Once its undo window is over the removal is nobody's to wait for: when the server will not take
// it (another client deleted the trash meanwhile) the row comes back and the snack bar says why.
void TestMessageActionRunner::refusedAfterItsUndoWindowSaysWhy()
{
    test::ScreensWorld f(_imap);
    f.state(); // the mail screens are up, as from the app's start
    // A trash folder made on the server just for this test, so it can be deleted behind the app's
    // back later.
    const QString trash = QStringLiteral("Корзина отказ");
    QVERIFY(_imap.client({QStringLiteral("create"), trash}).value(QStringLiteral("ok")).toBool());
    const QString inbox = QStringLiteral("INBOX");
    // Only the inbox and this folder are cached, the latter with the trash role, so the Trash
    // action targets it.
    await(f.world.cache->saveMailboxes(f.world.account.id,
                                       {MailFolder{f.world.account.id, inbox, inbox, MailboxRole::inbox, 0},
                                        MailFolder{f.world.account.id, trash, trash, MailboxRole::trash, 0}}));
    const MessageItem m = f.world.deliver(inbox, test::simpleMessage(unique("в корзину")));
    await(MessageActionRunner::of(f.container())->run({m}, MessageAction::Trash));
    SnackBarMessenger &bar = f.messenger();
    QCOMPARE(bar.text(), QStringLiteral("Письмо в корзине"));
    QVERIFY(!f.world.cached(m.ref));

    // Deleting the target folder on the server makes the delayed move fail once the window is
    // over.
    QVERIFY(_imap.client({QStringLiteral("delete"), trash}).value(QStringLiteral("ok")).toBool());
    f.world.clock.advance(4'000);
    // The refused removal puts the row back in the cache; the wait allows 30 s for the server
    // round trip.
    QVERIFY(spinUntil([&] { return f.world.cached(m.ref).has_value(); }, 30000));
    QVERIFY2(bar.text().startsWith(QStringLiteral("Почтовый сервер ответил ошибкой: ")), qPrintable(bar.text()));
    QVERIFY(bar.actionText().isEmpty());
    // The restored row carries the same summary as before the removal, and the message is still in
    // the server's inbox.
    QCOMPARE(f.world.cached(m.ref)->summary, m.summary);
    QVERIFY(_imap.uids(inbox).contains(quint32(m.ref.uid)));
    // Nothing is left pending for the message, so later actions on it are not blocked.
    QVERIFY(!f.container().get<PendingActions>()->holds(m.ref));
}

void TestMessageActionRunner::reports_data()
{
    // Messages as "folder" or "folder:seen"; the bar after the run ("" for none), "+undo" when it
    // offers "Отменить".
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("bar");
    QTest::newRow("three marked read") << QStringList{"INBOX", "INBOX", "INBOX"} << "markRead"
                                       << "Отмечено прочитанными: 3";
    // A single message marked read shows no text at all, so the earlier text stays.
    QTest::newRow("one marked read: nothing") << QStringList{"INBOX"} << "markRead"
                                              << "";
    QTest::newRow("two marked new") << QStringList{"INBOX:seen", "INBOX:seen"} << "markUnread"
                                    << "Отмечено новыми: 2";
    QTest::newRow("two flagged") << QStringList{"INBOX", "INBOX"} << "flag"
                                 << "Отмечено флажком: 2";
    QTest::newRow("two unflagged") << QStringList{"INBOX", "INBOX"} << "unflag"
                                   << "Флажок снят: 2";
    QTest::newRow("one archived") << QStringList{"INBOX"} << "archive"
                                  << "Письмо в архиве+undo";
    // Messages already in the action's target folder end in "Готово" with no undo, as in the
    // toInbox and notSpam rows below.
    QTest::newRow("two already archived: nothing to do") << QStringList{"Archive", "Archive"} << "archive"
                                                         << "Готово";
    QTest::newRow("the inbox does not go to the inbox") << QStringList{"INBOX", "INBOX"} << "toInbox"
                                                        << "Готово";
    QTest::newRow("deleted from the trash") << QStringList{"Trash"} << "trash"
                                            << "Письмо удалено+undo";
    // Trash on a mix of inbox and trash messages gets one generic count text instead of either
    // specific text.
    QTest::newRow("a trash run of both kinds") << QStringList{"INBOX", "Trash"} << "trash"
                                               << "Убрано из списка: 2+undo";
    QTest::newRow("spam one by one") << QStringList{"INBOX", "INBOX"} << "spam"
                                     << "Перенесено в спам: 2+undo";
    QTest::newRow("not spam from the junk folder") << QStringList{"Junk"} << "notSpam"
                                                   << "Возвращено во «Входящие»+undo";
    QTest::newRow("not spam in the inbox stays: done") << QStringList{"INBOX", "INBOX"} << "notSpam"
                                                       << "Готово";
}

void TestMessageActionRunner::reports()
{
    QFETCH(QStringList, messages);
    QFETCH(QString, action);
    QFETCH(QString, bar);
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    QList<MessageItem> items;
    for (const QString &spec : messages) {
        // Folder is the part before the first ':', so "INBOX:seen" delivers to INBOX.
        const QString folder = spec.section(u':', 0, 0);
        // Junk messages arrive as spam so notSpam has something to undo; the rest arrive as
        // important.
        MessageItem m = f.world.deliver(folder, test::simpleMessage(unique("отчёт")),
                                        folder == QLatin1String("Junk") ? MailCategory::spam : MailCategory::important);
        if (spec.endsWith(QLatin1String(":seen"))) {
            // Seen is set in the cache only, and the item is re-read so the run starts from the
            // seen summary.
            await(f.world.cache->setSeen(m.ref, true, std::nullopt));
            m = *f.world.cached(m.ref);
        }
        items << m;
    }
    SnackBarMessenger &messenger = f.messenger();
    // A sentinel text: if it is still shown after the run, the run showed nothing, which the table
    // writes as "".
    messenger.showText(QStringLiteral("прежняя"));
    await(MessageActionRunner::of(f.container())->run(items, *actionFromName(action)));
    // Turns the bar into the table's form, e.g. "Письмо в архиве" with an "Отменить" action
    // becomes "Письмо в архиве+undo".
    const QString shown = messenger.text() == QStringLiteral("прежняя")
        ? QString()
        : messenger.text() + (messenger.actionText().isEmpty() ? QString() : QStringLiteral("+undo"));
    QCOMPARE(shown, bar);
    f.world.clock.advance(4'000); // let the removals commit before the world goes
    spin(200);
}

void TestMessageActionRunner::refileTexts()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    // Both messages come from one sender, so the text names that sender's display name.
    const QList<MessageItem> oneSender{
        f.world.deliver(QStringLiteral("INBOX"), messageFrom(QStringLiteral("Bob <bob@example.org>"), unique("коды"))),
        f.world.deliver(QStringLiteral("INBOX"), messageFrom(QStringLiteral("Bob <bob@example.org>"), unique("коды")))};
    auto runner = MessageActionRunner::of(f.container());
    await(runner->moveToCategory(oneSender, MailCategory::codes));
    QCOMPARE(f.messenger().text(), QStringLiteral("Письма от Bob теперь в «Коды»"));

    // Two different senders, one of them with no display name, give the count text instead of a
    // name.
    const QList<MessageItem> twoSenders{
        f.world.deliver(QStringLiteral("INBOX"),
                        messageFrom(QStringLiteral("Anna <anna@example.org>"), unique("коды"))),
        f.world.deliver(QStringLiteral("INBOX"), messageFrom(QStringLiteral("ivan@example.org"), unique("коды")))};
    await(runner->moveToCategory(twoSenders, MailCategory::codes));
    QCOMPARE(f.messenger().text(), QStringLiteral("Перенесено в «Коды»: 2. Velmo запомнит отправителей"));
    // The re-file also changes the cached category of each moved message, checked on the last one.
    QCOMPARE(int(f.world.cached(twoSenders.last().ref)->category), int(MailCategory::codes));
}

void TestMessageActionRunner::repeatedActionRemovesOnce()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const QString subject = unique("двойной щелчок");
    const MessageItem m = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(subject));
    const QByteArray before = _imap.commandLog();

    // A double click: the second run starts while the first runs, from a runner of its own.
    Completion<> first = share(MessageActionRunner::of(f.container())->run({m}, MessageAction::Trash));
    Completion<> second = share(MessageActionRunner::of(f.container())->run({m}, MessageAction::Trash));
    await(first);
    await(second);
    QCOMPARE(f.messenger().text(), QStringLiteral("Письмо в корзине"));
    // The trash bar's id; the later archive must leave this bar on screen.
    const int bar = f.messenger().currentId();
    // Later, within the undo window: the removal is pending, so nothing starts either.
    await(MessageActionRunner::of(f.container())->run({m}, MessageAction::Archive));
    QVERIFY(f.messenger().isShown(bar));

    f.world.clock.advance(4'000);
    QVERIFY(
        spinUntil([&] { return subjectsIn(_imap, _imap.user(), QStringLiteral("Trash")).contains(subject); }, 30000));
    spin(300);
    // Since the snapshot exactly one MOVE reached the server, and the message is in Trash but not
    // in Archive.
    QCOMPARE(int(test::commandsSince(_imap, before).count("MOVE")), 1);
    QVERIFY(!subjectsIn(_imap, _imap.user(), QStringLiteral("Archive")).contains(subject));
}

void TestMessageActionRunner::onRemovedComesBeforeTheRemoval()
{
    test::ScreensWorld f(_imap);
    f.world.saveFolders();
    const MessageItem m = f.world.deliver(QStringLiteral("INBOX"), test::simpleMessage(unique("экран")));
    auto pending = f.container().get<PendingActions>();
    int calls = 0;
    // Records whether the archive had already taken hold of the message when the callback ran.
    bool startedBefore = false;
    await(MessageActionRunner::of(f.container())->run({m}, MessageAction::Archive, [&] {
        ++calls;
        // kept is read inside the callback, before the run goes on to start the archive.
        startedBefore = pending->kept(m.ref);
    }));
    QCOMPARE(calls, 1);
    QVERIFY(!startedBefore); // the screen closes before the archive operation starts
    // After the run the message is both kept and being removed by the pending actions.
    QVERIFY(pending->kept(m.ref));
    QVERIFY(pending->removing(m.ref));

    // Not spam keeps the screen open.
    const MessageItem junk =
        f.world.deliver(QStringLiteral("Junk"), test::simpleMessage(unique("не спам")), MailCategory::spam);
    // NotSpam does not call the callback, so the count stays at the 1 from the archive.
    await(MessageActionRunner::of(f.container())->run({junk}, MessageAction::NotSpam, [&] { ++calls; }));
    QCOMPARE(calls, 1);
    // Lets the pending removals commit before the world is torn down.
    f.world.clock.advance(4'000);
    spin(300);
}

QTEST_MAIN(TestMessageActionRunner)
#include "test_message_action_runner.moc"
