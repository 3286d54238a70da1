// Desktop notifications against python3-dbusmock's notification daemon on a private session bus.

#include "features/notifications/data/desktop_notifications.h"
#include "features/notifications/data/notification_settings.h"
#include "harness.h"
#include "relay_test_util.h"
#include "shared/domain/shown_text.h"

#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace velmo;

namespace {

// Builds one new-mail item for the tests below. The classification reason is always the same fixed
// text, and `seen` defaults to false, which makes the item eligible for a toast unless a test
// passes true.
NewMailItem item(qint64 uid, MailCategory category, const QString &from, std::optional<QString> name,
                 const QString &subject, std::optional<QString> code = std::nullopt, bool seen = false)
{
    NewMailItem i;
    i.summary.uid = uid;
    i.summary.from = MailContact(from, std::move(name));
    i.summary.subject = subject;
    i.summary.seen = seen;
    i.classification.category = category;
    i.classification.reason = QStringLiteral("тест");
    i.classification.code = std::move(code);
    return i;
}

// Wraps items into an announcement for the account's INBOX with the inbox role.
// `notificationsEnabled` is the account-wide switch that mailboxWithNotificationsOffRaisesNone
// turns off.
NewMail announcement(const QString &accountId, QList<NewMailItem> items, bool notificationsEnabled = true)
{
    NewMail m;
    m.account.id = accountId;
    m.account.email = QStringLiteral("me@velmo.test");
    m.account.notificationsEnabled = notificationsEnabled;
    m.folder.accountId = accountId;
    m.folder.path = QStringLiteral("INBOX");
    m.folder.name = QStringLiteral("Входящие");
    m.folder.role = MailboxRole::inbox;
    m.items = std::move(items);
    return m;
}

// The categories shown by default. The settings test expects these to be important, codes and
// notifications, so newsletters are filtered out when tests pass this list to `show`.
const QList<MailCategory> kDefault = defaultNotifiedCategories();

// Wires the two settings over a temporary preferences file.
struct Fixture {
    test::AppFixture app{QUrl()};
    // Registers the notification settings controllers in the container, so that
    // `get<NotifiedCategoriesController>()` and `get<NotificationPreviewHiddenController>()` work
    // in the tests and inside DesktopNotifications.
    Fixture() { provideNotificationSettings(app.container); }
    ServiceContainer &container() { return app.container; }
};

} // namespace

// All tests share one private session bus with the mock notification daemon. `init` wipes the
// daemon's record before each test, so every count of calls starts at zero.
class TestDesktopNotifications : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void exactlyTheExpectedNotifyCalls();
    void bodyIsEscapedForMarkup();
    void plainBodyWithoutMarkup();
    void repeatsReplaceTheShownNotification();
    void clickOpensTheRightMessage();
    void mailboxWithNotificationsOffRaisesNone();
    void hiddenPreviewShowsNoSubjectTextOrCode();
    void namesAndSubjectsAreHeldIn();
    void newMailSlotFollowsForegroundAndCategories();
    void noServiceMeansOff();
    void stableIds();

private:
    // The Notify calls recorded by the mock daemon, as JSON objects in the order they arrived.
    QJsonArray calls() const { return _bus.notificationCalls(); }
    velmo::test::SessionBus _bus;
};

void TestDesktopNotifications::initTestCase()
{
    // Starts the shared bus once for the whole run, with the notification service. If it cannot
    // start, the bus's error text is the failure message.
    QVERIFY2(_bus.start(false, true), qPrintable(_bus.error()));
}

void TestDesktopNotifications::init()
{
    // Without this, Notify calls from an earlier test would be counted in the next one.
    QVERIFY(_bus.clearNotificationCalls());
}

// Four items go in but only two toasts come out. Uid 10 is already seen, and uid 9 is a
// newsletter, which is not in kDefault. The remaining two are notified in the order given, 12 then
// 11.
void TestDesktopNotifications::exactlyTheExpectedNotifyCalls()
{
    Fixture f;
    DesktopNotifications n(f.container());
    test::await(n.initialize({}));
    QVERIFY(n.isInitialized());
    test::await(n.show(announcement(QStringLiteral("acc-1"),
                                    {item(12, MailCategory::important, QStringLiteral("anna@x.ru"),
                                          QStringLiteral("Анна"), QStringLiteral("Встреча в пятницу")),
                                     item(11, MailCategory::codes, QStringLiteral("noreply@bank.ru"), std::nullopt,
                                          QString(), QStringLiteral("4711")),
                                     item(10, MailCategory::important, QStringLiteral("b@x.ru"), std::nullopt,
                                          QStringLiteral("прочитано"), std::nullopt, true),
                                     item(9, MailCategory::newsletters, QStringLiteral("news@x.ru"), std::nullopt,
                                          QStringLiteral("рассылка"))}),
                       kDefault));

    const QJsonArray c = calls();
    QCOMPARE(c.size(), 2);
    const QJsonObject first = c[0].toObject();
    QCOMPARE(first.value(QStringLiteral("app_name")).toString(), QStringLiteral("Velmo"));
    // A first toast for a message replaces nothing, so replaces_id is 0. An expire_timeout of -1
    // leaves the lifetime to the server. The "default" action is what a click on the toast body
    // invokes.
    QCOMPARE(first.value(QStringLiteral("replaces_id")).toInt(), 0);
    QCOMPARE(first.value(QStringLiteral("app_icon")).toString(), QString());
    QCOMPARE(first.value(QStringLiteral("summary")).toString(), QStringLiteral("Анна"));
    QCOMPARE(first.value(QStringLiteral("body")).toString(), QStringLiteral("Встреча в пятницу"));
    QCOMPARE(first.value(QStringLiteral("actions")).toArray(),
             (QJsonArray{QStringLiteral("default"), QStringLiteral("Открыть")}));
    QCOMPARE(first.value(QStringLiteral("hints")).toObject(),
             (QJsonObject{{QStringLiteral("desktop-entry"), QStringLiteral("ru.dovra.velmo")}}));
    QCOMPARE(first.value(QStringLiteral("expire_timeout")).toInt(), -1);

    const QJsonObject second = c[1].toObject();
    QCOMPARE(second.value(QStringLiteral("summary")).toString(), QStringLiteral("noreply"));
    // A codes item puts the code first. Its subject is an empty QString, so a fixed placeholder
    // stands in for it after the separator.
    QCOMPARE(second.value(QStringLiteral("body")).toString(), QStringLiteral("Код 4711 · (без темы)"));
}

// The shared mock advertises body markup, so markup characters in the body must arrive escaped as
// entities. Otherwise the service would render the subject's tags.
void TestDesktopNotifications::bodyIsEscapedForMarkup()
{
    Fixture f;
    DesktopNotifications n(f.container());
    test::await(n.initialize({}));
    test::await(n.show(
        announcement(QStringLiteral("a"),
                     {item(1, MailCategory::important, QStringLiteral("x@y.ru"), QStringLiteral("<i>Ева</i> & Co"),
                           QStringLiteral("<b>Скидки</b> & <a href=x>тут</a>"))}),
        kDefault));
    const QJsonObject call = calls().last().toObject();
    QCOMPARE(call.value(QStringLiteral("body")).toString(),
             QStringLiteral("&lt;b&gt;Скидки&lt;/b&gt; &amp; &lt;a href=x&gt;тут&lt;/a&gt;"));
    // The summary is plain text for every service.
    QCOMPARE(call.value(QStringLiteral("summary")).toString(), QStringLiteral("<i>Ева</i> & Co"));
}

// A second bus whose daemon advertises only "body" and "actions", with no body-markup. There the
// same markup characters must be passed through unescaped.
void TestDesktopNotifications::plainBodyWithoutMarkup()
{
    velmo::test::SessionBus other;
    other.setNotificationCapabilities({QStringLiteral("body"), QStringLiteral("actions")});
    QVERIFY2(other.start(false, true), qPrintable(other.error()));
    // A named connection to the second bus. It is handed to the constructor instead of the default
    // session bus.
    QDBusConnection bus = QDBusConnection::connectToBus(other.address(), QStringLiteral("plain-bus"));
    QVERIFY(bus.isConnected());
    {
        Fixture f;
        DesktopNotifications n(f.container(), bus);
        test::await(n.initialize({}));
        QVERIFY(n.isInitialized());
        test::await(n.show(announcement(QStringLiteral("a"),
                                        {item(1, MailCategory::important, QStringLiteral("x@y.ru"), std::nullopt,
                                              QStringLiteral("<b>A</b> & B"))}),
                           kDefault));
        const QJsonArray c = other.notificationCalls();
        QCOMPARE(c.size(), 1);
        QCOMPARE(c[0].toObject().value(QStringLiteral("body")).toString(), QStringLiteral("<b>A</b> & B"));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("plain-bus"));
}

// Toasts are tracked per message: the repeat of uid 5 names the service id of its first toast. The
// toast for uid 6 in between gets its own new toast rather than replacing it.
void TestDesktopNotifications::repeatsReplaceTheShownNotification()
{
    Fixture f;
    DesktopNotifications n(f.container());
    test::await(n.initialize({}));
    const NewMail mail =
        announcement(QStringLiteral("acc"),
                     {item(5, MailCategory::important, QStringLiteral("a@b.ru"), std::nullopt, QStringLiteral("s"))});
    const NewMail other =
        announcement(QStringLiteral("acc"),
                     {item(6, MailCategory::important, QStringLiteral("a@b.ru"), std::nullopt, QStringLiteral("t"))});
    test::await(n.show(mail, kDefault));
    test::await(n.show(other, kDefault));
    test::await(n.show(mail, kDefault));
    QJsonArray c = calls();
    QCOMPARE(c.size(), 3);
    QCOMPARE(c[0].toObject().value(QStringLiteral("replaces_id")).toInt(), 0);
    QCOMPARE(c[1].toObject().value(QStringLiteral("replaces_id")).toInt(), 0);
    const int replaced = c[2].toObject().value(QStringLiteral("replaces_id")).toInt();
    QVERIFY(replaced > 0);

    // Once the service closed it, the next one for that message is new again.
    QVERIFY(_bus.emitNotificationClosed(quint32(replaced)));
    // Gives the NotificationClosed signal time to reach the notifier before the next show.
    QTest::qWait(200);
    test::await(n.show(mail, kDefault));
    c = calls();
    QCOMPARE(c.size(), 4);
    QCOMPARE(c[3].toObject().value(QStringLiteral("replaces_id")).toInt(), 0);
    // The other message's notification was not touched by that.
    test::await(n.show(other, kDefault));
    // Closing uid 5's toast dropped only that entry, so uid 6 is still replaced on repeat.
    QVERIFY(calls().last().toObject().value(QStringLiteral("replaces_id")).toInt() > 0);
}

// Clicks must map from the service's notification id back to the message. The account ids contain
// a slash and a space so that they survive that mapping unchanged.
void TestDesktopNotifications::clickOpensTheRightMessage()
{
    Fixture f;
    DesktopNotifications n(f.container());
    QList<MailPush> taps;
    test::await(n.initialize([&taps](const MailPush &p) { taps.append(p); }));
    // Watches the Qt signal in parallel with the callback given to `initialize`; each must fire
    // exactly once per valid click.
    QSignalSpy tapped(&n, &DesktopNotifications::tapped);

    // Two messages of two accounts; the mock answers each Notify with a new id.
    test::await(n.show(announcement(QStringLiteral("acc/1"),
                                    {item(7, MailCategory::codes, QStringLiteral("a@b.ru"), std::nullopt,
                                          QStringLiteral("s"), QStringLiteral("123"))}),
                       kDefault));
    test::await(n.show(
        announcement(QStringLiteral("acc 2"),
                     {item(8, MailCategory::important, QStringLiteral("c@d.ru"), std::nullopt, QStringLiteral("t"))}),
        kDefault));
    const QJsonArray c = calls();
    QCOMPARE(c.size(), 2);

    // The service's own number for the second one: a repeat names it as replaces_id. The mock
    // numbers its notifications one after the other.
    test::await(n.show(
        announcement(QStringLiteral("acc 2"),
                     {item(8, MailCategory::important, QStringLiteral("c@d.ru"), std::nullopt, QStringLiteral("t"))}),
        kDefault));
    // The mock's id for uid 8 is not returned directly, so the test reads it back as the
    // replaces_id of a repeat.
    const quint32 secondId = quint32(calls().last().toObject().value(QStringLiteral("replaces_id")).toInt());
    QVERIFY(secondId > 0);

    // Three invocations, but only the last is a "default" action on an id the notifier knows. The
    // first two must be ignored.
    QVERIFY(_bus.emitActionInvoked(secondId, QStringLiteral("other-action")));
    QVERIFY(_bus.emitActionInvoked(secondId + 1000, QStringLiteral("default"))); // not ours
    QVERIFY(_bus.emitActionInvoked(secondId, QStringLiteral("default")));
    QTRY_COMPARE_WITH_TIMEOUT(taps.size(), 1, 5000);
    // After the first tap arrives, a further wait confirms that the ignored invocations do not
    // trickle in late.
    QTest::qWait(100);
    QCOMPARE(taps.size(), 1);
    QCOMPARE(tapped.size(), 1);
    const MailPush &push = taps[0];
    QVERIFY(push.hasMessage());
    QCOMPARE(push.accountId, std::optional<QString>(QStringLiteral("acc 2")));
    QCOMPARE(push.mailbox, std::optional<QString>(QStringLiteral("INBOX")));
    QCOMPARE(push.uid, std::optional<qint64>(8));
    QCOMPARE(push.category, std::optional<MailCategory>(MailCategory::important));
    // An important item carries no code, unlike the codes item of "acc/1" checked below.
    QCOMPARE(push.code, std::nullopt);

    // The first message: the one before the second in the service's numbering.
    QVERIFY(_bus.emitActionInvoked(secondId - 1, QStringLiteral("default")));
    QTRY_COMPARE_WITH_TIMEOUT(taps.size(), 2, 5000);
    QCOMPARE(taps[1].accountId, std::optional<QString>(QStringLiteral("acc/1")));
    QCOMPARE(taps[1].uid, std::optional<qint64>(7));
    QCOMPARE(taps[1].code, std::optional<QString>(QStringLiteral("123")));

    // A closed notification is forgotten: a late click on it opens nothing.
    QVERIFY(_bus.emitNotificationClosed(secondId - 1));
    QVERIFY(_bus.emitActionInvoked(secondId - 1, QStringLiteral("default")));
    QTest::qWait(200);
    QCOMPARE(taps.size(), 2);
}

// With the account's notifications off, not even a codes item raises a toast.
void TestDesktopNotifications::mailboxWithNotificationsOffRaisesNone()
{
    Fixture f;
    DesktopNotifications n(f.container());
    test::await(n.initialize({}));
    test::await(n.show(
        announcement(QStringLiteral("quiet"),
                     {item(1, MailCategory::important, QStringLiteral("a@b.ru"), std::nullopt, QStringLiteral("s")),
                      item(2, MailCategory::codes, QStringLiteral("a@b.ru"), std::nullopt, QStringLiteral("t"),
                           QStringLiteral("99"))},
                     false),
        kDefault));
    QCOMPARE(calls().size(), 0);
}

void TestDesktopNotifications::hiddenPreviewShowsNoSubjectTextOrCode()
{
    Fixture f;
    // Preview hiding is switched on before the notifier is built and shown anything.
    test::await(f.container().get<NotificationPreviewHiddenController>()->set(true));
    DesktopNotifications n(f.container());
    QList<MailPush> taps;
    test::await(n.initialize([&taps](const MailPush &p) { taps.append(p); }));
    test::await(n.show(announcement(QStringLiteral("acc"),
                                    {item(3, MailCategory::codes, QStringLiteral("bank@x.ru"), QStringLiteral("Банк"),
                                          QStringLiteral("Ваш код 5521"), QStringLiteral("5521"))}),
                       kDefault));
    const QJsonArray c = calls();
    QCOMPARE(c.size(), 1);
    const QJsonObject call = c[0].toObject();
    // With the preview hidden, the sender's name still shows, but the body is a fixed text.
    // Neither the subject nor the code appears anywhere in the serialized call.
    QCOMPARE(call.value(QStringLiteral("summary")).toString(), QStringLiteral("Банк"));
    QCOMPARE(call.value(QStringLiteral("body")).toString(), QStringLiteral("Новое письмо"));
    QVERIFY(!QString::fromUtf8(QJsonDocument(call).toJson()).contains(QStringLiteral("5521")));
    // The code does not travel in what a click opens either.
    const DesktopNotifications::Toast toast =
        DesktopNotifications::toastFor(announcement(QStringLiteral("acc"), {}),
                                       item(3, MailCategory::codes, QStringLiteral("bank@x.ru"), std::nullopt,
                                            QStringLiteral("Ваш код 5521"), QStringLiteral("5521")),
                                       true);
    QVERIFY(!toast.payload.contains(QStringLiteral("5521")));
    QVERIFY(toast.payload.contains(QStringLiteral("\"uid\":\"3\"")));
}

void TestDesktopNotifications::namesAndSubjectsAreHeldIn()
{
    // A right-to-left override in the name or subject cannot reorder what follows it in the toast.
    const QString name = QStringLiteral("Банк\u202Eкнаб");
    // U+202E is RIGHT-TO-LEFT OVERRIDE. Unisolated, it could make the subject's tail display
    // reversed.
    const QString subject = QStringLiteral("Счёт\u202Efdp.exe");
    const DesktopNotifications::Toast toast = DesktopNotifications::toastFor(
        announcement(QStringLiteral("acc"), {}),
        item(4, MailCategory::important, QStringLiteral("bank@x.ru"), name, subject), false);
    // `isolatedText` wraps each text in U+2068 FIRST STRONG ISOLATE and U+2069 POP DIRECTIONAL
    // ISOLATE. These confine any override inside them.
    QCOMPARE(toast.title, isolatedText(name));
    QCOMPARE(toast.body, isolatedText(subject));
    QVERIFY(toast.title.startsWith(QChar(0x2068)) && toast.title.endsWith(QChar(0x2069)));
    QVERIFY(toast.body.startsWith(QChar(0x2068)) && toast.body.endsWith(QChar(0x2069)));
}

// `newMail` takes no category list: it reads the NotifiedCategoriesController at call time and
// stays silent while the app is in the foreground.
void TestDesktopNotifications::newMailSlotFollowsForegroundAndCategories()
{
    Fixture f;
    DesktopNotifications n(f.container());
    // Before initialize nothing is shown.
    n.newMail(
        announcement(QStringLiteral("a"),
                     {item(1, MailCategory::important, QStringLiteral("a@b.ru"), std::nullopt, QStringLiteral("s"))}));
    // The announcement made before `initialize` was dropped, not queued: none appears after
    // initializing either.
    test::await(n.initialize({}));
    QTest::qWait(100);
    QCOMPARE(calls().size(), 0);

    // While in the foreground, new mail raises no toast.
    n.setForeground(true);
    n.newMail(
        announcement(QStringLiteral("a"),
                     {item(2, MailCategory::important, QStringLiteral("a@b.ru"), std::nullopt, QStringLiteral("s"))}));
    QTest::qWait(100);
    QCOMPARE(calls().size(), 0);

    n.setForeground(false);
    // Turning newsletters on and important off inverts the default for these two, so only item 4
    // gets a toast.
    test::await(f.container().get<NotifiedCategoriesController>()->toggle(MailCategory::newsletters, true));
    test::await(f.container().get<NotifiedCategoriesController>()->toggle(MailCategory::important, false));
    n.newMail(announcement(
        QStringLiteral("a"),
        {item(3, MailCategory::important, QStringLiteral("a@b.ru"), std::nullopt, QStringLiteral("i")),
         item(4, MailCategory::newsletters, QStringLiteral("n@b.ru"), std::nullopt, QStringLiteral("рассылка"))}));
    // `newMail` returns before the toast is sent, hence the polling wait.
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), 1, 5000);
    QCOMPARE(calls()[0].toObject().value(QStringLiteral("body")).toString(), QStringLiteral("рассылка"));
}

// A bus where no notification service is registered. Initializing must not fail; it only logs the
// expected warning and leaves the notifier uninitialized.
void TestDesktopNotifications::noServiceMeansOff()
{
    velmo::test::SessionBus empty;
    QVERIFY2(empty.start(false, false), qPrintable(empty.error()));
    QDBusConnection bus = QDBusConnection::connectToBus(empty.address(), QStringLiteral("empty-bus"));
    QVERIFY(bus.isConnected());
    {
        Fixture f;
        DesktopNotifications n(f.container(), bus);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^десктопные уведомления недоступны: ")));
        QVERIFY(!test::failureOf(n.initialize({})));
        QVERIFY(!n.isInitialized());
        // Once initializing has failed, `show` completes without failure and without sending
        // anything.
        QVERIFY(!test::failureOf(n.show(announcement(QStringLiteral("a"),
                                                     {item(1, MailCategory::important, QStringLiteral("a@b.ru"),
                                                           std::nullopt, QStringLiteral("s"))}),
                                        kDefault)));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("empty-bus"));
    // No bus at all behaves the same.
    Fixture f;
    // A default-constructed named connection that never connected takes the same path as a bus
    // with no service.
    DesktopNotifications n(f.container(), QDBusConnection(QStringLiteral("never-connected")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^десктопные уведомления недоступны: ")));
    QVERIFY(!test::failureOf(n.initialize({})));
    QVERIFY(!n.isInitialized());
}

void TestDesktopNotifications::stableIds()
{
    // 32-bit FNV-1a of the UTF-8 text "<account id>:<uid>" (values from an independent computation).
    QCOMPARE(DesktopNotifications::toastId(QStringLiteral("a"), 1), 0xdbbd3e69u);
    QCOMPARE(DesktopNotifications::toastId(QStringLiteral("ящик"), 42), 0xe49a999fu);
    // Uids 12 and 21 have the same digits in a different order, yet must give different ids.
    QVERIFY(DesktopNotifications::toastId(QStringLiteral("a"), 12)
            != DesktopNotifications::toastId(QStringLiteral("a"), 21));
}

// Runs without a GUI application object; an event loop is still there for D-Bus and timers.
QTEST_GUILESS_MAIN(TestDesktopNotifications)
#include "test_desktop_notifications.moc"
