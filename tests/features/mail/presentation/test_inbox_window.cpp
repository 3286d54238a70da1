// The inbox page on a real offscreen window with real mouse and key events, over the real mail
// cache, sync, actions and runner against the harness Dovecot (the screens world, on a fake clock
// for the undo window and the fresh code): a sync that keeps the first visible row and the
// selection; a swipe that archives on the server after 4 s, and its undo; lists of copies from
// several folders deciding per message; the tab badge; the fresh-code card; the problem banners;
// the two-pane layout at 840 px; the keys.

#include "await.h"
#include "core/settings/secure_store.h"
#include "core/storage/storage_errors.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/imap_pool.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/sync_status.h"
#include "features/mail/presentation/inbox_account_filter.h"
#include "features/mail/presentation/inbox_view_model.h"
#include "features/mail/presentation/mail_screen_state.h"
#include "features/mail/presentation/message_list_model.h"
#include "features/mail/presentation/message_selection.h"
#include "features/mail/presentation/qml_message_item.h"
#include "features/mail/presentation/reader_pane_scope.h"
#include "features/mail/presentation/selected_category.h"
#include "loopback.h"
#include "qml_window.h"
#include "quillbase/connection/connect.h"
#include "quillbase/connection/mail_credentials.h"
#include "quillbase/imap/imap_client.h"
#include "screens_world.h"
#include "shared/domain/mail_errors.h"
#include "ui/controls/snack_bar_messenger.h"
#include "ui/navigation/app_router.h"
#include "ui/navigation/app_routes.h"
#include "ui/navigation/route_entry.h"
#include "ui/theme/sorel_theme.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using namespace velmo;
using velmo::test::await;
using velmo::test::QmlWindow;
using velmo::test::ScreensWorld;

namespace {

constexpr qint64 kMinute = 60 * 1000;
const QString kBob = QStringLiteral("bob@velmo.test");

QByteArray rawMessage(const QString &subject, qint64 dateSecs, const QByteArray &extra = {})
{
    const QByteArray date = QDateTime::fromSecsSinceEpoch(dateSecs, QTimeZone::utc())
                                .toString(QStringLiteral("ddd, dd MMM yyyy hh:mm:ss +0000"))
                                .toLatin1();
    return "From: Bob <bob@example.org>\r\nTo: alice@velmo.test\r\nSubject: =?utf-8?b?" + subject.toUtf8().toBase64()
        + "?=\r\nDate: " + date + "\r\n" + extra
        + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nЗдравствуйте.\r\n";
}

// Generated messages n = start … start + count - 1, a minute apart from 1700000000 s on.
bool fill(const test::Dovecot &imap, const QString &folder, int count, int start = 1)
{
    const QJsonObject r =
        test::runScript(QStringLiteral("../support/sync/mailbox_filler.py"),
                        {QStringLiteral("--dir"), imap.baseDir(), QStringLiteral("--user"), imap.user(), folder,
                         QString::number(count), QStringLiteral("--start"), QString::number(start)},
                        {}, 600000);
    return r.value(QStringLiteral("ok")).toBool();
}

// The inbox page in a window over the screens world (its fake clock the app's, with a router).
struct Inbox {
    ScreensWorld w;
    std::unique_ptr<QmlWindow> win;

    explicit Inbox(const test::Dovecot &imap, bool allTab = true) : w(imap)
    {
        ServiceContainer &c = w.container();
        c.override<Clock>(std::shared_ptr<Clock>(&w.world.clock, [](Clock *) {}));
        c.override<AppRouter>(std::make_shared<AppRouter>(!c.get<AccountsController>()->state().isEmpty()));
        w.world.saveFolders();
        if (allTab)
            w.state().selectedCategory()->set(std::nullopt);
    }
    ~Inbox() { win.reset(); }

    bool show(QSize size, const QByteArray &qml = "import Velmo\nInboxScreen {}")
    {
        win = std::make_unique<QmlWindow>();
        if (!win->load(qml, size))
            return false;
        return QTest::qWaitForWindowActive(win->window());
    }
    void resize(double width, double height = 780)
    {
        win->window()->resize(int(std::ceil(width)), int(height));
        win->root()->setSize(QSizeF(width, height));
    }
    QQuickItem *find(const QString &name) const { return win->find(name); }
    QQuickItem *list() const { return find(QStringLiteral("inboxList")); }
    MessageListModel *rows() const
    {
        return qobject_cast<MessageListModel *>(list()->property("rows").value<QObject *>());
    }
    InboxViewModel *vm() const
    {
        return qobject_cast<InboxViewModel *>(find(QStringLiteral("inboxPage"))->property("vm").value<QObject *>());
    }
    ReaderPaneScope *pane() const
    {
        return qobject_cast<ReaderPaneScope *>(win->root()->property("paneState").value<QObject *>());
    }
    QQuickItem *tile(const QString &key) const { return find(QStringLiteral("tile:") + key); }
    AppRouter &router() { return *w.container().get<AppRouter>(); }
    MessageSelection &selection() { return *w.state().selection(); }

    // Where the list shows content below the app bar and the tabs, in its own coordinates.
    double visibleTop() const
    {
        QQuickItem *bar = find(QStringLiteral("categoryTabs"));
        return bar->mapToItem(list(), QPointF(0, bar->height())).y();
    }
    // The row at the top of what shows, and its tile's place in the window.
    int firstVisibleRow() const
    {
        QQuickItem *l = list();
        int row = -1;
        const double y = l->property("contentY").toDouble() + visibleTop() + 1;
        QMetaObject::invokeMethod(l, "indexAt", Q_RETURN_ARG(int, row), Q_ARG(qreal, 30.0), Q_ARG(qreal, y));
        return row;
    }
    double sceneY(QQuickItem *item) const { return item->mapToScene(QPointF(0, 0)).y(); }
    void scrollTo(double contentY)
    {
        list()->setProperty("contentY", contentY);
        QTest::qWait(50);
    }
    void sync() { await(w.sync().syncAccount(w.world.account), 120000); }
    // Presses near the tile's end and drags it `dx` to the side, in small steps, then lets go.
    void swipe(QQuickItem *item, int dx)
    {
        QPoint at = QmlWindow::centre(item);
        at.setX(dx < 0 ? int(item->mapToScene(QPointF(item->width() - 40, 0)).x()) : 40);
        QTest::mousePress(win->window(), Qt::LeftButton, {}, at);
        const int steps = std::abs(dx) / 8;
        for (int i = 1; i <= steps; ++i) {
            at.rx() += dx < 0 ? -8 : 8;
            QTest::mouseMove(win->window(), at);
            QTest::qWait(5);
        }
        QTest::mouseRelease(win->window(), Qt::LeftButton, {}, at);
    }
    void key(Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(win->window(), k, m); }
};

} // namespace

class TestInboxWindow : public QObject {
    Q_OBJECT

    test::Dovecot _imap;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_imap.start({.extraUsers = {kBob}}), qPrintable(_imap.error())); }

    void init()
    {
        // A QML error in the page is a fault here too, not only a line in the log.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^qrc:/Velmo/")));
        for (const char *folder : {"INBOX", "Archive", "Trash", "Sent"})
            test::clearFolder(_imap, QString::fromLatin1(folder));
    }

    void syncKeepsTheFirstVisibleRowAndTheSelection()
    {
        QVERIFY(fill(_imap, QStringLiteral("INBOX"), 70));
        Inbox inbox(_imap);
        inbox.sync();
        QVERIFY(inbox.show({420, 780}));
        QTRY_VERIFY_WITH_TIMEOUT(inbox.rows()->messageCount() == 70, 10000);
        QSignalSpy resets(inbox.rows(), &QAbstractItemModel::modelReset);

        // Halfway down, one message selected with Ctrl and a click.
        QQuickItem *list = inbox.list();
        inbox.scrollTo(list->property("originY").toDouble() + list->property("contentHeight").toDouble() / 2);
        const int first = inbox.firstVisibleRow();
        QVERIFY(first > 10);
        const QString firstKey = inbox.rows()->keyAt(first);
        const int picked = inbox.rows()->nextConversation(first, 2);
        const QString pickedKey = inbox.rows()->keyAt(picked);
        QQuickItem *pickedTile = inbox.tile(pickedKey);
        QVERIFY(pickedTile);
        QTest::mouseClick(inbox.win->window(), Qt::LeftButton, Qt::ControlModifier, QmlWindow::centre(pickedTile));
        QCOMPARE(inbox.selection().keys(), QStringList{pickedKey});
        QQuickItem *firstTile = inbox.tile(firstKey);
        QVERIFY(firstTile);
        const double firstAt = inbox.sceneY(firstTile);
        const double pickedAt = inbox.sceneY(pickedTile);

        // 25 newer messages arrive with a sync.
        QVERIFY(fill(_imap, QStringLiteral("INBOX"), 25, 1000));
        inbox.sync();
        QTRY_VERIFY_WITH_TIMEOUT(inbox.rows()->messageCount() == 95, 10000);
        QTest::qWait(50);

        QCOMPARE(resets.count(), 0);
        QCOMPARE(inbox.rows()->keyAt(inbox.firstVisibleRow()), firstKey);
        QCOMPARE(inbox.tile(firstKey), firstTile);
        QVERIFY(std::abs(inbox.sceneY(firstTile) - firstAt) < 1);
        QVERIFY(std::abs(inbox.sceneY(pickedTile) - pickedAt) < 1);
        QCOMPARE(inbox.selection().keys(), QStringList{pickedKey});
        QVERIFY(pickedTile->property("selected").toBool());
        // The new mail is above, under the top of the list.
        QCOMPARE(inbox.rows()->keyAt(1).section(QLatin1Char('|'), 0, 1),
                 inbox.w.world.account.id + QStringLiteral("|INBOX"));
        QVERIFY(inbox.rows()->rowOfKey(firstKey) > first + 20);
    }

    void rowsScrolledAwayComeBackAsTheirOwn()
    {
        // The list reuses delegates: after scrolling to the end and back, each row on screen shows
        // its own message and selection, and a row left half swiped comes back at rest.
        QVERIFY(fill(_imap, QStringLiteral("INBOX"), 70));
        Inbox inbox(_imap);
        inbox.sync();
        QVERIFY(inbox.show({420, 780}));
        QTRY_VERIFY_WITH_TIMEOUT(inbox.rows()->messageCount() == 70, 10000);
        MessageListModel *rows = inbox.rows();
        const auto swipeRow = [](QQuickItem *tile) -> QQuickItem * {
            for (QQuickItem *p = tile; p; p = p->parentItem())
                if (p->property("collapsing").isValid())
                    return p;
            return nullptr;
        };
        QQuickItem *held = swipeRow(inbox.tile(rows->keyAt(rows->nextConversation(-1, 1))));
        QVERIFY(held);
        QMetaObject::invokeMethod(held, "_hold", Q_ARG(QVariant, -40));
        QVERIFY(held->property("offset").toDouble() < -1);
        const QString selectedKey = rows->keyAt(rows->nextConversation(-1, 3));
        rows->toggleSelection(rows->rowOfKey(selectedKey));

        QQuickItem *list = inbox.list();
        for (int i = 0; i < 3; ++i) {
            QMetaObject::invokeMethod(list, "positionViewAtEnd");
            QTest::qWait(50);
            QMetaObject::invokeMethod(list, "positionViewAtBeginning");
            QTest::qWait(50);
        }
        QTest::qWait(100);
        int checked = 0;
        for (int row = 0; row < 8; ++row) {
            if (!rows->isConversation(row))
                continue;
            const QString key = rows->keyAt(row);
            QQuickItem *tile = inbox.tile(key);
            QVERIFY2(tile, qPrintable(key));
            QCOMPARE(tile->property("title").toString(),
                     rows->data(rows->index(row), MessageListModel::TitleRole).toString());
            QCOMPARE(tile->property("subject").toString(),
                     rows->data(rows->index(row), MessageListModel::SubjectRole).toString());
            QCOMPARE(tile->property("selected").toBool(), key == selectedKey);
            QCOMPARE(swipeRow(tile)->property("offset").toDouble(), 0.0);
            ++checked;
        }
        QVERIFY(checked >= 4);
    }

    // Scrolled to its end over and over while the cache holds 200 messages: the list grows from the
    // cache by 50 at a time and no page of older mail is asked of the server until all 200 show.
    void scrollingToTheEndAsksNoServerWhileTheCacheHasMore()
    {
        QVERIFY(fill(_imap, QStringLiteral("INBOX"), 260));
        Inbox inbox(_imap);
        inbox.sync();
        const std::optional<MailFolder> folder = [&]() -> std::optional<MailFolder> {
            for (const MailFolder &f : await(inbox.w.world.cache->mailboxes(inbox.w.world.account.id)))
                if (f.role == MailboxRole::inbox)
                    return f;
            return std::nullopt;
        }();
        QVERIFY(folder);
        for (int page = 0; page < 2; ++page) // 50 older messages a page
            QVERIFY(await(inbox.w.sync().loadOlder(inbox.w.world.account, *folder), 120000));
        QCOMPARE(await(inbox.w.world.cache->inbox(std::nullopt, std::nullopt, 1000)).size(), 200);
        QVERIFY(inbox.show({420, 780}));
        QTRY_VERIFY_WITH_TIMEOUT(inbox.rows()->messageCount() == 100, 10000);

        const QByteArray before = _imap.commandLog();
        QQuickItem *list = inbox.list();
        QElapsedTimer clock;
        clock.start();
        bool nudge = false;
        // Every turn of the event loop a little further down at the end, as a wheel does.
        while (inbox.rows()->messageCount() < 200 && clock.elapsed() < 30000) {
            QMetaObject::invokeMethod(list, "positionViewAtEnd");
            if ((nudge = !nudge))
                list->setProperty("contentY", list->property("contentY").toDouble() - 2);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        QCOMPARE(inbox.rows()->messageCount(), 200);
        QTest::qWait(200);
        const QByteArray commands = test::commandsSince(_imap, before);
        QVERIFY2(!commands.contains("UID SEARCH UID 1:"), commands.constData());
    }

    // The keyboard's row is the focused accessible object (the bridge reports each move from the
    // focus change, the e2e keyboard flow reads it over AT-SPI), named in words; its buttons come after it (Right, Tab) and nowhere else.
    void theCurrentRowHoldsTheFocus()
    {
        Inbox inbox(_imap);
        const QByteArray thread = "References: <root@velmo.test>\r\n";
        inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("Раз"), 1700000100, thread));
        const MessageItem threadHead =
            inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("Два"), 1700000200, thread));
        const MessageItem single =
            inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("Один"), 1700000300));
        MailSummary s;
        s.uid = 70;
        s.subject = QStringLiteral("Код для входа");
        s.from = MailContact(QStringLiteral("noreply@bank.example.com"), QStringLiteral("Банк"));
        s.date = 1700000400000;
        Classification c{MailCategory::codes, ClassificationSource::heuristics, QStringLiteral("код"),
                         QStringLiteral("482915")};
        await(inbox.w.world.cache->upsertMessages(inbox.w.world.account.id, QStringLiteral("INBOX"), {{c, s}},
                                                  MailboxRole::inbox, 1));
        const QString codeKey = MessageRef(inbox.w.world.account.id, QStringLiteral("INBOX"), 70).key();
        QVERIFY(inbox.show({420, 780}));
        QTRY_VERIFY(inbox.tile(threadHead.ref.key()) && inbox.tile(single.ref.key()) && inbox.tile(codeKey));
        MessageListModel *rows = inbox.rows();
        QQuickItem *list = inbox.list();
        QQuickWindow *window = inbox.win->window();
        list->forceActiveFocus();

        const auto focusedRow = [&] {
            QQuickItem *item = window->activeFocusItem();
            return item ? item->objectName() : QString();
        };
        const auto moveTo = [&](const QString &key) {
            for (int i = 0; i < 8; ++i) {
                const int at = list->property("currentIndex").toInt();
                const int target = rows->rowOfKey(key);
                if (at == target)
                    return true;
                inbox.key(at < target ? Qt::Key_Down : Qt::Key_Up);
            }
            return false;
        };

        QVERIFY(moveTo(single.ref.key()));
        QCOMPARE(focusedRow(), QStringLiteral("tile:") + single.ref.key());
        QAccessibleInterface *row = QAccessible::queryAccessibleInterface(window->activeFocusItem());
        QVERIFY(row);
        QCOMPARE(row->role(), QAccessible::ListItem);
        QVERIFY(row->state().focused);
        QVERIFY(row->state().focusable);
        const QString name = row->text(QAccessible::Name);
        QVERIFY2(name.startsWith(QStringLiteral("Bob, Один, ")) && name.contains(QStringLiteral("непрочитанное")),
                 qPrintable(name));
        // A row without buttons: Tab leaves the list.
        inbox.key(Qt::Key_Tab);
        QVERIFY(window->activeFocusItem() && !list->isAncestorOf(window->activeFocusItem()));
        list->forceActiveFocus();
        QCOMPARE(focusedRow(), QStringLiteral("tile:") + single.ref.key());

        // Tab goes top to bottom: the bar's search, the chosen category tab, then the list's row.
        QQuickItem *search = inbox.find(QStringLiteral("search"));
        QVERIFY(search);
        search->forceActiveFocus(Qt::TabFocusReason);
        inbox.key(Qt::Key_Tab);
        QVERIFY2(window->activeFocusItem()
                     && window->activeFocusItem()->objectName().startsWith(QStringLiteral("tab:")),
                 qPrintable(window->activeFocusItem() ? window->activeFocusItem()->objectName() : QString()));
        inbox.key(Qt::Key_Tab);
        QCOMPARE(focusedRow(), QStringLiteral("tile:") + single.ref.key());
        inbox.key(Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(window->activeFocusItem()->objectName().startsWith(QStringLiteral("tab:")));
        list->forceActiveFocus();

        // The code's row: named with its code; Right and Left go to its chip and back, Tab too.
        QVERIFY(moveTo(codeKey));
        QQuickItem *codeTile = inbox.tile(codeKey);
        QCOMPARE(window->activeFocusItem(), codeTile);
        QVERIFY2(QAccessible::queryAccessibleInterface(codeTile)
                     ->text(QAccessible::Name)
                     .contains(QStringLiteral("код 482915")),
                 qPrintable(QAccessible::queryAccessibleInterface(codeTile)->text(QAccessible::Name)));
        inbox.key(Qt::Key_Right);
        QAccessibleInterface *chip = QAccessible::queryAccessibleInterface(window->activeFocusItem());
        QCOMPARE(chip->text(QAccessible::Name), QStringLiteral("Копировать код 482915"));
        QVERIFY(codeTile->isAncestorOf(window->activeFocusItem()));
        inbox.key(Qt::Key_Left);
        QCOMPARE(window->activeFocusItem(), codeTile);
        inbox.key(Qt::Key_Tab);
        QCOMPARE(QAccessible::queryAccessibleInterface(window->activeFocusItem())->text(QAccessible::Name),
                 QStringLiteral("Копировать код 482915"));
        inbox.key(Qt::Key_Down);
        QVERIFY(window->activeFocusItem()->objectName().startsWith(QStringLiteral("tile:")));

        // The thread's row: its count is a button to the right of it.
        QVERIFY(moveTo(threadHead.ref.key()));
        QQuickItem *threadTile = inbox.tile(threadHead.ref.key());
        QCOMPARE(window->activeFocusItem(), threadTile);
        QVERIFY2(QAccessible::queryAccessibleInterface(threadTile)
                     ->text(QAccessible::Name)
                     .contains(QStringLiteral("писем в переписке: 2")),
                 qPrintable(QAccessible::queryAccessibleInterface(threadTile)->text(QAccessible::Name)));
        inbox.key(Qt::Key_Right);
        QCOMPARE(window->activeFocusItem()->objectName(), QStringLiteral("threadCount"));
        inbox.key(Qt::Key_Return);
        QTRY_VERIFY(threadTile->property("expanded").toBool());
    }

    // Esc from the list closes the message opened beside it by a click; a message closed from the
    // pane hands the focus back to the list, a removed one to the row that took its place, whose
    // message the pane then shows (nothing once the list is empty).
    void focusComesBackToTheList()
    {
        Inbox inbox(_imap);
        const MessageItem third =
            inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("Третье"), 1700000100));
        const MessageItem second =
            inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("Второе"), 1700000200));
        const MessageItem first =
            inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("Первое"), 1700000300));
        QVERIFY(inbox.show({1180, 780}));
        QTRY_VERIFY(inbox.tile(first.ref.key()) && inbox.tile(second.ref.key()) && inbox.tile(third.ref.key()));
        ReaderPaneScope *pane = inbox.pane();
        QQuickWindow *window = inbox.win->window();

        QTest::mouseClick(window, Qt::LeftButton, {}, QmlWindow::centre(inbox.tile(first.ref.key())));
        QCOMPARE(pane->openKey(), first.ref.key());
        QCOMPARE(window->activeFocusItem(), inbox.tile(first.ref.key()));
        inbox.key(Qt::Key_Escape);
        QCOMPARE(pane->entry(), nullptr);
        QCOMPARE(window->activeFocusItem(), inbox.tile(first.ref.key()));

        // Into the message (as Tab takes the focus there), closed by its Esc: back on its row.
        const std::function<QQuickItem *(QQuickItem *)> messageIn = [&](QQuickItem *item) -> QQuickItem * {
            if (item->objectName() == QStringLiteral("messageScreen"))
                return item;
            for (QQuickItem *child : item->childItems())
                if (QQuickItem *found = messageIn(child))
                    return found;
            return nullptr;
        };
        const auto messagePage = [&] { return messageIn(inbox.find(QStringLiteral("readerPane"))); };
        QTest::mouseClick(window, Qt::LeftButton, {}, QmlWindow::centre(inbox.tile(first.ref.key())));
        QTRY_VERIFY(messagePage() && messagePage()->property("content").toBool());
        // Tab went through the tabs and the header on its way to the message: the list page and
        // the list last had them.
        inbox.find(QStringLiteral("tab:0"))->forceActiveFocus();
        inbox.list()->forceActiveFocus();
        messagePage()->forceActiveFocus();
        inbox.key(Qt::Key_Escape);
        QCOMPARE(pane->entry(), nullptr);
        QTRY_COMPARE(window->activeFocusItem(), inbox.tile(first.ref.key()));

        // Deleted from the message: on the row below, which took its place.
        QTest::mouseClick(window, Qt::LeftButton, {}, QmlWindow::centre(inbox.tile(first.ref.key())));
        QTRY_VERIFY(messagePage() && messagePage()->property("content").toBool());
        messagePage()->forceActiveFocus();
        inbox.key(Qt::Key_Delete);
        QTRY_VERIFY(inbox.rows()->rowOfKey(first.ref.key()) < 0);
        QTRY_COMPARE(window->activeFocusItem(), inbox.tile(second.ref.key()));
        QCOMPARE(pane->openKey(), second.ref.key());
        QTRY_VERIFY(messagePage() && messagePage()->property("content").toBool());

        // Deleted from the list with Delete: the same.
        inbox.key(Qt::Key_Delete);
        QTRY_VERIFY(inbox.rows()->rowOfKey(second.ref.key()) < 0);
        QTRY_COMPARE(window->activeFocusItem(), inbox.tile(third.ref.key()));
        QVERIFY(inbox.tile(third.ref.key())->property("current").toBool());
        QTRY_COMPARE(pane->openKey(), third.ref.key());

        // The last one: nothing takes its place.
        inbox.key(Qt::Key_Delete);
        QTRY_VERIFY(inbox.rows()->rowOfKey(third.ref.key()) < 0);
        QTRY_COMPARE(pane->entry(), nullptr);
    }

    // Alone in a 420 px window the tab row is cut: the wheel moves it sideways (not the list), a fade
    // marks the cut edge, the arrows go from tab to tab (one Tab stop) and keep the chosen one in
    // view; they are page tabs.
    void categoryTabsScrollAndStep()
    {
        Inbox inbox(_imap, false);
        inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("Первое"), 1700000300));
        QVERIFY(inbox.show({420, 780}));
        QQuickItem *tabs = inbox.find(QStringLiteral("categoryTabs"));
        QTRY_COMPARE(tabs->property("count").toInt(), 6);
        QVERIFY(!tabs->property("wrap").toBool());
        QQuickWindow *window = inbox.win->window();
        QQuickItem *fadeStart = inbox.find(QStringLiteral("tabsFadeStart"));
        QQuickItem *fadeEnd = inbox.find(QStringLiteral("tabsFadeEnd"));
        const double minX = tabs->property("minX").toDouble();
        const double maxX = tabs->property("maxX").toDouble();
        QVERIFY(maxX > minX + 100);
        QTRY_COMPARE(tabs->property("contentX").toDouble(), minX);
        QVERIFY(fadeEnd->isVisible());
        QVERIFY(!fadeStart->isVisible());

        const double listY = inbox.list()->property("contentY").toDouble();
        const auto wheel = [&](int dy) {
            const QPointF at = tabs->mapToScene(QPointF(tabs->width() / 2, tabs->height() / 2));
            QWheelEvent event(at, window->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QGuiApplication::sendEvent(window, &event);
        };
        wheel(-120);
        QCOMPARE(tabs->property("contentX").toDouble(), std::min(maxX, minX + 120));
        for (int i = 0; i < 10; ++i)
            wheel(-120);
        QCOMPARE(tabs->property("contentX").toDouble(), maxX);
        QCOMPARE(inbox.list()->property("contentY").toDouble(), listY);
        QVERIFY(!fadeEnd->isVisible());
        QVERIFY(fadeStart->isVisible());
        wheel(120);
        QVERIFY(tabs->property("contentX").toDouble() < maxX);

        // Keys: the chosen tab is the row's one stop; Right goes along, the chosen one in view.
        QQuickItem *first = inbox.find(QStringLiteral("tab:0"));
        QCOMPARE(QAccessible::queryAccessibleInterface(first)->role(), QAccessible::PageTab);
        QVERIFY(first->activeFocusOnTab());
        QVERIFY(!inbox.find(QStringLiteral("tab:1"))->activeFocusOnTab());
        for (int i = 0; i < 10; ++i)
            wheel(120);
        first->forceActiveFocus(Qt::TabFocusReason);
        const QVariantList list = inbox.vm()->property("tabs").toList();
        for (int i = 1; i < list.size(); ++i) {
            inbox.key(Qt::Key_Right);
            const int category = list.at(i).toMap().value(QStringLiteral("category")).toInt();
            QCOMPARE(inbox.vm()->property("category").toInt(), category);
            QQuickItem *tab = window->activeFocusItem();
            QCOMPARE(tab->objectName(), QStringLiteral("tab:%1").arg(category));
            QTRY_VERIFY(tab->mapToItem(tabs, QPointF(0, 0)).x() >= 0);
            QTRY_VERIFY(tab->mapToItem(tabs, QPointF(tab->width(), 0)).x() <= tabs->width());
        }
        inbox.key(Qt::Key_Left);
        QCOMPARE(inbox.vm()->property("category").toInt(),
                 list.at(list.size() - 2).toMap().value(QStringLiteral("category")).toInt());
        inbox.key(Qt::Key_Tab);
        QVERIFY(!window->activeFocusItem()->objectName().startsWith(QStringLiteral("tab:")));
    }

    void swipeArchivesAfterFourSecondsAndUndoBringsItBack()
    {
        Inbox inbox(_imap);
        const MessageItem kept =
            inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("Оставить"), 1700000100));
        const MessageItem gone =
            inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("В архив"), 1700000200));
        QVERIFY(inbox.show({420, 780}));
        QTRY_VERIFY(inbox.tile(gone.ref.key()) && inbox.tile(kept.ref.key()));

        // Dragged left past the arming point: the row goes at once, the server waits 4 s.
        inbox.swipe(inbox.tile(gone.ref.key()), -150);
        QTRY_VERIFY(inbox.rows()->rowOfKey(gone.ref.key()) < 0);
        QTRY_COMPARE(inbox.w.messenger().text(), QStringLiteral("Письмо в архиве"));
        QCOMPARE(inbox.w.messenger().actionText(), QStringLiteral("Отменить"));
        QCOMPARE(_imap.uids(QStringLiteral("INBOX")).size(), 2);
        inbox.w.world.clock.advance(4000);
        QTRY_COMPARE_WITH_TIMEOUT(_imap.uids(QStringLiteral("Archive")).size(), 1, 10000);
        QCOMPARE(_imap.uids(QStringLiteral("INBOX")).size(), 1);
        QTRY_VERIFY(inbox.w.messenger().currentId() == 0);

        // The other one, undone within the 4 s: back in the list, never moved on the server.
        inbox.swipe(inbox.tile(kept.ref.key()), -150);
        QTRY_COMPARE(inbox.w.messenger().actionText(), QStringLiteral("Отменить"));
        QTRY_VERIFY(inbox.rows()->rowOfKey(kept.ref.key()) < 0);
        inbox.w.messenger().triggerAction();
        // The undo restores the row through the cache and the list's next step: a busy machine
        // takes longer than QTRY's 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(inbox.tile(kept.ref.key()), 15000 * VELMO_TIME_FACTOR);
        QVERIFY(inbox.tile(kept.ref.key())->isVisible());
        inbox.w.world.clock.advance(5000);
        QTest::qWait(300);
        QCOMPARE(_imap.uids(QStringLiteral("INBOX")).size(), 1);
        QCOMPARE(_imap.uids(QStringLiteral("Archive")).size(), 1);
    }

    void swipeRightMarksTheConversationRead()
    {
        Inbox inbox(_imap);
        const QByteArray thread = "References: <root@velmo.test>\r\n";
        const MessageItem older =
            inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("Раз"), 1700000100, thread));
        const MessageItem newer =
            inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("Два"), 1700000200, thread));
        const MessageItem other =
            inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("Убрать"), 1700000300));
        QVERIFY(inbox.show({420, 780}));
        QTRY_VERIFY(inbox.tile(newer.ref.key()) && inbox.tile(other.ref.key()));
        QCOMPARE(inbox.rows()->messagesAt(inbox.rows()->rowOfKey(newer.ref.key())).size(), 2);
        // An undo bar is up when the conversation is marked read: it stays, nothing replaces it.
        inbox.swipe(inbox.tile(other.ref.key()), -150);
        QTRY_COMPARE(inbox.w.messenger().actionText(), QStringLiteral("Отменить"));
        const int undo = inbox.w.messenger().currentId();
        inbox.swipe(inbox.tile(newer.ref.key()), 150);
        QTRY_VERIFY_WITH_TIMEOUT(
            test::serverFlags(_imap, QStringLiteral("INBOX"), older.ref.uid).contains(QStringLiteral("\\Seen"))
                && test::serverFlags(_imap, QStringLiteral("INBOX"), newer.ref.uid).contains(QStringLiteral("\\Seen")),
            10000);
        QTRY_VERIFY(!inbox.tile(newer.ref.key())->property("unread").toBool());
        QCOMPARE(inbox.w.messenger().currentId(), undo);
        QCOMPARE(inbox.w.messenger().text(), QStringLiteral("Письмо в архиве"));
    }

    // The parts a tile makes only when it shows them answer the mouse as before: the thread count
    // opens and closes its thread, the avatar toggles the selection, the rest of the tile opens.
    void tilePartsAnswerClicks()
    {
        Inbox inbox(_imap);
        const QByteArray thread = "References: <root@velmo.test>\r\n";
        inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("Раз"), 1700000100, thread));
        const MessageItem newer =
            inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("Два"), 1700000200, thread));
        const MessageItem single =
            inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("Один"), 1700000300));
        QVERIFY(inbox.show({420, 780}));
        QTRY_VERIFY(inbox.tile(newer.ref.key()) && inbox.tile(single.ref.key()));
        QQuickItem *threadTile = inbox.tile(newer.ref.key());
        QQuickItem *singleTile = inbox.tile(single.ref.key());
        QVERIFY(!singleTile->findChild<QQuickItem *>(QStringLiteral("threadCount")));

        QQuickItem *count = threadTile->findChild<QQuickItem *>(QStringLiteral("threadCount"));
        QVERIFY(count && count->isVisible());
        QTest::mouseClick(inbox.win->window(), Qt::LeftButton, {}, QmlWindow::centre(count));
        QTRY_VERIFY(threadTile->property("expanded").toBool());
        QTest::mouseClick(inbox.win->window(), Qt::LeftButton, {}, QmlWindow::centre(count));
        QTRY_VERIFY(!threadTile->property("expanded").toBool());

        const auto avatar = [&](QQuickItem *tile) { return tile->mapToScene(QPointF(16 + 22, 12 + 22)).toPoint(); };
        QTest::mouseClick(inbox.win->window(), Qt::LeftButton, {}, avatar(singleTile));
        QCOMPARE(inbox.selection().count(), 1);
        QTRY_VERIFY(singleTile->property("selected").toBool());
        QTRY_VERIFY(threadTile->property("selecting").toBool());
        QTest::mouseClick(inbox.win->window(), Qt::LeftButton, {}, avatar(singleTile));
        QCOMPARE(inbox.selection().count(), 0);
        QTRY_VERIFY(!singleTile->property("selecting").toBool());

        QTest::mouseClick(inbox.win->window(), Qt::LeftButton, {}, QmlWindow::centre(singleTile));
        QCOMPARE(inbox.selection().count(), 0);
        QTRY_COMPARE(inbox.router().location(), AppRoutes::message(single.ref));
    }

    // A list of copies from several folders (as search shows them): each copy is acted on as its
    // folder allows.
    void copiesInOtherFoldersAreDecidedOneByOne_data()
    {
        QTest::addColumn<bool>("fromArchive");
        QTest::newRow("archiving an inbox copy keeps the trashed one, without an archive folder") << false;
        QTest::newRow("bringing an archived copy back leaves the Sent one in Sent") << true;
    }

    void copiesInOtherFoldersAreDecidedOneByOne()
    {
        QFETCH(bool, fromArchive);
        ScreensWorld w(_imap);
        w.world.saveFolders(true, fromArchive);
        const QByteArray thread = "References: <root@velmo.test>\r\n";
        const QString firstFolder = fromArchive ? QStringLiteral("Archive") : QStringLiteral("INBOX");
        const QString otherFolder = fromArchive ? QStringLiteral("Sent") : QStringLiteral("Trash");
        const MessageItem other = w.world.deliver(otherFolder, rawMessage(QStringLiteral("Копия"), 1700000100, thread));
        const MessageItem first = w.world.deliver(firstFolder, rawMessage(QStringLiteral("Ответ"), 1700000200, thread));
        MessageListModel model;
        model.setMessages({first, other});
        QCOMPARE(model.messagesAt(model.rowOfKey(first.ref.key())).size(), 2);
        QCOMPARE(model.data(model.index(model.rowOfKey(first.ref.key())), MessageListModel::RestoresRole).toBool(),
                 fromArchive);

        QSignalSpy finished(&model, &MessageListModel::removalFinished);
        model.swipeRemove(first.ref.key());
        QCOMPARE(model.rowOfKey(first.ref.key()), -1);
        QVERIFY(finished.wait(20000));
        // The copy that stayed shows again: no row is left invisible.
        QVERIFY(model.rowOfKey(other.ref.key()) >= 0);
        QVERIFY(!model.hiddenKeys().contains(other.ref.key()));
        QCOMPARE(w.messenger().text(),
                 fromArchive ? QStringLiteral("Возвращено во «Входящие»") : QStringLiteral("Письмо в корзине"));

        w.world.clock.advance(4000);
        if (fromArchive) {
            QTRY_COMPARE_WITH_TIMEOUT(_imap.uids(QStringLiteral("INBOX")).size(), 1, 10000);
            QCOMPARE(_imap.uids(QStringLiteral("Archive")).size(), 0);
            QCOMPARE(_imap.uids(QStringLiteral("Sent")).size(), 1);
        } else {
            // Both copies in the trash: the trashed one was not deleted for good.
            QTRY_COMPARE_WITH_TIMEOUT(_imap.uids(QStringLiteral("Trash")).size(), 2, 10000);
            QCOMPARE(_imap.uids(QStringLiteral("INBOX")).size(), 0);
        }
        QVERIFY(w.world.cached(other.ref).has_value());
    }

    // The shell's bottom bar while messages are selected, under the inbox as the shell lays it out.
    void selectionActionsActOnTheSelection()
    {
        Inbox inbox(_imap);
        QList<MessageItem> mail;
        for (int i = 0; i < 3; ++i)
            mail << inbox.w.world.deliver(QStringLiteral("INBOX"),
                                          rawMessage(QStringLiteral("Письмо %1").arg(i), 1700000100 + i * 60));
        QVERIFY(inbox.show({420, 780},
                           "import QtQuick\nimport Velmo\nItem {\n"
                           "  InboxScreen { width: parent.width; height: parent.height - 64 }\n"
                           "  SelectionActions { objectName: \"actions\"; y: parent.height - 64; width: parent.width;"
                           " height: 64; visible: MailScreenState.selection.nonEmpty }\n}"));
        QTRY_VERIFY(inbox.tile(mail[0].ref.key()) && inbox.tile(mail[2].ref.key()));
        QVERIFY(!inbox.find(QStringLiteral("actions"))->isVisible());
        const auto pick = [&](const MessageItem &m) {
            QTest::mouseClick(inbox.win->window(), Qt::LeftButton, Qt::ControlModifier,
                              QmlWindow::centre(inbox.tile(m.ref.key())));
        };

        // Unread mail offers "Прочитано"; it marks the selection read on the server.
        pick(mail[0]);
        pick(mail[1]);
        QCOMPARE(inbox.selection().count(), 2);
        QQuickItem *read = inbox.find(QStringLiteral("selection:markRead"));
        QVERIFY(read && read->isVisible());
        QCOMPARE(read->property("text").toString(), QStringLiteral("Прочитано"));
        QTest::mouseClick(inbox.win->window(), Qt::LeftButton, {}, QmlWindow::centre(read));
        QCOMPARE(inbox.selection().count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            test::serverFlags(_imap, QStringLiteral("INBOX"), mail[0].ref.uid).contains(QStringLiteral("\\Seen"))
                && test::serverFlags(_imap, QStringLiteral("INBOX"), mail[1].ref.uid)
                       .contains(QStringLiteral("\\Seen")),
            10000);
        QVERIFY(!test::serverFlags(_imap, QStringLiteral("INBOX"), mail[2].ref.uid).contains(QStringLiteral("\\Seen")));

        // "В архив" takes both away at once and moves them after the undo window.
        pick(mail[0]);
        pick(mail[2]);
        QQuickItem *archive = inbox.find(QStringLiteral("selection:archive"));
        QVERIFY(archive && archive->isVisible());
        QCOMPARE(archive->property("text").toString(), QStringLiteral("В архив"));
        QTest::mouseClick(inbox.win->window(), Qt::LeftButton, {}, QmlWindow::centre(archive));
        QCOMPARE(inbox.selection().count(), 0);
        QTRY_VERIFY(inbox.rows()->rowOfKey(mail[0].ref.key()) < 0 && inbox.rows()->rowOfKey(mail[2].ref.key()) < 0);
        QVERIFY(inbox.rows()->rowOfKey(mail[1].ref.key()) >= 0);
        QTRY_COMPARE(inbox.w.messenger().actionText(), QStringLiteral("Отменить"));
        inbox.w.world.clock.advance(4000);
        QTRY_COMPARE_WITH_TIMEOUT(_imap.uids(QStringLiteral("Archive")).size(), 2, 10000);
        QCOMPARE(_imap.uids(QStringLiteral("INBOX")).size(), 1);
    }

    void badgeSaysNinetyNinePlus_data()
    {
        QTest::addColumn<int>("unread");
        QTest::addColumn<QString>("badge");
        QTest::newRow("99") << 99 << "99";
        QTest::newRow("100") << 100 << "99+";
    }

    void badgeSaysNinetyNinePlus()
    {
        QFETCH(int, unread);
        QFETCH(QString, badge);
        Inbox inbox(_imap, false);
        QList<std::pair<Classification, MailSummary>> rows;
        for (int i = 1; i <= unread; ++i) {
            MailSummary s;
            s.uid = i;
            s.subject = QStringLiteral("Письмо %1").arg(i);
            s.from = MailContact(QStringLiteral("anna@example.org"));
            s.date = inbox.w.world.clock.nowMs() - i * kMinute;
            rows.append({Classification{MailCategory::important, ClassificationSource::heuristics, {}, {}}, s});
        }
        MailSummary read;
        read.uid = 1000;
        read.seen = true;
        read.from = MailContact(QStringLiteral("news@example.org"));
        rows.append({Classification{MailCategory::newsletters, ClassificationSource::heuristics, {}, {}}, read});
        await(inbox.w.world.cache->upsertMessages(inbox.w.world.account.id, QStringLiteral("INBOX"), rows,
                                                  MailboxRole::inbox, 1));
        QVERIFY(inbox.show({1180, 780}));
        QTRY_COMPARE(inbox.find(QStringLiteral("badge:0"))->property("text").toString(), badge);
        QVERIFY(inbox.find(QStringLiteral("badge:0"))->isVisible());
        // Read mail counts nowhere; the all tab never has a badge.
        QVERIFY(!inbox.find(QStringLiteral("badge:3"))->isVisible());
        QVERIFY(!inbox.find(QStringLiteral("badge:-1"))->isVisible());
    }

    void everyTabShowsWholeBesideThePane_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("crowded");
        // The page's own width beside the rail: 840 is where the pane appears; then the desktop's
        // 1000, 1180, 1920 and 2560 px windows.
        for (const double width : {840.0, 919.0, 1099.0, 1839.0, 2479.0}) {
            QTest::addRow("%g", width) << width << false;
            QTest::addRow("%g, 99+ in every tab", width) << width << true;
        }
    }

    // Beside the reading pane every tab lies whole inside the list's column (wrapping when the row
    // is too long), and a click anywhere on any tab chooses it; the pane starts past the column.
    void everyTabShowsWholeBesideThePane()
    {
        QFETCH(double, width);
        QFETCH(bool, crowded);
        Inbox inbox(_imap, false);
        QList<std::pair<Classification, MailSummary>> rows;
        const int each = crowded ? 100 : 1;
        for (const MailCategory category : {MailCategory::important, MailCategory::codes, MailCategory::notifications,
                                            MailCategory::newsletters, MailCategory::spam}) {
            for (int i = 0; i < each; ++i) {
                MailSummary s;
                s.uid = uint(rows.size() + 1);
                s.from = MailContact(QStringLiteral("anna@example.org"));
                s.date = inbox.w.world.clock.nowMs() - (rows.size() + 1) * kMinute;
                rows.append({Classification{category, ClassificationSource::heuristics, {}, {}}, s});
            }
        }
        await(inbox.w.world.cache->upsertMessages(inbox.w.world.account.id, QStringLiteral("INBOX"), rows,
                                                  MailboxRole::inbox, 1));
        QVERIFY(inbox.show({int(width), 780}));
        QTRY_COMPARE(inbox.find(QStringLiteral("badge:4"))->property("text").toString(),
                     crowded ? QStringLiteral("99+") : QStringLiteral("1"));
        QTRY_VERIFY(inbox.pane()->wide());
        QQuickItem *column = inbox.find(QStringLiteral("twoPaneList"));
        QCOMPARE(column->width(), std::clamp(std::round(width * 0.45), 420.0, 800.0));
        QQuickItem *tabs = inbox.find(QStringLiteral("categoryTabs"));
        QVERIFY(tabs->property("wrap").toBool());
        QTest::qWait(50);
        QCOMPARE(tabs->property("contentX").toDouble(), 0.0);
        const QRectF inColumn = column->mapRectToScene(QRectF(0, 0, column->width(), column->height()));
        const QRectF header = tabs->mapRectToScene(QRectF(0, 0, tabs->width(), tabs->height()));
        const QVariantList list = inbox.vm()->property("tabs").toList();
        QCOMPARE(list.size(), 6);
        for (const QVariant &entry : list) {
            const int category = entry.toMap().value(QStringLiteral("category")).toInt();
            QQuickItem *tab = inbox.find(QStringLiteral("tab:%1").arg(category));
            const QRectF r = tab->mapRectToScene(QRectF(0, 0, tab->width(), tab->height()));
            QVERIFY2(inColumn.contains(r) && header.contains(r),
                     qPrintable(QStringLiteral("tab %1 at %2,%3 %4x%5")
                                    .arg(category)
                                    .arg(r.x())
                                    .arg(r.y())
                                    .arg(r.width())
                                    .arg(r.height())));
            // Its far corner takes the click.
            QTest::mouseClick(inbox.win->window(), Qt::LeftButton, {},
                              QPointF(r.right() - 10, r.center().y()).toPoint());
            QTRY_COMPARE(inbox.vm()->property("category").toInt(), category);
        }
        // The list starts below the tabs, however many rows they take.
        QCOMPARE(inbox.list()->property("topMargin").toDouble(), inbox.visibleTop());
    }

    // Category colours (the chosen tab, the codes card) follow a theme switch.
    void categoryColoursFollowTheTheme()
    {
        Inbox inbox(_imap, false);
        inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("Привет"), 1700000100));
        QVERIFY(inbox.show({420, 780}));
        inbox.win->setDark(false);
        auto *theme = inbox.win->engine().singletonInstance<SorelTheme *>(qmlTypeId("Velmo", 1, 0, "SorelTheme"));
        QVERIFY(theme);
        QQuickItem *tab = inbox.find(QStringLiteral("tab:0"));
        QVERIFY(tab && !tab->childItems().isEmpty());
        QQuickItem *shape = tab->childItems().first();
        QTRY_COMPARE(shape->property("color").value<QColor>(), theme->category(0).container);
        const QColor light = theme->category(0).container;
        inbox.win->setDark(true);
        QVERIFY(theme->category(0).container != light);
        QTRY_COMPARE(shape->property("color").value<QColor>(), theme->category(0).container);
    }

    void anotherTabStartsAtItsTop()
    {
        Inbox inbox(_imap, false);
        QList<std::pair<Classification, MailSummary>> rows;
        for (int i = 1; i <= 80; ++i) {
            MailSummary s;
            s.uid = i;
            s.seen = true;
            s.subject = QStringLiteral("Письмо %1").arg(i);
            s.from = MailContact(QStringLiteral("sender%1@example.org").arg(i));
            s.date = inbox.w.world.clock.nowMs() - i * kMinute;
            const MailCategory category = i % 2 ? MailCategory::important : MailCategory::newsletters;
            rows.append({Classification{category, ClassificationSource::heuristics, {}, {}}, s});
        }
        await(inbox.w.world.cache->upsertMessages(inbox.w.world.account.id, QStringLiteral("INBOX"), rows,
                                                  MailboxRole::inbox, 1));
        QVERIFY(inbox.show({420, 780}));
        QTRY_COMPARE(inbox.rows()->messageCount(), 40);
        QQuickItem *list = inbox.list();
        inbox.scrollTo(list->property("contentY").toDouble() + list->property("contentHeight").toDouble() / 2);
        QVERIFY(inbox.firstVisibleRow() > 10);

        QTest::mouseClick(inbox.win->window(), Qt::LeftButton, {},
                          QmlWindow::centre(inbox.find(QStringLiteral("tab:3"))));
        QTRY_VERIFY(
            inbox.rows()->messageCount() == 40
            && inbox.rows()
                    ->data(inbox.rows()->index(inbox.rows()->nextConversation(-1, 1)), MessageListModel::CategoryRole)
                    .toInt()
                == int(MailCategory::newsletters));
        QTest::qWait(50);
        // At the top of the list (whose origin moved with the rows it took out and in).
        QCOMPARE(list->property("contentY").toDouble(),
                 list->property("originY").toDouble() - list->property("topMargin").toDouble());
        QCOMPARE(inbox.firstVisibleRow(), 0);
    }

    // Once the tab shown has its page, every other tab gets its own: the first switch to one shows
    // its rows at once, before any query could have answered, and asks none while nothing was
    // written; after a write it asks again, showing the page it has meanwhile.
    void theFirstSwitchToATabWaitsForNoQuery()
    {
        Inbox inbox(_imap, false);
        QList<std::pair<Classification, MailSummary>> rows;
        for (int i = 1; i <= 60; ++i) {
            MailSummary s;
            s.uid = i;
            s.seen = true;
            s.subject = QStringLiteral("Письмо %1").arg(i);
            s.from = MailContact(QStringLiteral("sender%1@example.org").arg(i));
            s.date = inbox.w.world.clock.nowMs() - i * kMinute;
            const MailCategory category =
                i % 3 == 0 ? MailCategory::important : (i % 3 == 1 ? MailCategory::newsletters : MailCategory::codes);
            rows.append({Classification{category, ClassificationSource::heuristics, {}, {}}, s});
        }
        const QString account = inbox.w.world.account.id;
        await(inbox.w.world.cache->upsertMessages(account, QStringLiteral("INBOX"), rows, MailboxRole::inbox, 1));
        QVERIFY(inbox.show({420, 780}));
        QTRY_COMPARE(inbox.rows()->messageCount(), 20);
        const auto firstCategory = [&] {
            return inbox.rows()
                ->data(inbox.rows()->index(inbox.rows()->nextConversation(-1, 1)), MessageListModel::CategoryRole)
                .toInt();
        };
        QCOMPARE(firstCategory(), int(MailCategory::important));
        const auto newsletters = inbox.w.state().inboxMessages(MailCategory::newsletters, std::nullopt);
        const auto codes = inbox.w.state().inboxMessages(MailCategory::codes, std::nullopt);
        const auto all = inbox.w.state().inboxMessages(std::nullopt, std::nullopt);
        QTRY_VERIFY(!newsletters->loading() && !codes->loading() && !all->loading() && !newsletters->computing());
        QCOMPARE(newsletters->queries(), 1);

        // No turn of the event loop in between: no query could have answered.
        inbox.vm()->setCategory(int(MailCategory::newsletters));
        QCOMPARE(inbox.rows()->messageCount(), 20);
        QCOMPARE(firstCategory(), int(MailCategory::newsletters));
        QTest::qWait(50);
        QCOMPARE(newsletters->queries(), 1);

        // Written meanwhile: the switch shows the kept page and then the new one.
        MailSummary fresh = rows.first().second;
        fresh.uid = 1000;
        fresh.subject = QStringLiteral("Новое");
        fresh.date = inbox.w.world.clock.nowMs();
        await(inbox.w.world.cache->upsertMessages(
            account, QStringLiteral("INBOX"),
            {{Classification{MailCategory::codes, ClassificationSource::heuristics, {}, {}}, fresh}},
            MailboxRole::inbox, 1));
        inbox.vm()->setCategory(int(MailCategory::codes));
        QCOMPARE(inbox.rows()->messageCount(), 20);
        QCOMPARE(firstCategory(), int(MailCategory::codes));
        QTRY_COMPARE(inbox.rows()->messageCount(), 21);
        QCOMPARE(codes->queries(), 2);
    }

    // At the top, a code card that turns up above the rows shows whole, under the tabs.
    void aHeaderGrowingAtTheTopStaysInView()
    {
        Inbox inbox(_imap, false);
        inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("Привет"), 1700000100));
        QVERIFY(inbox.show({420, 780}));
        QTRY_COMPARE(inbox.rows()->messageCount(), 1);
        QQuickItem *card = inbox.find(QStringLiteral("freshCode"));
        QVERIFY(card && !card->isVisible());

        MailSummary s;
        s.uid = 9;
        s.subject = QStringLiteral("Код для входа");
        s.from = MailContact(QStringLiteral("noreply@bank.example.com"), QStringLiteral("Банк"));
        s.date = inbox.w.world.clock.nowMs() - kMinute;
        Classification c{MailCategory::codes, ClassificationSource::heuristics, QStringLiteral("код"),
                         QStringLiteral("482915")};
        await(inbox.w.world.cache->upsertMessages(inbox.w.world.account.id, QStringLiteral("INBOX"), {{c, s}},
                                                  MailboxRole::inbox, 1));
        QTRY_VERIFY(card->isVisible());
        QTest::qWait(50);
        QQuickItem *list = inbox.list();
        QCOMPARE(list->property("contentY").toDouble(),
                 list->property("originY").toDouble() - list->property("topMargin").toDouble());
        QQuickItem *tabs = inbox.find(QStringLiteral("categoryTabs"));
        QVERIFY(inbox.sceneY(card) >= inbox.sceneY(tabs) + tabs->height() - 1);
    }

    // With the fresh-code card leading the list, Tab from the category tab goes through the card
    // and its "Копировать" to the list's row, then out of the list.
    void tabReachesTheRowPastTheCodeCard()
    {
        Inbox inbox(_imap, false);
        const MessageItem hello =
            inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("Привет"), 1700000100));
        MailSummary s;
        s.uid = 9;
        s.subject = QStringLiteral("Код для входа");
        s.from = MailContact(QStringLiteral("noreply@bank.example.com"), QStringLiteral("Банк"));
        s.date = inbox.w.world.clock.nowMs() - kMinute;
        Classification c{MailCategory::codes, ClassificationSource::heuristics, QStringLiteral("код"),
                         QStringLiteral("482915")};
        await(inbox.w.world.cache->upsertMessages(inbox.w.world.account.id, QStringLiteral("INBOX"), {{c, s}},
                                                  MailboxRole::inbox, 1));
        QVERIFY(inbox.show({420, 780}));
        QTRY_VERIFY(inbox.find(QStringLiteral("freshCode")) && inbox.find(QStringLiteral("freshCode"))->isVisible());
        QTRY_VERIFY(inbox.tile(hello.ref.key()));
        QQuickWindow *window = inbox.win->window();
        inbox.find(QStringLiteral("tab:0"))->forceActiveFocus(Qt::TabFocusReason);
        QStringList passed;
        for (int i = 0; i < 6 && window->activeFocusItem() != inbox.tile(hello.ref.key()); ++i) {
            inbox.key(Qt::Key_Tab);
            passed << QAccessible::queryAccessibleInterface(window->activeFocusItem())->text(QAccessible::Name);
        }
        QCOMPARE(window->activeFocusItem(), inbox.tile(hello.ref.key()));
        QCOMPARE(passed.mid(0, 2), (QStringList{QStringLiteral("Код от Банк"), QStringLiteral("Копировать")}));
        QCOMPARE(passed.size(), 3);
        inbox.key(Qt::Key_Tab);
        QVERIFY(window->activeFocusItem() && !inbox.list()->isAncestorOf(window->activeFocusItem()));
    }

    void freshCodeCard_data()
    {
        QTest::addColumn<int>("minutesAgo");
        QTest::addColumn<bool>("shown");
        QTest::newRow("14 minutes ago") << 14 << true;
        QTest::newRow("16 minutes ago") << 16 << false;
    }

    void freshCodeCard()
    {
        QFETCH(int, minutesAgo);
        QFETCH(bool, shown);
        Inbox inbox(_imap, false);
        MailSummary s;
        s.uid = 7;
        s.subject = QStringLiteral("Код для входа");
        s.from = MailContact(QStringLiteral("noreply@bank.example.com"), QStringLiteral("Банк"));
        s.date = inbox.w.world.clock.nowMs() - minutesAgo * kMinute;
        Classification c{MailCategory::codes, ClassificationSource::heuristics, QStringLiteral("код"),
                         QStringLiteral("482915")};
        await(inbox.w.world.cache->upsertMessages(inbox.w.world.account.id, QStringLiteral("INBOX"), {{c, s}},
                                                  MailboxRole::inbox, 1));
        QVERIFY(inbox.show({420, 780}));
        QTRY_VERIFY(!inbox.vm()->property("messages").value<QObject *>()->property("loading").toBool());
        QTest::qWait(100);
        QQuickItem *card = inbox.find(QStringLiteral("freshCode"));
        QVERIFY(card);
        QCOMPARE(card->isVisible(), shown);
        if (!shown)
            return;
        QCOMPARE(card->property("accessibleName").toString(), QStringLiteral("Код от Банк"));
        // It goes once the code is 15 minutes old, and never shows on another tab.
        inbox.w.world.clock.advance(kMinute + 1000);
        QTRY_VERIFY(!card->isVisible());
    }

    void bannersForFailingMailboxes()
    {
        Inbox inbox(_imap, false);
        ServiceContainer &c = inbox.w.container();
        // The app's own connection set-up, to wherever each account says, with a wrong password.
        auto pool = std::make_shared<ImapPool>(
            [this](EmailAccount a) -> QCoro::Task<std::unique_ptr<ImapClient>> {
                MailConnectOptions options;
                options.tls.extraCaCertificates = _imap.caCertificates();
                const PasswordCredentials wrong(a.username, QStringLiteral("wrong-password"));
                co_return co_await connectImap(a.imap, wrong, options);
            },
            ImapPool::imapRemotes());
        c.override<MailGateway>(pool);
        EmailAccount refused = inbox.w.world.account;
        EmailAccount closed = inbox.w.world.account;
        closed.id = QStringLiteral("acc-closed");
        closed.email = QStringLiteral("closed@velmo.test");
        closed.imap.port = test::closedPort();
        closed = await(c.get<AccountsController>()->add(closed));
        QVERIFY(inbox.show({420, 780}));

        test::failureOf(inbox.w.sync().syncAccount(refused), 60000);
        test::failureOf(inbox.w.sync().syncAccount(closed), 60000);
        SyncStatusController &status = inbox.w.status();
        QVERIFY(status.of(refused.id).error);
        QVERIFY(status.of(closed.id).error);
        const QString refusedText = refused.email + QStringLiteral(": ")
            + describeMailError(status.of(refused.id).error, refused.provider, refused.auth);
        const QString closedText = closed.email + QStringLiteral(": ")
            + describeMailError(status.of(closed.id).error, closed.provider, closed.auth);
        QVERIFY(refusedText != closedText);

        QTRY_VERIFY(inbox.find(QStringLiteral("problem:") + refused.id));
        QQuickItem *refusedBanner = inbox.find(QStringLiteral("problem:") + refused.id);
        QQuickItem *closedBanner = inbox.find(QStringLiteral("problem:") + closed.id);
        QVERIFY(closedBanner);
        // In account-list order, once the column has laid out the banners it just gained.
        QTRY_VERIFY(inbox.sceneY(refusedBanner) < inbox.sceneY(closedBanner));
        const QVariantList problems = inbox.vm()->problems();
        QCOMPARE(problems.size(), 2);
        QCOMPARE(problems[0].toMap().value(QStringLiteral("text")).toString(), refusedText);
        QCOMPARE(problems[1].toMap().value(QStringLiteral("text")).toString(), closedText);
        QVERIFY2(problems[0].toMap().value(QStringLiteral("signIn")).toBool(), qPrintable(refusedText));
        QCOMPARE(problems[1].toMap().value(QStringLiteral("signIn")).toBool(), false);

        // "Войти" signs that mailbox in again.
        QQuickItem *signIn = nullptr;
        for (QQuickItem *item : refusedBanner->findChildren<QQuickItem *>())
            if (item->property("text").toString() == QStringLiteral("Войти") && item->isVisible())
                signIn = item;
        QVERIFY(signIn);
        for (QQuickItem *item : closedBanner->findChildren<QQuickItem *>())
            QVERIFY(!(item->property("text").toString() == QStringLiteral("Войти") && item->isVisible()));
        QTest::mouseClick(inbox.win->window(), Qt::LeftButton, {}, QmlWindow::centre(signIn));
        QCOMPARE(inbox.router().location(), QStringLiteral("/add?provider=custom&account=") + refused.id);
    }

    // The banners stand between the tabs and the list, whole (the disk text to its last words at
    // 420 px), over a list scrolled down as at its top; the first pass that succeeds takes them away
    // and the list's top comes back under the tabs.
    void bannersStandAboveTheListWhole()
    {
        Inbox inbox(_imap);
        MessageItem newest;
        for (int i = 0; i < 20; ++i)
            newest = inbox.w.world.deliver(QStringLiteral("INBOX"),
                                           rawMessage(QStringLiteral("Письмо %1").arg(i), 1700000000 + i * 100));
        QVERIFY(inbox.show({420, 780}));
        QTRY_COMPARE(inbox.rows()->messageCount(), 20);
        const QString id = inbox.w.world.account.id;
        QQuickItem *tabs = inbox.find(QStringLiteral("categoryTabs"));
        const double tabsBottom = inbox.sceneY(tabs) + tabs->height();
        const auto topTile = [&] { return inbox.tile(newest.ref.key()); };
        QTRY_VERIFY(topTile());
        const double firstRowAt = inbox.sceneY(topTile());

        inbox.w.status().finished(id, std::make_exception_ptr(DiskFullError(QStringLiteral("ENOSPC"))));
        QTRY_VERIFY(inbox.find(QStringLiteral("problem:") + id));
        QQuickItem *banner = inbox.find(QStringLiteral("problem:") + id);
        QQuickItem *problems = inbox.find(QStringLiteral("accountProblems"));
        QTRY_VERIFY(problems->height() >= banner->height());
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(banner);
        QCOMPARE(iface->role(), QAccessible::Notification);
        QVERIFY(iface->text(QAccessible::Name).endsWith(QStringLiteral("письма на сервере целы.")));
        QQuickItem *text = nullptr;
        for (QQuickItem *t : banner->findChildren<QQuickItem *>())
            if (t->property("text").toString() == iface->text(QAccessible::Name))
                text = t;
        QVERIFY(text);
        QVERIFY(!text->property("truncated").toBool());
        QVERIFY(text->height() >= text->property("implicitHeight").toDouble());

        QCOMPARE(inbox.sceneY(problems), tabsBottom);
        QTRY_COMPARE(inbox.sceneY(topTile()), firstRowAt + problems->height());

        // Scrolled, the bar above folds: the banners go up with the tabs.
        inbox.scrollTo(inbox.list()->property("contentY").toDouble() + 600);
        QVERIFY(banner->isVisible());
        QCOMPARE(inbox.sceneY(problems), inbox.sceneY(tabs) + tabs->height());
        QVERIFY(inbox.sceneY(tabs) >= 0);

        inbox.scrollTo(inbox.list()->property("originY").toDouble() - inbox.list()->property("topMargin").toDouble());
        inbox.w.status().started(id);
        inbox.w.status().finished(id);
        QTRY_VERIFY(!inbox.find(QStringLiteral("problem:") + id));
        QCOMPARE(problems->height(), 0.0);
        QTRY_COMPARE(inbox.sceneY(topTile()), firstRowAt);
    }

    void aFilterOnARemovedMailboxGoesBackToAllMailboxes()
    {
        Inbox inbox(_imap);
        const EmailAccount bob = inbox.w.addAccount(QStringLiteral("acc-bob"), kBob);
        const MessageItem alices =
            inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("У Алисы"), 1700000100));
        const MessageItem bobs =
            inbox.w.deliver(bob, QStringLiteral("INBOX"), rawMessage(QStringLiteral("У Боба"), 1700000200));
        QVERIFY(inbox.show({1180, 780}));
        QTRY_VERIFY(inbox.vm()->showAccountMenu());
        inbox.vm()->setAccountFilter(bob.id);
        QTRY_VERIFY(inbox.tile(bobs.ref.key()) && !inbox.tile(alices.ref.key()));

        // Bob's mailbox removed: the one left has no menu, so the filter must not stay on Bob.
        AccountsController &accounts = *inbox.w.container().get<AccountsController>();
        try {
            await(accounts.remove(bob.id));
        } catch (const SecureStoreError &) {
            // No keyring here: the account is gone already, only its secret stays behind.
        }
        QVERIFY(!accounts.byId(bob.id));
        QTRY_COMPARE(inbox.vm()->accountFilter(), QString());
        QTRY_VERIFY(inbox.tile(alices.ref.key()));
        QVERIFY(!inbox.vm()->showAccountMenu());
        QVERIFY(!inbox.w.state().accountFilter()->state().has_value());
    }

    void twoPaneFromItsOwnWidthOf840()
    {
        QVERIFY(fill(_imap, QStringLiteral("INBOX"), 40));
        Inbox inbox(_imap);
        inbox.sync();
        QVERIFY(inbox.show({1180, 780}));
        QTRY_VERIFY_WITH_TIMEOUT(inbox.rows()->messageCount() == 40, 10000);
        ReaderPaneScope *pane = inbox.pane();
        QVERIFY(pane->wide());
        QQuickItem *list = inbox.list();

        // Exactly 840 is wide, 839.9 is not.
        inbox.resize(840);
        QTRY_VERIFY(pane->wide());
        QCOMPARE(list->width(), 420.0);
        // The column grows with the window: 45 %, at most 800.
        inbox.resize(1600);
        QTRY_COMPARE(list->width(), 720.0);
        inbox.resize(2479);
        QTRY_COMPARE(list->width(), 800.0);
        inbox.resize(839.9);
        QTRY_VERIFY(!pane->wide());
        QCOMPARE(list->width(), 839.9);
        inbox.resize(1180);
        QTRY_VERIFY(pane->wide());

        // A message opened beside the list; scrolled a little.
        inbox.scrollTo(list->property("originY").toDouble() + 600);
        const QString key = inbox.rows()->keyAt(inbox.firstVisibleRow());
        QQuickItem *opened = inbox.tile(key);
        QTest::mouseClick(inbox.win->window(), Qt::LeftButton, {}, QmlWindow::centre(opened));
        QCOMPARE(pane->openKey(), key);
        QVERIFY(opened->property("active").toBool());
        QVERIFY(pane->entry());
        QCOMPARE(pane->entry()->location(), AppRoutes::message(*messageRefFromKey(key)));
        const int pages = inbox.router().rootStack()->count();

        // Narrowing: the pane empties and the message goes on on its own page, once.
        inbox.resize(600);
        QTRY_COMPARE(inbox.router().rootStack()->count(), pages + 1);
        QCOMPARE(inbox.router().location(), AppRoutes::message(*messageRefFromKey(key)));
        QCOMPARE(pane->openKey(), QString());
        // The same list, at the same row.
        QCOMPARE(inbox.list(), list);
        QVERIFY(std::abs(inbox.rows()->rowOfKey(key) - inbox.firstVisibleRow()) <= 1);
        inbox.resize(599);
        // Widening again while that page is on top: the two panes again, the message in the pane.
        inbox.resize(1180);
        QTRY_VERIFY(pane->wide());
        QTRY_COMPARE(inbox.router().rootStack()->count(), pages);
        QCOMPARE(pane->openKey(), key);
        QVERIFY(pane->entry());
        QCOMPARE(inbox.list(), list);
        QVERIFY(std::abs(inbox.rows()->rowOfKey(key) - inbox.firstVisibleRow()) <= 1);

        // A page the user went on to from that one stays where it is.
        inbox.resize(600);
        QTRY_COMPARE(inbox.router().rootStack()->count(), pages + 1);
        inbox.router().push(QStringLiteral("/compose"));
        QCOMPARE(inbox.router().rootStack()->count(), pages + 2);
        inbox.resize(1180);
        QTRY_VERIFY(pane->wide());
        QTest::qWait(50);
        QCOMPARE(inbox.router().rootStack()->count(), pages + 2);
        QCOMPARE(pane->entry(), nullptr);
    }

    void eachMessageGetsAFreshPaneAndClosingEmptiesIt()
    {
        Inbox inbox(_imap);
        const MessageItem first =
            inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("Первое"), 1700000100));
        const MessageItem second =
            inbox.w.world.deliver(QStringLiteral("INBOX"), rawMessage(QStringLiteral("Второе"), 1700000200));
        QVERIFY(inbox.show({1180, 780}));
        QTRY_VERIFY(inbox.tile(first.ref.key()) && inbox.tile(second.ref.key()));
        ReaderPaneScope *pane = inbox.pane();
        QQuickItem *readerPane = inbox.find(QStringLiteral("readerPane"));
        const auto nothingOpen = [&] {
            for (QQuickItem *item : readerPane->findChildren<QQuickItem *>())
                if (item->property("text").toString() == QStringLiteral("Выберите письмо"))
                    return item->isVisible();
            return false;
        };
        QVERIFY(nothingOpen());

        QTest::mouseClick(inbox.win->window(), Qt::LeftButton, {}, QmlWindow::centre(inbox.tile(first.ref.key())));
        QCOMPARE(pane->openKey(), first.ref.key());
        const QPointer<RouteEntry> firstEntry = pane->entry();
        QVERIFY(firstEntry);
        QTRY_VERIFY(!nothingOpen());
        QTest::mouseClick(inbox.win->window(), Qt::LeftButton, {}, QmlWindow::centre(inbox.tile(second.ref.key())));
        QCOMPARE(pane->openKey(), second.ref.key());
        QVERIFY(pane->entry() && pane->entry() != firstEntry.data());
        QCOMPARE(pane->entry()->location(), AppRoutes::message(second.ref));
        QVERIFY(inbox.tile(second.ref.key())->property("active").toBool());
        QVERIFY(!inbox.tile(first.ref.key())->property("active").toBool());
        // Opening the same one again changes nothing.
        QSignalSpy opened(pane, &ReaderPaneScope::openChanged);
        QTest::mouseClick(inbox.win->window(), Qt::LeftButton, {}, QmlWindow::centre(inbox.tile(second.ref.key())));
        QCOMPARE(opened.count(), 0);

        // The page's "Закрыть" closes the pane.
        pane->close();
        QCOMPARE(pane->entry(), nullptr);
        QTRY_VERIFY(nothingOpen());
        QVERIFY(!inbox.tile(second.ref.key())->property("active").toBool());
    }

    void widthsPassedThroughDoNotCount()
    {
        // A resize that runs through wide widths before settling narrow opens no page.
        ReaderPaneScope pane;
        pane.open(MessageRef(QStringLiteral("a"), QStringLiteral("INBOX"), 3));
        pane.setLayoutWidth(700);
        pane.setLayoutWidth(900);
        pane.setLayoutWidth(1000);
        QTest::qWait(20);
        QVERIFY(pane.wide());
        QCOMPARE(pane.openKey(), QStringLiteral("a|INBOX|3"));
        // Nor does a width that counts for an instant.
        pane.setLayoutWidth(700);
        pane.setLayoutWidth(1000);
        QTest::qWait(20);
        QCOMPARE(pane.openKey(), QStringLiteral("a|INBOX|3"));
        // Not laid out yet: wide.
        pane.setLayoutWidth(0);
        QTest::qWait(20);
        QVERIFY(pane.wide());
    }

    void keys()
    {
        QVERIFY(fill(_imap, QStringLiteral("INBOX"), 12));
        Inbox inbox(_imap);
        inbox.sync();
        QVERIFY(inbox.show({420, 780}));
        QTRY_VERIFY_WITH_TIMEOUT(inbox.rows()->messageCount() == 12, 10000);
        MessageListModel *rows = inbox.rows();
        QQuickItem *list = inbox.list();
        list->forceActiveFocus();
        QVERIFY(list->hasActiveFocus());
        const int first = rows->nextConversation(-1, 1);
        const int second = rows->nextConversation(first, 1);

        // Arrows move the current row, which stays on its message as mail arrives.
        inbox.key(Qt::Key_Down);
        QCOMPARE(list->property("currentIndex").toInt(), first);
        inbox.key(Qt::Key_Down);
        QCOMPARE(list->property("currentIndex").toInt(), second);
        const QString currentKey = rows->keyAt(second);
        QVERIFY(fill(_imap, QStringLiteral("INBOX"), 2, 500));
        inbox.sync();
        QTRY_COMPARE(rows->messageCount(), 14);
        // A key straight after the arrival, before the list has drawn it, moves from where the
        // current message is now.
        const int above = rows->nextConversation(rows->rowOfKey(currentKey), -1);
        inbox.key(Qt::Key_Up);
        QCOMPARE(list->property("currentIndex").toInt(), above);
        inbox.key(Qt::Key_Down);
        QCOMPARE(rows->keyAt(list->property("currentIndex").toInt()), currentKey);
        inbox.key(Qt::Key_Up);
        QCOMPARE(list->property("currentIndex").toInt(), above);

        // Space toggles, Shift+arrows add a range, Ctrl+A takes everything, Esc clears.
        inbox.key(Qt::Key_Space);
        QCOMPARE(inbox.selection().count(), 1);
        inbox.key(Qt::Key_Down, Qt::ShiftModifier);
        inbox.key(Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(inbox.selection().count(), 3);
        inbox.key(Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(inbox.selection().count(), 14);
        QVERIFY(inbox.find(QStringLiteral("selectionBar"))->isVisible());
        inbox.key(Qt::Key_Escape);
        QCOMPARE(inbox.selection().count(), 0);

        // Shift+click adds the range from the last row clicked; Ctrl+click toggles one.
        QTest::mouseClick(inbox.win->window(), Qt::LeftButton, Qt::ControlModifier,
                          QmlWindow::centre(inbox.tile(rows->keyAt(rows->nextConversation(-1, 1)))));
        QCOMPARE(inbox.selection().count(), 1);
        QTest::mouseClick(inbox.win->window(), Qt::LeftButton, Qt::ShiftModifier,
                          QmlWindow::centre(inbox.tile(rows->keyAt(rows->nextConversation(-1, 3)))));
        QCOMPARE(inbox.selection().count(), 3);

        // Delete trashes the selection.
        const QStringList doomed = inbox.selection().keys();
        inbox.key(Qt::Key_Delete);
        QCOMPARE(inbox.selection().count(), 0);
        QTRY_VERIFY(rows->rowOfKey(doomed.first()) < 0 && rows->rowOfKey(doomed.last()) < 0);
        QTRY_COMPARE(inbox.w.messenger().text(), QStringLiteral("Перенесено в корзину: 3"));

        // Without a selection, Delete trashes the current conversation.
        list->setProperty("currentIndex", rows->nextConversation(-1, 1));
        const QString current = rows->keyAt(list->property("currentIndex").toInt());
        inbox.key(Qt::Key_Delete);
        QTRY_VERIFY(rows->rowOfKey(current) < 0);
        QTRY_COMPARE(inbox.w.messenger().text(), QStringLiteral("Письмо в корзине"));
        inbox.w.world.clock.advance(4000);
        QTRY_COMPARE_WITH_TIMEOUT(_imap.uids(QStringLiteral("Trash")).size(), 4, 10000);

        // Esc without a selection is the back action's; Enter opens; Ctrl+F searches.
        list->setProperty("currentIndex", rows->nextConversation(-1, 1));
        const QString toOpen = rows->keyAt(list->property("currentIndex").toInt());
        inbox.key(Qt::Key_Return);
        QCOMPARE(inbox.router().location(), AppRoutes::message(*messageRefFromKey(toOpen)));
        inbox.router().pop();
        list->forceActiveFocus();
        inbox.key(Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(inbox.router().location(), QStringLiteral("/search"));
    }
};

QTEST_MAIN(TestInboxWindow)
#include "test_inbox_window.moc"
