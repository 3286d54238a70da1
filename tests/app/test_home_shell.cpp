// The home shell as the app shows it (createAppRoot in a real offscreen window, a stored account
// whose servers are unreachable, the relay at a closed port, a fake clock for the window's timers):
// rail or bar by width, the compose button, the selection's bottom bar, branch switches, and the
// mail runtime across layout changes. With VELMO_APP_SHOTS=<folder> it also writes PNGs of the
// shell, wide and narrow, light and dark.

#include "app/app_root.h"
#include "app/app_start.h"
#include "app/mail_runtime.h"
#include "await.h"
#include "core/async/clock.h"
#include "core/container/service_container.h"
#include "core/platform/app_paths.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/account_repository.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/data/service_endpoints.h"
#include "features/compose/data/outbox_controller.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/presentation/mail_screen_state.h"
#include "features/mail/presentation/message_selection.h"
#include "harness.h"
#include "loopback.h"
#include "ui/controls/snack_bar_messenger.h"
#include "ui/navigation/app_router.h"
#include "ui/theme/sorel_theme.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace velmo;
using velmo::test::await;

namespace {

// Depth-first, parent before children: collects every item under item whose objectName equals
// name.
void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &out)
{
    if (item->objectName() == name)
        out << item;
    for (QQuickItem *child : item->childItems())
        collect(child, name, out);
}

QQuickItem *byName(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    collect(root, name, found);
    // The first match in that order, or nullptr when nothing has the name.
    return found.isEmpty() ? nullptr : found.first();
}

// Depth-first, item itself first; returns the first item castable to T, or nullptr.
template<typename T>
T *firstOf(QQuickItem *item)
{
    if (auto *t = qobject_cast<T *>(item))
        return t;
    for (QQuickItem *child : item->childItems())
        if (T *t = firstOf<T>(child))
            return t;
    return nullptr;
}

bool shown(QQuickItem *item)
{
    // A null, hidden or zero-sized item counts as not shown, so items collapsed by the layout read
    // as absent.
    return item && item->isVisible() && item->width() > 0 && item->height() > 0;
}

// A message in acc-1's INBOX with the given uid; for uid 2 the subject is "Письмо 2".
MessageItem message(qint64 uid)
{
    MessageItem m;
    m.ref = MessageRef(QStringLiteral("acc-1"), QStringLiteral("INBOX"), uid);
    m.role = MailboxRole::inbox;
    m.summary.uid = uid;
    m.summary.subject = QStringLiteral("Письмо %1").arg(uid);
    return m;
}

// The app with one stored account, in a window.
struct App {
    // Declared first, so the folder outlives everything below it.
    QTemporaryDir dir;
    // Lent to the container through a shared_ptr that deletes nothing. It is declared before root,
    // so it is destroyed after the root and the services that hold it.
    FakeClock clock;
    // Engine, then window, then root: destruction runs root, window, engine.
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;

    // `relayPort`: where the relay listens (none: a closed port).
    explicit App(quint16 relayPort = 0)
    {
        // The root is set before the account is saved and the app starts, so both use the
        // temporary folder.
        AppPaths::setRoot(dir.path());
        auto preferences = PreferencesStore::openAt(AppPaths::supportDir() + u'/' + PreferencesStore::kFileName);
        AccountRepository repository(preferences, std::make_shared<SecureStore>());
        EmailAccount a;
        a.id = QStringLiteral("acc-1");
        a.email = QStringLiteral("alice@velmo.test");
        a.username = a.email;
        // Both servers sit on closed ports, so the runtime's connections fail.
        a.imap = ServerEndpoint{QStringLiteral("127.0.0.1"), test::closedPort(), ConnectionSecurity::tls};
        a.smtp = ServerEndpoint{QStringLiteral("127.0.0.1"), test::closedPort(), ConnectionSecurity::starttls};
        await(repository.save({a}));

        // The lambda gets the container the app is built on and replaces its Clock and
        // ServiceEndpoints.
        root.reset(createAppRoot(engine, [this, relayPort](ServiceContainer &c) {
            // The no-op deleter keeps the container from deleting the App's own clock.
            c.override<Clock>(std::shared_ptr<Clock>(&clock, [](Clock *) {}));
            ServiceEndpoints endpoints = ServiceEndpoints::defaults();
            endpoints.relayBase =
                QUrl(QStringLiteral("http://127.0.0.1:%1").arg(relayPort ? relayPort : test::closedPort()));
            endpoints.allowPlainLoopback = true;
            c.override<ServiceEndpoints>(std::make_shared<ServiceEndpoints>(endpoints));
        }));
        // Stops the whole run: returning early would leave every test using a null root.
        if (!root)
            qFatal("the app did not start");
        root->setParentItem(window.contentItem());
        // Starts wide, at 1180x780.
        resize(1180, 780);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("the window never showed");
    }
    ~App()
    {
        // The window goes while what the runtime started (the relay chores, the agent key, a
        // sync against a closed port) may still be out: that work holds the services it runs on.
        root.reset();
        // Spin until it ended, so its logs stay with this test.
        QTest::qWait(300);
        // Reset only after the wait, so late work still resolves paths into the temporary folder.
        AppPaths::setRoot({});
    }
    void resize(qreal w, qreal h)
    {
        // The window gets a whole size rounded up, while the root gets the exact width: 839.9
        // gives a window 840 wide and a root 839.9 wide, so the breakpoint sees 839.9.
        window.resize(int(std::ceil(w)), int(h));
        root->setSize(QSizeF(w, h)); // the shell follows the root, to the fraction
        // Gives bindings and layout a moment to follow the new size.
        QTest::qWait(20);
    }
    AppRouter *router() const { return qobject_cast<AppRoot *>(root.get())->router(); }
    QQuickItem *item(const char *name) const { return byName(root.get(), QString::fromLatin1(name)); }
    // Read from the container's MailScreenState.
    MessageSelection *selection() const { return ServiceContainer::instance().get<MailScreenState>()->selection(); }
    SnackBarMessenger *messenger() const { return qobject_cast<AppRoot *>(root.get())->messenger(); }
};

} // namespace

class TestHomeShell : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void railAtEightHundredFortyBarBelow_data();
    void railAtEightHundredFortyBarBelow();
    void runtimeLivesOnAcrossLayouts();
    void composeButtonsOpenCompose();
    void selectionTakesTheBottomBarAndABranchSwitchClearsIt();
    void mailDestinationReturnsToTheInbox();
    void snackBarsKeepClearOfTheBar();
    void workUnderWayKeepsItsServicesPastTheRoot();
    void shots();

private:
    // One session bus for every test, started in initTestCase.
    test::SessionBus _bus;
};

void TestHomeShell::initTestCase()
{
    QVERIFY2(_bus.start(true, true), qPrintable(_bus.error()));
}

void TestHomeShell::railAtEightHundredFortyBarBelow_data()
{
    // 840 is the last wide width, and 839.9 is the first narrow one checked.
    QTest::addColumn<qreal>("width");
    QTest::addColumn<bool>("wide");
    QTest::newRow("1180") << qreal(1180) << true;
    QTest::newRow("840") << qreal(840) << true;
    QTest::newRow("839.9") << qreal(839.9) << false;
    QTest::newRow("420") << qreal(420) << false;
}

void TestHomeShell::railAtEightHundredFortyBarBelow()
{
    QFETCH(qreal, width);
    QFETCH(bool, wide);
    App app;
    app.resize(width, 780);
    // The rail and its compose button show only when wide; the bottom bar, navigation bar and
    // floating compose button only when narrow.
    QCOMPARE(shown(app.item("navigationRail")), wide);
    QCOMPARE(shown(app.item("railCompose")), wide);
    // Wide and nothing selected: no bottom bar at all.
    QCOMPARE(shown(app.item("bottomBar")), !wide);
    QCOMPARE(shown(app.item("navigationBar")), !wide);
    QCOMPARE(shown(app.item("composeButton")), !wide);
}

void TestHomeShell::runtimeLivesOnAcrossLayouts()
{
    App app;
    // A QPointer, so the runtime's deletion can be observed.
    QPointer<MailRuntime> runtime = firstOf<MailRuntime>(app.root.get());
    QVERIFY(runtime);
    QTRY_VERIFY_WITH_TIMEOUT(runtime->started(), 10000);
    // Exactly one timer is pending on the fake clock once the runtime has started.
    QCOMPARE(app.clock.pendingTimers(), 1);
    // These widths cross 840 in both directions.
    for (qreal w : {600.0, 1180.0, 839.9, 840.0}) {
        app.resize(w, 780);
        // The very same runtime object, not a recreated one.
        QCOMPARE(firstOf<MailRuntime>(app.root.get()), runtime.data());
        QVERIFY(runtime->polling());
    }
    QCOMPARE(app.clock.pendingTimers(), 1);
    // Leaving the shell ends it.
    app.router()->go(QStringLiteral("/welcome/phone"));
    QTRY_VERIFY(!runtime);
    QCOMPARE(app.clock.pendingTimers(), 0);
}

void TestHomeShell::composeButtonsOpenCompose()
{
    App app;
    QQuickItem *railCompose = app.item("railCompose");
    QVERIFY(shown(railCompose));
    // Emits the button's clicked signal directly, with no pointer event.
    QVERIFY(QMetaObject::invokeMethod(railCompose, "clicked"));
    QCOMPARE(app.router()->location(), QStringLiteral("/compose"));
    app.router()->pop();

    app.resize(600, 780);
    QQuickItem *compose = app.item("composeButton");
    QVERIFY(shown(compose));
    // Narrow layout: a real left click at the button's centre, mapped to window coordinates.
    QTest::mouseClick(&app.window, Qt::LeftButton, {},
                      compose->mapToScene(QPointF(compose->width() / 2, compose->height() / 2)).toPoint());
    QCOMPARE(app.router()->location(), QStringLiteral("/compose"));
    app.router()->pop();
    // Only on the mail branch.
    app.router()->goBranch(1);
    QVERIFY(!shown(app.item("composeButton")));
    app.router()->goBranch(2);
    QVERIFY(!shown(app.item("composeButton")));
}

void TestHomeShell::selectionTakesTheBottomBarAndABranchSwitchClearsIt()
{
    App app;
    MessageSelection *selection = app.selection();
    selection->toggle(message(1));
    selection->toggle(message(2));
    // Lets the bindings react to the two selected messages.
    QTest::qWait(20);
    // Wide: the bar appears for the selection; narrow: it replaces the destinations, and the
    // compose button goes.
    QVERIFY(shown(app.item("bottomBar")));
    QVERIFY(shown(app.item("navigationRail")));
    app.resize(600, 780);
    QVERIFY(shown(app.item("bottomBar")));
    QVERIFY(!shown(app.item("navigationBar")));
    QVERIFY(!shown(app.item("composeButton")));
    QVERIFY(app.item("selectionActions")->isVisible());

    app.resize(1180, 780);
    app.router()->goBranch(2); // the rail stays usable during a selection
    // The branch switch has emptied the selection.
    QCOMPARE(selection->count(), 0);
    QVERIFY(!shown(app.item("bottomBar")));
}

void TestHomeShell::mailDestinationReturnsToTheInbox()
{
    App app;
    app.resize(600, 780);
    AppRouter *router = app.router();
    // Trace: this push shows /settings/rules. goBranch(0) gives /inbox, goBranch(2) returns to
    // /settings/rules, and choosing branch 2 again while on it drops back to /settings.
    router->push(QStringLiteral("/settings/rules"));
    router->goBranch(0);
    QCOMPARE(router->location(), QStringLiteral("/inbox"));
    router->goBranch(2);
    QCOMPARE(router->location(), QStringLiteral("/settings/rules"));
    router->goBranch(2);
    QCOMPARE(router->location(), QStringLiteral("/settings"));
}

void TestHomeShell::snackBarsKeepClearOfTheBar()
{
    App app;
    SnackBarMessenger *messenger = app.messenger();
    // Wide with no bottom bar: no inset.
    QCOMPARE(messenger->bottomInset(), 0.0);
    app.resize(600, 780);
    QQuickItem *bar = app.item("bottomBar");
    QQuickItem *compose = app.item("composeButton");
    QVERIFY(bar->height() >= 64);
    // Above the bar and above the compose button that floats over it.
    QCOMPARE(messenger->bottomInset(), bar->height() + compose->height() + 16);
    // Branch 1 has no compose button, so the inset is only the bar's height.
    app.router()->goBranch(1);
    QCOMPARE(messenger->bottomInset(), bar->height());
    app.router()->push(QStringLiteral("/message/acc-1/1"));
    // A pushed message page has no bottom bar.
    QCOMPARE(messenger->bottomInset(), 0.0);
    app.router()->pop();
    QCOMPARE(messenger->bottomInset(), bar->height());
}

void TestHomeShell::workUnderWayKeepsItsServicesPastTheRoot()
{
    // A relay that takes the calls and never answers: the installation's registration stays out.
    QTcpServer relay;
    // Any free port on localhost.
    QVERIFY(relay.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> calls;
    // Every connection is kept but never read or answered.
    connect(&relay, &QTcpServer::newConnection, &relay, [&] {
        while (QTcpSocket *call = relay.nextPendingConnection())
            calls << call;
    });
    App app(relay.serverPort());
    // Waits until the first call has sent its request, so the registration is under way.
    QTRY_VERIFY_WITH_TIMEOUT(!calls.isEmpty() && calls.first()->bytesAvailable() > 0, 20000);
    auto sync = ServiceContainer::instance().get<MailSync>();
    // Lets the sync against the closed ports finish, then drops the test's own reference to
    // MailSync, so only the relay call stays outstanding.
    QTRY_VERIFY_WITH_TIMEOUT(!sync->isSyncing(QStringLiteral("acc-1")), 20000);
    sync.reset();

    QPointer<AppRouter> router = app.router();
    app.root.reset();
    QVERIFY(!ServiceContainer::instance().has<AppRouter>()); // no longer the app's services
    QVERIFY(router); // but the relay call still runs on them
    // Still alive 200 ms after the root went.
    QTest::qWait(200);
    QVERIFY(router);

    // The relay hangs up: the registration fails, is logged, and the services end after it.
    relay.close();
    // Aborting each socket makes the pending relay call fail.
    for (QTcpSocket *call : std::as_const(calls))
        call->abort();
    QTRY_VERIFY_WITH_TIMEOUT(!router, 20000);
}

void TestHomeShell::shots()
{
    // An unset or empty variable skips the test.
    const QString folder = qEnvironmentVariable("VELMO_APP_SHOTS");
    if (folder.isEmpty())
        QSKIP("set VELMO_APP_SHOTS to a folder to write the shell's PNGs");
    QDir().mkpath(folder);
    App app;
    auto outbox = ServiceContainer::instance().get<OutboxController>();
    // Mode 1 is light and 2 is dark, as the file names below show.
    for (int mode : {1, 2}) {
        // Skipped when the singleton is not found. Turning animation off is meant to let the new
        // mode show in the grab without a transition.
        if (auto *theme = app.engine.singletonInstance<SorelTheme *>(qmlTypeId("Velmo", 1, 0, "SorelTheme"))) {
            theme->setAnimated(false);
            theme->setMode(mode);
        }
        // One wide size and one narrow size per mode.
        for (const QSize size : {QSize(1180, 780), QSize(420, 780)}) {
            app.resize(size.width(), size.height());
            const QString theme = QString::fromLatin1(mode == 1 ? "light" : "dark");
            auto shoot = [&](const QString &what) {
                QTest::qWait(400);
                // For example: folder/shell-light-1180.png.
                const QString name = QStringLiteral("%1/%2-%3-%4.png").arg(folder, what, theme).arg(size.width());
                QVERIFY(app.window.grabWindow().save(name));
            };
            // A 600000 ms duration keeps the snack bar up for every shot in this round.
            app.messenger()->showText(QStringLiteral("Письмо отправлено"), 600000);
            shoot(QStringLiteral("shell"));
            OutgoingMessage m;
            m.account = *ServiceContainer::instance().get<AccountsController>()->byId(QStringLiteral("acc-1"));
            m.to = {MailContact(QStringLiteral("bob@velmo.test"))};
            // The first send is cancelled at once; the second stays queued for the countdown shot.
            outbox->cancel(outbox->send(m));
            outbox->send(m);
            shoot(QStringLiteral("countdown"));
            app.messenger()->hideCurrent();
            // A location no route matches.
            app.router()->push(QStringLiteral("/nowhere"));
            shoot(QStringLiteral("not-found"));
            app.router()->pop();
            // A message route whose mailbox query carries an encoded slash.
            app.router()->push(QStringLiteral("/message/acc-1/7?mailbox=Work%2F2024"));
            shoot(QStringLiteral("placeholder"));
            app.router()->pop();
            // Cancels every outbox entry, so the next round starts empty.
            for (const OutboxEntryPtr &e : outbox->state())
                outbox->cancel(e->id());
        }
    }
}

QTEST_MAIN(TestHomeShell)
#include "test_home_shell.moc"
