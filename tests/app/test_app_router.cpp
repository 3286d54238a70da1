// The route table, the path builders and the router's stacks, over a real account list (a
// preferences file in a temporary folder and the harness keyring).

#include "await.h"
#include "core/container/service_container.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/account_repository.h"
#include "features/accounts/data/accounts_controller.h"
#include "harness.h"
#include "ui/navigation/app_router.h"
#include "ui/navigation/app_routes.h"
#include "ui/navigation/page_catalog.h"
#include "ui/navigation/route_extra.h"
#include "ui/navigation/route_table.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmo;
using velmo::test::await;

namespace {

EmailAccount account(const QString &id)
{
    EmailAccount a;
    a.id = id;
    a.email = id + QStringLiteral("@velmo.test");
    a.username = a.email;
    a.imap = ServerEndpoint{QStringLiteral("127.0.0.1"), 993, ConnectionSecurity::tls};
    a.smtp = ServerEndpoint{QStringLiteral("127.0.0.1"), 587, ConnectionSecurity::starttls};
    return a;
}

// An account list on disk and the router over it.
struct World {
    QTemporaryDir dir;
    ServiceContainer container;
    std::shared_ptr<AccountsController> accounts;

    explicit World(int accountCount)
    {
        auto preferences = PreferencesStore::openAt(dir.filePath(QStringLiteral("preferences.json")));
        auto repository = std::make_shared<AccountRepository>(preferences, std::make_shared<SecureStore>());
        accounts = std::make_shared<AccountsController>(repository);
        for (int i = 0; i < accountCount; ++i)
            await(accounts->add(account(QStringLiteral("a%1").arg(i))));
        container.override<AccountsController>(accounts);
        provideAppRouter(container);
    }
    AppRouter &router() { return *container.get<AppRouter>(); }
    QStringList root() { return router().rootStack()->locations(); }
    QStringList branch(int b) { return router().branchStack(b)->locations(); }
};

QString pageOf(const RouteMatch &m)
{
    return m.ok() ? RouteTable::route(m.leaf().route).page : QStringLiteral("error");
}

const QStringList kShell{QStringLiteral("shell")};

} // namespace

class TestAppRouter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void pathBuilders_data();
    void pathBuilders();
    void buildersReadBack();
    void table_data();
    void table();
    void parentChains();
    void redirects_data();
    void redirects();
    void startsWhereTheAccountsSay();
    void branchPagesStackOnTheirBranch();
    void branchSwitchKeepsStacksAndResetsTheCurrentOne();
    void pagesOutsideTheShellCoverIt();
    void goReplacesAndLeavingTheShellDropsItsStacks();
    void composeTakesItsRequest();
    void pagesMayRefuseBackAndQuit();
    void badLocationsShowTheErrorPage();
    void accountChangesRedirectATurnLater();
    void withoutAccountsEverythingLeadsToWelcome();
    void pagesComeFromTheirFiles();

private:
    std::unique_ptr<test::SessionBus> _bus;
};

void TestAppRouter::initTestCase()
{
    _bus = std::make_unique<test::SessionBus>();
    QVERIFY2(_bus->start(true, false), qPrintable(_bus->error()));
}

void TestAppRouter::pathBuilders_data()
{
    QTest::addColumn<QString>("built");
    QTest::addColumn<QString>("expected");
    QTest::newRow("message: slash in the account, brackets and space in the folder")
        << AppRoutes::message(MessageRef(QStringLiteral("a/b"), QStringLiteral("[Gmail]/Sent Mail"), 7))
        << QStringLiteral("/message/a%2Fb/7?mailbox=%5BGmail%5D%2FSent%20Mail");
    QTest::newRow("account settings") << AppRoutes::accountSettings(QStringLiteral("id 1"))
                                      << QStringLiteral("/settings/account/id%201");
    QTest::newRow("add account without an account id")
        << AppRoutes::addAccount(MailProvider::gmail) << QStringLiteral("/add?provider=gmail");
    QTest::newRow("add account signing in again") << AppRoutes::addAccount(MailProvider::custom, QStringLiteral("x&y"))
                                                  << QStringLiteral("/add?provider=custom&account=x%26y");
    QTest::newRow("folder by role")
        << AppRoutes::folder(
               MailFolder{QStringLiteral("a"), QStringLiteral("INBOX"), QStringLiteral("INBOX"), MailboxRole::inbox, 3})
        << QStringLiteral(
               "/folders/folder?account=a&path=INBOX&title=%D0%92%D1%85%D0%BE%D0%B4%D1%8F%D1%89%D0%B8%D0%B5");
    QTest::newRow("folder of its own name")
        << AppRoutes::folder(MailFolder{QStringLiteral("a"), QStringLiteral("Work/2024"), QStringLiteral("2024 (old)"),
                                        MailboxRole::other, 0})
        << QStringLiteral("/folders/folder?account=a&path=Work%2F2024&title=2024%20(old)");
    QTest::newRow("a URI component keeps ! * ' ( ) and encodes the rest")
        << AppRoutes::encode(QStringLiteral("a-_.!~*'()b +?&=#%/é"))
        << QStringLiteral("a-_.!~*'()b%20%2B%3F%26%3D%23%25%2F%C3%A9");
}

void TestAppRouter::pathBuilders()
{
    QFETCH(QString, built);
    QFETCH(QString, expected);
    QCOMPARE(built, expected);
}

void TestAppRouter::buildersReadBack()
{
    const MessageRef ref(QStringLiteral("a/b?c"), QStringLiteral("[Gmail]/Sent Mail+50%"), 4294967295);
    const RouteMatch message = RouteTable::match(AppRoutes::message(ref));
    QVERIFY2(message.ok(), qPrintable(message.failure));
    QCOMPARE(message.leaf().properties.value("accountId").toString(), ref.accountId);
    QCOMPARE(message.leaf().properties.value("mailbox").toString(), ref.mailbox);
    QCOMPARE(message.leaf().properties.value("uid").toLongLong(), ref.uid);

    const MailFolder folder{QStringLiteral("я&ты"), QStringLiteral("Проекты/2024 #1"), QStringLiteral("2024 #1"),
                            MailboxRole::other, 0};
    const RouteMatch f = RouteTable::match(AppRoutes::folder(folder));
    QVERIFY2(f.ok(), qPrintable(f.failure));
    QCOMPARE(f.leaf().properties.value("accountId").toString(), folder.accountId);
    QCOMPARE(f.leaf().properties.value("path").toString(), folder.path);
    QCOMPARE(f.leaf().properties.value("title").toString(), folder.name);

    const RouteMatch again = RouteTable::match(AppRoutes::addAccount(MailProvider::yandex, QStringLiteral("id/1")));
    QCOMPARE(again.leaf().properties.value("provider").toString(), QStringLiteral("yandex"));
    QCOMPARE(again.leaf().properties.value("accountId").toString(), QStringLiteral("id/1"));
}

void TestAppRouter::table_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QVariantMap>("properties");
    QTest::addColumn<bool>("widthLimited");

    auto row = [](const char *name, const char *location, const char *page, QVariantMap properties = {},
                  bool limited = true) {
        QTest::newRow(name) << QString::fromUtf8(location) << QString::fromUtf8(page) << properties << limited;
    };
    row("welcome", "/welcome", "WelcomeScreen");
    row("inbox fills the window", "/inbox", "InboxScreen", {}, false);
    row("a trailing slash", "/inbox/", "InboxScreen", {}, false);
    row("search fills the window", "/search", "SearchScreen", {}, false);
    row("add: no provider gives custom", "/add", "AddAccountScreen", {{"provider", "custom"}, {"accountId", ""}});
    row("add: unknown provider gives custom", "/add?provider=hotmail", "AddAccountScreen",
        {{"provider", "custom"}, {"accountId", ""}});
    row("add: provider and account", "/add?provider=mailru&account=a%2F1", "AddAccountScreen",
        {{"provider", "mailru"}, {"accountId", "a/1"}});
    row("folder without a title", "/folders/folder?account=a&path=INBOX", "FolderScreen",
        {{"accountId", "a"}, {"path", "INBOX"}, {"title", "Папка"}}, false);
    row("folder: + reads as a space, escapes decode as UTF-8",
        "/folders/folder?path=%D0%90+%D0%91&account=a&title=", "FolderScreen",
        {{"accountId", "a"}, {"path", "А Б"}, {"title", ""}}, false);
    row("folder without a path", "/folders/folder?account=a", "error");
    row("folder without an account", "/folders/folder?path=INBOX", "error");
    row("account settings: an encoded slash stays in its segment", "/settings/account/a%2Fb", "AccountSettingsScreen",
        {{"accountId", "a/b"}});
    row("message without mailbox opens INBOX", "/message/a/7", "MessageScreen",
        {{"accountId", "a"}, {"uid", qint64(7)}, {"mailbox", "INBOX"}});
    row("message: uid not decimal", "/message/a/7x", "error");
    row("message: negative uid", "/message/a/-7", "error");
    row("message: uid missing", "/message/a", "error");
    row("message: an extra segment", "/message/a/7/8", "error");
    row("a malformed escape", "/message/a%zz/7", "error");
    row("a cut escape", "/settings/account/a%2", "error");
    row("escapes that are no UTF-8", "/settings/account/%FF", "error");
    row("unknown path", "/nowhere", "error");
    row("below a page without children", "/inbox/more", "error");
    row("the bare root", "/", "error");
    row("no leading slash", "inbox", "error");
    row("an empty segment", "/settings//rules", "error");
}

void TestAppRouter::table()
{
    QFETCH(QString, location);
    QFETCH(QString, page);
    QFETCH(QVariantMap, properties);
    QFETCH(bool, widthLimited);
    const RouteMatch m = RouteTable::match(location);
    QCOMPARE(pageOf(m), page);
    if (!m.ok())
        return;
    QCOMPARE(m.leaf().properties, properties);
    QCOMPARE(RouteTable::route(m.leaf().route).widthLimited, widthLimited);
}

void TestAppRouter::parentChains()
{
    struct Case {
        const char *location;
        QStringList pages;
        QStringList locations;
        int branch;
    };
    const QList<Case> cases{
        {"/settings/agent", {"SettingsScreen", "AgentScreen"}, {"/settings", "/settings/agent"}, 2},
        {"/settings/account/x%20y?z=1",
         {"SettingsScreen", "AccountSettingsScreen"},
         {"/settings", "/settings/account/x%20y?z=1"},
         2},
        {"/folders/folder?account=a&path=b",
         {"FoldersScreen", "FolderScreen"},
         {"/folders", "/folders/folder?account=a&path=b"},
         1},
        {"/welcome/phone", {"WelcomeScreen", "WebPairingScreen"}, {"/welcome", "/welcome/phone"}, -1},
        {"/inbox", {"InboxScreen"}, {"/inbox"}, 0},
        {"/message/a/1", {"MessageScreen"}, {"/message/a/1"}, -1},
    };
    for (const Case &c : cases) {
        const RouteMatch m = RouteTable::match(QString::fromUtf8(c.location));
        QVERIFY2(m.ok(), c.location);
        QStringList pages, locations;
        for (const RouteStep &s : m.steps) {
            pages << RouteTable::route(s.route).page;
            locations << s.location;
        }
        QCOMPARE(pages, c.pages);
        QCOMPARE(locations, c.locations);
        QCOMPARE(m.branch, c.branch);
    }
}

void TestAppRouter::redirects_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("hasAccounts");
    QTest::addColumn<QString>("target"); // empty: stays
    QTest::newRow("no accounts: a settings page") << "/settings/agent" << false << "/welcome";
    QTest::newRow("no accounts: the inbox with a query") << "/inbox?x=1" << false << "/welcome";
    QTest::newRow("no accounts: an unknown path") << "/nowhere" << false << "/welcome";
    QTest::newRow("no accounts: welcome stays") << "/welcome" << false << "";
    QTest::newRow("no accounts: phone pairing stays") << "/welcome/phone" << false << "";
    QTest::newRow("no accounts: add stays") << "/add?provider=gmail" << false << "";
    QTest::newRow("accounts: welcome goes to the inbox") << "/welcome" << true << "/inbox";
    QTest::newRow("accounts: welcome with a slash") << "/welcome/" << true << "/inbox";
    QTest::newRow("accounts: phone pairing stays") << "/welcome/phone" << true << "";
    QTest::newRow("accounts: add stays") << "/add" << true << "";
    QTest::newRow("accounts: a settings page stays") << "/settings/agent" << true << "";
    QTest::newRow("accounts: an unknown path stays (error page)") << "/nowhere" << true << "";
}

void TestAppRouter::redirects()
{
    QFETCH(QString, location);
    QFETCH(bool, hasAccounts);
    QFETCH(QString, target);
    QCOMPARE(RouteTable::redirect(location, hasAccounts).value_or(QString()), target);
}

void TestAppRouter::startsWhereTheAccountsSay()
{
    World none(0);
    QCOMPARE(none.router().location(), QStringLiteral("/welcome"));
    QVERIFY(!none.router().shellShown());
    QCOMPARE(none.branch(0), QStringList());

    World one(1);
    QCOMPARE(one.router().location(), QStringLiteral("/inbox"));
    QVERIFY(one.router().shellShown());
    QCOMPARE(one.root(), kShell);
    QCOMPARE(one.branch(0), QStringList{"/inbox"});
    QCOMPARE(one.branch(1), QStringList{"/folders"});
    QCOMPARE(one.branch(2), QStringList{"/settings"});
    QCOMPARE(one.router().currentBranch(), 0);
    QVERIFY(!one.router().canPop());
}

void TestAppRouter::branchPagesStackOnTheirBranch()
{
    World w(1);
    AppRouter &r = w.router();
    r.push(QStringLiteral("/settings/agent"));
    QCOMPARE(r.currentBranch(), 2);
    QCOMPARE(w.branch(2), (QStringList{"/settings", "/settings/agent"}));
    QCOMPARE(w.branch(0), QStringList{"/inbox"});
    QCOMPARE(w.root(), kShell);
    r.push(QStringLiteral("/settings/rules"));
    QCOMPARE(w.branch(2), (QStringList{"/settings", "/settings/agent", "/settings/rules"}));
    QVERIFY(r.maybePop());
    QVERIFY(r.maybePop());
    QCOMPARE(r.location(), QStringLiteral("/settings"));
    QVERIFY(!r.maybePop()); // a branch's first page stays
    QCOMPARE(r.location(), QStringLiteral("/settings"));

    // A branch's own location shows its first page.
    r.push(QStringLiteral("/folders/folder?account=a&path=X"));
    QCOMPARE(r.currentBranch(), 1);
    r.push(QStringLiteral("/folders"));
    QCOMPARE(w.branch(1), QStringList{"/folders"});
}

void TestAppRouter::branchSwitchKeepsStacksAndResetsTheCurrentOne()
{
    World w(1);
    AppRouter &r = w.router();
    QSignalSpy selected(&r, &AppRouter::branchSelected);
    r.push(QStringLiteral("/folders/folder?account=a&path=X"));
    r.goBranch(0);
    QCOMPARE(r.location(), QStringLiteral("/inbox"));
    r.goBranch(1);
    QCOMPARE(r.location(), QStringLiteral("/folders/folder?account=a&path=X")); // as it was left
    r.goBranch(1);
    QCOMPARE(w.branch(1), QStringList{"/folders"}); // the current one goes back to its first page
    QCOMPARE(selected.count(), 3);
    QCOMPARE(selected.last().first().toInt(), 1);
}

void TestAppRouter::pagesOutsideTheShellCoverIt()
{
    World w(1);
    AppRouter &r = w.router();
    r.push(QStringLiteral("/message/a/1"));
    QCOMPARE(w.root(), (QStringList{"shell", "/message/a/1"}));
    QCOMPARE(r.location(), QStringLiteral("/message/a/1"));
    // A branch page while something covers the shell goes on top, where the user looks.
    r.push(QStringLiteral("/settings/account/a"));
    QCOMPARE(w.root(), (QStringList{"shell", "/message/a/1", "/settings/account/a"}));
    QCOMPARE(w.branch(2), QStringList{"/settings"});
    r.goBranch(2); // the covered shell's rail is out of reach: nothing changes on top
    QCOMPARE(r.location(), QStringLiteral("/settings/account/a"));
    QVERIFY(r.maybePop());
    QVERIFY(r.maybePop());
    QCOMPARE(r.location(), QStringLiteral("/inbox"));
    QCOMPARE(w.root(), kShell);
}

void TestAppRouter::goReplacesAndLeavingTheShellDropsItsStacks()
{
    World w(1);
    AppRouter &r = w.router();
    QSignalSpy shell(&r, &AppRouter::shellShownChanged);
    r.push(QStringLiteral("/settings/rules"));
    r.push(QStringLiteral("/compose"));
    r.go(QStringLiteral("/settings/agent"));
    QCOMPARE(w.root(), kShell);
    QCOMPARE(w.branch(2), (QStringList{"/settings", "/settings/agent"}));
    QCOMPARE(r.currentBranch(), 2);
    QCOMPARE(shell.count(), 0);

    RouteEntry *settings = r.branchStack(2)->entryAt(0);
    r.go(QStringLiteral("/settings/storage"));
    QCOMPARE(r.branchStack(2)->entryAt(0), settings); // the common part of the chain stays as it is

    r.go(QStringLiteral("/welcome/phone"));
    QCOMPARE(w.root(), (QStringList{"/welcome", "/welcome/phone"}));
    QVERIFY(!r.shellShown());
    QCOMPARE(shell.count(), 1);
    for (int b = 0; b < RouteTable::kBranches; ++b)
        QCOMPARE(r.branchStack(b)->count(), 0);
    QVERIFY(r.maybePop());
    QCOMPARE(r.location(), QStringLiteral("/welcome"));

    r.go(QStringLiteral("/inbox"));
    QCOMPARE(shell.count(), 2);
    QCOMPARE(w.branch(2), QStringList{"/settings"}); // a new shell starts afresh
}

void TestAppRouter::composeTakesItsRequest()
{
    World w(1);
    AppRouter &r = w.router();
    r.push(QStringLiteral("/compose"));
    RouteEntry *blank = r.top();
    QCOMPARE(blank->pageType(), QStringLiteral("ComposeScreen"));
    QVERIFY(blank->fullscreenDialog());
    QCOMPARE(blank->properties().value("request").value<ComposeRequest>(), ComposeRequest{});

    OutgoingMessage message;
    message.account = account(QStringLiteral("a0"));
    message.subject = QStringLiteral("Отчёт");
    message.to = {MailContact(QStringLiteral("bob@velmo.test"))};
    r.push(QStringLiteral("/compose"), QVariant::fromValue(ComposeRequest::restoring(message)));
    const auto request = r.top()->properties().value("request").value<ComposeRequest>();
    QVERIFY(request.restore);
    QCOMPARE(*request.restore, message);
    QCOMPARE(w.root(), (QStringList{"shell", "/compose", "/compose"}));

    r.push(QStringLiteral("/compose"), QVariant(42)); // not a compose request
    QCOMPARE(r.top()->pageType(), AppRouter::kErrorPage);
}

void TestAppRouter::pagesMayRefuseBackAndQuit()
{
    World w(1);
    AppRouter &r = w.router();
    QVERIFY(!r.refuseQuit());
    r.push(QStringLiteral("/settings/agent"));
    r.push(QStringLiteral("/compose"));
    RouteEntry *compose = r.top();
    QSignalSpy refused(compose, &RouteEntry::popRefused);
    QSignalSpy resumed(&r, &AppRouter::quitResumed);
    compose->setCanPop(false);

    QVERIFY(!r.maybePop());
    QCOMPARE(refused.count(), 1);
    QCOMPARE(r.location(), QStringLiteral("/compose"));
    // Refusing the back action alone (a selection to clear) never holds the window.
    QVERIFY(!r.refuseQuit());
    QCOMPARE(refused.count(), 1);
    compose->setCanQuit(false);
    QVERIFY(r.refuseQuit());
    QCOMPARE(refused.count(), 2);

    // The user stays: a later pop (a send) does not close the window.
    r.cancelQuit();
    r.pop();
    QCOMPARE(resumed.count(), 0);
    QCOMPARE(r.location(), QStringLiteral("/settings/agent"));
    QVERIFY(!r.refuseQuit());

    // The page's own decision after asking (the draft discarded): the close goes on.
    r.push(QStringLiteral("/compose"));
    r.top()->setCanQuit(false);
    QVERIFY(r.refuseQuit());
    r.push(QStringLiteral("/message/a/1")); // not the page that asked
    r.pop();
    QCOMPARE(resumed.count(), 0);
    r.pop();
    QCOMPARE(resumed.count(), 1);
    QVERIFY(!r.refuseQuit());

    // A refusing page under others still holds the quit.
    r.branchStack(2)->top()->setCanQuit(false);
    r.push(QStringLiteral("/message/a/1"));
    QVERIFY(r.refuseQuit());
}

void TestAppRouter::badLocationsShowTheErrorPage()
{
    World w(1);
    AppRouter &r = w.router();
    r.push(QStringLiteral("/message/a/notanumber"));
    QCOMPARE(r.top()->pageType(), AppRouter::kErrorPage);
    QCOMPARE(r.top()->title(), QStringLiteral("Страница не найдена"));
    QCOMPARE(r.location(), QStringLiteral("/message/a/notanumber"));
    QCOMPARE(w.root().first(), QStringLiteral("shell")); // pushed: back returns
    QVERIFY(r.maybePop());
    QCOMPARE(r.location(), QStringLiteral("/inbox"));

    r.go(QStringLiteral("/nowhere"));
    QCOMPARE(w.root(), QStringList{"/nowhere"});
    QVERIFY(!r.shellShown());
    r.go(QStringLiteral("/inbox")); // "На главную"
    QVERIFY(r.shellShown());
}

void TestAppRouter::accountChangesRedirectATurnLater()
{
    World w(1);
    AppRouter &r = w.router();
    r.push(QStringLiteral("/settings/account/a0"));
    QString seenByOthers;
    connect(w.accounts.get(), &AccountsController::changed, this, [&] { seenByOthers = r.location(); });

    test::failureOf(w.accounts->remove(QStringLiteral("a0")));
    QVERIFY(!r.hasAccounts());
    QCOMPARE(seenByOthers, QStringLiteral("/settings/account/a0")); // still on the shell while others react
    QTRY_COMPARE(r.location(), QStringLiteral("/welcome"));
    QVERIFY(!r.shellShown());
    QCOMPARE(w.root(), QStringList{"/welcome"});

    r.push(QStringLiteral("/add?provider=gmail"));
    await(w.accounts->add(account(QStringLiteral("b"))));
    QTest::qWait(20);
    // The add-account screen is an onboarding page: it stays until it moves on by itself.
    QCOMPARE(r.location(), QStringLiteral("/add?provider=gmail"));
    r.go(QStringLiteral("/inbox"));
    QCOMPARE(r.location(), QStringLiteral("/inbox"));

    test::failureOf(w.accounts->remove(QStringLiteral("b")));
    await(w.accounts->add(account(QStringLiteral("c")))); // back before the turn ends: no redirect
    QTest::qWait(20);
    QCOMPARE(r.location(), QStringLiteral("/inbox"));
    QVERIFY(r.shellShown());
}

void TestAppRouter::withoutAccountsEverythingLeadsToWelcome()
{
    World w(0);
    AppRouter &r = w.router();
    r.push(QStringLiteral("/settings/agent"));
    QCOMPARE(w.root(), QStringList{"/welcome"});
    r.push(QStringLiteral("/welcome/phone"));
    QCOMPARE(w.root(), (QStringList{"/welcome", "/welcome/phone"}));
    r.push(QStringLiteral("/add?provider=icloud"));
    QCOMPARE(w.root(), (QStringList{"/welcome", "/welcome/phone", "/add?provider=icloud"}));
    r.go(QStringLiteral("/message/a/1"));
    QCOMPARE(w.root(), QStringList{"/welcome"});
}

void TestAppRouter::pagesComeFromTheirFiles()
{
    QVERIFY(PageCatalog::has(QStringLiteral("HomeShell")));
    QVERIFY(PageCatalog::has(QStringLiteral("NotFoundPage")));
    QVERIFY(PageCatalog::has(PageCatalog::kPlaceholder));
    QVERIFY(!PageCatalog::has(QStringLiteral("NoSuchScreen")));
    QCOMPARE(PageCatalog::urlFor(QStringLiteral("NoSuchScreen")), PageCatalog::urlFor(PageCatalog::kPlaceholder));
    QVERIFY(PageCatalog::urlFor(QStringLiteral("HomeShell")).toString().endsWith(QStringLiteral("/HomeShell.qml")));

    World w(1);
    AppRouter &r = w.router();
    QCOMPARE(w.router().rootStack()->top()->pageUrl(), PageCatalog::urlFor(AppRouter::kShellPage));
    r.push(QStringLiteral("/search"));
    QCOMPARE(r.top()->title(), QStringLiteral("Search screen"));
}

QTEST_MAIN(TestAppRouter)
#include "test_app_router.moc"
