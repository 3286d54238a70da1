// The desktop pairing screen in the real root window over the fake relay and a fake clock: the QR
// code read back with zbarimg, approval with and without mailboxes, the poll's single flight and
// its end, and the finishes that fail or race a refresh already running.

#include "await.h"
#include "core/errors/velmo_error.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/data/web_accounts.h"
#include "features/pairing/data/pairing_service.h"
#include "features/pairing/presentation/web_pairing_view_model.h"
#include "loopback.h"
#include "pairing_world.h"
#include "ui/navigation/app_router.h"

#include <QAccessible>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace velmo;
using velmo::test::PairingWorld;
using velmo::test::spin;
using velmo::test::spinUntil;

namespace {

// Each pairing's status URL starts with this. statusRequests counts GETs under it to see how often
// the poll asked.
const QString kStatusPath = QStringLiteral("/v1/pairings/");
// Checked both as visible error text and as an announced accessibility alert.
const QString kNoMailbox =
    QStringLiteral("С телефона не пришло ни одного ящика — отметьте их при подтверждении или подключите здесь.");

// One mailbox as the phone sends it with an approval. Only the id and address vary between calls.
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

} // namespace

class TestWebPairingScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void qrCodeDecodes_data();
    void qrCodeDecodes();
    void approval_data();
    void approval();
    void mailboxesAlreadyHere();
    void polling_data();
    void polling();
    void finishFailures_data();
    void finishFailures();

private:
    // An empty URL means the fake relay; the unreachable-relay case passes another base.
    std::unique_ptr<PairingWorld> world(const QUrl &relayBase = {})
    {
        return std::make_unique<PairingWorld>(_imap, _smtp, relayBase.isEmpty() ? _relay.baseUrl() : relayBase);
    }
    // The page open and showing its first code.
    bool openShowing(PairingWorld &w)
    {
        // open only navigates; the wait covers the first pairing being fetched and shown.
        return w.open(QStringLiteral("/welcome/phone")) && waitForState(w, QStringLiteral("showing"));
    }
    static bool waitForState(PairingWorld &w, const QString &state)
    {
        // The model is checked first because it is absent until the page loads and again after it
        // closes.
        return spinUntil([&] { return w.w().model() && w.w().model()->property("state").toString() == state; });
    }
    static QString state(PairingWorld &w) { return w.w().model()->property("state").toString(); }
    // Builds the link through RelayPairing::link with the service's site, so expectations follow
    // the service's own format rather than a hand-written URL.
    QString expectedLink(PairingWorld &w, const QString &id, const QString &code)
    {
        RelayPairing p;
        p.id = id;
        p.code = code;
        return p.link(w.container().get<PairingService>()->site()).toString(QUrl::FullyEncoded);
    }
    qsizetype statusRequests() { return _relay.requests(QStringLiteral("GET"), kStatusPath).size(); }
    // Ticks of the poll: the fake clock moves on by `ms`, real time by a little each 100 ms.
    static void tick(PairingWorld &w, qint64 ms = 2000)
    {
        for (qint64 done = 0; done < ms; done += 100) {
            w.clock().advance(100);
            spin(5);
        }
        // The closing spin lets answers to the requests just sent arrive.
        spin(100);
    }

    test::SessionBus _bus;
    test::Dovecot _imap;
    test::SmtpServer _smtp;
    test::FakeRelay _relay;
};

void TestWebPairingScreen::initTestCase()
{
    QVERIFY2(_bus.start(true, true), qPrintable(_bus.error()));
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
    QVERIFY2(_smtp.start(), qPrintable(_smtp.error()));
    QVERIFY2(_relay.start(), qPrintable(_relay.error()));
}

void TestWebPairingScreen::init()
{
    QVERIFY(_relay.reset());
}

void TestWebPairingScreen::qrCodeDecodes_data()
{
    QTest::addColumn<QString>("code"); // "" : the fake's own code, which holds a blank
    QTest::addColumn<bool>("dark");
    // "Z7 " plus 24 copies of a 10-character piece gives 243 characters, enough to force a larger
    // QR symbol.
    const QString longCode = QStringLiteral("Z7 ") + QString(QStringLiteral("A1b2-C3d4 ")).repeated(24);
    QTest::newRow("a code with a blank, light") << QString() << false;
    QTest::newRow("a code with a blank, dark") << QString() << true;
    QTest::newRow("a long code, light") << longCode << false;
    QTest::newRow("a long code, dark") << longCode << true;
}

void TestWebPairingScreen::qrCodeDecodes()
{
    QFETCH(QString, code);
    QFETCH(bool, dark);
    // The defaults are what the reset fake hands out for its first pairing.
    QString id = QStringLiteral("pair-1");
    QString expectedCode = QStringLiteral("K0001 Z");
    if (!code.isEmpty()) {
        id = QStringLiteral("pair-long");
        expectedCode = code;
        // Replaces the relay's answer to the first pairing POST with the long code. times = 1
        // leaves later POSTs unchanged.
        QVERIFY(
            _relay.inject({.method = "POST",
                           .path = "/v1/pairings",
                           .json = QJsonObject{{QStringLiteral("id"), id},
                                               {QStringLiteral("code"), code},
                                               {QStringLiteral("expiresAt"), QStringLiteral("2030-01-01T00:00:00Z")}},
                           .times = 1}));
    }
    auto w = world();
    // Both themes must produce a code the decoder can read.
    w->w().window().setDark(dark);
    QVERIFY(openShowing(*w));
    QQuickItem *qr = w->w().find(QStringLiteral("qrCode"));
    QVERIFY(qr);
    const QString link = expectedLink(*w, id, expectedCode);
    QCOMPARE(qr->property("text").toString(), link);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(qr);
    QVERIFY(accessible);
    // The square has an accessible name, so a screen reader announces it.
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("QR-код для входа с телефона"));
    // The steps read with their numbers, not as bare digits beside their texts.
    const QStringList texts = test::shownNames(w->w().page(), QAccessible::StaticText);
    QVERIFY2(texts.contains(QStringLiteral("Шаг 1. Откройте Velmo на телефоне")), qPrintable(texts.join(u" | ")));
    // A step number read on its own would mean it is a separate text; it must read as part of its
    // step.
    QVERIFY(!texts.contains(QStringLiteral("1")));
    if (!code.isEmpty())
        QVERIFY2(qr->property("version").toInt() >= 8, qPrintable(QString::number(qr->property("version").toInt())));
    const QImage card = w->grab(w->w().find(QStringLiteral("qrCard")));
    // Decoding the grabbed pixels checks the drawn image itself, not only the bound text.
    QCOMPARE(test::decodeQr(card), link);
}

void TestWebPairingScreen::approval_data()
{
    QTest::addColumn<bool>("withMailbox");
    QTest::newRow("a mailbox chosen on the phone") << true;
    QTest::newRow("no mailbox chosen") << false;
}

void TestWebPairingScreen::mailboxesAlreadyHere()
{
    // The phone paired once; paired again, it sends the same mailbox.
    auto w = world();
    const QJsonArray chosen{relayEntry(QStringLiteral("r1"), QStringLiteral("petr@mail.ru"))};
    QVERIFY(openShowing(*w));
    QVERIFY(_relay.approvePairing(QStringLiteral("pair-1"), chosen));
    // The tick makes the poll see the approval; its mailbox is added and the app moves to the
    // inbox.
    tick(*w);
    QVERIFY(w->w().waitForLocation(QStringLiteral("/inbox")));
    // Back on the pairing page, the fake opens its second pairing, "pair-2".
    w->w().router().push(QStringLiteral("/welcome/phone"));
    QVERIFY(waitForState(*w, QStringLiteral("showing")));
    QVERIFY(_relay.approvePairing(QStringLiteral("pair-2"), chosen));
    tick(*w);
    // The same mailbox arriving again ends in "present" rather than an error or a second account.
    QVERIFY(waitForState(*w, QStringLiteral("present")));
    QVERIFY(test::AccountScreensWorld::shown(w->w().find(QStringLiteral("presentText"))));
    QCOMPARE(w->w().textOf(QStringLiteral("presentText")), WebPairingViewModel::alreadyHereText());
    QVERIFY(!w->w().find(QStringLiteral("errorCard"))->isVisible());
    QVERIFY(!w->w().find(QStringLiteral("qrExpired"))->isVisible());
    // Still one account, so the repeated mailbox was not added twice.
    QCOMPARE(w->container().get<AccountsController>()->state().size(), 1);
    w->w().click(w->w().find(QStringLiteral("openInboxButton")));
    QVERIFY(w->w().waitForLocation(QStringLiteral("/inbox")));
}

void TestWebPairingScreen::approval()
{
    QFETCH(bool, withMailbox);
    auto w = world();
    QVERIFY(openShowing(*w));
    // The first ask is refused for want of a secret, and asked again once registered.
    const qsizetype opened = _relay.requests(QStringLiteral("POST"), QStringLiteral("/v1/pairings")).size();
    QJsonArray chosen;
    if (withMailbox)
        chosen << relayEntry(QStringLiteral("r1"), QStringLiteral("petr@mail.ru"));
    // An empty array models an approval with no mailbox chosen.
    QVERIFY(_relay.approvePairing(QStringLiteral("pair-1"), chosen));
    tick(*w);

    if (withMailbox) {
        QVERIFY(w->w().waitForLocation(QStringLiteral("/inbox")));
        const auto accounts = w->container().get<AccountsController>()->state();
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(accounts.first().id, QStringLiteral("r1"));
        // The mailbox added from the phone is marked as living on the relay.
        QVERIFY(accounts.first().onRelay);
        return;
    }

    QTRY_COMPARE(w->w().textOf(QStringLiteral("errorText")), kNoMailbox);
    // Announced as it appears.
    QVERIFY(test::shownAlerts(w->w().page()).contains(kNoMailbox));
    QCOMPARE(state(*w), QStringLiteral("spent"));
    QVERIFY(test::AccountScreensWorld::shown(w->w().find(QStringLiteral("renewButton"))));
    QVERIFY(!w->w().find(QStringLiteral("qrCode"))->isVisible());
    // The spent code is not polled any more, nor renewed by itself.
    const qsizetype asked = statusRequests();
    // Ten seconds of fake time bring no status request and no new POST. A spent code stops its
    // poll and is not renewed by itself.
    tick(*w, 10000);
    QCOMPARE(statusRequests(), asked);
    QCOMPARE(_relay.requests(QStringLiteral("POST"), QStringLiteral("/v1/pairings")).size(), opened);

    // "Новый код" opens a new pairing, whose code the square shows.
    w->w().click(w->w().find(QStringLiteral("renewButton")));
    QVERIFY(waitForState(*w, QStringLiteral("showing")));
    QCOMPARE(w->w().textOf(QStringLiteral("errorText")), QString());
    QVERIFY(!w->w().find(QStringLiteral("errorCard"))->isVisible());
    const QImage card = w->grab(w->w().find(QStringLiteral("qrCard")));
    // The renewal is the fake's second pairing, so the new link carries "pair-2" and its code.
    QCOMPARE(test::decodeQr(card), expectedLink(*w, QStringLiteral("pair-2"), QStringLiteral("K0002 Z")));
    tick(*w);
    // The poll resumes, now for the new pairing only.
    QTRY_COMPARE(_relay.requests(QStringLiteral("GET"), QStringLiteral("/v1/pairings/pair-2")).size(), 1);
}

void TestWebPairingScreen::polling_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a status answer delayed by 3 s") << QStringLiteral("delayed");
    QTest::newRow("an unknown status") << QStringLiteral("unknown");
    QTest::newRow("no status") << QStringLiteral("missing");
    QTest::newRow("the page closed while a request hangs") << QStringLiteral("closed");
    QTest::newRow("no relay") << QStringLiteral("no relay");
    QTest::newRow("the relay refuses, then Повторить") << QStringLiteral("refused");
}

void TestWebPairingScreen::polling()
{
    QFETCH(QString, kind);
    const QString path = QStringLiteral("/v1/pairings/pair-1");

    if (kind == QLatin1String("no relay")) {
        // closedPort gives a port nothing listens on, so opening the pairing fails to connect.
        auto w = world(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort())));
        QVERIFY(w->open(QStringLiteral("/welcome/phone")));
        QTRY_COMPARE(w->w().textOf(QStringLiteral("errorText")),
                     QStringLiteral("Сервер Velmo не ответил. Попробуйте ещё раз чуть позже."));
        // The spinner ends: the square offers to try again, and nothing polls without a pairing.
        QCOMPARE(state(*w), QStringLiteral("failed"));
        QVERIFY(!w->w().find(QStringLiteral("qrProgress"))->isVisible());
        QVERIFY(test::AccountScreensWorld::shown(w->w().find(QStringLiteral("retryButton"))));
        QVERIFY(test::AccountScreensWorld::shown(w->w().find(QStringLiteral("errorCard"))));
        return;
    }
    if (kind == QLatin1String("refused")) {
        // Only the first pairing POST answers 503; the retry below goes through.
        QVERIFY(_relay.inject({.method = "POST", .path = "/v1/pairings", .status = 503, .times = 1}));
        auto w = world();
        QVERIFY(w->open(QStringLiteral("/welcome/phone")));
        QVERIFY(waitForState(*w, QStringLiteral("failed")));
        QVERIFY(!w->w().textOf(QStringLiteral("errorText")).isEmpty());
        QVERIFY(!w->w().find(QStringLiteral("qrProgress"))->isVisible());
        const qsizetype opened = _relay.requests(QStringLiteral("POST"), QStringLiteral("/v1/pairings")).size();
        // In "failed" state, six seconds of fake time bring neither status polls nor new pairing
        // attempts.
        tick(*w, 6000);
        QCOMPARE(statusRequests(), 0);
        QCOMPARE(_relay.requests(QStringLiteral("POST"), QStringLiteral("/v1/pairings")).size(), opened);
        // "Повторить" asks again: the code shows and its poll starts.
        w->w().click(w->w().find(QStringLiteral("retryButton")));
        QVERIFY(waitForState(*w, QStringLiteral("showing")));
        QVERIFY(!w->w().find(QStringLiteral("errorCard"))->isVisible());
        const QImage card = w->grab(w->w().find(QStringLiteral("qrCard")));
        // Any readable code will do here, since its id is whatever the fake hands out after the
        // refusal.
        QVERIFY(!test::decodeQr(card).isEmpty());
        tick(*w);
        QTRY_COMPARE(statusRequests(), 1);
        return;
    }

    auto w = world();
    QVERIFY(openShowing(*w));
    if (kind == QLatin1String("delayed")) {
        // The first status answer is held back 3 s, so a later tick finds a request still in
        // flight.
        QVERIFY(_relay.inject({.method = "GET",
                               .path = path,
                               .json = QJsonObject{{QStringLiteral("status"), QStringLiteral("pending")}},
                               .delaySeconds = 3,
                               .times = 1}));
        tick(*w);
        QTRY_COMPARE(statusRequests(), 1);
        // "checking" is true while a status request is outstanding.
        QVERIFY(w->w().model()->property("checking").toBool());
        // The tick while the first waits asks nothing.
        tick(*w);
        spin(300);
        QCOMPARE(statusRequests(), 1);
        // An 8 s limit covers the 3 s delay with room to spare.
        QTRY_VERIFY_WITH_TIMEOUT(!w->w().model()->property("checking").toBool(), 8000);
        // The skipped tick is not made up for: the next request comes with the next tick.
        spin(300);
        QCOMPARE(statusRequests(), 1);
        tick(*w);
        QTRY_COMPARE(statusRequests(), 2);
        QCOMPARE(state(*w), QStringLiteral("showing"));
        return;
    }
    if (kind == QLatin1String("unknown") || kind == QLatin1String("missing")) {
        // A status the app does not know, or no status field at all, both end as expired.
        QVERIFY(_relay.setPairingStatus(QStringLiteral("pair-1"),
                                        kind == QLatin1String("unknown") ? QJsonValue(QStringLiteral("revoked"))
                                                                         : QJsonValue(QJsonValue::Undefined)));
        tick(*w);
        QVERIFY(waitForState(*w, QStringLiteral("expired")));
        QQuickItem *expired = w->w().find(QStringLiteral("qrExpired"));
        QVERIFY(test::AccountScreensWorld::shown(expired));
        QVERIFY(!w->w().find(QStringLiteral("qrCode"))->isVisible());
        const qsizetype asked = statusRequests();
        // No status requests once the code has expired.
        tick(*w, 6000);
        QCOMPARE(statusRequests(), asked);
        return;
    }
    // Closed while hanging.
    QVERIFY(_relay.inject({.method = "GET", .path = path, .hang = true}));
    tick(*w);
    QTRY_COMPARE(statusRequests(), 1);
    // Leaving the page while the request is still open.
    w->w().router().pop();
    QVERIFY(w->w().waitForLocation(QStringLiteral("/welcome")));
    // Either the model is gone or the page's QR card is.
    QTRY_VERIFY(!w->w().model() || !w->w().find(QStringLiteral("qrCard")));
    tick(*w, 10000);
    // Still one request after ten seconds, so closing the page stopped the poll.
    QCOMPARE(statusRequests(), 1);
    QVERIFY(_relay.clearInjections()); // the hanging answer ends: nothing is left to receive it
    spin(500);
    // The late answer does not move the app off the welcome page.
    QCOMPARE(w->w().router().location(), QStringLiteral("/welcome"));
}

void TestWebPairingScreen::finishFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("the account store fails") << QStringLiteral("store fails");
    QTest::newRow("a refresh already running without the new mailboxes") << QStringLiteral("race");
}

void TestWebPairingScreen::finishFailures()
{
    QFETCH(QString, kind);
    auto w = world();
    const QJsonArray chosen{relayEntry(QStringLiteral("r1"), QStringLiteral("petr@mail.ru"))};

    if (kind == QLatin1String("store fails")) {
        // The accounts hook reads live state through the world's container, captured by pointer.
        ServiceContainer *scope = &w->container();
        WebAccounts::Hooks hooks;
        hooks.accounts = [scope] { return scope->get<AccountsController>()->state(); };
        hooks.remove = [](QString) -> QCoro::Task<> { co_return; };
        // co_return makes this lambda a coroutine, so the throw is stored in the returned task and
        // surfaces where the task is awaited, not when it is called.
        hooks.addKnown = [](EmailAccount) -> QCoro::Task<> {
            throw VelmoError(QStringLiteral("Ящик не сохранился."));
            co_return;
        };
        // Replaced before the page opens, so the approval's finish goes through the failing hooks.
        w->container().override<WebAccounts>(std::make_shared<WebAccounts>(w->container(), hooks, w->clock()));
        QVERIFY(openShowing(*w));
        QVERIFY(_relay.approvePairing(QStringLiteral("pair-1"), chosen));
        tick(*w);
        QTRY_COMPARE(w->w().textOf(QStringLiteral("errorText")), QStringLiteral("Ящик не сохранился."));
        QCOMPARE(state(*w), QStringLiteral("spent"));
        QVERIFY(!w->w().find(QStringLiteral("qrProgress"))->isVisible());
        QVERIFY(test::AccountScreensWorld::shown(w->w().find(QStringLiteral("renewButton"))));
        // A failed save keeps the app on the pairing page instead of moving to the inbox.
        QCOMPARE(w->w().router().location(), QStringLiteral("/welcome/phone"));
        return;
    }

    // The race: a slow accounts answer, taken before the approval, is still on its way.
    QVERIFY(openShowing(*w));
    // The accounts list answers empty and 2 s late, once, standing in for a refresh started before
    // the approval.
    QVERIFY(_relay.inject({.method = "GET",
                           .path = "/v1/installations/me/accounts",
                           .json = QJsonObject{{QStringLiteral("accounts"), QJsonArray{}}},
                           .delaySeconds = 2,
                           .times = 1}));
    auto web = w->container().get<WebAccounts>();
    int earlier = -1;
    // The refresh is started but not awaited. The lambda takes its arguments by value, so the
    // shared pointer stays alive in the coroutine frame until it ends and writes its result.
    [](std::shared_ptr<WebAccounts> web, int *into) -> QCoro::Task<> { *into = co_await web->refresh(); }(web,
                                                                                                          &earlier);
    // The slow request must be in flight before the approval, or there is no race.
    QTRY_COMPARE(_relay.requests(QStringLiteral("GET"), QStringLiteral("/v1/installations/me/accounts")).size(), 1);
    QVERIFY(_relay.approvePairing(QStringLiteral("pair-1"), chosen));
    tick(*w);
    QVERIFY(w->w().waitForLocation(QStringLiteral("/inbox")));
    // The early refresh resolved with its own empty answer, 0.
    QCOMPARE(earlier, 0);
    // At least two GETs: finishing the approval fetched the accounts again rather than reusing the
    // running refresh's answer, which lacks the new mailbox.
    QCOMPARE(_relay.requests(QStringLiteral("GET"), QStringLiteral("/v1/installations/me/accounts")).size() >= 2, true);
    const auto accounts = w->container().get<AccountsController>()->state();
    QCOMPARE(accounts.size(), 1);
    QCOMPARE(accounts.first().id, QStringLiteral("r1"));
}

QTEST_MAIN(TestWebPairingScreen)
#include "test_web_pairing_screen.moc"
