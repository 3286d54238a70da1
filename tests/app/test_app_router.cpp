// The router's stacks over the app's real account list (a preferences file in a temporary folder and
// the harness keyring): where it starts, how it follows the list, what its pages do.

#include "app/app_services.h"
#include "await.h"
#include "core/container/service_container.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/account_repository.h"
#include "features/accounts/data/accounts_controller.h"
#include "harness.h"
#include "ui/navigation/app_router.h"
#include "ui/navigation/page_catalog.h"
#include "ui/navigation/route_extra.h"
#include "ui/navigation/route_table.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmo;
using velmo::test::await;

namespace {

// A loopback account with IMAP over TLS on 993 and SMTP with STARTTLS on 587, with the email
// address doubling as username.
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
    // Declared first, so the folder holding preferences.json outlives the controller and the
    // container.
    QTemporaryDir dir;
    ServiceContainer container;
    std::shared_ptr<AccountsController> accounts;

    explicit World(int accountCount)
    {
        auto preferences = PreferencesStore::openAt(dir.filePath(QStringLiteral("preferences.json")));
        auto repository = std::make_shared<AccountRepository>(preferences, std::make_shared<SecureStore>());
        accounts = std::make_shared<AccountsController>(repository);
        // Accounts are stored before the router is provided, so the router starts from this list.
        for (int i = 0; i < accountCount; ++i)
            await(accounts->add(account(QStringLiteral("a%1").arg(i))));
        // The router takes this controller from the container instead of a default one.
        container.override<AccountsController>(accounts);
        provideAppRouter(container, &makeAppRouter);
    }
    AppRouter &router() { return *container.get<AppRouter>(); }
    QStringList root() { return router().rootStack()->locations(); }
    QStringList branch(int b) { return router().branchStack(b)->locations(); }
};

const QStringList kShell{QStringLiteral("shell")};

} // namespace

class TestAppRouter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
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
    // The harness keyring needs a private session bus, started once for all tests.
    _bus = std::make_unique<test::SessionBus>();
    QVERIFY2(_bus->start(true, false), qPrintable(_bus->error()));
}

void TestAppRouter::startsWhereTheAccountsSay()
{
    // With no accounts there is no shell, and the branch stacks stay empty.
    World none(0);
    QCOMPARE(none.router().location(), QStringLiteral("/welcome"));
    QVERIFY(!none.router().shellShown());
    QCOMPARE(none.branch(0), QStringList());

    World one(1);
    // With one account the root holds only the shell, and each of the three branches holds its
    // first page.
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
    // A settings page selects branch 2 and stacks there, while the root and the other branches
    // stay as they were.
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
    // The third pop is refused because only the branch's first page remains.
    QVERIFY(!r.maybePop()); // a branch's first page stays
    QCOMPARE(r.location(), QStringLiteral("/settings"));

    // A branch's own location shows its first page.
    r.push(QStringLiteral("/folders/folder?account=a&path=X"));
    QCOMPARE(r.currentBranch(), 1);
    // Pushing the branch's own root location trims the branch back to its first page instead of
    // stacking a duplicate.
    r.push(QStringLiteral("/folders"));
    QCOMPARE(w.branch(1), QStringList{"/folders"});
}

void TestAppRouter::branchSwitchKeepsStacksAndResetsTheCurrentOne()
{
    World w(1);
    AppRouter &r = w.router();
    // Every goBranch call below emits branchSelected, including the repeat on the current branch:
    // 3 in all.
    QSignalSpy selected(&r, &AppRouter::branchSelected);
    r.push(QStringLiteral("/folders/folder?account=a&path=X"));
    r.goBranch(0);
    QCOMPARE(r.location(), QStringLiteral("/inbox"));
    r.goBranch(1);
    QCOMPARE(r.location(), QStringLiteral("/folders/folder?account=a&path=X")); // as it was left
    // Selecting the branch already shown resets it, unlike selecting another branch.
    r.goBranch(1);
    QCOMPARE(w.branch(1), QStringList{"/folders"}); // the current one goes back to its first page
    QCOMPARE(selected.count(), 3);
    QCOMPARE(selected.last().first().toInt(), 1);
}

void TestAppRouter::pagesOutsideTheShellCoverIt()
{
    World w(1);
    AppRouter &r = w.router();
    // A page outside the branches goes on the root stack above the shell.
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
    // Popping both covering pages uncovers the shell at the current branch's top, /inbox.
    QCOMPARE(r.location(), QStringLiteral("/inbox"));
    QCOMPARE(w.root(), kShell);
}

void TestAppRouter::goReplacesAndLeavingTheShellDropsItsStacks()
{
    World w(1);
    AppRouter &r = w.router();
    // Counts shell appearances and disappearances; switching pages inside the shell emits nothing.
    QSignalSpy shell(&r, &AppRouter::shellShownChanged);
    r.push(QStringLiteral("/settings/rules"));
    r.push(QStringLiteral("/compose"));
    // go rebuilds the whole path: compose and the rules page are dropped, and branch 2 becomes the
    // chain leading to /settings/agent.
    r.go(QStringLiteral("/settings/agent"));
    QCOMPARE(w.root(), kShell);
    QCOMPARE(w.branch(2), (QStringList{"/settings", "/settings/agent"}));
    QCOMPARE(r.currentBranch(), 2);
    QCOMPARE(shell.count(), 0);

    RouteEntry *settings = r.branchStack(2)->entryAt(0);
    r.go(QStringLiteral("/settings/storage"));
    // Only the diverging tail is replaced, so the RouteEntry for /settings is the same object.
    QCOMPARE(r.branchStack(2)->entryAt(0), settings); // the common part of the chain stays as it is

    // Leaving the shell replaces the root with the welcome chain and empties all branch stacks,
    // with one signal.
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
    // Re-entering the shell gives fresh branches rather than restoring the earlier settings chain.
    QCOMPARE(w.branch(2), QStringList{"/settings"}); // a new shell starts afresh
}

void TestAppRouter::composeTakesItsRequest()
{
    World w(1);
    AppRouter &r = w.router();
    // Without an extra, the compose page gets a default request and opens as a full-screen dialog.
    r.push(QStringLiteral("/compose"));
    RouteEntry *blank = r.top();
    QCOMPARE(blank->pageType(), QStringLiteral("ComposeScreen"));
    QVERIFY(blank->fullscreenDialog());
    QCOMPARE(blank->properties().value("request").value<ComposeRequest>(), ComposeRequest{});

    OutgoingMessage message;
    message.account = account(QStringLiteral("a0"));
    message.subject = QStringLiteral("Отчёт");
    message.to = {MailContact(QStringLiteral("bob@velmo.test"))};
    // The extra arrives as the page's request property, and each push stacks another compose page.
    r.push(QStringLiteral("/compose"), QVariant::fromValue(ComposeRequest::restoring(message)));
    const auto request = r.top()->properties().value("request").value<ComposeRequest>();
    QVERIFY(request.restore);
    QCOMPARE(*request.restore, message);
    QCOMPARE(w.root(), (QStringList{"shell", "/compose", "/compose"}));

    // An extra of the wrong type shows the error page instead of a compose page.
    r.push(QStringLiteral("/compose"), QVariant(42)); // not a compose request
    QCOMPARE(r.top()->pageType(), AppRouter::kErrorPage);
}

void TestAppRouter::pagesMayRefuseBackAndQuit()
{
    World w(1);
    AppRouter &r = w.router();
    // Nothing refuses at the start.
    QVERIFY(!r.refuseQuit());
    r.push(QStringLiteral("/settings/agent"));
    r.push(QStringLiteral("/compose"));
    RouteEntry *compose = r.top();
    QSignalSpy refused(compose, &RouteEntry::popRefused);
    QSignalSpy resumed(&r, &AppRouter::quitResumed);
    compose->setCanPop(false);

    // canPop false makes maybePop fail, emit popRefused once and keep the page.
    QVERIFY(!r.maybePop());
    QCOMPARE(refused.count(), 1);
    QCOMPARE(r.location(), QStringLiteral("/compose"));
    // Refusing the back action alone (a selection to clear) never holds the window.
    QVERIFY(!r.refuseQuit());
    QCOMPARE(refused.count(), 1);
    compose->setCanQuit(false);
    // A page with canQuit false holds the quit and is asked again through popRefused.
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
    // quitResumed fires only when the page that held the quit is popped, not when a page above it
    // is.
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
    // An unparsable id shows the error page while location keeps the requested path.
    r.push(QStringLiteral("/message/a/notanumber"));
    QCOMPARE(r.top()->pageType(), AppRouter::kErrorPage);
    QCOMPARE(r.top()->title(), QStringLiteral("Страница не найдена"));
    QCOMPARE(r.location(), QStringLiteral("/message/a/notanumber"));
    // The error page is pushed over the shell, so back returns to /inbox.
    QCOMPARE(w.root().first(), QStringLiteral("shell")); // pushed: back returns
    QVERIFY(r.maybePop());
    QCOMPARE(r.location(), QStringLiteral("/inbox"));

    // go to an unknown path replaces everything, leaving the error location alone on the root
    // without the shell.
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
    // Records the location that other listeners see while the change signal is being handled.
    connect(w.accounts.get(), &AccountsController::changed, this, [&] { seenByOthers = r.location(); });

    test::failureOf(w.accounts->remove(QStringLiteral("a0")));
    QVERIFY(!r.hasAccounts());
    // The redirect waits for a later turn of the event loop, so listeners still see the old
    // location, and QTRY_COMPARE waits for it.
    QCOMPARE(seenByOthers, QStringLiteral("/settings/account/a0")); // still on the shell while others react
    QTRY_COMPARE(r.location(), QStringLiteral("/welcome"));
    QVERIFY(!r.shellShown());
    QCOMPARE(w.root(), QStringList{"/welcome"});

    r.push(QStringLiteral("/add?provider=gmail"));
    // Adding an account while the add page is shown leaves that page in place.
    await(w.accounts->add(account(QStringLiteral("b"))));
    QTest::qWait(20);
    // The add-account screen is an onboarding page: it stays until it moves on by itself.
    QCOMPARE(r.location(), QStringLiteral("/add?provider=gmail"));
    r.go(QStringLiteral("/inbox"));
    QCOMPARE(r.location(), QStringLiteral("/inbox"));

    test::failureOf(w.accounts->remove(QStringLiteral("b")));
    // A removal followed by an add in the same turn leaves the router where it was.
    await(w.accounts->add(account(QStringLiteral("c")))); // back before the turn ends: no redirect
    QTest::qWait(20);
    QCOMPARE(r.location(), QStringLiteral("/inbox"));
    QVERIFY(r.shellShown());
}

void TestAppRouter::withoutAccountsEverythingLeadsToWelcome()
{
    World w(0);
    AppRouter &r = w.router();
    // With no accounts, a push to a shell page ends on /welcome, and the root stays a single page.
    r.push(QStringLiteral("/settings/agent"));
    QCOMPARE(w.root(), QStringList{"/welcome"});
    r.push(QStringLiteral("/welcome/phone"));
    QCOMPARE(w.root(), (QStringList{"/welcome", "/welcome/phone"}));
    // Onboarding pages stack on the welcome chain as usual.
    r.push(QStringLiteral("/add?provider=icloud"));
    QCOMPARE(w.root(), (QStringList{"/welcome", "/welcome/phone", "/add?provider=icloud"}));
    // go to any shell page rebuilds the root as the welcome page alone.
    r.go(QStringLiteral("/message/a/1"));
    QCOMPARE(w.root(), QStringList{"/welcome"});
}

void TestAppRouter::pagesComeFromTheirFiles()
{
    QVERIFY(PageCatalog::has(QStringLiteral("HomeShell")));
    QVERIFY(PageCatalog::has(QStringLiteral("NotFoundPage")));
    QVERIFY(PageCatalog::has(PageCatalog::kPlaceholder));
    QVERIFY(!PageCatalog::has(QStringLiteral("NoSuchScreen")));
    // An unknown page type resolves to the placeholder's URL.
    QCOMPARE(PageCatalog::urlFor(QStringLiteral("NoSuchScreen")), PageCatalog::urlFor(PageCatalog::kPlaceholder));
    QVERIFY(PageCatalog::urlFor(QStringLiteral("HomeShell")).toString().endsWith(QStringLiteral("/HomeShell.qml")));

    World w(1);
    AppRouter &r = w.router();
    // The root's first entry loads the shell page's file from the catalog.
    QCOMPARE(w.router().rootStack()->top()->pageUrl(), PageCatalog::urlFor(AppRouter::kShellPage));
    r.push(QStringLiteral("/search"));
    QCOMPARE(r.top()->title(), QStringLiteral("Search screen"));
}

QTEST_MAIN(TestAppRouter)
#include "test_app_router.moc"
