// The search, folders and folder pages in the real root window over the app's real services and
// the harness Dovecot (Archive with 230 messages, "Папка/Sub"), driven by real mouse and keys on
// the app's fake clock: a folder's page steps keep the rows and the list's place, the end of the
// folder, the error line above kept rows; the folders page's titles, order, counts and the
// never-synced text, a click into "Папка/Sub"; leaving either page with a selection; the search
// field's keys; the open message beside the list from 840 px.

#include "account_screens_world.h"
#include "actions_world.h"
#include "await.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/domain/account_secret.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_gateway.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/presentation/folder_view_model.h"
#include "features/mail/presentation/mail_screen_state.h"
#include "features/mail/presentation/message_list_model.h"
#include "features/mail/presentation/message_selection.h"
#include "features/mail/presentation/qml_message_item.h"
#include "features/mail/presentation/reader_pane_scope.h"
#include "features/mail/presentation/search_view_model.h"
#include "harness.h"
#include "loopback.h"
#include "screens_world.h"
#include "sync_support.h"
#include "ui/navigation/app_router.h"
#include "ui/navigation/app_routes.h"
#include "ui/navigation/route_entry.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using namespace velmo;
using velmo::test::AccountScreensWorld;
using velmo::test::await;
using velmo::test::findIn;
using velmo::test::spin;
using velmo::test::spinUntil;

namespace {

QString unique(const char *stem)
{
    static int n = 0;
    return QString::fromUtf8(stem) + QString::number(++n);
}

QByteArray rawMessage(const QString &subject, const QDateTime &date)
{
    return "From: Bob <bob@example.org>\r\nTo: alice@velmo.test\r\nSubject: =?utf-8?b?" + subject.toUtf8().toBase64()
        + "?=\r\nDate: " + date.toString(QStringLiteral("ddd, dd MMM yyyy hh:mm:ss +0000")).toLatin1()
        + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nЗдравствуйте.\r\n";
}

void collectPrefixed(QQuickItem *item, const QString &prefix, QList<QQuickItem *> &out)
{
    if (!item->isVisible())
        return;
    if (item->objectName().startsWith(prefix))
        out << item;
    for (QQuickItem *child : item->childItems())
        collectPrefixed(child, prefix, out);
}

// The root window with alice's mailbox synced, on the folders or the search page.
struct Screens {
    AccountScreensWorld w;

    Screens(const test::Dovecot &imap, const test::SmtpServer &smtp) : w(imap, smtp, nullptr)
    {
        w.app.addAccount();
        w.settle();
        await(sync().syncAccount(w.app.account), 120000);
    }

    MailSync &sync() { return *w.container().get<MailSync>(); }
    MessageSelection &selection() { return *w.container().get<MailScreenState>()->selection(); }
    QQuickWindow *window() { return w.window().window(); }
    QString alice() const { return w.app.account.id; }

    MailFolder folder(const QString &path)
    {
        for (const MailFolder &f : await(w.container().get<MailCache>()->mailboxes(alice())))
            if (f.path == path)
                return f;
        qWarning("no folder %s", qPrintable(path));
        return {};
    }
    // Opens a folder's page over "/folders" and waits for its first value.
    FolderViewModel *openFolder(const QString &path)
    {
        w.router().go(QStringLiteral("/folders"));
        w.router().push(AppRoutes::folder(folder(path)));
        if (!spinUntil([&] { return w.find(QStringLiteral("folderPage")) != nullptr; }))
            return nullptr;
        auto *vm =
            qobject_cast<FolderViewModel *>(w.find(QStringLiteral("folderPage"))->property("vm").value<QObject *>());
        spinUntil([&] { return vm->loaded(); });
        return vm;
    }
    // Over the settings: the inbox would page older mail in by itself.
    SearchViewModel *openSearch()
    {
        w.router().go(QStringLiteral("/settings"));
        w.router().push(QStringLiteral("/search"));
        if (!spinUntil([&] { return w.find(QStringLiteral("searchPage")) != nullptr; }))
            return nullptr;
        w.waitForFrames();
        return qobject_cast<SearchViewModel *>(w.find(QStringLiteral("searchPage"))->property("vm").value<QObject *>());
    }
    // Types a query and lets the debounce fire.
    void search(SearchViewModel *vm, const QString &text)
    {
        w.type(text);
        w.clock().advance(SearchViewModel::kDebounceMs);
        spinUntil([&] { return vm->query() == text.trimmed() && !vm->results()->loading(); });
        w.waitForFrames();
    }
    QQuickItem *list(const char *name) { return w.find(QString::fromLatin1(name)); }
    // The search page searched for `word`, or the folder page of the inbox: its list (null when
    // the page did not open).
    QQuickItem *openList(bool search, const QString &word)
    {
        if (search) {
            SearchViewModel *vm = openSearch();
            if (!vm)
                return nullptr;
            this->search(vm, word);
            return list("searchList");
        }
        return openFolder(QStringLiteral("INBOX")) ? list("folderList") : nullptr;
    }
    MessageListModel *rowsOf(QQuickItem *list)
    {
        return qobject_cast<MessageListModel *>(list->property("rows").value<QObject *>());
    }
    QQuickItem *tile(const QString &key) { return w.find(QStringLiteral("tile:") + key); }
    ReaderPaneScope *pane()
    {
        return qobject_cast<ReaderPaneScope *>(w.page()->property("paneState").value<QObject *>());
    }
    void resize(int width)
    {
        window()->resize(width, 780);
        w.window().root()->setSize(QSizeF(width, 780));
        w.waitForFrames(3);
    }
    // One notch of the wheel down over the list, then waits for it to rest.
    void wheelDown(QQuickItem *list)
    {
        const QPointF at = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
        QWheelEvent wheel(at, window()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // Each with a time of its own: the window takes a repeated one for the same event.
        static quint64 time = 1;
        time += 50;
        wheel.setTimestamp(time);
        QGuiApplication::sendEvent(window(), &wheel);
        spin(20);
        spinUntil([&] { return !list->property("moving").toBool(); }, 3000);
    }
    void ctrlClick(QQuickItem *item)
    {
        w.waitForFrames();
        QTest::mouseClick(window(), Qt::LeftButton, Qt::ControlModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        spin(10);
    }
};

} // namespace

class TestSearchFolderWindow : public QObject {
    Q_OBJECT

    test::SessionBus _bus;
    test::Dovecot _imap;
    test::SmtpServer _smtp;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_bus.start(true, true), qPrintable(_bus.error()));
        QVERIFY2(_imap.start(), qPrintable(_imap.error()));
        QVERIFY2(_smtp.start(), qPrintable(_smtp.error()));
        QVERIFY(test::fillFolder(_imap, _imap.user(), QStringLiteral("Archive"), 230));
        QVERIFY(
            _imap.client({QStringLiteral("create"), QStringLiteral("Папка/Sub")}).value(QStringLiteral("ok")).toBool());
    }

    void init() { test::clearFolder(_imap, QStringLiteral("INBOX")); }

    // ---- a folder ----

    // First visit: each step fetches older mail from the server; a second visit starts at 100 of
    // the 230 cached and steps from the cache. Every step keeps the rows and the list's place,
    // and the end reads "Это все письма".
    void pagingKeepsTheRowsAndThePlace()
    {
        Screens s(_imap, _smtp);
        for (int visit = 0; visit < 2; ++visit) {
            FolderViewModel *vm = s.openFolder(QStringLiteral("Archive"));
            QVERIFY(vm);
            spinUntil([&] { return vm->count() == (visit == 0 ? 50 : 100) && !vm->stepping(); }, 60000);
            QCOMPARE(vm->count(), visit == 0 ? 50 : 100);
            QQuickItem *list = s.list("folderList");
            MessageListModel *rows = s.rowsOf(list);
            QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
            QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
            int steps = 0;
            while (vm->hasMore() && steps < 10) {
                // Wheel down until a step starts; the place then and the lowest one until it ends.
                double atStart = 0;
                double lowest = 0;
                bool started = false;
                int before = 0;
                const QMetaObject::Connection c = connect(vm, &FolderViewModel::listChanged, this, [&] {
                    if (!started && vm->stepping()) {
                        started = true;
                        before = vm->count();
                        atStart = lowest = list->property("contentY").toDouble();
                    }
                });
                const QMetaObject::Connection watch = connect(rows, &QAbstractItemModel::rowsInserted, this, [&] {
                    if (started)
                        lowest = std::min(lowest, list->property("contentY").toDouble());
                });
                for (int i = 0; i < 200 && !started; ++i)
                    s.wheelDown(list);
                QVERIFY2(started,
                         qPrintable(
                             QStringLiteral("no step started at the end of the list: contentY %1, height %2, count %3")
                                 .arg(list->property("contentY").toDouble())
                                 .arg(list->property("contentHeight").toDouble())
                                 .arg(vm->count())));
                QVERIFY(spinUntil(
                    [&] {
                        if (started)
                            lowest = std::min(lowest, list->property("contentY").toDouble());
                        return !vm->stepping();
                    },
                    60000));
                s.w.waitForFrames(3);
                lowest = std::min(lowest, list->property("contentY").toDouble());
                disconnect(c);
                disconnect(watch);
                QVERIFY2(vm->count() > before,
                         qPrintable(QStringLiteral(
                                        "step %1 of visit %2: %3 rows of limit %4, error \"%5\", more on the server %6")
                                        .arg(steps)
                                        .arg(visit)
                                        .arg(vm->count())
                                        .arg(vm->limit())
                                        .arg(vm->errorText())
                                        .arg(vm->moreOnServer())));
                QCOMPARE(rows->messageCount(), vm->count());
                QVERIFY2(lowest >= atStart - 1,
                         qPrintable(QStringLiteral("the list moved up from %1 to %2").arg(atStart).arg(lowest)));
                QCOMPARE(removed.count(), 0);
                QCOMPARE(reset.count(), 0);
                QVERIFY(vm->error() == nullptr);
                ++steps;
            }
            QCOMPARE(vm->count(), 230);
            QVERIFY(!vm->hasMore());
            QCOMPARE(steps, visit == 0 ? 4 : 3);
            s.w.waitForFrames();
            QQuickItem *end = s.w.find(QStringLiteral("allLoaded"));
            QVERIFY(AccountScreensWorld::shown(end));
            QCOMPARE(end->property("text").toString(), QStringLiteral("Это все письма"));
            QVERIFY(!AccountScreensWorld::shown(s.w.find(QStringLiteral("loadMoreButton"))));
            s.w.router().pop();
            QVERIFY(spinUntil([&] { return s.w.find(QStringLiteral("folderPage")) == nullptr; }));
        }
    }

    // A failing sync (the server gone) shows its error above the rows, which stay.
    void theErrorLineAboveKeptRows()
    {
        Screens s(_imap, _smtp);
        FolderViewModel *vm = s.openFolder(QStringLiteral("Archive"));
        QVERIFY(vm);
        spinUntil([&] { return vm->count() == 50 && !vm->stepping(); }, 60000);
        QCOMPARE(vm->count(), 50);
        QVERIFY(!AccountScreensWorld::shown(s.w.find(QStringLiteral("folderError"))));
        EmailAccount alice = s.w.app.account;
        alice.imap.port = test::closedPort();
        await(s.w.container().get<AccountsController>()->update(alice));
        await(s.w.container().get<MailGateway>()->closeAll());
        s.w.waitForFrames();
        s.w.key(Qt::Key_F5);
        QVERIFY(spinUntil([&] { return !vm->errorText().isEmpty() && !vm->refreshing(); }, 60000));
        s.w.waitForFrames(3);
        QQuickItem *error = s.w.find(QStringLiteral("folderError"));
        QVERIFY(AccountScreensWorld::shown(error));
        QCOMPARE(error->property("text").toString(), vm->errorText());
        QCOMPARE(vm->count(), 50);
        QQuickItem *list = s.list("folderList");
        MessageListModel *rows = s.rowsOf(list);
        QQuickItem *first = s.tile(rows->keyAt(rows->nextConversation(-1, 1)));
        QVERIFY(AccountScreensWorld::shown(first));
        const QRectF e = error->mapRectToScene(QRectF(0, 0, error->width(), error->height()));
        const QRectF t = first->mapRectToScene(QRectF(0, 0, first->width(), first->height()));
        QVERIFY2(e.bottom() <= t.top() + 0.5,
                 qPrintable(QStringLiteral("error %1..%2, first row at %3").arg(e.top()).arg(e.bottom()).arg(t.top())));
        // Below the app bar, on screen.
        QQuickItem *bar = s.w.find(QStringLiteral("folderPage"));
        QVERIFY(e.top() >= bar->mapToScene(QPointF(0, 0)).y() + 56 - 0.5);
    }

    // ---- the folders page ----

    void foldersPage()
    {
        Screens s(_imap, _smtp);
        // One unread message in the inbox; another mailbox that never synced (its server is gone).
        QVERIFY(_imap.append(QStringLiteral("INBOX"),
                             rawMessage(unique("Непрочитанное"), QDateTime::currentDateTimeUtc())));
        await(s.sync().syncAccount(s.w.app.account), 120000);
        EmailAccount gone = s.w.app.account;
        gone.id = QStringLiteral("acc-gone");
        gone.email = gone.username = QStringLiteral("gone@velmo.test");
        gone.senderName.reset();
        gone.imap.port = test::closedPort();
        await(s.w.container().get<AccountsController>()->add(gone,
                                                             std::make_shared<PasswordSecret>(QStringLiteral("x"))));
        s.w.router().go(QStringLiteral("/folders"));
        const QString prefix = QStringLiteral("folder:") + s.alice() + QStringLiteral(":");
        QList<QQuickItem *> rows;
        QVERIFY(spinUntil(
            [&] {
                rows.clear();
                if (QQuickItem *page = s.w.page())
                    collectPrefixed(page, prefix, rows);
                return rows.size() >= 7 && s.w.find(QStringLiteral("account:acc-gone"));
            },
            20000));
        s.w.waitForFrames();
        std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene(QPointF(0, 0)).y() < b->mapToScene(QPointF(0, 0)).y();
        });
        QStringList titles;
        for (QQuickItem *row : rows)
            titles << row->property("title").toString();
        const QStringList roles{QStringLiteral("Входящие"), QStringLiteral("Отправленные"), QStringLiteral("Черновики"),
                                QStringLiteral("Спам"),     QStringLiteral("Корзина"),      QStringLiteral("Архив")};
        QCOMPARE(titles.mid(0, 6), roles);
        // Then the others by name, "Папка/Sub" among them.
        const QStringList others = titles.mid(6);
        QStringList sorted = others;
        std::sort(sorted.begin(), sorted.end(),
                  [](const QString &a, const QString &b) { return a.localeAwareCompare(b) < 0; });
        QCOMPARE(others, sorted);
        QVERIFY2(others.contains(QStringLiteral("Sub")), qPrintable(titles.join(QStringLiteral(", "))));

        // A count only where something is unread.
        for (QQuickItem *row : rows) {
            QQuickItem *count = findIn(row, QStringLiteral("unread"));
            const bool inbox = row->objectName() == prefix + QStringLiteral("INBOX");
            QCOMPARE(AccountScreensWorld::shown(count), inbox);
            if (inbox)
                QCOMPARE(count->property("text").toString(), QStringLiteral("1"));
        }
        // The mailbox that never synced says so; the synced one does not.
        QQuickItem *goneCard = s.w.find(QStringLiteral("account:acc-gone"));
        QQuickItem *never = findIn(goneCard, QStringLiteral("noFolders"));
        QVERIFY(AccountScreensWorld::shown(never));
        QCOMPARE(never->property("text").toString(), QStringLiteral("Папки появятся после первой синхронизации."));
        QVERIFY(!AccountScreensWorld::shown(
            findIn(s.w.find(QStringLiteral("account:") + s.alice()), QStringLiteral("noFolders"))));

        // A click opens "Папка/Sub" through its encoded route, titled by its last part.
        QQuickItem *sub = s.w.find(prefix + QStringLiteral("Папка/Sub"));
        QVERIFY(sub);
        s.w.click(sub);
        const QString location = AppRoutes::folder(s.folder(QStringLiteral("Папка/Sub")));
        QVERIFY(location.contains(QStringLiteral("%2F")) || location.contains(QStringLiteral("%2f")));
        QVERIFY(s.w.waitForLocation(location));
        QVERIFY(spinUntil([&] { return s.w.find(QStringLiteral("folderPage")) != nullptr; }));
        auto *vm =
            qobject_cast<FolderViewModel *>(s.w.find(QStringLiteral("folderPage"))->property("vm").value<QObject *>());
        QCOMPARE(vm->path(), QStringLiteral("Папка/Sub"));
        QCOMPARE(vm->title(), QStringLiteral("Sub"));
        QVERIFY(spinUntil(
            [&] { return vm->loaded() && AccountScreensWorld::shown(s.w.find(QStringLiteral("folderEmpty"))); },
            20000));
    }

    // ---- leaving ----

    void leavingWithASelection_data()
    {
        QTest::addColumn<bool>("search");
        QTest::addColumn<QString>("how");
        for (bool search : {true, false}) {
            for (const char *how : {"Escape", "Alt+Left", "back button", "leaving"}) {
                QTest::addRow("%s, %s", search ? "search" : "folder", how) << search << QString::fromLatin1(how);
            }
        }
    }

    // Esc, Alt+Left and the mouse's back button clear the selection and stay; the next one leaves.
    // Leaving the page (the router going to the one under it) clears it too.
    void leavingWithASelection()
    {
        QFETCH(bool, search);
        QFETCH(QString, how);
        const QString word = unique("Выбор");
        QVERIFY(_imap.append(QStringLiteral("INBOX"), rawMessage(word, QDateTime::currentDateTimeUtc())));
        Screens s(_imap, _smtp);
        QQuickItem *list = s.openList(search, word);
        QVERIFY(list);
        const QString location = s.w.router().location();
        MessageListModel *rows = s.rowsOf(list);
        QVERIFY(spinUntil([&] { return rows->messageCount() == 1; }, 20000));
        QQuickItem *tile = s.tile(rows->keyAt(rows->nextConversation(-1, 1)));
        QVERIFY(tile);
        s.ctrlClick(tile);
        QCOMPARE(s.selection().count(), 1);
        QVERIFY(AccountScreensWorld::shown(s.w.find(QStringLiteral("selectionBar"))));

        const auto back = [&] {
            if (how == QLatin1String("Escape")) {
                s.w.key(Qt::Key_Escape);
            } else if (how == QLatin1String("Alt+Left")) {
                s.w.key(Qt::Key_Left, Qt::AltModifier);
            } else {
                const QPoint at = list->mapToScene(QPointF(list->width() / 2, list->height() - 40)).toPoint();
                QTest::mouseClick(s.window(), Qt::BackButton, {}, at);
            }
            spin(20);
        };
        if (how == QLatin1String("leaving")) {
            s.w.router().go(search ? QStringLiteral("/settings") : QStringLiteral("/folders"));
            QVERIFY(spinUntil([&] { return s.selection().isEmpty(); }));
            return;
        }
        back();
        QCOMPARE(s.selection().count(), 0);
        QCOMPARE(s.w.router().location(), location);
        s.w.waitForFrames();
        QVERIFY(!AccountScreensWorld::shown(s.w.find(QStringLiteral("selectionBar"))));
        back();
        QVERIFY(s.w.waitForLocation(search ? QStringLiteral("/settings") : QStringLiteral("/folders")));
    }

    // ---- the search page ----

    // The field has the focus on open; typing waits 200 ms on the app's clock after the last key;
    // Enter searches the servers at once; "Очистить" empties at once and
    // gives the field the focus back; Esc leaves.
    void searchKeys()
    {
        const QString word = unique("Отпуск");
        QVERIFY(_imap.append(QStringLiteral("INBOX"),
                             rawMessage(word + QStringLiteral(" новый"), QDateTime::currentDateTimeUtc())));
        Screens s(_imap, _smtp);
        SearchViewModel *vm = s.openSearch();
        QVERIFY(vm);
        QQuickItem *field = s.w.find(QStringLiteral("searchField"));
        QVERIFY(field->hasActiveFocus());
        QVERIFY(AccountScreensWorld::shown(s.w.find(QStringLiteral("searchAsk"))));

        // Typing: nothing until 200 ms after the last key.
        s.w.type(word.left(3));
        s.w.clock().advance(150);
        s.w.type(word.mid(3));
        s.w.clock().advance(SearchViewModel::kDebounceMs - 1);
        spin(20);
        QCOMPARE(vm->text(), word);
        QCOMPARE(vm->query(), QString());
        s.w.clock().advance(1);
        QCOMPARE(vm->query(), word);
        MessageListModel *rows = s.rowsOf(s.list("searchList"));
        QVERIFY(spinUntil([&] { return rows->messageCount() == 1; }, 10000));
        s.w.waitForFrames();
        QVERIFY(AccountScreensWorld::shown(s.w.find(QStringLiteral("searchServers"))));

        // Enter: the servers, at once.
        s.w.key(Qt::Key_Return);
        QVERIFY(vm->searching());
        QCOMPARE(vm->serverQuery(), QString());
        QVERIFY(spinUntil([&] { return !vm->searching(); }, 60000));
        QCOMPARE(vm->serverQuery(), word);
        s.w.waitForFrames();
        QQuickItem *done = s.w.find(QStringLiteral("serverDone"));
        QVERIFY(AccountScreensWorld::shown(done));
        QCOMPARE(done->property("text").toString(), QStringLiteral("Поиск на серверах выполнен."));

        // "Очистить": at once, the focus back in the field.
        QQuickItem *clear = s.w.find(QStringLiteral("clearSearch"));
        QVERIFY(AccountScreensWorld::shown(clear));
        s.w.click(clear);
        QCOMPARE(vm->text(), QString());
        QCOMPARE(vm->query(), QString());
        QCOMPARE(field->property("text").toString(), QString());
        QVERIFY(field->hasActiveFocus());
        s.w.waitForFrames();
        QVERIFY(AccountScreensWorld::shown(s.w.find(QStringLiteral("searchAsk"))));
        QVERIFY(!AccountScreensWorld::shown(clear));

        // Spaces only: still "Что ищем?".
        s.search(vm, QStringLiteral("   "));
        QCOMPARE(vm->query(), QString());
        QVERIFY(AccountScreensWorld::shown(s.w.find(QStringLiteral("searchAsk"))));

        // Esc leaves.
        s.w.key(Qt::Key_Escape);
        QVERIFY(s.w.waitForLocation(QStringLiteral("/settings")));
    }

    // ---- two panes ----

    void openMessageBesideTheList_data()
    {
        QTest::addColumn<bool>("search");
        QTest::addColumn<int>("width");
        for (bool search : {true, false}) {
            for (int width : {1180, 840, 839}) {
                QTest::addRow("%s, %d", search ? "search" : "folder", width) << search << width;
            }
        }
    }

    // From 840 px of the page's own width the message opens beside the list, which stays; narrower
    // it opens on its own page.
    void openMessageBesideTheList()
    {
        QFETCH(bool, search);
        QFETCH(int, width);
        const QString word = unique("Рядом");
        QVERIFY(_imap.append(QStringLiteral("INBOX"), rawMessage(word, QDateTime::currentDateTimeUtc())));
        Screens s(_imap, _smtp);
        QQuickItem *list = s.openList(search, word);
        QVERIFY(list);
        // The page's own width counts (the folder sits beside the shell's rail).
        const int beside = int(std::lround(s.window()->width() - s.w.page()->width()));
        s.resize(width + beside);
        QCOMPARE(s.w.page()->width(), double(width));
        const QString location = s.w.router().location();
        MessageListModel *rows = s.rowsOf(list);
        QVERIFY(spinUntil([&] { return rows->messageCount() == 1; }, 20000));
        ReaderPaneScope *pane = s.pane();
        QVERIFY(pane);
        const bool wide = width >= 840;
        QCOMPARE(pane->wide(), wide);
        const QString key = rows->keyAt(rows->nextConversation(-1, 1));
        s.w.click(s.tile(key));
        const MessageRef ref = *messageRefFromKey(key);
        if (wide) {
            QCOMPARE(pane->openKey(), key);
            QVERIFY(pane->entry());
            QCOMPARE(pane->entry()->location(), AppRoutes::message(ref));
            QCOMPARE(s.w.router().location(), location);
            QQuickItem *reader = s.w.find(QStringLiteral("readerPane"));
            QVERIFY(AccountScreensWorld::shown(reader));
            const double listRight = list->mapToScene(QPointF(list->width(), 0)).x();
            QVERIFY(reader->mapToScene(QPointF(0, 0)).x() >= listRight - 0.5);
            QVERIFY(list->width() > 0 && list->width() < width);
            // The list stays where it was, beside the reader.
            QCOMPARE(s.list(search ? "searchList" : "folderList"), list);
            QVERIFY(s.tile(key)->property("active").toBool());
        } else {
            QVERIFY(s.w.waitForLocation(AppRoutes::message(ref)));
            QCOMPARE(pane->openKey(), QString());
        }
    }
};

QTEST_MAIN(TestSearchFolderWindow)
#include "test_search_folder_window.moc"
