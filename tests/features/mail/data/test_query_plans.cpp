// The query plans of the cache's statements over a generated mailbox, so that a change of schema,
// index or statement that would make a list scan the whole table is caught. The app runs no
// ANALYZE, so neither does this test: the plans must hold on the planner's defaults.

#include "await.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_cache_sql.h"
#include "features/mail/data/mail_database.h"
#include "mail_fixture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace velmo;
namespace sql = velmo::mail_cache_sql;

class TestQueryPlans : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void plans_data();
    void plans();
    void speedIndexesReturnAtEveryOpen();

private:
    QTemporaryDir _dir;
    std::shared_ptr<Database> _db;
};

void TestQueryPlans::initTestCase()
{
    _db = test::await(MailDatabase::openWith(databaseLocation().first, _dir.filePath(QStringLiteral("mail.db"))));
    MailCache cache(_db, {});
    test::GeneratorOptions options;
    options.messages = 20000;
    test::generateMail(options, [&](test::GeneratedFolder &&chunk) {
        test::await(cache.upsertMessages(chunk.accountId, chunk.path, chunk.messages, chunk.role, 1));
    });
    for (const auto &folder : test::generatedFolders(options))
        test::await(cache.saveMailboxState(folder.accountId, folder.path, folder.name, 1, folder.role, 0, 1, 1));
}

void TestQueryPlans::cleanupTestCase()
{
    _db.reset();
}

void TestQueryPlans::plans_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<SqlArgs>("args");
    // Every line that must appear in the plan (substring match), in order.
    QTest::addColumn<QStringList>("expected");
    const QString acc = QStringLiteral("account-1");
    auto add = [&](const char *name, const sql::Query &q, QStringList expected) {
        QTest::newRow(name) << q.sql << q.args << expected;
    };
    add("inbox, all accounts", sql::inbox(std::nullopt, std::nullopt, 100),
        {"messages_by_role_date (role=?)", "SEARCH m USING INTEGER PRIMARY KEY"});
    add("inbox, all accounts, one category", sql::inbox(std::nullopt, QStringLiteral("newsletters"), 100),
        {"messages_by_category (role=? AND category=?)", "SEARCH m USING INTEGER PRIMARY KEY"});
    add("spam tab, all accounts", sql::inbox(std::nullopt, QStringLiteral("spam"), 100),
        {"messages_by_category_date (category=?)"});
    add("inbox, one account", sql::inbox(acc, std::nullopt, 100),
        {"messages_by_account_role_date (account_id=? AND role=?)"});
    add("inbox, one account, one category", sql::inbox(acc, QStringLiteral("codes"), 100),
        {"messages_by_account_category (account_id=? AND role=? AND category=?)"});
    add("spam tab, one account", sql::inbox(acc, QStringLiteral("spam"), 100),
        {"messages_by_category_date (category=?)"});
    add("folder", sql::folder(acc, QStringLiteral("INBOX"), 100), {"messages_by_mailbox (account_id=? AND mailbox=?)"});
    add("search", sql::search({QStringLiteral("встреча"), QStringLiteral("отчёт")}, 100),
        {"SCAN messages USING COVERING INDEX messages_by_search", "SEARCH m USING INTEGER PRIMARY KEY"});
    add("recent codes", sql::recentCodes(1), {"SEARCH m USING INDEX messages_by_role_date (role=? AND date>?)"});
    // The counts come from the running counts, a few rows per folder; never from the messages.
    add("category counts", sql::categoryCounts(std::nullopt, false), {"SCAN message_counts", "SCAN message_counts"});
    add("unread category counts", sql::categoryCounts(std::nullopt, true),
        {"SCAN message_counts", "SCAN message_counts"});
    add("category counts, one account", sql::categoryCounts(acc, false),
        {"SEARCH message_counts USING PRIMARY KEY (account_id=?)",
         "SEARCH message_counts USING PRIMARY KEY (account_id=?)"});
    add("unread category counts, one account", sql::categoryCounts(acc, true),
        {"SEARCH message_counts USING PRIMARY KEY (account_id=?)",
         "SEARCH message_counts USING PRIMARY KEY (account_id=?)"});
    add("folders with unread counts", sql::mailboxes(acc), {"SEARCH c USING PRIMARY KEY (account_id=? AND mailbox=?)"});
    add("cached from a UID up", sql::countFrom(acc, QStringLiteral("INBOX"), 5),
        {"SEARCH message_counts USING PRIMARY KEY (account_id=? AND mailbox=?)",
         "(account_id=? AND mailbox=? AND uid<?)"});
    add("search, newest rows first", sql::searchNewest({QStringLiteral("встреча")}, 2000, 100),
        {"SCAN messages USING COVERING INDEX messages_by_search"});
    add("search through the word index", sql::searchIndexed({QStringLiteral("встреча")}, {QStringLiteral("в")}, 100),
        {"SEARCH m USING INTEGER PRIMARY KEY (rowid=?)", "SCAN messages_fts VIRTUAL TABLE"});
    add("search matches counted", sql::searchIndexCount({QStringLiteral("встреча")}, 2001),
        {"SCAN messages_fts VIRTUAL TABLE"});
    add("search rows by id", sql::listRows(QStringLiteral("[1,2]")), {"SEARCH m USING INTEGER PRIMARY KEY (rowid=?)"});
    // A page's thread sizes: each of its threads looked up in the thread index, never a walk of it.
    add("thread sizes of a page",
        sql::threadSizes(QStringLiteral(R"([["account-1","<m5@velmo.test>"],["account-2","<m7@velmo.test>"]])")),
        {"SCAN j VIRTUAL TABLE", "SEARCH t USING INDEX messages_by_thread (account_id=? AND thread_id=?)"});
    add("thread", sql::thread(acc, QStringLiteral("<m5@velmo.test>")),
        {"SEARCH m USING INDEX messages_by_thread (account_id=? AND thread_id=?)"});
    add("read state of every copy",
        sql::copiesUpdate(QStringLiteral("seen = ?"), {1}, acc, QStringLiteral("INBOX"), 5,
                          QStringLiteral("<m5@velmo.test>")),
        {"MULTI-INDEX OR", "(account_id=? AND mailbox=? AND uid=?)",
         "messages_by_message_id (account_id=? AND message_id=?)"});
    add("recipient suggestions", sql::suggestContacts(QStringLiteral("Ан")),
        {"SCAN contacts USING COVERING INDEX contacts_by_rank"});
    add("mail of one sender",
        sql::Query{QStringLiteral("SELECT %1 FROM messages m WHERE m.from_email = ?").arg(sql::itemColumns()),
                   {QStringLiteral("news1@ozon.ru")}},
        {"SEARCH m USING INDEX messages_by_sender (from_email=?)"});
}

void TestQueryPlans::plans()
{
    QFETCH(QString, statement);
    QFETCH(SqlArgs, args);
    QFETCH(QStringList, expected);
    const auto result = test::await(_db->query(QStringLiteral("EXPLAIN QUERY PLAN ") + statement, args));
    QStringList plan;
    for (size_t i = 0; i < result.rows.size(); ++i)
        plan << result.at(i, QStringLiteral("detail")).toString();
    const QString text = plan.join(QStringLiteral("\n"));
    qsizetype from = 0;
    for (const QString &line : expected) {
        const qsizetype at = text.indexOf(line, from);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("missing \"%1\" in plan:\n%2").arg(line, text)));
        from = at + line.size();
    }
    // No statement reads the whole table.
    QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("SCAN (messages|m)\\b(?! USING COVERING)"))),
             qPrintable(text));
    // A page's rows come from an index in date order, so the walk stops at the limit: only the
    // chosen rows are sorted again, never the rows they were chosen from. Search included.
    const qsizetype page = text.indexOf(QLatin1String("MATERIALIZE page"));
    if (page >= 0) {
        const QString inner = text.mid(page, text.indexOf(QLatin1String("SCAN page")) - page);
        QVERIFY2(!inner.contains(QLatin1String("TEMP B-TREE")), qPrintable(text));
    }
}

void TestQueryPlans::speedIndexesReturnAtEveryOpen()
{
    // A file whose speed indexes went missing (an older release, a manual repair) gets them back at
    // the next open, without any version change.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mail.db"));
    {
        auto db = test::await(MailDatabase::openWith(databaseLocation().first, path));
        test::await(db->execute(QStringLiteral("DROP INDEX messages_by_search")));
        test::await(db->execute(QStringLiteral("DROP INDEX messages_by_role_date")));
    }
    auto db = test::await(MailDatabase::openWith(databaseLocation().first, path));
    const auto names = test::await(db->query(QStringLiteral(
        "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('messages_by_search', 'messages_by_role_date')")));
    QCOMPARE(names.rows[0][0].toInt(), 2);
    QCOMPARE(db->version(), MailDatabase::kSchemaVersion);
}

QTEST_GUILESS_MAIN(TestQueryPlans)
#include "test_query_plans.moc"
