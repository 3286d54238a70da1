// The route table and the path builders: what each location opens, its parent chain, the
// redirects with and without accounts, and locations built for a page read back the same.

#include "ui/navigation/app_routes.h"
#include "ui/navigation/route_table.h"

#include <QTest>

using namespace velmo;

namespace {

// A failed match maps to "error", so failing rows can be checked in the same page column as
// matching ones.
QString pageOf(const RouteMatch &m)
{
    return m.ok() ? RouteTable::route(m.leaf().route).page : QStringLiteral("error");
}

} // namespace

class TestRouteTable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pathBuilders_data();
    void pathBuilders();
    void buildersReadBack();
    void table_data();
    void table();
    void parentChains();
    void redirects_data();
    void redirects();
};

// Builders percent-encode each segment and query value separately, so reserved characters inside
// ids and folder paths cannot alter the route's shape.
void TestRouteTable::pathBuilders_data()
{
    QTest::addColumn<QString>("built");
    QTest::addColumn<QString>("expected");
    // The slash in the account becomes %2F so the account stays one segment. The brackets, slash
    // and space in the mailbox are encoded in the query.
    QTest::newRow("message: slash in the account, brackets and space in the folder")
        << AppRoutes::message(MessageRef(QStringLiteral("a/b"), QStringLiteral("[Gmail]/Sent Mail"), 7))
        << QStringLiteral("/message/a%2Fb/7?mailbox=%5BGmail%5D%2FSent%20Mail");
    QTest::newRow("account settings") << AppRoutes::accountSettings(QStringLiteral("id 1"))
                                      << QStringLiteral("/settings/account/id%201");
    // With no account id the account parameter is left out entirely.
    QTest::newRow("add account without an account id")
        << AppRoutes::addAccount(MailProvider::gmail) << QStringLiteral("/add?provider=gmail");
    // The & is encoded as %26 so it does not start a new query parameter.
    QTest::newRow("add account signing in again") << AppRoutes::addAccount(MailProvider::custom, QStringLiteral("x&y"))
                                                  << QStringLiteral("/add?provider=custom&account=x%26y");
    // For the inbox role the title is a fixed name, given here as percent-encoded UTF-8, rather
    // than the folder's own name INBOX.
    QTest::newRow("folder by role")
        << AppRoutes::folder(
               MailFolder{QStringLiteral("a"), QStringLiteral("INBOX"), QStringLiteral("INBOX"), MailboxRole::inbox, 3})
        << QStringLiteral(
               "/folders/folder?account=a&path=INBOX&title=%D0%92%D1%85%D0%BE%D0%B4%D1%8F%D1%89%D0%B8%D0%B5");
    // A folder with the other role uses its own name as title. Parentheses are kept as they are.
    QTest::newRow("folder of its own name")
        << AppRoutes::folder(MailFolder{QStringLiteral("a"), QStringLiteral("Work/2024"), QStringLiteral("2024 (old)"),
                                        MailboxRole::other, 0})
        << QStringLiteral("/folders/folder?account=a&path=Work%2F2024&title=2024%20(old)");
    // Letters, digits and - _ . ! ~ * ' ( ) pass through. A space becomes %20, not +. é becomes
    // its two UTF-8 bytes, %C3%A9.
    QTest::newRow("a URI component keeps ! * ' ( ) and encodes the rest")
        << AppRoutes::encode(QStringLiteral("a-_.!~*'()b +?&=#%/é"))
        << QStringLiteral("a-_.!~*'()b%20%2B%3F%26%3D%23%25%2F%C3%A9");
}

void TestRouteTable::pathBuilders()
{
    QFETCH(QString, built);
    QFETCH(QString, expected);
    QCOMPARE(built, expected);
}

void TestRouteTable::buildersReadBack()
{
    // The uid is 4294967295, the largest unsigned 32-bit value. It must read back whole through a
    // 64-bit integer.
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

    // Reading back the add-account route, the account id with its slash must come out unchanged.
    const RouteMatch again = RouteTable::match(AppRoutes::addAccount(MailProvider::yandex, QStringLiteral("id/1")));
    QCOMPARE(again.leaf().properties.value("provider").toString(), QStringLiteral("yandex"));
    QCOMPARE(again.leaf().properties.value("accountId").toString(), QStringLiteral("id/1"));
}

void TestRouteTable::table_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QVariantMap>("properties");
    QTest::addColumn<bool>("widthLimited");

    // Rows are width-limited and have no properties unless stated.
    auto row = [](const char *name, const char *location, const char *page, QVariantMap properties = {},
                  bool limited = true) {
        QTest::newRow(name) << QString::fromUtf8(location) << QString::fromUtf8(page) << properties << limited;
    };
    row("welcome", "/welcome", "WelcomeScreen");
    row("inbox fills the window", "/inbox", "InboxScreen", {}, false);
    row("a trailing slash", "/inbox/", "InboxScreen", {}, false);
    row("search fills the window", "/search", "SearchScreen", {}, false);
    // A missing or unknown provider falls back to custom, and accountId is still present as an
    // empty string.
    row("add: no provider gives custom", "/add", "AddAccountScreen", {{"provider", "custom"}, {"accountId", ""}});
    row("add: unknown provider gives custom", "/add?provider=hotmail", "AddAccountScreen",
        {{"provider", "custom"}, {"accountId", ""}});
    row("add: provider and account", "/add?provider=mailru&account=a%2F1", "AddAccountScreen",
        {{"provider", "mailru"}, {"accountId", "a/1"}});
    // With no title parameter a default title is filled in. An empty title parameter, as in the
    // next row, stays empty.
    row("folder without a title", "/folders/folder?account=a&path=INBOX", "FolderScreen",
        {{"accountId", "a"}, {"path", "INBOX"}, {"title", "Папка"}}, false);
    // Parameter order does not matter, and + in a query value decodes to a space.
    row("folder: + reads as a space, escapes decode as UTF-8",
        "/folders/folder?path=%D0%90+%D0%91&account=a&title=", "FolderScreen",
        {{"accountId", "a"}, {"path", "А Б"}, {"title", ""}}, false);
    // The folder route requires both account and path; missing either one fails the match.
    row("folder without a path", "/folders/folder?account=a", "error");
    row("folder without an account", "/folders/folder?path=INBOX", "error");
    row("account settings: an encoded slash stays in its segment", "/settings/account/a%2Fb", "AccountSettingsScreen",
        {{"accountId", "a/b"}});
    // Without a mailbox parameter the mailbox is INBOX. The uid is stored as a qint64.
    row("message without mailbox opens INBOX", "/message/a/7", "MessageScreen",
        {{"accountId", "a"}, {"uid", qint64(7)}, {"mailbox", "INBOX"}});
    // The uid must be plain non-negative decimal, and the message route takes exactly two segments
    // after /message.
    row("message: uid not decimal", "/message/a/7x", "error");
    row("message: negative uid", "/message/a/-7", "error");
    row("message: uid missing", "/message/a", "error");
    row("message: an extra segment", "/message/a/7/8", "error");
    // Bad escapes fail the whole match: a non-hex escape, one cut off at the end, and bytes that
    // are not valid UTF-8.
    row("a malformed escape", "/message/a%zz/7", "error");
    row("a cut escape", "/settings/account/a%2", "error");
    row("escapes that are no UTF-8", "/settings/account/%FF", "error");
    row("unknown path", "/nowhere", "error");
    row("below a page without children", "/inbox/more", "error");
    row("the bare root", "/", "error");
    row("no leading slash", "inbox", "error");
    row("an empty segment", "/settings//rules", "error");
}

// For rows expected to fail, only the page is checked, since a failed match has no leaf to read.
void TestRouteTable::table()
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

// Each step of a match goes from the top-level page down to the leaf. Parent steps carry only
// their own prefix, while the leaf keeps the full location, query included.
void TestRouteTable::parentChains()
{
    struct Case {
        const char *location;
        QStringList pages;
        QStringList locations;
        int branch;
    };
    // In these cases inbox has branch 0, folders 1 and settings 2. Welcome and message have −1.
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

// For these rows, an empty target means no redirect.
void TestRouteTable::redirects_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("hasAccounts");
    QTest::addColumn<QString>("target"); // empty: stays
    // Without accounts every location goes to /welcome, even an unknown path, except welcome
    // itself, phone pairing and add.
    QTest::newRow("no accounts: a settings page") << "/settings/agent" << false << "/welcome";
    QTest::newRow("no accounts: the inbox with a query") << "/inbox?x=1" << false << "/welcome";
    QTest::newRow("no accounts: an unknown path") << "/nowhere" << false << "/welcome";
    QTest::newRow("no accounts: welcome stays") << "/welcome" << false << "";
    QTest::newRow("no accounts: phone pairing stays") << "/welcome/phone" << false << "";
    QTest::newRow("no accounts: add stays") << "/add?provider=gmail" << false << "";
    // With accounts, welcome goes to the inbox (also with a trailing slash). Everything else
    // stays, and an unknown path shows the error page.
    QTest::newRow("accounts: welcome goes to the inbox") << "/welcome" << true << "/inbox";
    QTest::newRow("accounts: welcome with a slash") << "/welcome/" << true << "/inbox";
    QTest::newRow("accounts: phone pairing stays") << "/welcome/phone" << true << "";
    QTest::newRow("accounts: add stays") << "/add" << true << "";
    QTest::newRow("accounts: a settings page stays") << "/settings/agent" << true << "";
    QTest::newRow("accounts: an unknown path stays (error page)") << "/nowhere" << true << "";
}

void TestRouteTable::redirects()
{
    QFETCH(QString, location);
    QFETCH(bool, hasAccounts);
    QFETCH(QString, target);
    // No redirect is turned into an empty string so it can be compared with the row's empty
    // target.
    QCOMPARE(RouteTable::redirect(location, hasAccounts).value_or(QString()), target);
}

QTEST_MAIN(TestRouteTable)
#include "test_route_table.moc"
