// What the user did while the server was away, against the harness Dovecot taken down and brought
// up again: removals, read and flag marks kept in mail.db across a restart of the app's services
// (a new cache on the same file) and carried out by the first pass once the server is back, so
// that the cache equals the server; a change whose message has gone dropped; a change the server
// refuses otherwise putting the row back and telling why.

#include "actions_world.h"
#include "core/storage/database.h"
#include "features/mail/data/mail_actions.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/pending_actions.h"
#include "features/mail/data/sync_status.h"
#include "shared/domain/mail_errors.h"
#include "sync_support.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace velmo;
using velmo::test::await;
using velmo::test::spinUntil;

namespace {

const QString INBOX = QStringLiteral("INBOX");

// The app: the actions world with the sync and the message actions on its clock.
struct App {
    App(const test::Dovecot &imap, const QString &profile) : world(imap, profile)
    {
        provideMailSync(world.container);
        world.container.override<MailActions>(std::make_shared<MailActions>(world.container, world.clock));
        actions = world.container.get<MailActions>();
        pending = world.container.get<PendingActions>();
        QObject::connect(pending.get(), &PendingActions::refused, pending.get(),
                         [this](const MessageRef &ref, const std::exception_ptr &error) {
                             refusals << ref.key() + QStringLiteral(": ") + describeMailError(error);
                         });
    }
    ~App() { await(world.container.get<MailSync>()->settled(world.account.id), 120000); }

    void sync() { await(world.container.get<MailSync>()->syncAccount(world.account), 120000); }
    QString syncError()
    {
        const std::exception_ptr error =
            world.container.get<SyncStatusController>()->state().value(world.account.id).error;
        return error ? describeMailError(error) : QString();
    }
    // The account's pass that a change started has ended.
    bool settled() { return !world.container.get<MailSync>()->isSyncing(world.account.id); }
    qint64 keptRows()
    {
        const SqlResult r =
            await(world.container.get<Database>()->query(QStringLiteral("SELECT COUNT(*) FROM pending_actions")));
        return r.rows.at(0).at(0).toInt();
    }

    test::ActionsWorld world;
    std::shared_ptr<MailActions> actions;
    std::shared_ptr<PendingActions> pending;
    QStringList refusals;
};

// uid: "seen flagged" as the cache holds the folder, and as the server does.
QMap<qint64, QString> cachedState(App &app, const QString &folder)
{
    QMap<qint64, QString> out;
    for (const MessageItem &m : await(app.world.cache->folder(app.world.account.id, folder, 500)))
        out.insert(m.ref.uid, QStringLiteral("%1 %2").arg(m.summary.seen).arg(m.summary.flagged));
    return out;
}

QMap<qint64, QString> serverState(const test::Dovecot &imap, const QString &folder)
{
    QMap<qint64, QString> out;
    for (const QJsonValue &v :
         imap.client({QStringLiteral("messages"), folder}).value(QStringLiteral("messages")).toArray()) {
        const QJsonObject m = v.toObject();
        const QJsonArray flags = m.value(QStringLiteral("flags")).toArray();
        out.insert(m.value(QStringLiteral("uid")).toInteger(),
                   QStringLiteral("%1 %2")
                       .arg(flags.contains(QStringLiteral("\\Seen")))
                       .arg(flags.contains(QStringLiteral("\\Flagged"))));
    }
    return out;
}

QStringList subjectsOn(const test::Dovecot &imap, const QString &folder)
{
    QStringList out;
    for (const QJsonValue &m :
         imap.client({QStringLiteral("messages"), folder}).value(QStringLiteral("messages")).toArray())
        out << m.toObject().value(QStringLiteral("subject")).toString();
    out.sort();
    return out;
}

MailFolder folder(const App &app, const QString &path, MailboxRole role)
{
    return MailFolder{app.world.account.id, path, path, role, 0};
}

} // namespace

class TestPendingActions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void keptThroughOutageAndRestart();
    void refusals_data();
    void refusals();

private:
    test::Dovecot _imap;
};

void TestPendingActions::initTestCase()
{
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
}

void TestPendingActions::init()
{
    for (const QString &f : {INBOX, QStringLiteral("Trash"), QStringLiteral("Archive")})
        clearFolder(_imap, f);
}

void TestPendingActions::cleanup()
{
    // A failed row must not leave the server down for the next one.
    if (!_imap.client({QStringLiteral("status"), INBOX}).value(QStringLiteral("ok")).toBool())
        QVERIFY2(_imap.bringUp(), qPrintable(_imap.error()));
}

void TestPendingActions::keptThroughOutageAndRestart()
{
    QTemporaryDir profile;
    MessageItem trashed, archived, read, flagged, untouched;
    {
        App app(_imap, profile.path());
        app.world.saveFolders();
        trashed = app.world.deliver(INBOX, test::simpleMessage(QStringLiteral("Удалить")));
        archived = app.world.deliver(INBOX, test::simpleMessage(QStringLiteral("В архив")));
        read = app.world.deliver(INBOX, test::simpleMessage(QStringLiteral("Прочитать")));
        flagged = app.world.deliver(INBOX, test::simpleMessage(QStringLiteral("С флажком")));
        untouched = app.world.deliver(INBOX, test::simpleMessage(QStringLiteral("Как есть")));
        app.sync();
        QCOMPARE(cachedState(app, INBOX), serverState(_imap, INBOX));

        QVERIFY2(_imap.takeDown(), qPrintable(_imap.error()));
        // Deleted, and its undo window over: the move cannot reach the server.
        const PendingRemovalPtr removal = await(app.actions->trash(trashed));
        app.world.clock.advance(PendingRemoval::kUndoWindowMs);
        QVERIFY(spinUntil([&] { return removal->done() && app.settled() && !app.syncError().isEmpty(); }, 60000));
        // Archived, and the app ends within its undo window.
        const PendingRemovalPtr pendingArchive = await(app.actions->archive(archived));
        // Marked: no failure reaches the caller, the mark waits for the server.
        await(app.actions->setSeen(read, true), 60000);
        await(app.actions->setFlagged(flagged, true), 60000);
        QVERIFY(spinUntil([&] { return app.settled(); }, 60000));

        // A pass while the server is away fails and changes nothing of it.
        app.sync();
        QVERIFY(!app.syncError().isEmpty());
        QVERIFY(!app.world.cached(trashed.ref));
        QVERIFY(!app.world.cached(archived.ref));
        QVERIFY(app.world.cached(read.ref)->summary.seen);
        QVERIFY(app.world.cached(flagged.ref)->summary.flagged);
        QVERIFY(app.refusals.isEmpty());
        QCOMPARE(app.keptRows(), 4);
    }

    // The app starts again on the same mail.db, with the server still away.
    App app(_imap, profile.path());
    QVERIFY(!app.world.cached(trashed.ref));
    QVERIFY(!app.world.cached(archived.ref));
    QVERIFY(app.world.cached(read.ref)->summary.seen);
    QVERIFY(app.world.cached(flagged.ref)->summary.flagged);
    app.sync();
    QVERIFY(!app.syncError().isEmpty());
    QVERIFY(app.pending->removing(trashed.ref) && app.pending->removing(archived.ref));
    QVERIFY(!app.world.cached(read.ref)->summary.flagged);

    // Back: the first pass carries every change out before it compares the inbox.
    QVERIFY2(_imap.bringUp(), qPrintable(_imap.error()));
    app.sync();
    QCOMPARE(app.syncError(), QString());
    QCOMPARE(subjectsOn(_imap, QStringLiteral("Trash")), QStringList{QStringLiteral("Удалить")});
    QCOMPARE(subjectsOn(_imap, QStringLiteral("Archive")), QStringList{QStringLiteral("В архив")});
    QCOMPARE(subjectsOn(_imap, INBOX),
             (QStringList{QStringLiteral("Как есть"), QStringLiteral("Прочитать"), QStringLiteral("С флажком")}));
    QVERIFY(test::serverFlags(_imap, INBOX, read.ref.uid).contains(QStringLiteral("\\Seen")));
    QVERIFY(test::serverFlags(_imap, INBOX, flagged.ref.uid).contains(QStringLiteral("\\Flagged")));
    QCOMPARE(test::serverFlags(_imap, INBOX, untouched.ref.uid), QStringList());
    QCOMPARE(cachedState(app, INBOX), serverState(_imap, INBOX));
    QVERIFY(!app.pending->removing(trashed.ref) && !app.pending->kept(read.ref));
    QCOMPARE(app.keptRows(), 0);
    QVERIFY(app.refusals.isEmpty());

    // Nothing comes back later, and the moved copies are the other folders' mail.
    app.sync();
    QCOMPARE(cachedState(app, INBOX), serverState(_imap, INBOX));
    await(app.world.container.get<MailSync>()->syncFolder(app.world.account,
                                                          folder(app, QStringLiteral("Trash"), MailboxRole::trash)));
    QCOMPARE(cachedState(app, QStringLiteral("Trash")), serverState(_imap, QStringLiteral("Trash")));
}

void TestPendingActions::refusals_data()
{
    QTest::addColumn<QString>("change"); // "trash", "seen" or "flag"
    QTest::addColumn<QString>("in"); // the message's folder
    QTest::addColumn<QString>("meanwhile"); // what another client does once the server is back
    QTest::addColumn<bool>("rowBack"); // refused otherwise: the row is back and the app says why
    // The message is gone: whatever the server answers, nothing is left to do.
    QTest::newRow("removal of a message expunged elsewhere") << "trash" << INBOX << "expunge" << false;
    QTest::newRow("read mark of a message expunged elsewhere") << "seen" << INBOX << "expunge" << false;
    QTest::newRow("removal from a folder deleted elsewhere") << "trash"
                                                             << "Проекты"
                                                             << "delete folder" << false;
    QTest::newRow("flag in a folder deleted elsewhere") << "flag"
                                                        << "Проекты"
                                                        << "delete folder" << false;
    // The message is there, and the server will not move it where the app would.
    QTest::newRow("removal into a trash deleted elsewhere") << "trash" << INBOX << "delete trash" << true;
}

void TestPendingActions::refusals()
{
    QFETCH(QString, change);
    QFETCH(QString, in);
    QFETCH(QString, meanwhile);
    QFETCH(bool, rowBack);
    const QString trashPath = QStringLiteral("Корзина %1").arg(QTest::currentDataTag()).left(40);
    for (const QString &f : {in, trashPath})
        _imap.client({QStringLiteral("create"), f});
    QTemporaryDir profile;
    App app(_imap, profile.path());
    const MessageItem delivered = app.world.deliver(in, test::simpleMessage(QStringLiteral("Цель")));
    const MessageItem neighbour = app.world.deliver(in, test::simpleMessage(QStringLiteral("Сосед")));
    app.sync();
    // The account's trash is a folder of its own, so that another client can take it away.
    QList<MailFolder> folders{folder(app, INBOX, MailboxRole::inbox), folder(app, trashPath, MailboxRole::trash)};
    if (in != INBOX)
        folders << folder(app, in, MailboxRole::other);
    await(app.world.cache->saveMailboxes(app.world.account.id, folders));
    const MessageItem target = *app.world.cached(delivered.ref);

    QVERIFY2(_imap.takeDown(), qPrintable(_imap.error()));
    if (change == QLatin1String("trash")) {
        const PendingRemovalPtr removal = await(app.actions->trash(target));
        QCOMPARE(removal->kind(), RemovalKind::trash);
        app.world.clock.advance(PendingRemoval::kUndoWindowMs);
        QVERIFY(spinUntil([&] { return removal->done(); }));
    } else if (change == QLatin1String("seen")) {
        await(app.actions->setSeen(target, true), 60000);
    } else {
        await(app.actions->setFlagged(target, true), 60000);
    }
    QVERIFY(spinUntil([&] { return app.settled() && app.pending->kept(target.ref); }, 60000));
    QVERIFY2(_imap.bringUp(), qPrintable(_imap.error()));

    if (meanwhile == QLatin1String("expunge"))
        _imap.client({QStringLiteral("expunge"), in, QString::number(target.ref.uid)});
    else if (meanwhile == QLatin1String("delete folder"))
        _imap.client({QStringLiteral("delete"), in});
    else
        _imap.client({QStringLiteral("delete"), trashPath});

    app.sync();
    QCOMPARE(app.syncError(), QString());
    if (meanwhile == QLatin1String("delete folder")) {
        // A folder left out of one folder list keeps its mail until a second list leaves it out too.
        app.sync();
        QCOMPARE(app.syncError(), QString());
    }
    QVERIFY(!app.pending->kept(target.ref));
    QVERIFY(!app.pending->holds(target.ref));
    QCOMPARE(app.keptRows(), 0);
    if (rowBack) {
        const std::optional<MessageItem> back = app.world.cached(target.ref);
        QVERIFY2(back, "the refused removal put the row back");
        QCOMPARE(back->summary, target.summary);
        QCOMPARE(app.refusals.size(), 1);
        QVERIFY2(
            app.refusals.first().startsWith(target.ref.key() + QStringLiteral(": Почтовый сервер ответил ошибкой: ")),
            qPrintable(app.refusals.first()));
        QVERIFY(_imap.uids(in).contains(quint32(target.ref.uid)));
    } else {
        QVERIFY(!app.world.cached(target.ref));
        QVERIFY2(app.refusals.isEmpty(), qPrintable(app.refusals.join(QLatin1Char('\n'))));
    }
    if (in == INBOX) {
        QCOMPARE(cachedState(app, INBOX), serverState(_imap, INBOX));
        QVERIFY(app.world.cached(neighbour.ref));
    } else {
        QVERIFY(!app.world.cached(neighbour.ref)); // its folder has gone with it
    }
    clearFolder(_imap, trashPath);
    _imap.client({QStringLiteral("delete"), trashPath});
}

QTEST_GUILESS_MAIN(TestPendingActions)
#include "test_pending_actions.moc"
