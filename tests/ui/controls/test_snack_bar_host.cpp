// The snack-bar host over the app's messenger on a fake clock, in a real window: one bar at a time,
// hide(id) only for the bar on screen, timed and persistent bars, the action, custom content, the
// bottom inset and the width; what a screen reader is told of each bar.

#include "control_window.h"
#include "core/async/clock.h"
#include "ui/controls/accessible_announcer.h"
#include "ui/controls/snack_bar_messenger.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using namespace velmo;
using namespace velmo::test;

namespace {

// The QML loaded into the window for every test: a bare SnackBarHost, whose messenger is given by
// init as an initial property.
const QByteArray kHost = R"(
import QtQuick
import Velmo
SnackBarHost {}
)";

} // namespace

// Each test slot gets a new messenger, window and animation driver from init, and cleanup drops
// them, so no bar, clock time or focus carries over from one test to the next.
class SnackBarHostTest : public QObject {
    Q_OBJECT

private:
    // The messenger's timeouts run off this clock, so a bar only times out when the test calls
    // advance; the fades are moved separately, by _driver.
    FakeClock _clock;
    // Its raw pointer is handed to the QML host, so cleanup destroys the window before resetting
    // this.
    std::unique_ptr<SnackBarMessenger> _messenger;
    std::unique_ptr<ControlWindow> _window;
    std::unique_ptr<StepAnimationDriver> _driver;

    // These look the items up by objectName on each call, so the host has to name its bar
    // "snackBar" and its action button "snackBarAction".
    QQuickItem *barItem() const { return _window->find(QStringLiteral("snackBar")); }
    QQuickItem *action() const { return _window->find(QStringLiteral("snackBarAction")); }
    // Reads the bar's text property rather than anything drawn on screen.
    QString shownText() const { return barItem()->property("text").toString(); }
    // Not a pure query: it first steps the animations 400 ms, so a bar just shown or replaced has
    // finished fading in before visibility and full opacity are checked.
    bool barShown()
    {
        _driver->step(400); // past the fade
        return barItem()->isVisible() && barItem()->opacity() == 1.0;
    }

private Q_SLOTS:
    void init()
    {
        // Built before the window because load passes it in as an initial property, so the host is
        // bound to it from creation.
        _messenger = std::make_unique<SnackBarMessenger>(_clock);
        _window = std::make_unique<ControlWindow>(QSize(1000, 700));
        QVERIFY(_window->load(kHost, {{"messenger", QVariant::fromValue(_messenger.get())}}));
        QVERIFY(_window->show());
        // Installed after the window is shown; from here on the test moves the fades through step.
        _driver = std::make_unique<StepAnimationDriver>();
        _driver->install();
    }
    void cleanup()
    {
        // The driver goes first, then the window, which still points at the messenger, and the
        // messenger last.
        _driver->uninstall();
        _driver.reset();
        _window.reset();
        _messenger.reset();
    }

    void showsTextAndFadesOutWhenTimedOut()
    {
        QVERIFY(!barItem()->isVisible());
        _messenger->showText(QStringLiteral("Код 4721 скопирован"));
        QVERIFY(barShown());
        QCOMPARE(shownText(), QStringLiteral("Код 4721 скопирован"));
        QVERIFY(!action()->isVisible());

        // One millisecond short of kDefaultDurationMs the bar still shows. The next millisecond
        // reaches the full duration and clears currentId to 0 at once, but the item needs another
        // 400 ms step to fade out.
        _clock.advance(SnackBarMessenger::kDefaultDurationMs - 1);
        QVERIFY(barShown());
        _clock.advance(1);
        // currentId is 0 whenever no bar is shown.
        QCOMPARE(_messenger->currentId(), 0);
        _driver->step(400);
        QVERIFY(!barItem()->isVisible());
    }

    void newBarReplacesTheShownOne()
    {
        // Each show call returns the new bar's id, which isShown and hide take.
        const int first = _messenger->showText(QStringLiteral("Перенесено в архив: 4"));
        QVERIFY(barShown());
        const int second = _messenger->showText(QStringLiteral("Письмо отправлено"));
        QVERIFY(barShown());
        QCOMPARE(shownText(), QStringLiteral("Письмо отправлено"));
        QVERIFY(!_messenger->isShown(first));
        QVERIFY(_messenger->isShown(second));

        // Hiding the replaced bar by its id leaves the new one on screen.
        _messenger->hide(first);
        QVERIFY(barShown());
        QCOMPARE(shownText(), QStringLiteral("Письмо отправлено"));
        // Hiding by the id of the bar on screen does take it down.
        _messenger->hide(second);
        _driver->step(400);
        QVERIFY(!barItem()->isVisible());
    }

    void persistentBarStaysTimedBarGoes()
    {
        SnackBarMessenger::Bar undo;
        undo.text = QStringLiteral("Удалено: 2");
        undo.actionText = QStringLiteral("Отменить");
        // No duration makes the bar persistent: ten minutes of clock (600000 ms) pass and it is
        // still on screen.
        undo.durationMs = std::nullopt;
        _messenger->show(std::move(undo));
        _clock.advance(10 * 60 * 1000);
        QVERIFY(barShown());
        QCOMPARE(shownText(), QStringLiteral("Удалено: 2"));

        SnackBarMessenger::Bar failed;
        failed.text = QStringLiteral("Не отправлено. Сервер не отвечает");
        // An explicit duration replaces the default. This bar also takes the undo bar's place, and
        // it goes exactly when 9999 + 1 ms reach its 10000.
        failed.durationMs = 10'000;
        _messenger->show(std::move(failed));
        _clock.advance(9'999);
        QVERIFY(barShown());
        _clock.advance(1);
        _driver->step(400);
        QVERIFY(!barItem()->isVisible());
    }

    void actionRunsOnceAndHides()
    {
        int runs = 0;
        SnackBarMessenger::Bar bar;
        bar.text = QStringLiteral("Перенесено в архив: 1");
        bar.actionText = QStringLiteral("Отменить");
        // The action captures runs by reference, so the test can count how often the messenger
        // calls it.
        bar.action = [&runs] { ++runs; };
        bar.durationMs = std::nullopt;
        _messenger->show(std::move(bar));
        QVERIFY(barShown());
        QVERIFY(action()->isVisible());
        QCOMPARE(action()->property("text").toString(), QStringLiteral("Отменить"));

        // The click both runs the action and clears the bar in the same step, before any fade.
        _window->click(action());
        QCOMPARE(runs, 1);
        QCOMPARE(_messenger->currentId(), 0);
        _driver->step(400);
        QVERIFY(!barItem()->isVisible());
        // A second click on the fading bar does nothing more.
        _window->click(action());
        // The second click lands on a bar already cleared, so the count stays at 1.
        QCOMPARE(runs, 1);
    }

    void actionOfAGoneOwnerNeverRuns()
    {
        int runs = 0;
        auto owner = std::make_unique<QObject>();
        SnackBarMessenger::Bar bar;
        bar.text = QStringLiteral("Код 1234 скопирован");
        bar.actionText = QStringLiteral("Открыть");
        bar.action = [&runs] { ++runs; };
        // Tying the bar to owner means that destroying owner takes the bar down without its action
        // ever being called.
        bar.owner = owner.get();
        bar.hasOwner = true;
        _messenger->show(std::move(bar));
        QVERIFY(barShown());
        owner.reset();
        _driver->step(400);
        QVERIFY(!barItem()->isVisible());
        QCOMPARE(runs, 0);
    }

    void escapeOnTheBarDismisses()
    {
        SnackBarMessenger::Bar bar;
        bar.text = QStringLiteral("Удалено: 1");
        bar.actionText = QStringLiteral("Отменить");
        bar.durationMs = std::nullopt;
        _messenger->show(std::move(bar));
        QVERIFY(barShown());
        // The bar is persistent, so only the Escape key pressed on its focused action can clear it
        // here.
        action()->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&_window->window(), Qt::Key_Escape);
        QCOMPARE(_messenger->currentId(), 0);
    }

    // From anywhere in the window: Ctrl+Z runs the bar's "Отменить" (and nothing else's), F6 takes
    // the focus to the action and back, and the focus comes back once the bar goes.
    void keysReachTheUndo()
    {
        QQuickWindow &window = _window->window();
        // before is where the focus should return each time a focused bar goes.
        window.contentItem()->forceActiveFocus();
        QQuickItem *before = window.activeFocusItem();
        QVERIFY(before);
        int undone = 0;
        // Builds a bar with the default duration and the action text "Отменить", counting its runs
        // in undone.
        const auto undoBar = [&] {
            SnackBarMessenger::Bar bar;
            bar.text = QStringLiteral("Письмо в корзине");
            bar.actionText = QStringLiteral("Отменить");
            bar.action = [&] { ++undone; };
            return _messenger->show(std::move(bar));
        };
        undoBar();
        QVERIFY(barShown());
        QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(undone, 1);
        QCOMPARE(_messenger->currentId(), 0);
        // With no bar left, Ctrl+Z finds nothing to run.
        QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(undone, 1);

        int retried = 0;
        SnackBarMessenger::Bar other;
        other.text = QStringLiteral("Не удалось отправить");
        other.actionText = QStringLiteral("Повторить");
        other.action = [&] { ++retried; };
        const int otherId = _messenger->show(std::move(other));
        QVERIFY(barShown());
        // The "Повторить" bar ignores Ctrl+Z: its action is not run and it stays on screen under
        // the same id.
        QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(retried, 0);
        QCOMPARE(_messenger->currentId(), otherId);

        undoBar();
        QVERIFY(barShown());
        // Each F6 press toggles between the bar's action and the item that had the focus before:
        // press one goes to the action, press two goes back, press three returns to the action.
        QTest::keyClick(&window, Qt::Key_F6);
        QVERIFY(action()->hasActiveFocus());
        QTest::keyClick(&window, Qt::Key_F6);
        QCOMPARE(window.activeFocusItem(), before);
        QTest::keyClick(&window, Qt::Key_F6);
        QVERIFY(action()->hasActiveFocus());
        // Space activates the focused action, which runs the undo (undone becomes 2), clears the
        // bar and gives the focus back.
        QTest::keyClick(&window, Qt::Key_Space);
        QCOMPARE(undone, 2);
        QCOMPARE(_messenger->currentId(), 0);
        QCOMPARE(window.activeFocusItem(), before);

        // A bar that times out with the focus on it gives the focus back too.
        undoBar();
        QVERIFY(barShown());
        QTest::keyClick(&window, Qt::Key_F6);
        QVERIFY(action()->hasActiveFocus());
        // One millisecond past the default duration. QTRY_COMPARE processes events while it waits
        // for the bar to clear.
        _clock.advance(SnackBarMessenger::kDefaultDurationMs + 1);
        QTRY_COMPARE(_messenger->currentId(), 0);
        QCOMPARE(window.activeFocusItem(), before);
        QCOMPARE(undone, 2);
    }

    // A button of custom content clicked with the mouse takes the focus; the focus comes back
    // when that content goes, hidden or replaced, instead of vanishing with it.
    void focusOnCustomContentComesBack_data()
    {
        // Each row runs the test once: the custom bar is taken down either by hide(id) or by
        // showing a plain bar in its place.
        QTest::addColumn<bool>("replaced");
        QTest::newRow("the bar hides") << false;
        QTest::newRow("another bar takes its place") << true;
    }
    void focusOnCustomContentComesBack()
    {
        QFETCH(bool, replaced);
        QQuickWindow &window = _window->window();
        window.contentItem()->forceActiveFocus();
        QQuickItem *before = window.activeFocusItem();
        // Created on the window's own engine, so the content's items can join the host's scene.
        QQmlComponent content(&_window->engine());
        content.setData(R"(
import QtQuick
import Velmo
Item {
    implicitHeight: 56
    TextButton { objectName: "sendNow"; x: 400; text: "Отправить" }
}
)",
                        QUrl(QStringLiteral("countdown.qml")));
        QVERIFY2(!content.isError(), qPrintable(content.errorString()));
        SnackBarMessenger::Bar bar;
        // The bar shows the component's item in place of text; this bar sets no action and no
        // duration.
        bar.content = &content;
        const int id = _messenger->show(std::move(bar));
        QVERIFY(barShown());
        QQuickItem *button = _window->find(QStringLiteral("sendNow"));
        QVERIFY(button);
        // A mouse click on the content's TextButton gives that button the active focus.
        _window->click(button);
        QVERIFY(button->hasActiveFocus());
        if (replaced)
            _messenger->showText(QStringLiteral("Не отправлено. Сервер отклонил адрес"));
        else
            _messenger->hide(id);
        // After the fade-out the focus is back on before, not on a removed item.
        _driver->step(400);
        QCOMPARE(window.activeFocusItem(), before);
    }

    // The bar is a notification, which a screen reader speaks as it appears; a new text on a bar
    // showing (or another bar in its place, even one reading the same) is told once more, after the
    // turn; a countdown's ticks are not, nor a text changing on a hidden bar.
    void aScreenReaderIsToldOfEachBar()
    {
        // The announcer is a child of the bar item; its told() counter grows with each
        // announcement made.
        auto *announcer = barItem()->findChild<AccessibleAnnouncer *>();
        QVERIFY(announcer);
        int before = 0;
        // Returns how many announcements arrived since the last call. processEvents first lets
        // queued ones land, and std::exchange stores the new total for the next call.
        const auto told = [&] {
            QCoreApplication::processEvents();
            return announcer->told() - std::exchange(before, announcer->told());
        };

        _messenger->showText(QStringLiteral("Код 4721 скопирован"));
        QVERIFY(barShown());
        // The first bar adds nothing to the counter; it is spoken through its Notification role.
        // Showing the same text again (below) counts 1.
        QCOMPARE(told(), 0);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(barItem());
        QCOMPARE(iface->role(), QAccessible::Notification);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Код 4721 скопирован"));

        _messenger->showText(QStringLiteral("Код 4721 скопирован"));
        QVERIFY(barShown());
        QCOMPARE(told(), 1);

        QQmlComponent content(&_window->engine());
        content.setData(R"(
import QtQuick
Item {
    property int seconds: 0
    property bool ticking: false
    readonly property string text: "Отправим через " + seconds + " с"
    property string announcement: ticking ? "Отправим через 30 с" : text
    implicitHeight: 56
}
)",
                        QUrl(QStringLiteral("countdown.qml")));
        QVERIFY2(!content.isError(), qPrintable(content.errorString()));
        // On the pass with ticking false, the announcement follows text, so two changes to seconds
        // give a single announcement. With ticking true it stays fixed, giving 0. In both passes
        // the accessible name still follows text, to "28".
        for (const bool ticking : {false, true}) {
            SnackBarMessenger::Bar bar;
            bar.content = &content;
            bar.contentProperties = {{"seconds", 30}, {"ticking", ticking}};
            _messenger->show(std::move(bar));
            QVERIFY(barShown());
            // Drops whatever showing this bar announced, so only the changes to seconds are
            // counted.
            told();
            auto *item = barItem()->property("contentItem").value<QQuickItem *>();
            item->setProperty("seconds", 29);
            item->setProperty("seconds", 28);
            QCOMPARE(told(), ticking ? 0 : 1);
            QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Отправим через 28 с"));
        }

        // Shows a bar and hides it at once by the id that showText returns.
        _messenger->hide(_messenger->showText(QStringLiteral("Письмо отправлено")));
        _driver->step(400);
        QVERIFY(!barItem()->isVisible());
        told();
        // A text set on the hidden bar changes its accessible name but announces nothing.
        barItem()->setProperty("text", QStringLiteral("Письмо в корзине"));
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Письмо в корзине"));
        QCOMPARE(told(), 0);
    }

    // A bar of custom content (the outbox countdown): Ctrl+Z runs its undo, F6 reaches the button
    // the content names as its action.
    void keysReachCustomContent()
    {
        QQuickWindow &window = _window->window();
        window.contentItem()->forceActiveFocus();
        QQuickItem *before = window.activeFocusItem();
        QQmlComponent content(&_window->engine());
        // The actionItem alias names the content's button, which F6 then reaches in place of a
        // built-in action button.
        content.setData(R"(
import QtQuick
import Velmo
Item {
    property alias actionItem: cancel
    property int pressed: 0
    implicitHeight: 48
    TextButton { id: cancel; objectName: "contentCancel"; text: "Отменить"; onClicked: parent.pressed++ }
}
)",
                        QUrl(QStringLiteral("countdown.qml")));
        QVERIFY2(!content.isError(), qPrintable(content.errorString()));
        int undone = 0;
        const auto show = [&] {
            SnackBarMessenger::Bar bar;
            bar.text = QStringLiteral("Отправим через 30 с");
            bar.content = &content;
            // undo, not action, is what Ctrl+Z runs for this bar; canUndo reports that one is on
            // screen.
            bar.undo = [&] { ++undone; };
            bar.durationMs = 31'000;
            return _messenger->show(std::move(bar));
        };
        // The first bar is undone with Ctrl+Z straight away, leaving no bar on screen.
        show();
        QVERIFY(barShown());
        QVERIFY(_messenger->canUndo());
        QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(undone, 1);
        QCOMPARE(_messenger->currentId(), 0);

        show();
        QVERIFY(barShown());
        // This bar's own content (the last bar's may still wait for deletion).
        auto *shown = barItem()->property("contentItem").value<QQuickItem *>();
        QVERIFY(shown);
        auto *cancel = shown->findChild<QQuickItem *>(QStringLiteral("contentCancel"));
        QVERIFY(cancel);
        QTest::keyClick(&window, Qt::Key_F6);
        QVERIFY(cancel->hasActiveFocus());
        QTest::keyClick(&window, Qt::Key_Space);
        // Space on the content's button runs its own onClicked, bumping pressed; only Ctrl+Z calls
        // undo.
        QCOMPARE(shown->property("pressed").toInt(), 1);
        QTest::keyClick(&window, Qt::Key_F6);
        QCOMPARE(window.activeFocusItem(), before);
        // Ctrl+Z with the focus on the content's button: the focus comes back as the bar goes.
        QTest::keyClick(&window, Qt::Key_F6);
        QVERIFY(cancel->hasActiveFocus());
        // Ctrl+Z while the button has the focus runs undo (undone becomes 2) and gives the focus
        // back as the bar goes.
        QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(undone, 2);
        QCOMPARE(window.activeFocusItem(), before);
    }

    // A page's controls at the bottom (a reply bar) keep the bars above them while they show.
    void clearancesKeepBarsAbove()
    {
        // Set before the clearance exists; bottomInset reports the larger of this and each active
        // clearance's height.
        _messenger->setBottomInset(20);
        QQmlComponent clearance(&_window->engine());
        clearance.setData(R"(
import QtQuick
import Velmo
SnackBarClearance { height: 72 }
)",
                          QUrl(QStringLiteral("clearance.qml")));
        // Owned here, so resetting it below stands for the page going away.
        std::unique_ptr<QObject> reply(
            clearance.createWithInitialProperties({{"messenger", QVariant::fromValue(_messenger.get())}}));
        QVERIFY2(reply, qPrintable(clearance.errorString()));
        // The 72 px clearance beats the 20 set directly.
        QCOMPARE(_messenger->bottomInset(), 72.0);
        _messenger->showText(QStringLiteral("Не отправлено. Сервер не ответил вовремя."));
        QVERIFY(barShown());
        const auto bottom = [&] {
            return barItem()->mapRectToScene(QRectF(0, 0, barItem()->width(), barItem()->height())).bottom();
        };
        // Worked: 700 window height, minus the 72 px inset, minus a 16 px gap, puts the bar's
        // bottom at 612.
        QCOMPARE(bottom(), 700.0 - 72 - 16);
        // An inactive clearance no longer counts, so the inset falls back to the 20 set directly.
        reply->setProperty("active", false);
        QCOMPARE(_messenger->bottomInset(), 20.0);
        reply->setProperty("active", true);
        _messenger->setBottomInset(100); // the larger wins
        QCOMPARE(_messenger->bottomInset(), 100.0);
        // Setting the inset to 0 leaves the active clearance's 72.
        _messenger->setBottomInset(0);
        QCOMPARE(_messenger->bottomInset(), 72.0);
        QSignalSpy moved(_messenger.get(), &SnackBarMessenger::bottomInsetChanged);
        reply.reset(); // the page went
        QCOMPARE(_messenger->bottomInset(), 0.0);
        // The spy is set up after the last change, so it sees only the drop from 72 to 0, emitted
        // once.
        QCOMPARE(moved.size(), 1);
        _driver->step(400);
        // The bar needs a 400 ms step to move down, ending at 700 − 16 = 684.
        QCOMPARE(bottom(), 700.0 - 16);
    }

    void customContentGetsItsProperties()
    {
        QQmlComponent content(&_window->engine());
        content.setData(R"(
import QtQuick
import Velmo
Item {
    objectName: "countdown"
    property int seconds: 0
    implicitHeight: 56
    AppText { text: "Отправим через " + parent.seconds + " с" }
}
)",
                        QUrl(QStringLiteral("countdown.qml")));
        QVERIFY2(!content.isError(), qPrintable(content.errorString()));
        SnackBarMessenger::Bar bar;
        bar.content = &content;
        // These values are set on the item made from the component for this bar.
        bar.contentProperties = {{"seconds", 30}};
        bar.durationMs = 30'000;
        _messenger->show(std::move(bar));
        QVERIFY(barShown());
        auto *item = barItem()->property("contentItem").value<QQuickItem *>();
        QVERIFY(item);
        QCOMPARE(item->objectName(), QStringLiteral("countdown"));
        QCOMPARE(item->property("seconds").toInt(), 30);
        // The bar's height follows the content's implicitHeight of 56.
        QCOMPARE(barItem()->height(), 56.0);

        // The next bar with the same content gets a fresh item with its own values.
        SnackBarMessenger::Bar next;
        next.content = &content;
        next.contentProperties = {{"seconds", 12}};
        _messenger->show(std::move(next));
        QVERIFY(barShown());
        auto *fresh = barItem()->property("contentItem").value<QQuickItem *>();
        QVERIFY(fresh);
        // Each bar gets its own item made from the same component, not the previous bar's item
        // reused.
        QVERIFY(fresh != item);
        QCOMPARE(fresh->property("seconds").toInt(), 12);

        // A plain bar after it shows its text again.
        _messenger->showText(QStringLiteral("Письмо отправлено"));
        QVERIFY(barShown());
        // A plain bar has no content item.
        QVERIFY(!barItem()->property("contentItem").value<QQuickItem *>());
        QCOMPARE(shownText(), QStringLiteral("Письмо отправлено"));
    }

    void floatsAboveTheInsetAtMost600Wide()
    {
        _messenger->setBottomInset(84);
        _messenger->showText(QStringLiteral("Письмо отправлено"));
        QVERIFY(barShown());
        const QRectF r = barItem()->mapRectToScene(QRectF(0, 0, barItem()->width(), barItem()->height()));
        // The 1000 px window is wider than 600, so the bar is 600 wide, centred at x = 500, with
        // its bottom at 700 − 84 − 16 = 600.
        QCOMPARE(r.width(), 600.0);
        QCOMPARE(r.center().x(), 500.0);
        QCOMPARE(r.bottom(), 700.0 - 84 - 16);
        // The radius is half the bar's height, which rounds the ends fully.
        QCOMPARE(barItem()->property("radius").toDouble(), r.height() / 2);

        // The window and the loaded root item are resized separately. At 400 px the bar becomes
        // 368 wide, 32 px narrower than the window.
        _window->window().resize(400, 700);
        _window->item()->setSize(QSizeF(400, 700));
        QCOMPARE(barItem()->width(), 368.0);
    }
};

// Builds a main that runs every private slot of SnackBarHostTest.
QTEST_MAIN(SnackBarHostTest)
#include "test_snack_bar_host.moc"
