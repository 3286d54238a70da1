/*
 * Tests how mailboxes held by the relay are kept in step with the local account store.
 * RelayAccountPlan decides which local accounts are stale and which listed entries are new, and
 * WebAccounts::refresh fetches the relay's list and applies that plan through three hooks: list,
 * remove and add. The in-memory Store supplies those hooks and logs each remove and add in order,
 * so tests check both the final ids and the sequence of calls. A session bus and a FakeRelay run
 * for the whole test case, and the relay is reset before each test. Each test then builds its own
 * RelayFixture, injects answers or faults, and awaits refresh, whose result matches the number of
 * accounts added in every case shown.
 */
#include "fake_relay.h"
#include "features/accounts/data/web_accounts.h"
#include "harness.h"
#include "relay_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

using namespace velmo;
using velmo::test::FakeRelay;

namespace {

// "id:address" or "id:address:relay" (held by the relay).
QList<EmailAccount> localList(const QStringList &specs)
{
    QList<EmailAccount> out;
    for (const QString &spec : specs) {
        const QStringList p = spec.split(QLatin1Char(':'));
        EmailAccount a;
        a.id = p[0];
        a.email = p[1];
        a.onRelay = p.size() > 2;
        // Every account gets the same IMAP endpoint, so local accounts differ only in id, address
        // and the onRelay flag.
        a.imap = ServerEndpoint{QStringLiteral("imap.local"), 993};
        out.append(a);
    }
    return out;
}

// Security defaults to TLS, so callers pass only host and port.
ServerEndpoint endpoint(const QString &host, int port, ConnectionSecurity security = ConnectionSecurity::tls)
{
    return ServerEndpoint{host, port, security};
}

// "id:address"
QList<RelayAccountInfo> relayList(const QStringList &specs)
{
    QList<RelayAccountInfo> out;
    for (const QString &spec : specs) {
        const QStringList p = spec.split(QLatin1Char(':'));
        RelayAccountInfo info;
        info.accountId = p[0];
        info.email = p[1];
        // All listed entries share one endpoint, so plan results depend only on ids and addresses.
        info.imap = endpoint(QStringLiteral("imap.relay"), 993);
        out.append(info);
    }
    return out;
}

// Keeps list order, so comparing against the expected ids also checks the order newEntries
// returns.
QStringList idsOf(const QList<RelayAccountInfo> &list)
{
    QStringList out;
    for (const auto &i : list)
        out.append(i.accountId);
    return out;
}

// Builds one entry as the relay's account list serves it. The provider, auth type and sender name
// are fixed, and refreshAddsWhatTheRelayHolds checks that the sender name reaches the stored
// account.
QJsonObject relayEntry(const QString &id, const QString &email)
{
    return QJsonObject{
        {QStringLiteral("accountId"), id},
        {QStringLiteral("email"), email},
        {QStringLiteral("provider"), QStringLiteral("mailru")},
        {QStringLiteral("imap"),
         QJsonObject{{QStringLiteral("host"), QStringLiteral("imap.mail.ru")}, {QStringLiteral("port"), 993}}},
        {QStringLiteral("senderName"), QStringLiteral("Пётр")},
        {QStringLiteral("authType"), QStringLiteral("oauth_relay")}};
}

// The account store as the refresh sees it, in memory.
struct Store {
    // Current store contents. The list hook returns a copy taken when it is called.
    QList<EmailAccount> accounts;
    // "remove <id>" and "add <id>" in the order the hooks ran. A call is logged even when it
    // changes nothing or throws.
    QStringList calls;
    // When set, the add hook logs the call and then throws a VelmoError before appending, so the
    // store is left without the new account.
    bool failAdds = false;

    // Each lambda captures this, so the Store must outlive the WebAccounts that holds these hooks.
    // The braced initialiser fills them in the order list, remove, add.
    WebAccounts::Hooks hooks()
    {
        return WebAccounts::Hooks{
            [this] { return accounts; },
            [this](QString id) -> QCoro::Task<> {
                calls.append(QStringLiteral("remove ") + id);
                // Removes every account with that id. An unknown id leaves the list unchanged.
                accounts.removeIf([&](const EmailAccount &a) { return a.id == id; });
                co_return;
            },
            [this](EmailAccount account) -> QCoro::Task<> {
                calls.append(QStringLiteral("add ") + account.id);
                if (failAdds)
                    throw VelmoError(QStringLiteral("диск полон"));
                accounts.append(account);
                co_return;
            },
        };
    }
    // Ids in store order. Since add appends, accounts added by a refresh appear after the existing
    // ones.
    QStringList ids() const
    {
        QStringList out;
        for (const auto &a : accounts)
            out.append(a.id);
        return out;
    }
};

} // namespace

// Runs against one session bus and one FakeRelay that are shared by all test functions.
class TestWebAccounts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void plan_data();
    void plan();
    void accountFromEntry_data();
    void accountFromEntry();
    void refreshAddsWhatTheRelayHolds();
    void refreshRemovesWhatTheRelayDropped();
    void mailboxSetUpHereIsNeverTaken();
    void failedListChangesNothing_data();
    void failedListChangesNothing();
    void answerWithoutMailboxesWithdrawsThem_data();
    void answerWithoutMailboxesWithdrawsThem();
    void unreachableRelayRemovesNothing();
    void concurrentRefreshesShareOne();
    void storeFailureReachesTheCaller();

private:
    velmo::test::SessionBus _bus;
    FakeRelay _relay;
};

void TestWebAccounts::initTestCase()
{
    // If either server fails to start here, QTest runs none of the test functions.
    QVERIFY2(_bus.start(true, false), qPrintable(_bus.error()));
    QVERIFY2(_relay.start(), qPrintable(_relay.error()));
}

void TestWebAccounts::init()
{
    // Clears the accounts and injected rules left by the previous test, so each test sees a fresh
    // relay.
    QVERIFY(_relay.reset());
}

void TestWebAccounts::plan_data()
{
    // Local accounts in localList form, relay entries in relayList form, then the ids expected
    // from staleIds and from newEntries.
    QTest::addColumn<QStringList>("local");
    QTest::addColumn<QStringList>("relay");
    QTest::addColumn<QStringList>("stale");
    QTest::addColumn<QStringList>("added");

    QTest::newRow("in step") << QStringList{"r1:a@x.ru:relay", "d1:me@x.ru"} << QStringList{"r1:a@x.ru"}
                             << QStringList{} << QStringList{};
    QTest::newRow("relay dropped one") << QStringList{"r1:a@x.ru:relay", "r2:b@x.ru:relay"} << QStringList{"r2:b@x.ru"}
                                       << QStringList{"r1"} << QStringList{};
    QTest::newRow("own mailbox unlisted stays")
        << QStringList{"d1:me@x.ru"} << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("new entry") << QStringList{"d1:me@x.ru"} << QStringList{"r1:a@x.ru", "r2:b@x.ru"} << QStringList{}
                               << QStringList{"r1", "r2"};
    QTest::newRow("same id as own mailbox")
        << QStringList{"d1:me@x.ru"} << QStringList{"d1:other@x.ru"} << QStringList{} << QStringList{};
    QTest::newRow("same id, relay-held") << QStringList{"r1:a@x.ru:relay"} << QStringList{"r1:changed@x.ru"}
                                         << QStringList{} << QStringList{};
    QTest::newRow("same address as own mailbox")
        << QStringList{"d1:me@x.ru"} << QStringList{"r9:me@x.ru"} << QStringList{} << QStringList{};
    QTest::newRow("same address, other case and blanks")
        << QStringList{"d1:Me@X.ru"} << QStringList{"r9: me@x.RU "} << QStringList{} << QStringList{};
    // Addresses match, but r1 is no longer listed, so r1 is stale. Once r1 is gone, nothing blocks
    // r2's address, so r2 is added.
    QTest::newRow("same address as a relay-held one")
        << QStringList{"r1:a@x.ru:relay"} << QStringList{"r2:a@x.ru"} << QStringList{"r1"} << QStringList{"r2"};
    // A duplicated id in the list yields one new entry, not two.
    QTest::newRow("id twice in the list")
        << QStringList{} << QStringList{"r1:a@x.ru", "r1:a@x.ru"} << QStringList{} << QStringList{"r1"};
    // Only relay-held accounts go stale. An own mailbox such as d1 is never dropped, even when the
    // list is empty.
    QTest::newRow("empty list drops every relay-held one")
        << QStringList{"r1:a@x.ru:relay", "d1:me@x.ru", "r2:b@x.ru:relay"} << QStringList{} << QStringList{"r1", "r2"}
        << QStringList{};
}

void TestWebAccounts::plan()
{
    QFETCH(QStringList, local);
    QFETCH(QStringList, relay);
    QFETCH(QStringList, stale);
    QFETCH(QStringList, added);
    const QList<EmailAccount> accounts = localList(local);
    const QList<RelayAccountInfo> listed = relayList(relay);
    QCOMPARE(RelayAccountPlan::staleIds(accounts, listed), stale);
    // newEntries is given the accounts left after stale ones are removed, the same order refresh
    // follows: all removals come before any add.
    QList<EmailAccount> after = accounts;
    after.removeIf([&](const EmailAccount &a) { return stale.contains(a.id); });
    QCOMPARE(idsOf(RelayAccountPlan::newEntries(after, listed)), added);
}

void TestWebAccounts::accountFromEntry_data()
{
    // A raw relay entry, then the expected provider id, auth method, username, and SMTP endpoint
    // as text.
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<int>("auth");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("smtp");

    // Missing provider gives "custom" with password auth. The username falls back to the email,
    // and SMTP falls back to the IMAP server with TLS.
    QTest::newRow("custom without smtp: the imap server")
        << QByteArray(R"({"accountId":"a","email":"a@x.ru","imap":{"host":"imap.x.ru","port":993}})") << "custom"
        << int(AuthMethod::password) << "a@x.ru"
        << "imap.x.ru:993 (tls)";
    // For a known provider without an SMTP block, the provider's own server is used:
    // smtp.mail.ru:465 over TLS.
    QTest::newRow("known provider without smtp: its server")
        << QByteArray(R"({"accountId":"a","email":"a@mail.ru","provider":"mailru","authType":"oauth_relay",)"
                      R"("imap":{"host":"imap.mail.ru","port":993}})")
        << "mailru" << int(AuthMethod::oauthRelay) << "a@mail.ru"
        << "smtp.mail.ru:465 (tls)";
    // An unknown provider and an unknown authType fall back to custom and password. An explicit
    // username and SMTP block are kept as given, including starttls.
    QTest::newRow("own smtp and login") << QByteArray(
        R"({"accountId":"a","email":"a@x.ru","provider":"nope","username":"a1","authType":"???",)"
        R"("imap":{"host":"i","port":143,"security":"starttls"},)"
        R"("smtp":{"host":"s","port":587,"security":"starttls"}})")
                                        << "custom" << int(AuthMethod::password) << "a1"
                                        << "s:587 (starttls)";
}

void TestWebAccounts::accountFromEntry()
{
    QFETCH(QByteArray, entry);
    QFETCH(QString, provider);
    QFETCH(int, auth);
    QFETCH(QString, username);
    QFETCH(QString, smtp);
    const RelayAccountInfo info = RelayAccountInfo::fromJson(json::parse(entry));
    // 1234 is the creation time and must come back unchanged as createdAt.
    const EmailAccount a = RelayAccountPlan::accountFrom(info, 1234);
    QCOMPARE(a.id, QStringLiteral("a"));
    QCOMPARE(a.provider.id(), provider);
    QCOMPARE(int(a.auth), auth);
    QCOMPARE(a.username, username);
    QCOMPARE(a.imap, info.imap);
    QCOMPARE(a.smtp.toString(), smtp);
    QCOMPARE(a.createdAt, 1234);
    // Every account built from a relay entry is marked relay-held, has notifications on and has no
    // signature text.
    QVERIFY(a.onRelay);
    QVERIFY(a.notificationsEnabled);
    QCOMPARE(a.signatureText, std::nullopt);
}

void TestWebAccounts::refreshAddsWhatTheRelayHolds()
{
    test::RelayFixture f(_relay.baseUrl());
    Store store;
    store.accounts = localList({QStringLiteral("d1:me@x.ru")});
    // A fixed clock, so the createdAt of added accounts can be compared exactly.
    FakeClock clock(1'800'000'000'000);
    WebAccounts web(f.container, store.hooks(), clock);
    QVERIFY(_relay.setAccounts({relayEntry(QStringLiteral("r 1"), QStringLiteral("p@mail.ru")),
                                relayEntry(QStringLiteral("r2"), QStringLiteral("q@mail.ru"))}));
    // Both entries are new, so two are added. The id with a space passes through unchanged, and
    // the new accounts keep the relay's order after d1.
    QCOMPARE(test::await(web.refresh()), 2);
    QCOMPARE(store.ids(), (QStringList{QStringLiteral("d1"), QStringLiteral("r 1"), QStringLiteral("r2")}));
    const EmailAccount &added = store.accounts[1];
    QCOMPARE(added.email, QStringLiteral("p@mail.ru"));
    QCOMPARE(added.senderName, std::optional<QString>(QStringLiteral("Пётр")));
    QCOMPARE(added.createdAt, clock.nowMs());
    QVERIFY(added.onRelay);
    // The same list again changes nothing.
    store.calls.clear();
    // With nothing stale and nothing new, no hook that changes the store is called at all.
    QCOMPARE(test::await(web.refresh()), 0);
    QVERIFY(store.calls.isEmpty());
}

void TestWebAccounts::refreshRemovesWhatTheRelayDropped()
{
    test::RelayFixture f(_relay.baseUrl());
    Store store;
    store.accounts =
        localList({QStringLiteral("r1:a@x.ru:relay"), QStringLiteral("d1:me@x.ru"), QStringLiteral("r2:b@x.ru:relay")});
    WebAccounts web(f.container, store.hooks());
    QVERIFY(_relay.setAccounts({relayEntry(QStringLiteral("r2"), QStringLiteral("b@x.ru")),
                                relayEntry(QStringLiteral("r3"), QStringLiteral("c@x.ru"))}));
    // One add (r3), so the result is 1. r2 is already present and gets no call, d1 is an own
    // mailbox and stays, and r1's removal runs before r3's add.
    QCOMPARE(test::await(web.refresh()), 1);
    QCOMPARE(store.calls, (QStringList{QStringLiteral("remove r1"), QStringLiteral("add r3")}));
    QCOMPARE(store.ids(), (QStringList{QStringLiteral("d1"), QStringLiteral("r2"), QStringLiteral("r3")}));
}

void TestWebAccounts::mailboxSetUpHereIsNeverTaken()
{
    test::RelayFixture f(_relay.baseUrl());
    Store store;
    store.accounts = localList({QStringLiteral("d1:me@mail.ru")});
    WebAccounts web(f.container, store.hooks());
    // Differs from the local address only by case, so the entry is treated as that mailbox and is
    // not added.
    QVERIFY(_relay.setAccounts({relayEntry(QStringLiteral("r1"), QStringLiteral("Me@Mail.ru"))}));
    QCOMPARE(test::await(web.refresh()), 0);
    QCOMPARE(test::await(web.refresh()), 0);
    QVERIFY(store.calls.isEmpty());
    // The own mailbox is not converted into a relay-held one by matching a listed entry.
    QVERIFY(!store.accounts[0].onRelay);
}

void TestWebAccounts::failedListChangesNothing_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Cases: the relay is unavailable, the relay returns an error, "accounts" is an object instead
    // of a list, and an entry lacks required fields. Each must leave the store untouched.
    QTest::newRow("relay down") << 503 << QByteArray();
    QTest::newRow("relay error") << 500 << QByteArray(R"({"error":"x"})");
    QTest::newRow("list that is no list") << 200 << QByteArray(R"({"accounts":{"r1":{}}})");
    QTest::newRow("malformed entry") << 200 << QByteArray(R"({"accounts":[{"accountId":"r3"}]})");
}

void TestWebAccounts::failedListChangesNothing()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    test::RelayFixture f(_relay.baseUrl());
    Store store;
    store.accounts = localList({QStringLiteral("r1:a@x.ru:relay"), QStringLiteral("d1:me@x.ru")});
    WebAccounts web(f.container, store.hooks());
    // Overrides only the GET on the accounts path. Other relay endpoints answer normally.
    velmo::test::RelayInjection rule{.method = QStringLiteral("GET"), .path = RelayPaths::accounts, .status = status};
    if (!body.isEmpty())
        rule.json = QJsonDocument::fromJson(body).object();
    QVERIFY(_relay.inject(rule));
    // The refresh must log a warning with this prefix; QTest fails the test if it is not emitted.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^список ящиков: ")));
    // A failed or unreadable list removes nothing. This contrasts with a readable answer that
    // lists no mailboxes, which withdraws them.
    QCOMPARE(test::await(web.refresh()), 0);
    QVERIFY(store.calls.isEmpty());
    QCOMPARE(store.ids(), (QStringList{QStringLiteral("r1"), QStringLiteral("d1")}));
}

void TestWebAccounts::answerWithoutMailboxesWithdrawsThem_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body"); // JSON; empty: no body at all
    QTest::newRow("empty object") << 200 << QByteArray("{}");
    QTest::newRow("empty body") << 200 << QByteArray();
    QTest::newRow("no content") << 204 << QByteArray();
    QTest::newRow("bare array") << 200 << QByteArray("[]");
    QTest::newRow("null list") << 200 << QByteArray(R"({"accounts":null})");
    QTest::newRow("empty list") << 200 << QByteArray(R"({"accounts":[]})");
}

// The phone withdrew every mailbox it shared: they go here too, the ones set up here stay.
void TestWebAccounts::answerWithoutMailboxesWithdrawsThem()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    test::RelayFixture f(_relay.baseUrl());
    Store store;
    store.accounts =
        localList({QStringLiteral("r1:a@x.ru:relay"), QStringLiteral("d1:me@x.ru"), QStringLiteral("r2:b@x.ru:relay")});
    WebAccounts web(f.container, store.hooks());
    velmo::test::RelayInjection rule{.method = QStringLiteral("GET"), .path = RelayPaths::accounts, .status = status};
    if (!body.isEmpty())
        rule.json = QJsonDocument::fromJson("[" + body + "]").array().at(0);
    QVERIFY(_relay.inject(rule));
    QCOMPARE(test::await(web.refresh()), 0);
    // Each shape counts as an empty list, so both relay-held accounts are removed in store order,
    // nothing is added and the result is 0.
    QCOMPARE(store.calls, (QStringList{QStringLiteral("remove r1"), QStringLiteral("remove r2")}));
    QCOMPARE(store.ids(), QStringList{QStringLiteral("d1")});
}

void TestWebAccounts::unreachableRelayRemovesNothing()
{
    QTcpServer probe;
    // Binding to a free port and closing it again leaves a local address where nothing listens, so
    // the connection is refused.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QUrl closed(QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()));
    probe.close();
    test::RelayFixture f(closed);
    Store store;
    store.accounts = localList({QStringLiteral("r1:a@x.ru:relay"), QStringLiteral("r2:b@x.ru:relay")});
    WebAccounts web(f.container, store.hooks());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^список ящиков: ")));
    // An unreachable relay is handled like a failed list: a warning, result 0, and no removals.
    QCOMPARE(test::await(web.refresh()), 0);
    QVERIFY(store.calls.isEmpty());
    QCOMPARE(store.accounts.size(), 2);
}

void TestWebAccounts::concurrentRefreshesShareOne()
{
    test::RelayFixture f(_relay.baseUrl());
    Store store;
    WebAccounts web(f.container, store.hooks());
    // Runs the registrar's installation sync first and requires it to succeed.
    QVERIFY(!test::failureOf(f.registrar()->syncInstallation()));
    QVERIFY(_relay.setAccounts({relayEntry(QStringLiteral("r1"), QStringLiteral("a@x.ru"))}));
    // The single delayed answer (0.3 s, used once) keeps the first fetch in flight while the
    // second refresh starts.
    QVERIFY(
        _relay.inject({.method = QStringLiteral("GET"),
                       .path = RelayPaths::accounts,
                       .status = 200,
                       .json = QJsonObject{{QStringLiteral("accounts"),
                                            QJsonArray{relayEntry(QStringLiteral("r1"), QStringLiteral("a@x.ru"))}}},
                       .delaySeconds = 0.3,
                       .times = 1}));
    // Clears the request log so the later count covers only the two refreshes.
    QVERIFY(_relay.clearRequests());
    auto a = test::start(web.refresh());
    auto b = test::start(web.refresh());
    QTRY_VERIFY_WITH_TIMEOUT(a->done() && b->done(), 10000);
    QCOMPARE(a->value, std::optional<int>(1));
    QCOMPARE(b->value, std::optional<int>(1));
    // Both callers get the same result of 1 from a single request, and r1 is stored once.
    QCOMPARE(_relay.requests().size(), 1);
    QCOMPARE(store.ids(), QStringList{QStringLiteral("r1")});
}

void TestWebAccounts::storeFailureReachesTheCaller()
{
    test::RelayFixture f(_relay.baseUrl());
    Store store;
    store.accounts = localList({QStringLiteral("r1:a@x.ru:relay")});
    store.failAdds = true;
    WebAccounts web(f.container, store.hooks());
    QVERIFY(_relay.setAccounts({relayEntry(QStringLiteral("r2"), QStringLiteral("b@x.ru"))}));
    // The exception from the add hook makes the refresh itself fail instead of being swallowed.
    QVERIFY(test::failureOf(web.refresh()));
    // The removal made before the failure stays.
    QCOMPARE(store.calls, (QStringList{QStringLiteral("remove r1"), QStringLiteral("add r2")}));
    // The add threw before appending, and the earlier removal is not rolled back, so the store
    // ends up empty.
    QVERIFY(store.accounts.isEmpty());
}

QTEST_GUILESS_MAIN(TestWebAccounts)
#include "test_web_accounts.moc"
