// The search, folders and folder view models over the real mail cache, sync and screen state
// against the harness Dovecot with two users, the app's clock a fake one: the search's debounce,
// its clear and Enter, server searches that overlap, older mail from the servers and a closed
// server; the folders' titles, order and counts; a folder's paging from the cache and the server
// (counted in the server's log), the rows kept across a page step, the end of the folder, a
// stopped server, a pull that stops waiting after 20 s; leaving a page clears the selection.

#include "core/storage/database.h"
#include "core/storage/sqlite_connection.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/imap_pool.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/presentation/folder_view_model.h"
#include "features/mail/presentation/folders_view_model.h"
#include "features/mail/presentation/mail_screen_state.h"
#include "features/mail/presentation/mail_values.h"
#include "features/mail/presentation/message_list_model.h"
#include "features/mail/presentation/message_selection.h"
#include "features/mail/presentation/search_view_model.h"
#include "loopback.h"
#include "quillbase/imap/imap_client.h"
#include "quillbase/remote/imap_mail_remote.h"
#include "screens_world.h"
#include "sync_support.h"
#include "ui/controls/snack_bar_messenger.h"
#include "ui/navigation/app_router.h"
#include "ui/navigation/app_routes.h"
#include "ui/navigation/route_entry.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::ScreensWorld;
using velmo::test::spin;
using velmo::test::spinUntil;

namespace {

const QString kBob = QStringLiteral("bob@velmo.test");
const QString kBobId = QStringLiteral("acc-bob");

QString unique(const char *stem)
{
    static int n = 0;
    return QStringLiteral("%1 %2").arg(QLatin1String(stem)).arg(++n);
}

// A message whose subject is encoded as mail programs send it.
QByteArray mail(const QString &subject, const QString &id = {}, const QByteArray &extra = {}, int hour = 10)
{
    QByteArray raw = test::simpleMessage(QStringLiteral("x"), id, extra);
    raw.replace("Subject: x\r\n", "Subject: =?utf-8?b?" + subject.toUtf8().toBase64() + "?=\r\n");
    raw.replace("10:00:00", QByteArray::number(hour) + ":00:00");
    return raw;
}

// Connects where the account says (the Dovecot's users, or a port a test closed or silenced).
QCoro::Task<std::unique_ptr<ImapClient>> connectTo(const test::Dovecot *dovecot, EmailAccount a)
{
    ImapClientOptions options;
    options.tls.extraCaCertificates = dovecot->caCertificates();
    auto client = std::make_unique<ImapClient>(Clock::system(), options);
    co_await client->connectToServer(a.imap.host, quint16(a.imap.port), true);
    co_await client->login(a.username, dovecot->password(a.username));
    co_return client;
}

// The screens world with the app's clock, a router, and connections to each account's own port.
struct World {
    ScreensWorld w;
    explicit World(const test::Dovecot &imap) : w(imap)
    {
        ServiceContainer &c = w.container();
        c.override<Clock>(std::shared_ptr<Clock>(&w.world.clock, [](Clock *) {}));
        c.override<AppRouter>(std::make_shared<AppRouter>(!c.get<AccountsController>()->state().isEmpty()));
        ImapPool::Connect connect = [dovecot = &imap](EmailAccount a) { return connectTo(dovecot, std::move(a)); };
        ImapPool::RemoteFactory remotes = [](ImapClient &client, bool) {
            return std::make_unique<ImapMailRemote>(client, false);
        };
        w.world.pool = std::make_shared<ImapPool>(connect, remotes);
        c.override<MailGateway>(w.world.pool);
    }
    FakeClock &clock() { return w.world.clock; }
    const EmailAccount &alice() const { return w.world.account; }
    // Lets the debounce fire and the results value compute.
    void settle(SearchViewModel &vm)
    {
        clock().advance(SearchViewModel::kDebounceMs);
        spinUntil([&] { return vm.query().isEmpty() || !vm.results()->loading(); });
        spin(20);
    }
    QStringList subjects(const MessageListModel &rows) const
    {
        QStringList s;
        for (const MessageItem &m : rows.messages())
            s.append(m.summary.subject);
        return s;
    }
    // The folders value of an account, computed.
    void loadFolders(const QString &accountId)
    {
        FoldersValue folders(accountId);
        QVERIFY(spinUntil([&] { return folders.ready(); }));
    }
};

// A server that takes connections and never says a word.
class SilentServer {
public:
    SilentServer()
    {
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            while (QTcpSocket *s = _server.nextPendingConnection())
                _sockets.append(s);
        });
    }
    ~SilentServer() { stop(); }
    quint16 port() const { return _server.serverPort(); }
    int connections() const { return int(_sockets.size()); }
    int openConnections() const
    {
        return int(std::count_if(_sockets.cbegin(), _sockets.cend(),
                                 [](QTcpSocket *s) { return s->state() == QAbstractSocket::ConnectedState; }));
    }
    void stop()
    {
        _server.close();
        for (QTcpSocket *s : _sockets) {
            s->abort();
            s->deleteLater();
        }
        _sockets.clear();
    }

private:
    QTcpServer _server;
    QList<QTcpSocket *> _sockets;
};

} // namespace

class TestSearchFolderModels : public QObject {
    Q_OBJECT

    test::Dovecot _imap;

    static int fetchesIn(const QByteArray &commands)
    {
        int n = 0;
        for (const QByteArray &line : commands.split('\n')) {
            if (line.contains("UID FETCH") || line.contains("uid fetch"))
                ++n;
        }
        return n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_imap.start({.extraUsers = {kBob}}), qPrintable(_imap.error()));
        QVERIFY(test::fillFolder(_imap, _imap.user(), QStringLiteral("Archive"), 230));
    }

    void init()
    {
        for (const char *folder : {"INBOX", "Trash"}) {
            test::clearFolder(_imap, QString::fromLatin1(folder));
        }
    }

    // ---- search ----

    void debounceClearAndEnter()
    {
        World t(_imap);
        const QString word = unique("Ёлка");
        t.w.world.deliver(QStringLiteral("INBOX"), mail(word + QStringLiteral(" зелёная")));
        SearchViewModel vm;
        QSignalSpy queries(&vm, &SearchViewModel::queryChanged);

        // Three keys within 150 ms: one query, 200 ms after the last.
        vm.setText(word.left(3));
        t.clock().advance(70);
        vm.setText(word.left(4));
        t.clock().advance(80);
        vm.setText(word);
        t.clock().advance(SearchViewModel::kDebounceMs - 1);
        QCOMPARE(queries.count(), 0);
        QCOMPARE(vm.query(), QString());
        t.clock().advance(1);
        QCOMPARE(queries.count(), 1);
        QCOMPARE(vm.query(), word);
        QVERIFY(spinUntil([&] { return vm.rows()->messageCount() == 1; }));
        QCOMPARE(vm.results()->value()->runs(), 1);
        QVERIFY(!vm.noResults());

        // Spaces only: no query, "Что ищем?".
        vm.setText(QStringLiteral("   "));
        t.settle(vm);
        QCOMPARE(vm.query(), QString());
        QCOMPARE(vm.rows()->messageCount(), 0);

        // A query without a match says so once computed.
        vm.setText(unique("нетакогослова"));
        t.settle(vm);
        QVERIFY(spinUntil([&] { return vm.noResults(); }));

        // "Очистить" acts at once, and a pending debounce does not bring the text back.
        vm.setText(word);
        t.settle(vm);
        vm.setText(word + QStringLiteral(" з"));
        vm.clear();
        QCOMPARE(vm.text(), QString());
        QCOMPARE(vm.query(), QString());
        t.clock().advance(1000);
        QCOMPARE(vm.query(), QString());

        // Enter searches at once: the query without waiting, and the servers.
        vm.setText(word);
        vm.searchServers();
        QCOMPARE(vm.query(), word);
        QVERIFY(vm.searching());
        QVERIFY(spinUntil([&] { return !vm.searching(); }, 60000));
        QVERIFY(vm.serverDone());
        // Another query brings the button back.
        vm.setText(word + QStringLiteral(" зелёная"));
        t.settle(vm);
        QVERIFY(!vm.serverDone());
    }

    void overlappingServerSearchesKeepTheIndicatorUntilTheLastEnds()
    {
        World t(_imap);
        SearchViewModel vm;
        struct Seen {
            QString serverQuery;
            bool searching;
        };
        QList<Seen> seen;
        connect(&vm, &SearchViewModel::searchingChanged, &vm, [&] {
            if (seen.isEmpty() || seen.last().serverQuery != vm.serverQuery())
                seen.append({vm.serverQuery(), vm.searching()});
        });
        vm.setText(QStringLiteral("первый"));
        vm.searchServers();
        vm.setText(QStringLiteral("второй"));
        vm.searchServers();
        QVERIFY(vm.searching());
        QVERIFY(spinUntil([&] { return !vm.searching(); }, 60000));
        // The empty start, then each finishing search with its own text.
        QCOMPARE(seen.size(), 3);
        QVERIFY2(seen[1].searching, "the first search to end hid the indicator while another ran");
        QVERIFY(!seen[2].searching);
        QCOMPARE(QSet<QString>({seen[1].serverQuery, seen[2].serverQuery}),
                 QSet<QString>({QStringLiteral("первый"), QStringLiteral("второй")}));
    }

    // The page may close while the servers are searched: the search ends by itself, and another
    // page for the same text gets the hits.
    void aPageClosedDuringAServerSearch()
    {
        World t(_imap);
        t.w.world.saveFolders();
        const QString word = unique("Оттепель");
        const QJsonObject r = _imap.client(
            {QStringLiteral("append"), QStringLiteral("INBOX"), QStringLiteral("--file"), QStringLiteral("-")},
            mail(word));
        QVERIFY(r.value(QStringLiteral("ok")).toBool());
        auto vm = std::make_unique<SearchViewModel>();
        vm->setText(word);
        vm->searchServers();
        vm.reset();
        vm = std::make_unique<SearchViewModel>();
        vm->setText(word);
        vm->searchServers();
        QVERIFY(spinUntil([&] { return !vm->searching(); }, 60000));
        QVERIFY(spinUntil([&] { return vm->rows()->messageCount() == 1; }));
        vm.reset();
        spin(200);
    }

    void serverHitsOfTwoMailboxesAndAClosedOne()
    {
        World t(_imap);
        t.w.world.saveFolders();
        const QString word = unique("Сугроб");
        // Only on the servers: one in each of two mailboxes.
        EmailAccount bob = t.w.addAccount(kBobId, kBob);
        for (const QString &user : {_imap.user(), kBob}) {
            const QJsonObject r = _imap.client({QStringLiteral("--user"), user, QStringLiteral("append"),
                                                QStringLiteral("INBOX"), QStringLiteral("--file"), QStringLiteral("-")},
                                               mail(word + QStringLiteral(" для ") + user));
            QVERIFY(r.value(QStringLiteral("ok")).toBool());
        }
        SearchViewModel vm;
        vm.setText(word);
        t.settle(vm);
        QVERIFY(vm.noResults());
        vm.searchServers();
        QVERIFY(spinUntil([&] { return !vm.searching(); }, 60000));
        QVERIFY(spinUntil([&] { return vm.rows()->messageCount() == 2; }));
        QVERIFY(vm.serverDone());
        QCOMPARE(vm.error(), QString());

        // Bob's server is gone: Alice's hits still show, and nothing says an error.
        bob.imap.port = test::closedPort();
        await(t.w.container().get<AccountsController>()->update(bob));
        await(t.w.world.pool->close(bob.id));
        const QString other = unique("Метель");
        const QJsonObject r = _imap.client(
            {QStringLiteral("append"), QStringLiteral("INBOX"), QStringLiteral("--file"), QStringLiteral("-")},
            mail(other));
        QVERIFY(r.value(QStringLiteral("ok")).toBool());
        QSignalSpy shown(&t.w.messenger(), &SnackBarMessenger::currentChanged);
        vm.setText(other);
        vm.searchServers();
        QVERIFY(spinUntil([&] { return !vm.searching(); }, 60000));
        QVERIFY(spinUntil([&] { return vm.rows()->messageCount() == 1; }));
        QVERIFY(vm.serverDone());
        QCOMPARE(vm.error(), QString());
        QCOMPARE(shown.count(), 0);
    }

    void aFailingLocalQueryShowsItsError()
    {
        World t(_imap);
        SearchViewModel vm;
        vm.setText(QStringLiteral("что-то"));
        t.settle(vm);
        QVERIFY(!vm.results()->loading());
        // The messages table goes away under the screen state.
        Database &db = *t.w.world.cache->database();
        const auto rename = [&db](const char *sql) {
            const QString statement = QString::fromLatin1(sql);
            std::function<int(SqliteConnection &)> work = [statement](SqliteConnection &c) {
                c.execute(statement);
                return 0;
            };
            await(db.run<int>(work));
        };
        rename("ALTER TABLE messages RENAME TO messages_away");
        vm.setText(QStringLiteral("другое"));
        t.settle(vm);
        QVERIFY(spinUntil([&] { return !vm.error().isEmpty(); }));
        QCOMPARE(vm.rows()->messageCount(), 0);
        QVERIFY(!vm.noResults());
        rename("ALTER TABLE messages_away RENAME TO messages");
    }

    // Results span folders: archiving a thread of an inbox copy and a trashed one, without an
    // archive folder, moves the inbox copy to the trash and leaves the trashed one there.
    void archivingAResultThreadAcrossFoldersKeepsTheTrashedCopy()
    {
        World t(_imap);
        t.w.world.saveFolders(true, false);
        const QString word = unique("Иней");
        const QByteArray thread = "References: <" + word.toUtf8().toHex() + "@velmo.test>\r\n";
        const MessageItem trashed =
            t.w.world.deliver(QStringLiteral("Trash"), mail(word + QStringLiteral(" копия"), {}, thread, 10));
        const MessageItem inbox =
            t.w.world.deliver(QStringLiteral("INBOX"), mail(word + QStringLiteral(" ответ"), {}, thread, 11));
        SearchViewModel vm;
        vm.setText(word);
        t.settle(vm);
        QVERIFY(spinUntil([&] { return vm.rows()->messageCount() == 2; }));
        const QString key = vm.rows()->keyAt(vm.rows()->nextConversation(-1, 1));
        QCOMPARE(vm.rows()->messagesAt(vm.rows()->rowOfKey(key)).size(), 2);

        QSignalSpy finished(vm.rows(), &MessageListModel::removalFinished);
        vm.rows()->swipeRemove(key);
        QVERIFY(finished.wait(20000));
        t.clock().advance(4000);
        QTRY_COMPARE_WITH_TIMEOUT(_imap.uids(QStringLiteral("Trash")).size(), 2, 10000);
        QCOMPARE(_imap.uids(QStringLiteral("INBOX")).size(), 0);
        QVERIFY(t.w.world.cached(trashed.ref).has_value());
        Q_UNUSED(inbox);
    }

    // ---- folders ----

    void foldersInRoleOrderWithCounts()
    {
        World t(_imap);
        QList<MailFolder> folders{
            {t.alice().id, QStringLiteral("Папка/Sub"), QStringLiteral("Sub"), MailboxRole::other, 0},
            {t.alice().id, QStringLiteral("Archive"), QStringLiteral("Archive"), MailboxRole::archive, 0},
            {t.alice().id, QStringLiteral("INBOX"), QStringLiteral("INBOX"), MailboxRole::inbox, 0},
            {t.alice().id, QStringLiteral("Trash"), QStringLiteral("Trash"), MailboxRole::trash, 0},
            {t.alice().id, QStringLiteral("Sent"), QStringLiteral("Sent"), MailboxRole::sent, 0},
            {t.alice().id, QStringLiteral("Junk"), QStringLiteral("Junk"), MailboxRole::junk, 0},
            {t.alice().id, QStringLiteral("Drafts"), QStringLiteral("Drafts"), MailboxRole::drafts, 0},
        };
        await(t.w.world.cache->saveMailboxes(t.alice().id, folders));
        t.w.world.deliver(QStringLiteral("INBOX"), mail(unique("Непрочитанное")));
        t.w.addAccount(kBobId, kBob); // never synced

        FoldersViewModel vm;
        QVERIFY(spinUntil([&] {
            const QVariantList a = vm.accounts();
            return a.size() == 2 && a[0].toMap()[QStringLiteral("folders")].toList().size() == 7;
        }));
        const QVariantList accounts = vm.accounts();
        QCOMPARE(accounts[0].toMap()[QStringLiteral("email")].toString(), t.alice().email);
        QStringList titles;
        QList<int> unread;
        for (const QVariant &f : accounts[0].toMap()[QStringLiteral("folders")].toList()) {
            titles.append(f.toMap()[QStringLiteral("title")].toString());
            unread.append(f.toMap()[QStringLiteral("unread")].toInt());
        }
        QCOMPARE(titles,
                 (QStringList{QStringLiteral("Входящие"), QStringLiteral("Отправленные"), QStringLiteral("Черновики"),
                              QStringLiteral("Спам"), QStringLiteral("Корзина"), QStringLiteral("Архив"),
                              QStringLiteral("Sub")}));
        QCOMPARE(unread, (QList<int>{1, 0, 0, 0, 0, 0, 0}));
        // Bob's were never synced: an empty list ("Папки появятся после первой синхронизации.").
        QCOMPARE(accounts[1].toMap()[QStringLiteral("folders")].toList().size(), 0);

        // A tap opens the folder through its encoded route.
        AppRouter &router = *t.w.container().get<AppRouter>();
        router.go(QStringLiteral("/folders"));
        vm.open(t.alice().id, QStringLiteral("Папка/Sub"));
        QCOMPARE(router.location(), AppRoutes::folder(folders[0]));
        RouteEntry *page = router.top();
        QVERIFY(page);
        QCOMPARE(page->pageType(), QStringLiteral("FolderScreen"));
        QCOMPARE(page->properties().value(QStringLiteral("path")).toString(), QStringLiteral("Папка/Sub"));
        QCOMPARE(page->properties().value(QStringLiteral("title")).toString(), QStringLiteral("Sub"));
        QCOMPARE(page->properties().value(QStringLiteral("accountId")).toString(), t.alice().id);
    }

    // ---- a folder ----

    void pagingFromTheCacheAndTheServer()
    {
        World t(_imap);
        t.w.world.saveFolders();
        t.loadFolders(t.alice().id);
        auto vm = std::make_unique<FolderViewModel>();
        vm->setAccountId(t.alice().id);
        vm->setPath(QStringLiteral("Archive"));
        // Before the first value nothing pages, not even from the server.
        QByteArray before = _imap.commandLog();
        vm->scrolled(0);
        QVERIFY(!vm->loadingMore());
        QVERIFY(spinUntil([&] { return vm->loaded(); }));
        QCOMPARE(vm->count(), 0);

        // Opening syncs the newest 50.
        vm->start();
        QVERIFY(spinUntil([&] { return vm->count() == 50 && vm->total().has_value(); }, 60000));
        QCOMPARE(*vm->total(), qint64(230));
        QVERIFY(vm->hasMore());

        // Steps: each fetches 50 older ones while the cache has no more.
        for (int shown : {100, 150}) {
            before = _imap.commandLog();
            vm->scrolled(0);
            QVERIFY(vm->loadingMore());
            QVERIFY(spinUntil([&] { return !vm->stepping() && vm->count() == shown; }, 60000));
            QVERIFY(fetchesIn(test::commandsSince(_imap, before)) > 0);
        }

        // A new visit starts at 100 of the 150 cached: the steps to 150 and 200 ask the cache only
        // (the second finds no more there), the next ones the server, the last of which says
        // there is nothing older.
        vm = std::make_unique<FolderViewModel>();
        vm->setAccountId(t.alice().id);
        vm->setPath(QStringLiteral("Archive"));
        QVERIFY(spinUntil([&] { return vm->loaded(); }));
        QCOMPARE(vm->count(), 100);
        struct Step {
            int limit;
            int shown;
            bool fetches;
        };
        for (const Step &s :
             {Step{150, 150, false}, Step{200, 150, false}, Step{250, 200, true}, Step{300, 230, true}}) {
            before = _imap.commandLog();
            const int rowsBefore = vm->rows()->count();
            QSignalSpy removed(vm->rows(), &QAbstractItemModel::rowsRemoved);
            QSignalSpy reset(vm->rows(), &QAbstractItemModel::modelReset);
            vm->scrolled(0);
            // While the larger page is computed the rows stay, and a scroll starts nothing more.
            QCOMPARE(vm->rows()->count(), rowsBefore);
            vm->scrolled(0);
            QVERIFY(
                spinUntil([&] { return !vm->stepping() && vm->limit() == s.limit && vm->count() == s.shown; }, 60000));
            spin(50);
            QCOMPARE(removed.count(), 0);
            QCOMPARE(reset.count(), 0);
            QCOMPARE(fetchesIn(test::commandsSince(_imap, before)) > 0, s.fetches);
        }
        // The server said no more and the total is the count: "Это все письма", nothing fetched.
        QVERIFY(!vm->moreOnServer());
        QVERIFY(!vm->hasMore());
        before = _imap.commandLog();
        vm->scrolled(0);
        QVERIFY(!vm->loadingMore());
        spin(100);
        QCOMPARE(fetchesIn(test::commandsSince(_imap, before)), 0);
    }

    void aStoppedServerShowsTheErrorAboveTheRows()
    {
        World t(_imap);
        t.w.world.saveFolders();
        t.loadFolders(t.alice().id);
        EmailAccount alice = t.alice();
        FolderViewModel vm;
        vm.setAccountId(alice.id);
        vm.setPath(QStringLiteral("Archive"));
        vm.start();
        QVERIFY(spinUntil([&] { return vm.count() == 50; }, 60000));
        QCOMPARE(vm.errorText(), QString());
        await(t.w.world.pool->close(alice.id));
        alice.imap.port = test::closedPort();
        await(t.w.container().get<AccountsController>()->update(alice));
        vm.refresh();
        QVERIFY(spinUntil([&] { return !vm.errorText().isEmpty(); }, 60000));
        QCOMPARE(vm.count(), 50);
        QVERIFY(spinUntil([&] { return !vm.refreshing(); }));
        // A fetch fails the same way and keeps the rows.
        vm.loadMore();
        QVERIFY(spinUntil([&] { return !vm.loadingMore(); }, 60000));
        QCOMPARE(vm.count(), 50);
        QVERIFY(!vm.errorText().isEmpty());
    }

    void aPullStopsWaitingAfterTwentySecondsWhileTheSyncGoesOn()
    {
        World t(_imap);
        SilentServer silent;
        EmailAccount mute = t.w.world.account;
        mute.id = QStringLiteral("acc-mute");
        mute.email = mute.username = QStringLiteral("mute@velmo.test");
        mute.imap.port = silent.port();
        await(t.w.container().get<AccountsController>()->add(mute));
        t.w.saveFolders(mute.id, {QStringLiteral("INBOX")});
        t.loadFolders(mute.id);
        FolderViewModel vm;
        vm.setAccountId(mute.id);
        vm.setPath(QStringLiteral("INBOX"));
        vm.refresh();
        QVERIFY(vm.refreshing());
        QVERIFY(spinUntil([&] { return silent.connections() > 0; }, 20000));
        t.clock().advance(FolderViewModel::kRefreshWaitMs - 1);
        spin(20);
        QVERIFY(vm.refreshing());
        t.clock().advance(1);
        QVERIFY(spinUntil([&] { return !vm.refreshing(); }));
        // The sync itself was not stopped: its connection is still open and waiting.
        QVERIFY(silent.openConnections() > 0);
        QVERIFY(vm.errorText().isEmpty());
        silent.stop();
        QVERIFY(spinUntil([&] { return !vm.errorText().isEmpty(); }, 60000));
    }

    // ---- leaving ----

    void leavingEitherPageClearsTheSelection_data()
    {
        QTest::addColumn<bool>("search");
        QTest::newRow("search") << true;
        QTest::newRow("folder") << false;
    }

    void leavingEitherPageClearsTheSelection()
    {
        QFETCH(bool, search);
        World t(_imap);
        const MessageItem m = t.w.world.deliver(QStringLiteral("INBOX"), mail(unique("Выбранное")));
        MessageSelection &selection = *t.w.state().selection();
        std::unique_ptr<QObject> page;
        if (search)
            page = std::make_unique<SearchViewModel>();
        else
            page = std::make_unique<FolderViewModel>();
        selection.toggle(m);
        page.reset();
        // In a queued call: not while the page is being taken down.
        QCOMPARE(selection.count(), 1);
        QVERIFY(spinUntil([&] { return selection.isEmpty(); }));
    }
};

QTEST_MAIN(TestSearchFolderModels)
#include "test_search_folder_models.moc"
