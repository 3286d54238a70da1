// The relay gateway over a fake relay mail call: one call per remote-mailbox operation with the
// operation's time-out plus 20 s, the relay's error codes mapped, and the account gateway's routing.

#include "features/mail/data/imap_pool.h"
#include "features/mail/data/mail_gateway.h"
#include "features/mail/data/relay_mail_gateway.h"
#include "quillbase/connection/mail_auth_exception.h"
#include "quillbase/relay/relay_error.h"
#include "sync_support.h"

#include <QTest>

using namespace velmo;
using velmo::test::await;

namespace {

// One record per call the fake relay receives, so the test can check which account, operation,
// JSON arguments and time-out the gateway passed for each remote-mailbox operation.
struct Call {
    QString accountId;
    QString op;
    Json args;
    qint64 timeoutMs = 0;
};

// An account with id "r1" and onRelay set; accountGatewayRoutes copies it and clears onRelay to
// get an account that goes the direct way.
EmailAccount relayAccount()
{
    EmailAccount a;
    a.id = QStringLiteral("r1");
    a.email = QStringLiteral("r@mail.ru");
    a.onRelay = true;
    return a;
}

} // namespace

class TestRelayGateway : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void oneCallPerOperation();
    void errorMapping_data();
    void errorMapping();
    void otherFailuresPassUnchanged();
    void closeDoesNothing();
    void accountGatewayRoutes();
};

// The body runs two remote operations, and each must become exactly one relay call, in order. The
// operation's time-out of 30 000 ms must reach each call as 30 000 + 20 000 = 50 000.
void TestRelayGateway::oneCallPerOperation()
{
    QList<Call> calls;
    RelayMailGateway::Hooks hooks;
    // The fake answers "status" with a status object and every other operation with a two-element
    // UID array, recording each call first.
    hooks.mailCall = [&calls](QString accountId, QString op, Json args, qint64 timeoutMs) -> QCoro::Task<Json> {
        calls.append({accountId, op, args, timeoutMs});
        if (op == u"status")
            co_return Json{{"uidValidity", 7}, {"uidNext", 12}, {"exists", 3}};
        co_return Json::array({5, 9});
    };
    RelayMailGateway gateway(hooks);
    MailGateway::Body<FolderStatus> body = [](MailRemote &remote) -> QCoro::Task<FolderStatus> {
        FolderStatus status = co_await remote.status(QStringLiteral("INBOX"));
        const QList<qint64> uids = co_await remote.latestUids(QStringLiteral("INBOX"), 2);
        // The fake reported exists = 3, so getting 2 here shows that the second call's result
        // reached the body as a list of two UIDs.
        status.exists = uids.size();
        co_return status;
    };
    const FolderStatus status = await(gateway.use<FolderStatus>(relayAccount(), body, 30'000));
    QCOMPARE(status.uidValidity, 7);
    QCOMPARE(status.uidNext, std::optional<qint64>(12));
    QCOMPARE(status.exists, 2);
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls[0].accountId, QStringLiteral("r1"));
    QCOMPARE(calls[0].op, QStringLiteral("status"));
    // The comparison is on dumped bytes, so the argument keys must come out in this order and with
    // no spacing.
    QCOMPARE(json::dump(calls[0].args), QByteArray(R"({"path":"INBOX"})"));
    QCOMPARE(calls[0].timeoutMs, 50'000);
    QCOMPARE(calls[1].op, QStringLiteral("latestUids"));
    QCOMPARE(json::dump(calls[1].args), QByteArray(R"({"path":"INBOX","count":2})"));

    // The default time-out of a gateway operation is 90 s, so a call may take 110 s.
    calls.clear();
    MailGateway::Body<void> one = [](MailRemote &remote) -> QCoro::Task<> {
        co_await remote.status(QStringLiteral("Junk"));
    };
    await(gateway.use<void>(relayAccount(), one));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].timeoutMs, 110'000);
}

// Columns: the relay error code and message to throw, the kind of exception expected (auth,
// timeout or relay), the text it must carry, and how often refreshAccounts must run.
void TestRelayGateway::errorMapping_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected"); // auth, timeout, relay
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("refreshes");
    // With no message from the relay, the auth failure carries a fixed default text instead of an
    // empty one.
    QTest::newRow("auth without message") << "mail_auth_failed"
                                          << ""
                                          << "auth"
                                          << "Ящик не принял вход" << 0;
    QTest::newRow("auth with message") << "mail_auth_failed"
                                       << "Неверный пароль"
                                       << "auth"
                                       << "Неверный пароль" << 0;
    QTest::newRow("mail time-out") << "mail_timeout"
                                   << "IMAP не ответил"
                                   << "timeout"
                                   << "IMAP не ответил" << 0;
    // account_not_found is the only row that asks for an account refresh; it still reaches the
    // caller as a RelayError whose code is the text.
    QTest::newRow("unknown account") << "account_not_found"
                                     << ""
                                     << "relay"
                                     << "account_not_found" << 1;
    QTest::newRow("other code") << "mail_failed"
                                << "x"
                                << "relay"
                                << "mail_failed" << 0;
}

void TestRelayGateway::errorMapping()
{
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(QString, expected);
    QFETCH(QString, text);
    QFETCH(int, refreshes);
    int refreshed = 0;
    RelayMailGateway::Hooks hooks;
    // The throw runs before the co_return, which is there only to make the lambda a coroutine. An
    // empty row message is thrown as nullopt, so those rows test the absent-message case.
    hooks.mailCall = [code, message](QString, QString, Json, qint64) -> QCoro::Task<Json> {
        throw RelayError(code, 502, message.isEmpty() ? std::nullopt : std::optional<QString>(message));
        co_return Json();
    };
    hooks.refreshAccounts = [&refreshed] { ++refreshed; };
    RelayMailGateway gateway(hooks);
    MailGateway::Body<void> body = [](MailRemote &remote) -> QCoro::Task<> { co_await remote.folders(); };
    // Each catch first checks that its row expected this kind, so a code mapped to the wrong
    // exception type fails at that QCOMPARE.
    try {
        await(gateway.use<void>(relayAccount(), body));
        QFAIL("the call should fail");
    } catch (const MailAuthException &e) {
        QCOMPARE(expected, QStringLiteral("auth"));
        QCOMPARE(e.message(), text);
    } catch (const TimeoutError &e) {
        QCOMPARE(expected, QStringLiteral("timeout"));
        QCOMPARE(e.detail(), text);
    } catch (const RelayError &e) {
        QCOMPARE(expected, QStringLiteral("relay"));
        QCOMPARE(e.code(), text);
        // The relay's HTTP status of 502 must still be on the RelayError after mapping.
        QCOMPARE(e.status(), std::optional<int>(502));
    }
    QCOMPARE(refreshed, refreshes);
}

// A transport failure that is not a RelayError must reach the caller as the same exception type.
void TestRelayGateway::otherFailuresPassUnchanged()
{
    RelayMailGateway::Hooks hooks;
    hooks.mailCall = [](QString, QString, Json, qint64) -> QCoro::Task<Json> {
        throw HttpTransportError(QStringLiteral("connection refused"));
        co_return Json();
    };
    RelayMailGateway gateway(hooks);
    MailGateway::Body<void> body = [](MailRemote &remote) -> QCoro::Task<> {
        co_await remote.status(QStringLiteral("INBOX"));
    };
    QVERIFY_THROWS_EXCEPTION(HttpTransportError, await(gateway.use<void>(relayAccount(), body)));

    // A result of the wrong shape fails the operation instead of reading as empty.
    hooks.mailCall = [](QString, QString, Json, qint64) -> QCoro::Task<Json> { co_return Json::object(); };
    // The second gateway is built from the changed hooks, whose fake answers every call with an
    // empty JSON object; uidsSince needs a list, so FormatError must be raised.
    RelayMailGateway shapes(hooks);
    MailGateway::Body<void> list = [](MailRemote &remote) -> QCoro::Task<> {
        co_await remote.uidsSince(QStringLiteral("INBOX"), 1);
    };
    QVERIFY_THROWS_EXCEPTION(FormatError, await(shapes.use<void>(relayAccount(), list)));
}

// Closing one account or all of them on the relay gateway must finish at once and make no relay
// call.
void TestRelayGateway::closeDoesNothing()
{
    int calls = 0;
    RelayMailGateway::Hooks hooks;
    hooks.mailCall = [&calls](QString, QString, Json, qint64) -> QCoro::Task<Json> {
        ++calls;
        co_return Json();
    };
    RelayMailGateway gateway(hooks);
    auto close = gateway.close(QStringLiteral("r1"));
    auto closeAll = gateway.closeAll();
    // Both are done without the event loop running.
    await(std::move(close), 0);
    await(std::move(closeAll), 0);
    QCOMPARE(calls, 0);
}

// AccountGateway must send onRelay accounts to the relay gateway and the others to the IMAP pool.
// The connect hook records the account and then throws, so no real connection is made and the
// HostNotFoundError proves the direct path was taken.
void TestRelayGateway::accountGatewayRoutes()
{
    QStringList routed;
    RelayMailGateway::Hooks hooks;
    hooks.mailCall = [&routed](QString accountId, QString, Json, qint64) -> QCoro::Task<Json> {
        routed << QStringLiteral("relay:") + accountId;
        co_return Json{{"uidValidity", 1}, {"exists", 0}};
    };
    ImapPool::Connect connect = [&routed](EmailAccount a) -> QCoro::Task<std::unique_ptr<ImapClient>> {
        routed << QStringLiteral("imap:") + a.id;
        throw HostNotFoundError(QStringLiteral("no such host"));
        co_return std::unique_ptr<ImapClient>();
    };
    // The pool's second function, which builds a remote from a client, returns null; it is never
    // reached because connect throws first.
    auto pool = std::make_shared<ImapPool>(connect, [](ImapClient &, bool) { return std::unique_ptr<MailRemote>(); });
    AccountGateway gateway(pool, std::make_shared<RelayMailGateway>(hooks));
    MailGateway::Body<void> body = [](MailRemote &remote) -> QCoro::Task<> {
        co_await remote.status(QStringLiteral("INBOX"));
    };
    EmailAccount direct = relayAccount();
    direct.id = QStringLiteral("d1");
    direct.onRelay = false;
    await(gateway.use<void>(relayAccount(), body));
    QVERIFY_THROWS_EXCEPTION(HostNotFoundError, await(gateway.use<void>(direct, body)));
    // The relay call for r1 comes first and then the pool's connect for d1; neither path may touch
    // the other.
    QCOMPARE(routed, (QStringList{"relay:r1", "imap:d1"}));
    // close and closeAll on the account gateway must still complete after the direct account's
    // connection failed.
    await(gateway.close(QStringLiteral("d1")));
    await(gateway.closeAll());
}

QTEST_GUILESS_MAIN(TestRelayGateway)
#include "test_relay_gateway.moc"
