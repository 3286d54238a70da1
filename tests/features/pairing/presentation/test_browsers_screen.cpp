// The paired browsers screen in the real root window over the fake relay: the rows' detail lines,
// icons and buttons, the day of a date (across a clock change too), signing out through the dialog,
// a failed sign-out, and a list that failed to load.

#include "features/pairing/presentation/browser_detail.h"
#include "pairing_world.h"
#include "ui/controls/snack_bar_messenger.h"
#include "ui/navigation/app_router.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

using namespace velmo;
using velmo::test::AccountScreensWorld;
using velmo::test::PairingWorld;
using velmo::test::spin;
using velmo::test::spinUntil;

namespace {

// Sign-out DELETEs go to this path plus "/" and the id. Request counts filter on it, and the
// injected failure matches it as a prefix.
const QString kBrowsersPath = QStringLiteral("/v1/installations/me/browsers");

// Builds one browser entry as the relay sends it. Each field whose argument is empty or unset is
// left out, so rows with missing data can be tested. Dates are written as UTC ISO text through
// isoUtc.
QJsonObject browser(const QString &id, const QString &name, const QString &os, std::optional<qint64> pairedAt = {},
                    std::optional<qint64> lastSeenAt = {})
{
    QJsonObject o;
    if (!id.isEmpty())
        o.insert(QStringLiteral("id"), id);
    if (!name.isEmpty())
        o.insert(QStringLiteral("browser"), name);
    if (!os.isEmpty())
        o.insert(QStringLiteral("os"), os);
    if (pairedAt)
        o.insert(QStringLiteral("pairedAt"), isoUtc(*pairedAt));
    if (lastSeenAt)
        o.insert(QStringLiteral("lastSeenAt"), isoUtc(*lastSeenAt));
    return o;
}

// Depth-first search of the item tree. It returns the first match, the starting item included, or
// null when nothing matches.
QQuickItem *findIn(QQuickItem *item, const std::function<bool(QQuickItem *)> &match)
{
    if (match(item))
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findIn(child, match))
            return found;
    }
    return nullptr;
}

// The zone-less ISO text is read, then placed in the given zone as wall-clock time. So "23:30"
// means 23:30 local to that zone, and the data rows can be written in local time.
qint64 ms(const QString &localDateTime, const QTimeZone &zone)
{
    QDateTime t = QDateTime::fromString(localDateTime, Qt::ISODate);
    t.setTimeZone(zone);
    return t.toMSecsSinceEpoch();
}

} // namespace

class TestBrowsersScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void dayOfADate_data();
    void dayOfADate();
    void rows_data();
    void rows();
    void signOut_data();
    void signOut();
    void failedList();

private:
    // Fills the relay's list, builds a world over both mail servers and the relay, and opens the
    // browsers page. It then waits until the model leaves "loading" and frames are drawn. It
    // returns null if navigation fails, which each caller checks with QVERIFY2.
    std::unique_ptr<PairingWorld> openList(const QJsonArray &browsers)
    {
        // QVERIFY ends its function with a bare return, which cannot compile in a function
        // returning a pointer. Wrapping it in a lambda keeps the check, and a failure still marks
        // the test failed.
        [&] { QVERIFY(_relay.setBrowsers(browsers)); }();
        auto w = std::make_unique<PairingWorld>(_imap, _smtp, _relay.baseUrl());
        // The list's days are counted from the app clock: make it now.
        w->clock().setNow(QDateTime::currentMSecsSinceEpoch());
        // The settings branch is there once a mailbox is.
        w->w().app.addAccount();
        if (!w->open(QStringLiteral("/settings/browsers"), QStringLiteral("/settings")))
            return nullptr;
        // Waiting on the state, not a fixed time, ends the wait for both a loaded list and a
        // failed load.
        spinUntil([&] { return w->w().model()->property("state").toString() != QLatin1String("loading"); });
        w->w().waitForFrames();
        return w;
    }
    // The snack bar's current text, read from the world's container.
    static QString snackText(PairingWorld &w) { return w.container().get<SnackBarMessenger>()->text(); }
    // The visible button with that text in the dialog layer (the page's own rows excluded).
    static QQuickItem *dialogButton(PairingWorld &w, const QString &text)
    {
        // The search starts at the window's content item, so it reaches the dialog outside the
        // page. The visibility check makes a closed dialog count as absent, which the Escape step
        // relies on.
        return findIn(w.w().window().window()->contentItem(), [&](QQuickItem *i) {
            return i->isVisible() && i->objectName() != QLatin1String("signOutButton")
                && i->inherits("QQuickAbstractButton") && i->property("text").toString() == text;
        });
    }

    test::SessionBus _bus;
    test::Dovecot _imap;
    test::SmtpServer _smtp;
    test::FakeRelay _relay;
};

void TestBrowsersScreen::initTestCase()
{
    QVERIFY2(_bus.start(true, true), qPrintable(_bus.error()));
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
    QVERIFY2(_smtp.start(), qPrintable(_smtp.error()));
    QVERIFY2(_relay.start(), qPrintable(_relay.error()));
}

void TestBrowsersScreen::init()
{
    QVERIFY(_relay.reset());
}

void TestBrowsersScreen::dayOfADate_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("date"); // local
    QTest::addColumn<QString>("now"); // local
    QTest::addColumn<QString>("expected");
    const QString moscow = QStringLiteral("Europe/Moscow");
    const QString berlin = QStringLiteral("Europe/Berlin");
    // Ten past midnight against ten to midnight on the same date is still one calendar day.
    QTest::newRow("earlier today") << moscow << "2026-03-05T00:10:00"
                                   << "2026-03-05T23:50:00"
                                   << "сегодня";
    // A date after "now" reads as today rather than as a negative count of days.
    QTest::newRow("in the future") << moscow << "2026-03-09T10:00:00"
                                   << "2026-03-05T10:00:00"
                                   << "сегодня";
    // Only two minutes apart, but on different dates, so it reads as yesterday. Days are counted
    // by calendar date, not by 24-hour spans.
    QTest::newRow("late yesterday, minutes ago") << moscow << "2026-03-04T23:59:00"
                                                 << "2026-03-05T00:01:00"
                                                 << "вчера";
    // Two or more days back within the same year gives day and month in the genitive, without the
    // year.
    QTest::newRow("two days ago, genitive month") << moscow << "2026-03-03T12:00:00"
                                                  << "2026-03-05T12:00:00"
                                                  << "3 марта";
    // A date in an earlier year gets the year appended.
    QTest::newRow("31 December of last year") << moscow << "2025-12-31T12:00:00"
                                              << "2026-01-02T12:00:00"
                                              << "31 декабря 2025";
    // 25 hours between the two, across the end of summer time: still one calendar day.
    QTest::newRow("yesterday across the clocks going back") << berlin << "2024-10-26T23:30:00"
                                                            << "2024-10-27T23:30:00"
                                                            << "вчера";
    // 22.5 hours across the clocks going forward: a day all the same.
    QTest::newRow("yesterday across the clocks going forward") << berlin << "2024-03-30T23:30:00"
                                                               << "2024-03-31T23:00:00"
                                                               << "вчера";
    // From late evening to just after midnight two dates later is two calendar days, despite the
    // extra hour of the change. So the date is shown rather than "вчера".
    QTest::newRow("two days across the change") << berlin << "2024-10-25T23:30:00"
                                                << "2024-10-27T00:30:00"
                                                << "25 октября";
}

void TestBrowsersScreen::dayOfADate()
{
    QFETCH(QString, zone);
    QFETCH(QString, date);
    QFETCH(QString, now);
    QFETCH(QString, expected);
    // A zone id the system does not know gives an invalid zone. The check stops the comparison
    // from running in a wrong zone.
    const QTimeZone tz(zone.toUtf8());
    QVERIFY(tz.isValid());
    // Date, now and zone are all passed explicitly, so the result does not depend on the machine's
    // zone or clock.
    QCOMPARE(browserDay(ms(date, tz), ms(now, tz), tz), expected);
}

void TestBrowsersScreen::rows_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<bool>("canSignOut");
    QTest::newRow("paired and seen today") << "today"
                                           << "Firefox · Linux"
                                           << "Вход сегодня · в сети сегодня"
                                           << "browser" << true;
    // The year comes from today's date so the row stays right in any year. The detail names the
    // year because it is not the current one.
    QTest::newRow("seen on 31 December of last year")
        << "last year"
        << "Chrome · Windows" << QStringLiteral("В сети 31 декабря %1").arg(QDate::currentDate().year() - 1)
        << "browser" << true;
    // With neither date, the detail line is empty.
    QTest::newRow("no dates") << "no dates"
                              << "Safari · macOS"
                              << ""
                              << "browser" << true;
    // An entry with no fields at all gets the generic title. Its button shows but is disabled,
    // since there is no id to sign out.
    QTest::newRow("no id") << "no id"
                           << "Браузер"
                           << ""
                           << "browser" << false;
    // No browser name but an iOS system gives the generic title with the OS, and the phone icon
    // instead of the browser icon.
    QTest::newRow("a phone") << "phone"
                             << "Браузер · iOS"
                             << ""
                             << "phone" << true;
}

void TestBrowsersScreen::rows()
{
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    QFETCH(QString, icon);
    QFETCH(bool, canSignOut);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QDate lastYear(QDate::currentDate().year() - 1, 12, 31);
    // Noon local time on the last day of the previous year, far enough from midnight to stay on
    // that date.
    const qint64 newYearsEve = QDateTime(lastYear, QTime(12, 0)).toMSecsSinceEpoch();
    QJsonObject entry;
    if (kind == QLatin1String("today"))
        entry = browser(QStringLiteral("b1"), QStringLiteral("Firefox"), QStringLiteral("Linux"), now - 1000, now);
    else if (kind == QLatin1String("last year"))
        entry = browser(QStringLiteral("b1"), QStringLiteral("Chrome"), QStringLiteral("Windows"), {}, newYearsEve);
    else if (kind == QLatin1String("no dates"))
        entry = browser(QStringLiteral("b1"), QStringLiteral("Safari"), QStringLiteral("macOS"));
    else if (kind == QLatin1String("no id"))
        entry = browser(QString(), QString(), QString());
    else
        entry = browser(QStringLiteral("b1"), QString(), QStringLiteral("iOS"));
    auto w = openList(QJsonArray{entry});
    QVERIFY2(w, "the browsers page did not open");
    QCOMPARE(w->w().model()->property("state").toString(), QStringLiteral("list"));
    // Rows are keyed by id; an entry without an id is keyed by its position, "at:0".
    const QString key = kind == QLatin1String("no id") ? QStringLiteral("at:0") : QStringLiteral("id:b1");
    QQuickItem *row = w->w().find(QStringLiteral("browser-") + key);
    QVERIFY(row);
    QVERIFY(AccountScreensWorld::shown(row));
    QCOMPARE(row->property("title").toString(), title);
    QCOMPARE(row->property("subtitle").toString(), detail);
    // Only a visible item whose class name starts with "Icon" counts, so hidden icon variants
    // cannot match.
    QQuickItem *drawn = findIn(row, [](QQuickItem *i) {
        return i->isVisible() && QByteArray(i->metaObject()->className()).startsWith("Icon");
    });
    QVERIFY(drawn);
    QCOMPARE(drawn->property("name").toString(), icon);
    QQuickItem *button = findIn(row, [](QQuickItem *i) { return i->objectName() == QLatin1String("signOutButton"); });
    QVERIFY(button);
    QVERIFY(button->isVisible());
    // The button is visible in every row but enabled only when the row can be signed out.
    QCOMPARE(button->isEnabled(), canSignOut);
}

void TestBrowsersScreen::signOut_data()
{
    QTest::addColumn<bool>("relayFails");
    QTest::newRow("signed out") << false;
    QTest::newRow("the relay answers 500") << true;
}

void TestBrowsersScreen::signOut()
{
    QFETCH(bool, relayFails);
    auto w = openList(QJsonArray{browser(QStringLiteral("b1"), QStringLiteral("Firefox"), QStringLiteral("Linux")),
                                 browser(QStringLiteral("b2"), QStringLiteral("Chrome"), QStringLiteral("Windows"))});
    QVERIFY2(w, "the browsers page did not open");
    QQuickItem *row = w->w().find(QStringLiteral("browser-id:b1"));
    QVERIFY(row);
    auto signOutButton = [&] {
        return findIn(row, [](QQuickItem *i) { return i->objectName() == QLatin1String("signOutButton"); });
    };

    // Esc closes the dialog and changes nothing.
    w->w().click(signOutButton());
    QTRY_VERIFY(dialogButton(*w, QStringLiteral("Отмена")));
    w->w().key(Qt::Key_Escape);
    QTRY_VERIFY(!dialogButton(*w, QStringLiteral("Отмена")));
    // Leaves time for any stray DELETE to arrive before asserting that none was sent.
    spin(200);
    QCOMPARE(_relay.requests(QStringLiteral("DELETE"), kBrowsersPath).size(), 0);

    // Injected only after the Escape step, so the failure hits the confirmed sign-out. The prefix
    // matches any browser id.
    if (relayFails)
        QVERIFY(_relay.inject({.method = "DELETE",
                               .pathPrefix = kBrowsersPath + QStringLiteral("/"),
                               .status = 500,
                               .json = QJsonObject{{QStringLiteral("error"), QStringLiteral("mail_error")},
                                                   {QStringLiteral("message"), QStringLiteral("Сервер перегружен")}}}));
    w->w().click(signOutButton());
    QTRY_VERIFY(dialogButton(*w, QStringLiteral("Выйти")));
    // The list as fetched so far (a fetch refused while the runtime registers is asked again).
    const qsizetype fetched = _relay.requests(QStringLiteral("GET"), kBrowsersPath).size();
    w->w().click(dialogButton(*w, QStringLiteral("Выйти")));
    // QTRY because the DELETE goes out asynchronously after the click.
    QTRY_COMPARE(_relay.requests(QStringLiteral("DELETE"), kBrowsersPath).size(), 1);
    QCOMPARE(_relay.requests(QStringLiteral("DELETE"), kBrowsersPath).first().path,
             QByteArray("/v1/installations/me/browsers/b1"));

    if (relayFails) {
        // On failure the relay's own message reaches the snack bar. The row keeps an enabled
        // button so the user can try again, and the page stays "list" rather than "failed".
        QTRY_COMPARE(snackText(*w), QStringLiteral("Сервер перегружен"));
        QTRY_VERIFY(signOutButton() && signOutButton()->isVisible());
        QVERIFY(signOutButton()->isEnabled());
        QCOMPARE(w->w().model()->property("state").toString(), QStringLiteral("list"));
        return;
    }
    // On success the snack bar names the browser by its title. Row b1 disappears while b2 stays.
    QTRY_COMPARE(snackText(*w), QStringLiteral("Почта закрыта в «Firefox · Linux»"));
    QTRY_VERIFY(!w->w().find(QStringLiteral("browser-id:b1")));
    QVERIFY(AccountScreensWorld::shown(w->w().find(QStringLiteral("browser-id:b2"))));
    // Exactly one more GET: the list is reloaded once after a sign-out.
    QCOMPARE(_relay.requests(QStringLiteral("GET"), kBrowsersPath).size(), fetched + 1);
}

void TestBrowsersScreen::failedList()
{
    // times = 1 fails only the first GET, so the retry receives the real list.
    QVERIFY(_relay.inject({.method = "GET", .path = kBrowsersPath, .status = 500, .times = 1}));
    auto w = openList(QJsonArray{browser(QStringLiteral("b1"), QStringLiteral("Firefox"), QStringLiteral("Linux"))});
    QVERIFY2(w, "the browsers page did not open");
    // openList returns once loading ends, so by now the state is already settled as failed.
    QCOMPARE(w->w().model()->property("state").toString(), QStringLiteral("failed"));
    QQuickItem *failed = w->w().find(QStringLiteral("failedView"));
    QVERIFY(AccountScreensWorld::shown(failed));
    QCOMPARE(failed->property("title").toString(), QStringLiteral("Список не загрузился"));
    QCOMPARE(failed->property("message").toString(),
             QStringLiteral("Сервер Velmo не ответил. Попробуйте ещё раз чуть позже."));
    const qsizetype fetched = _relay.requests(QStringLiteral("GET"), kBrowsersPath).size();
    w->w().click(w->w().find(QStringLiteral("retryButton")));
    QTRY_COMPARE(w->w().model()->property("state").toString(), QStringLiteral("list"));
    // "Greater than" rather than an exact count, because a refused fetch may be asked again.
    QVERIFY(_relay.requests(QStringLiteral("GET"), kBrowsersPath).size() > fetched);
    QVERIFY(AccountScreensWorld::shown(w->w().find(QStringLiteral("browser-id:b1"))));
}

QTEST_MAIN(TestBrowsersScreen)
#include "test_browsers_screen.moc"
