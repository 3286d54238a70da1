// The app's start as the runner makes it (createAppRoot on a QML engine) over a profile in a
// temporary folder: what it opens, where it starts, what happens when mail.db cannot be opened,
// how pages get their parameters, the back keys, and that the services end with the root item.

#include "app/app_root.h"
#include "app/app_start.h"
#include "app/ui_module.h"
#include "await.h"
#include "core/container/service_container.h"
#include "core/platform/app_paths.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/account_repository.h"
#include "features/mail/data/mail_database.h"
#include "ui/navigation/app_router.h"
#include "ui/navigation/route_entry.h"
#include "ui/navigation/route_page.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmo;
using velmo::test::await;

namespace {

// Lines gathered by collect while it is the installed message handler. Each test clears it before
// installing the handler and restores the previous handler right after the call under test, so it
// holds only that call's messages.
QStringList g_log;

// Keeps every message whatever its type, as "category: text". A null category becomes an empty
// string, so such a line starts with ": ".
void collect(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    g_log << QString::fromLatin1(context.category ? context.category : "") + QStringLiteral(": ") + message;
}

// A temporary profile: the app's folders point into it while it lives.
struct Profile {
    // Declared first, so the folder exists before the constructor body hands its path to AppPaths.
    // QTemporaryDir removes the folder when it is destroyed, which happens after the destructor
    // body has run.
    QTemporaryDir dir;
    Profile() { AppPaths::setRoot(dir.path()); }
    // Resets the root before the member dir and its folder go, so nothing later resolves paths
    // into a removed folder.
    ~Profile() { AppPaths::setRoot({}); }
    // A path in AppPaths::supportDir(), which points into the temporary folder once setRoot has
    // run. For example, support(MailDatabase::kFileName) is where the start is expected to create
    // the mail database.
    QString support(const QString &name) const { return AppPaths::supportDir() + u'/' + name; }

    // Writes one account through the same AccountRepository and preferences file the app reads, so
    // a later createAppRoot finds a stored account.
    void storeAccount()
    {
        auto preferences = PreferencesStore::openAt(support(PreferencesStore::kFileName));
        AccountRepository repository(preferences, std::make_shared<SecureStore>());
        EmailAccount a;
        a.id = QStringLiteral("acc-1");
        a.email = QStringLiteral("alice@velmo.test");
        a.username = a.email;
        a.imap = ServerEndpoint{QStringLiteral("127.0.0.1"), 1, ConnectionSecurity::tls};
        a.smtp = ServerEndpoint{QStringLiteral("127.0.0.1"), 1, ConnectionSecurity::starttls};
        // Blocks until the save has finished, so the account is on disk before the app starts.
        await(repository.save({a}));
    }
};

// Depth-first, parent before children: collects every RoutePage under item, including nested ones.
void routePages(QQuickItem *item, QList<RoutePage *> &out)
{
    if (auto *page = qobject_cast<RoutePage *>(item))
        out << page;
    for (QQuickItem *child : item->childItems())
        routePages(child, out);
}

// The page the router has on top, as the window draws it.
QQuickItem *shownPage(QQuickItem *root)
{
    // Several RoutePages can exist at once, for example one per stack entry. The loop below picks
    // the visible one whose entry is the router's top.
    QList<RoutePage *> pages;
    routePages(root, pages);
    for (RoutePage *page : pages) {
        // root must be an AppRoot, since its router is reached through this cast.
        if (page->isVisible() && page->entry() == qobject_cast<AppRoot *>(root)->router()->top())
            return page->page();
    }
    // No visible page shows the top entry; callers QVERIFY the result.
    return nullptr;
}

} // namespace

class TestAppStart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void freshProfileWelcomes();
    void storedAccountOpensTheInbox();
    void unopenableDatabaseGivesNoRoot();
    void pagesGetTheirParametersAsProperties();
    void backKeysPop_data();
    void backKeysPop();
    void servicesEndWithTheRoot();
};

void TestAppStart::initTestCase()
{
    // Points the session bus at a socket that does not exist, so any session-bus call the app
    // makes during these starts fails instead of reaching a running desktop bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmo-test-bus");
}

void TestAppStart::freshProfileWelcomes()
{
    // Declared before the engine and root, so it is destroyed after them: the root and engine go
    // while the paths still point into the temporary folder.
    Profile profile;
    QQmlEngine engine;
    // The unique_ptr is declared after the engine, so the root is deleted before the engine that
    // created it.
    std::unique_ptr<QQuickItem> root(createAppRoot(engine));
    QVERIFY(root);
    auto *app = qobject_cast<AppRoot *>(root.get());
    QVERIFY(app);
    // Starting on an empty profile creates the mail database file.
    QVERIFY(QFile::exists(profile.support(MailDatabase::kFileName)));
    // With no stored account, the start lands on /welcome with the shell hidden.
    QCOMPARE(app->router()->location(), QStringLiteral("/welcome"));
    QVERIFY(!app->router()->shellShown());
    // The default locale is expected to be Russian after the start.
    QCOMPARE(QLocale().language(), QLocale::Russian);
    // Qt's own texts in Russian: its translations (qtbase, Qt Quick) and ours for what they leave
    // in English (Qt Quick Dialogs' own file dialog).
    const struct {
        const char *context, *source, *russian;
    } texts[] = {
        {"QPlatformTheme", "Save", "Сохранить"}, {"QPlatformTheme", "Cancel", "Отмена"},
        {"QPlatformTheme", "Open", "Открыть"},   {"FileDialog", "File name", "Имя файла"},
        {"FileDialog", "Filter", "Фильтр"},
    };
    // Each pair goes through QCoreApplication::translate, so the translators in place after the
    // start must cover these contexts.
    for (const auto &t : texts)
        QCOMPARE(QCoreApplication::translate(t.context, t.source), QString::fromUtf8(t.russian));
    QQuickItem *page = shownPage(root.get());
    QVERIFY(page);
    // QML types get a generated suffix on their C++ class name, so only the prefix is compared.
    QVERIFY2(QString::fromLatin1(page->metaObject()->className()).startsWith("WelcomeScreen"),
             page->metaObject()->className());
}

void TestAppStart::storedAccountOpensTheInbox()
{
    Profile profile;
    // Stored before createAppRoot, so the start sees one account.
    profile.storeAccount();
    QQmlEngine engine;
    std::unique_ptr<QQuickItem> root(createAppRoot(engine));
    QVERIFY(root);
    AppRouter *router = qobject_cast<AppRoot *>(root.get())->router();
    // With an account, the start lands on the inbox with the shell shown.
    QCOMPARE(router->location(), QStringLiteral("/inbox"));
    QVERIFY(router->shellShown());
    QQuickItem *page = shownPage(root.get());
    QVERIFY(page);
    QVERIFY2(QString::fromLatin1(page->metaObject()->className()).startsWith("InboxScreen"),
             page->metaObject()->className());
}

void TestAppStart::unopenableDatabaseGivesNoRoot()
{
    Profile profile;
    // A directory at the database file's path makes opening mail.db fail.
    QVERIFY(QDir().mkpath(profile.support(MailDatabase::kFileName))); // a folder where the file should be
    g_log.clear();
    // The handler is installed only around createAppRoot, and the previous one comes back before
    // any check runs.
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    QQmlEngine engine;
    QQuickItem *root = createAppRoot(engine);
    qInstallMessageHandler(previous);
    QVERIFY(!root);
    // On failure, the whole collected log is printed as the message.
    QVERIFY2(g_log.join(u'\n').contains(QStringLiteral("the app could not start")), qPrintable(g_log.join(u'\n')));
    // Nothing of the failed start stays installed.
    QVERIFY(!ServiceContainer::instance().has<AppRouter>());
}

void TestAppStart::pagesGetTheirParametersAsProperties()
{
    // No Profile and no createAppRoot here: a RoutePage is built directly around a hand-made
    // RouteEntry.
    QQmlEngine engine;
    useVelmoModule(engine);
    RouteEntry::Spec spec;
    // The location carries the slash encoded as %2F, while the accountId property holds it
    // decoded. The check below expects "a/b" exactly.
    spec.location = QStringLiteral("/message/a%2Fb/7");
    spec.pageUrl = QUrl::fromLocalFile(QStringLiteral(VELMO_APP_TEST_DIR "/pages/ParameterPage.qml"));
    spec.properties = {{QStringLiteral("accountId"), QStringLiteral("a/b")},
                       {QStringLiteral("uid"), qint64(7)},
                       {QStringLiteral("mailbox"), QStringLiteral("INBOX")}};
    RouteEntry entry(spec);

    g_log.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    QQmlComponent host(&engine);
    host.setData("import Velmo\nRoutePage { width: 300; height: 200 }", QUrl());
    // Creation is split in two, so setEntry runs before completeCreate finishes building the
    // RoutePage.
    QObject *made = host.beginCreate(engine.rootContext());
    QVERIFY2(made, qPrintable(host.errorString()));
    // Declared after entry, so the page is destroyed before the entry it points to.
    std::unique_ptr<RoutePage> page(qobject_cast<RoutePage *>(made));
    page->setEntry(&entry);
    host.completeCreate();
    qInstallMessageHandler(previous);

    QQuickItem *shown = page->page();
    QVERIFY(shown);
    // Declared parameters arrive (also as required properties); undeclared ones are left out
    // without a warning.
    QCOMPARE(shown->property("accountId").toString(), QStringLiteral("a/b"));
    QCOMPARE(shown->property("uid").toLongLong(), 7);
    QCOMPARE(shown->property("routeEntry").value<RouteEntry *>(), &entry);
    // The log must stay empty: leaving out undeclared parameters gives no warning.
    QVERIFY2(g_log.isEmpty(), qPrintable(g_log.join(u'\n')));
    // The shown page takes the host's 300 width.
    QCOMPARE(shown->width(), 300.0);

    // canPop follows the page; a refusal reaches its popRefused().
    QVERIFY(!entry.canPop());
    // The signal is emitted directly; the page's refusals counter goes from 0 to 1.
    Q_EMIT entry.popRefused();
    QCOMPARE(shown->property("refusals").toInt(), 1);
    shown->setProperty("dirty", false);
    QVERIFY(entry.canPop());
    // canQuit follows the page too.
    QVERIFY(entry.canQuit());
    // Setting asksAtQuit on the page turns canQuit false.
    shown->setProperty("asksAtQuit", true);
    QVERIFY(!entry.canQuit());
}

void TestAppStart::backKeysPop_data()
{
    // Codes: 0 Esc, 1 Alt+Left, 2 mouse back button, 3 Esc swallowed by a focused item, 4 Esc that
    // first closes a dialog.
    QTest::addColumn<int>("how");
    QTest::newRow("Esc") << 0;
    QTest::newRow("Alt+Left") << 1;
    QTest::newRow("mouse back button") << 2;
    QTest::newRow("Esc taken by a focused item first") << 3;
    QTest::newRow("Esc closes an open dialog first") << 4;
}

void TestAppStart::backKeysPop()
{
    QFETCH(int, how);
    Profile profile;
    QQmlEngine engine;
    // Declared after the engine and before root, so destruction goes root, then window, then
    // engine.
    QQuickWindow window;
    window.resize(600, 400);
    std::unique_ptr<QQuickItem> root(createAppRoot(engine));
    QVERIFY(root);
    // Parented into the window's content, so key and mouse events sent to the window reach the
    // app.
    root->setParentItem(window.contentItem());
    root->setSize(window.size());
    window.show();
    // Keys sent before the window is exposed could be lost.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Active focus goes inside the root, so key clicks on the window reach its handlers.
    root->forceActiveFocus();
    AppRouter *router = qobject_cast<AppRoot *>(root.get())->router();
    // From /welcome, push one page so there is something to pop back to /welcome.
    router->push(QStringLiteral("/welcome/phone"));
    QCOMPARE(router->location(), QStringLiteral("/welcome/phone"));

    std::unique_ptr<QQuickItem> taker;
    if (how == 3) {
        // An item that handles Esc itself (a popup, a field) keeps it from the back action.
        QQmlComponent c(&engine);
        c.setData("import QtQuick\nItem { focus: true; Keys.onEscapePressed: (e) => e.accepted = true }", QUrl());
        taker.reset(qobject_cast<QQuickItem *>(c.create()));
        // Parented to the shown page and focused, so it receives Esc before anything else.
        taker->setParentItem(shownPage(root.get()));
        taker->forceActiveFocus();
    }
    if (how == 4) {
        QQmlComponent c(&engine);
        c.setData("import Velmo\nAppDialog { title: \"Удалить черновик?\" }", QUrl());
        // A QPointer, since the dialog is a child of the page and can be deleted with it.
        QPointer<QObject> dialog = c.beginCreate(engine.rootContext());
        QVERIFY2(dialog, qPrintable(c.errorString()));
        dialog->setParent(shownPage(root.get())); // goes with the page
        c.completeCreate();
        QVERIFY(QMetaObject::invokeMethod(dialog.data(), "open"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        // This first Esc only closes the dialog. The switch below sends a second Esc that pops.
        QTest::keyClick(&window, Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(router->location(), QStringLiteral("/welcome/phone"));
    }
    switch (how) {
    case 0:
    case 3:
    case 4:
        QTest::keyClick(&window, Qt::Key_Escape);
        break;
    case 1:
        QTest::keyClick(&window, Qt::Key_Left, Qt::AltModifier);
        break;
    case 2:
        // The middle of the 600x400 window.
        QTest::mouseClick(&window, Qt::BackButton, {}, QPoint(300, 200));
        break;
    }
    // Only case 3 stays: the focused item accepted Esc. Every other case pops to /welcome.
    QCOMPARE(router->location(), how == 3 ? QStringLiteral("/welcome/phone") : QStringLiteral("/welcome"));
}

void TestAppStart::servicesEndWithTheRoot()
{
    Profile profile;
    QQmlEngine engine;
    // A raw pointer, so the root can be deleted by hand and the checks can run after it.
    QQuickItem *root = createAppRoot(engine);
    QVERIFY(root);
    // The QPointer turns null when the router object is destroyed.
    QPointer<AppRouter> router = qobject_cast<AppRoot *>(root)->router();
    QVERIFY(ServiceContainer::instance().has<AppRouter>());
    delete root;
    // The router ends during the delete of the root, with no event loop turn between.
    QVERIFY(!router);
    QVERIFY(!ServiceContainer::instance().has<AppRouter>());
}

QTEST_MAIN(TestAppStart)
#include "test_app_start.moc"
