// The app's providers wired together over the fake relay: a mailbox the relay lists reaches the
// account list, and its mail operations go to the relay's mail path under the installation secret.

#include "fake_relay.h"
#include "features/accounts/data/account_manager.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/data/credentials_service.h"
#include "features/accounts/data/google_auth.h"
#include "features/accounts/data/relay_oauth.h"
#include "features/accounts/data/web_accounts.h"
#include "features/mail/data/classification_service.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_database.h"
#include "features/mail/data/mail_gateway.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/pending_actions.h"
#include "harness.h"
#include "relay_fixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace velmo;
using velmo::test::FakeRelay;

namespace {

// Builds one account entry the way the fake relay lists it: a mail.ru mailbox on IMAP port 993
// whose authType is oauth_relay.
QJsonObject relayEntry(const QString &id, const QString &email)
{
    return QJsonObject{
        {QStringLiteral("accountId"), id},
        {QStringLiteral("email"), email},
        {QStringLiteral("provider"), QStringLiteral("mailru")},
        {QStringLiteral("imap"),
         QJsonObject{{QStringLiteral("host"), QStringLiteral("imap.mail.ru")}, {QStringLiteral("port"), 993}}},
        {QStringLiteral("authType"), QStringLiteral("oauth_relay")}};
}

// Everything the app provides for accounts and mail, over the fake relay.
struct Wired : test::RelayFixture {
    // The container's Database is replaced with an opened MailDatabase, and then the account and
    // mail providers are registered on top of the relay fixture.
    explicit Wired(const QUrl &base, const QUrl &tokenEndpoint = {}) : RelayFixture(base, tokenEndpoint)
    {
        container.override<Database>(test::await(MailDatabase::open()));
        provideGoogleAuth(container);
        provideRelayOAuth(container);
        provideMailCache(container);
        provideClassificationService(container);
        provideAccounts(container);
        provideMailGateway(container);
        providePendingActions(container);
        provideMailSync(container);
    }
    std::shared_ptr<AccountsController> accounts() { return container.get<AccountsController>(); }
    // Lets the first sync that adding an account starts end before the next step.
    void settle(const QString &id) { test::await(container.get<MailSync>()->settled(id)); }
};

QCoro::Task<bool> hasMessage(std::shared_ptr<MailGateway> gateway, EmailAccount account)
{
    // The body runs against whatever MailRemote the gateway picks for the account. It asks whether
    // INBOX holds one message id, which the fake relay answers from setMailResult.
    MailGateway::Body<bool> body = [](MailRemote &remote) {
        return remote.containsMessageId(QStringLiteral("INBOX"), QStringLiteral("<m1@mail.ru>"));
    };
    // The account is moved into use, so the caller's copy is left as is.
    const bool found = co_await gateway->use<bool>(std::move(account), std::move(body));
    co_return found;
}

QList<test::RelayRequest> mailRequests(const FakeRelay &relay, const QString &id)
{
    QList<test::RelayRequest> out;
    // Collects the POSTs to this account's mail path in the order the relay recorded them.
    for (const auto &r :
         relay.requests(QStringLiteral("POST"), QStringLiteral("/v1/accounts/") + id + QStringLiteral("/mail")))
        out.append(r);
    return out;
}

// The mail calls of one operation the fake relay received.
QJsonArray callsOf(const FakeRelay &relay, const QString &op)
{
    QJsonArray out;
    // Matches on the op field inside each recorded call's call object. Entries without it produce
    // an empty string and never match.
    for (const QJsonValue &c : relay.mailCalls())
        if (c.toObject().value(QStringLiteral("call")).toObject().value(QStringLiteral("op")).toString() == op)
            out.append(c);
    return out;
}

} // namespace

class TestRelayWiring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void relayAccountAppearsAndItsMailGoesThroughTheRelay();
    void unknownAccountRefreshesTheList();
    void expiredTokensComeFromTheirIssuers();

private:
    velmo::test::SessionBus _bus;
    FakeRelay _relay;
};

void TestRelayWiring::initTestCase()
{
    QVERIFY2(_bus.start(true, false), qPrintable(_bus.error()));
    QVERIFY2(_relay.start(), qPrintable(_relay.error()));
}

void TestRelayWiring::init()
{
    QVERIFY(_relay.reset());
}

void TestRelayWiring::relayAccountAppearsAndItsMailGoesThroughTheRelay()
{
    Wired w(_relay.baseUrl());
    QVERIFY(_relay.setAccounts({relayEntry(QStringLiteral("r1"), QStringLiteral("p@mail.ru"))}));

    // refresh returns the number of listed mailboxes it took in, here one.
    QCOMPARE(test::await(w.container.get<WebAccounts>()->refresh()), 1);
    const std::optional<EmailAccount> added = w.accounts()->byId(QStringLiteral("r1"));
    QVERIFY(added);
    QVERIFY(added->onRelay);
    QCOMPARE(added->email, QStringLiteral("p@mail.ru"));
    QCOMPARE(w.accounts()->state().size(), 1);
    // Waiting for the first sync keeps its requests out of the counts taken after clearRequests.
    w.settle(QStringLiteral("r1"));

    // The secret changes under us: the registrar renews it once and the call is retried.
    QVERIFY(_relay.rotateSecret());
    QVERIFY(_relay.clearRequests());
    QVERIFY(_relay.setMailResult(QStringLiteral("containsMessageId"), true));
    // The rotated secret makes the first mail POST fail. The gateway's call succeeds only after
    // the registrar renews the secret and retries.
    QVERIFY(test::await(hasMessage(w.container.get<MailGateway>(), *added)));

    const QJsonArray calls = callsOf(_relay, QStringLiteral("containsMessageId"));
    // Only one containsMessageId call appears in the relay's mail calls, even though two POSTs
    // went to the mail path.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].toObject().value(QStringLiteral("accountId")).toString(), QStringLiteral("r1"));
    // Two registrations: the one made for the first refresh, and the renewal after the rotation.
    QCOMPARE(_relay.registrations().size(), 2);
    const QList<test::RelayRequest> sent = mailRequests(_relay, QStringLiteral("r1"));
    QCOMPARE(sent.size(), 2);
    // The rejected POST and the retry carry different secrets, and the retry carries the relay's
    // current one.
    QVERIFY(sent.first().header(QStringLiteral("Authorization"))
            != sent.last().header(QStringLiteral("Authorization")));
    QCOMPARE(sent.last().header(QStringLiteral("Authorization")), QStringLiteral("Bearer ") + _relay.secret());
    // Nothing of it went over IMAP: the account stays relay-held.
    QVERIFY(w.accounts()->byId(QStringLiteral("r1"))->onRelay);
}

void TestRelayWiring::unknownAccountRefreshesTheList()
{
    Wired w(_relay.baseUrl());
    QVERIFY(_relay.setAccounts({relayEntry(QStringLiteral("r1"), QStringLiteral("p@mail.ru"))}));
    QCOMPARE(test::await(w.container.get<WebAccounts>()->refresh()), 1);
    const EmailAccount account = *w.accounts()->byId(QStringLiteral("r1"));
    w.settle(QStringLiteral("r1"));

    // The phone took the mailbox away: the relay answers "account_not_found" and the refresh the
    // gateway starts in the background removes it here.
    QVERIFY(_relay.setAccounts({}));
    QVERIFY(test::failureOf(hasMessage(w.container.get<MailGateway>(), account)));
    // The removal runs in the background after the failed call, so the test polls for it.
    QTRY_VERIFY_WITH_TIMEOUT(!w.accounts()->byId(QStringLiteral("r1")), 10'000);
    QVERIFY(w.accounts()->state().isEmpty());
    // Two list fetches: the test's own refresh and the one the gateway started.
    QCOMPARE(_relay.requests(QStringLiteral("GET"), QStringLiteral("/v1/installations/me/accounts")).size(), 2);
    // The removal goes on after the list changed (secret, cache, marks): a refresh now shares the
    // running one, so the fixture outlives it.
    QCOMPARE(test::await(w.container.get<WebAccounts>()->refresh()), 0);
}

void TestRelayWiring::expiredTokensComeFromTheirIssuers()
{
    // Passing the token endpoint sends Google refreshes to the fake relay as well.
    Wired w(_relay.baseUrl(), _relay.oauthTokenUrl());
    QVERIFY(_relay.setAccounts({relayEntry(QStringLiteral("r1"), QStringLiteral("p@mail.ru"))}));
    auto repository = w.container.get<AccountRepository>();
    const std::shared_ptr<const AccountSecret> google =
        std::make_shared<GoogleSecret>(QStringLiteral("old-g"), QStringLiteral("refresh-1"), 1);
    test::await(repository->writeSecret(QStringLiteral("g1"), google));
    const std::shared_ptr<const AccountSecret> relayHeld =
        std::make_shared<RelayOAuthSecret>(QStringLiteral("old-r"), 1);
    test::await(repository->writeSecret(QStringLiteral("r1"), relayHeld));
    auto credentials = w.container.get<CredentialsService>();

    EmailAccount g;
    g.id = QStringLiteral("g1");
    g.email = QStringLiteral("me@gmail.com");
    g.auth = AuthMethod::oauthGoogle;
    auto fresh = test::await(credentials->credentialsFor(g));
    // The ga- prefix shows the token came from the Google token endpoint.
    QVERIFY(static_cast<const OAuthCredentials &>(*fresh).accessToken().startsWith(QStringLiteral("ga-")));
    const QList<test::RelayRequest> asked = _relay.requests(QStringLiteral("POST"), QStringLiteral("/oauth/token"));
    QCOMPARE(asked.size(), 1);
    // The stored refresh token travels in the form body.
    QVERIFY(asked[0].body.contains("refresh_token=refresh-1"));

    EmailAccount r;
    r.id = QStringLiteral("r1");
    r.email = QStringLiteral("p@mail.ru");
    r.auth = AuthMethod::oauthRelay;
    fresh = test::await(credentials->credentialsFor(r));
    // The relay-held account's token comes from its access-token path instead. It is sent under
    // the installation secret, and Google is not asked again.
    QVERIFY(static_cast<const OAuthCredentials &>(*fresh).accessToken().startsWith(QStringLiteral("at-r1-")));
    const QList<test::RelayRequest> tokenCalls =
        _relay.requests(QStringLiteral("POST"), QStringLiteral("/v1/accounts/r1/access-token"));
    QCOMPARE(tokenCalls.size(), 1);
    QCOMPARE(tokenCalls[0].header(QStringLiteral("Authorization")), QStringLiteral("Bearer ") + _relay.secret());
}

QTEST_GUILESS_MAIN(TestRelayWiring)
#include "test_relay_wiring.moc"
