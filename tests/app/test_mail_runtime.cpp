// The mail runtime over the app's real services: the harness Dovecot (over TLS, the password in
// the harness keyring), python3-dbusmock's notification daemon, the relay at a closed port, and
// a fake clock for the poll. The runtime sits in a real (offscreen) window and starts on its
// first frame, as in the shell.

#include "app/mail_runtime.h"
#include "app_world.h"
#include "await.h"
#include "features/accounts/data/account_manager.h"
#include "features/agent/data/agent_access.h"
#include "features/mail/data/mail_live_updates.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/sync_status.h"
#include "features/notifications/data/desktop_notifications.h"
#include "features/notifications/data/notification_settings.h"
#include "ui/navigation/app_router.h"
#include "ui/navigation/app_routes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace velmo;
using velmo::test::await;

namespace {

// Counts the account passes the synchronisation starts.
struct SyncPasses {
    int started = 0;
    SyncPasses(ServiceContainer &c, const QString &accountId)
    {
        auto status = c.get<SyncStatusController>();
        _connection = QObject::connect(status.get(), &SyncStatusController::changed, status.get(),
                                       [this, s = status.get(), accountId] {
                                           const bool now = s->of(accountId).syncing;
                                           if (now && !_syncing)
                                               ++started;
                                           _syncing = now;
                                       });
    }

    // The status outlives a test function's counter: a later pass must not write into its frame.
    ~SyncPasses() { QObject::disconnect(_connection); }
    SyncPasses(const SyncPasses &) = delete;
    SyncPasses &operator=(const SyncPasses &) = delete;

private:
    bool _syncing = false;
    QMetaObject::Connection _connection;
};

// A window for the runtime, shown, as the shell's is.
struct Window {
    QQuickWindow window;
    Window()
    {
        window.resize(400, 300);
        window.show();
    }
    MailRuntime *addRuntime() { return new MailRuntime(window.contentItem()); }
};

} // namespace

class TestMailRuntime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void startsOnTheFirstFrameAndPolls();
    void noToastInFrontOneAfterFocusLeaves();
    void oneTimerAcrossPauseAndResume();
    void shellGoneMidStartLeavesNothing();
    void lastAccountRemovedStopsWatchingFirst();
    void tapAfterReEnteringTheShellOpensItsMessage();

private:
    // Every announced mail notifies, whatever the classifier makes of it.
    void notifyEveryCategory(test::AppWorld &world);
    // Delivers a message and syncs until the sync has announced it; returns its UID.
    qint64 deliverAndSync(test::AppWorld &world, const QString &subject);
    int notifyCalls() const { return int(_bus.notificationCalls().size()); }

    test::SessionBus _bus;
    test::Dovecot _imap;
};

void TestMailRuntime::initTestCase()
{
    QVERIFY2(_bus.start(true, true), qPrintable(_bus.error()));
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
}

void TestMailRuntime::init()
{
    // Nothing from the previous test may reach this one's counts.
    QTest::qWait(50);
}

void TestMailRuntime::notifyEveryCategory(test::AppWorld &world)
{
    auto notified = world.container.get<NotifiedCategoriesController>();
    for (MailCategory c : {MailCategory::important, MailCategory::codes, MailCategory::notifications,
                           MailCategory::newsletters, MailCategory::spam})
        await(notified->toggle(c, true));
}

qint64 TestMailRuntime::deliverAndSync(test::AppWorld &world, const QString &subject)
{
    auto sync = world.container.get<MailSync>();
    QList<qint64> announced;
    // Listening first: the inbox watcher may sync on its own as soon as the message lands.
    const auto connection = connect(sync.get(), &MailSync::newMail, this, [&](const NewMail &mail) {
        for (const NewMailItem &item : mail.items)
            announced << item.summary.uid;
    });
    const qint64 uid = world.deliver(subject);
    for (int i = 0; i < 5 && !announced.contains(uid); ++i)
        await(sync->syncAll());
    disconnect(connection);
    if (!announced.contains(uid))
        qWarning("message %lld was never announced", uid);
    return uid;
}

void TestMailRuntime::startsOnTheFirstFrameAndPolls()
{
    test::AppWorld world(_imap);
    SyncPasses passes(world.container, world.account.id);
    auto status = world.container.get<SyncStatusController>();
    Window w;
    MailRuntime *runtime = w.addRuntime();
    QSignalSpy started(runtime, &MailRuntime::startedChanged);
    QTRY_VERIFY_WITH_TIMEOUT(runtime->started(), 10000);
    QVERIFY(runtime->polling());
    QCOMPARE(world.clock.pendingTimers(), 1);
    // The start-up sync went through at the server; the watcher holds its own connection.
    QTRY_VERIFY_WITH_TIMEOUT(status->of(world.account.id).lastSyncedAt.has_value(), 20000);
    QVERIFY(!status->of(world.account.id).error);
    QCOMPARE(passes.started, 1);
    auto live = world.container.get<MailLiveUpdates>();
    QCOMPARE(live->size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(live->watcher(world.account.id)->hasSession(), 20000);
    // The agent key exists after the first start, before access is ever turned on.
    QTRY_VERIFY_WITH_TIMEOUT(world.container.get<AgentAccess>()->state().token.has_value(), 10000);

    auto sync = world.container.get<MailSync>();
    QTRY_VERIFY_WITH_TIMEOUT(!sync->isSyncing(world.account.id), 20000);
    world.clock.advance(MailRuntime::kPollMs - 1);
    QTest::qWait(200);
    QCOMPARE(passes.started, 1);
    world.clock.advance(1);
    QTRY_COMPARE_WITH_TIMEOUT(passes.started, 2, 20000);
    QCOMPARE(world.clock.pendingTimers(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!sync->isSyncing(world.account.id), 20000);
    world.clock.advance(MailRuntime::kPollMs);
    QTRY_COMPARE_WITH_TIMEOUT(passes.started, 3, 20000);
    QCOMPARE(started.count(), 1);
    delete runtime;
    QCOMPARE(world.clock.pendingTimers(), 0);
}

void TestMailRuntime::noToastInFrontOneAfterFocusLeaves()
{
    test::AppWorld world(_imap);
    notifyEveryCategory(world);
    Window w;
    MailRuntime *runtime = w.addRuntime();
    QTRY_VERIFY_WITH_TIMEOUT(runtime->started(), 10000);
    auto sync = world.container.get<MailSync>();
    QTRY_VERIFY_WITH_TIMEOUT(!sync->isSyncing(world.account.id), 20000);
    const int before = notifyCalls();

    // Right after the start the app is in front: new mail shows no toast.
    deliverAndSync(world, QStringLiteral("В фокусе"));
    QTest::qWait(300);
    QCOMPARE(notifyCalls(), before);

    runtime->setLifecycle(MailRuntime::Lifecycle::inactive);
    QVERIFY(!runtime->foreground());
    deliverAndSync(world, QStringLiteral("Без фокуса"));
    QTRY_COMPARE_WITH_TIMEOUT(notifyCalls(), before + 1, 5000);
    QCOMPARE(_bus.notificationCalls().last().toObject().value("body").toString(), QStringLiteral("Без фокуса"));

    // Minimised counts the same; coming back in front stops toasts again.
    runtime->setLifecycle(MailRuntime::Lifecycle::hidden);
    runtime->setLifecycle(MailRuntime::Lifecycle::resumed);
    QTRY_VERIFY_WITH_TIMEOUT(!sync->isSyncing(world.account.id), 20000);
    deliverAndSync(world, QStringLiteral("Снова в фокусе"));
    QTest::qWait(300);
    QCOMPARE(notifyCalls(), before + 1);
    delete runtime;
}

void TestMailRuntime::oneTimerAcrossPauseAndResume()
{
    test::AppWorld world(_imap);
    Window w;
    MailRuntime *runtime = w.addRuntime();
    QTRY_VERIFY_WITH_TIMEOUT(runtime->started(), 10000);
    QCOMPARE(world.clock.pendingTimers(), 1);

    // Losing focus pauses nothing.
    runtime->setLifecycle(MailRuntime::Lifecycle::inactive);
    QCOMPARE(world.clock.pendingTimers(), 1);
    runtime->setLifecycle(MailRuntime::Lifecycle::resumed);
    QCOMPARE(world.clock.pendingTimers(), 1);
    QCOMPARE(world.container.get<MailLiveUpdates>()->size(), 1);

    // A suspended app (never on the desktop, but the rule holds) stops the poll and the watchers.
    runtime->setLifecycle(MailRuntime::Lifecycle::paused);
    QCOMPARE(world.clock.pendingTimers(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(world.container.get<MailLiveUpdates>()->size(), 0, 5000);
    runtime->setLifecycle(MailRuntime::Lifecycle::resumed);
    QCOMPARE(world.clock.pendingTimers(), 1);
    QCOMPARE(world.container.get<MailLiveUpdates>()->size(), 1);

    // The shell moving the runtime between its layouts keeps it as it is.
    auto *other = new QQuickItem(w.window.contentItem());
    runtime->setParentItem(other);
    QTest::qWait(100);
    QCOMPARE(world.clock.pendingTimers(), 1);
    QVERIFY(runtime->started());
    delete runtime;
}

void TestMailRuntime::shellGoneMidStartLeavesNothing()
{
    test::AppWorld world(_imap);
    notifyEveryCategory(world);
    auto notifications = world.container.get<DesktopNotifications>();
    SyncPasses passes(world.container, world.account.id);
    Window w;
    QPointer<MailRuntime> runtime = w.addRuntime();
    // The shell goes while the start waits for the notification service: as the service's answer
    // comes in, before the start goes on (no frame or event order to race).
    QMetaObject::Connection gone;
    gone = connect(
        notifications.get(), &DesktopNotifications::initializedChanged, this,
        [&] {
            disconnect(gone);
            delete runtime.data();
        },
        Qt::DirectConnection);
    QTRY_VERIFY_WITH_TIMEOUT(!runtime, 10000);
    QTest::qWait(1000);
    QCOMPARE(world.clock.pendingTimers(), 0);
    QCOMPARE(world.container.get<MailLiveUpdates>()->size(), 0);
    QCOMPARE(passes.started, 0);

    // Mail arriving now notifies nobody, even with the app out of sight.
    await(world.container.get<MailSync>()->syncAll()); // the first pass announces nothing
    notifications->setForeground(false);
    const int before = notifyCalls();
    deliverAndSync(world, QStringLiteral("После ухода"));
    QTest::qWait(300);
    QCOMPARE(notifyCalls(), before);
}

void TestMailRuntime::lastAccountRemovedStopsWatchingFirst()
{
    test::AppWorld world(_imap);
    auto router = world.container.get<AppRouter>();
    QCOMPARE(router->location(), QStringLiteral("/inbox"));
    Window w;
    QPointer<MailRuntime> runtime = w.addRuntime();
    // As the shell does: the runtime goes with the shell.
    connect(router.get(), &AppRouter::shellShownChanged, this, [&] {
        if (!router->shellShown())
            delete runtime.data();
    });
    QTRY_VERIFY_WITH_TIMEOUT(runtime && runtime->started(), 10000);
    auto live = world.container.get<MailLiveUpdates>();
    QTRY_VERIFY_WITH_TIMEOUT(live->watcher(world.account.id) && live->watcher(world.account.id)->hasSession(), 20000);

    int watchersWhenLeaving = -1;
    connect(router.get(), &AppRouter::locationChanged, this, [&] {
        if (router->location() == QLatin1String("/welcome"))
            watchersWhenLeaving = live->size();
    });
    await(world.container.get<AccountManager>()->remove(world.account.id));
    QTRY_COMPARE_WITH_TIMEOUT(router->location(), QStringLiteral("/welcome"), 5000);
    QCOMPARE(watchersWhenLeaving, 0);
    QVERIFY(!runtime);
    // Neither the watcher's connection nor a pooled one stays open at the server.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QByteArray who;
            _imap.doveadm({QStringLiteral("who")}, &who);
            return !who.contains(_imap.user().toUtf8());
        }(),
        20000);
}

void TestMailRuntime::tapAfterReEnteringTheShellOpensItsMessage()
{
    test::AppWorld world(_imap);
    notifyEveryCategory(world);
    auto router = world.container.get<AppRouter>();
    Window w;
    MailRuntime *first = w.addRuntime();
    QTRY_VERIFY_WITH_TIMEOUT(first->started(), 10000);
    delete first; // the shell was left (onboarding, say) and is shown again
    MailRuntime *second = w.addRuntime();
    QTRY_VERIFY_WITH_TIMEOUT(second->started(), 10000);
    auto sync = world.container.get<MailSync>();
    QTRY_VERIFY_WITH_TIMEOUT(!sync->isSyncing(world.account.id), 20000);

    second->setLifecycle(MailRuntime::Lifecycle::inactive);
    const qint64 uid = deliverAndSync(world, QStringLiteral("Откройте меня"));
    QTRY_VERIFY_WITH_TIMEOUT(notifyCalls() > 0
                                 && _bus.notificationCalls().last().toObject().value("body").toString()
                                     == QStringLiteral("Откройте меня"),
                             5000);
    // The mock numbers every notification of this bus one after the other from 1.
    const quint32 id = quint32(notifyCalls());
    QVERIFY(_bus.emitActionInvoked(id, QStringLiteral("default")));
    const QString expected = AppRoutes::message(MessageRef(world.account.id, QStringLiteral("INBOX"), uid));
    QTRY_COMPARE_WITH_TIMEOUT(router->location(), expected, 5000);
    QCOMPARE(router->rootStack()->locations(), (QStringList{"shell", expected}));
    delete second;
}

QTEST_MAIN(TestMailRuntime)
#include "test_mail_runtime.moc"
