/*
 * Tests the SQLite-backed Database and the mail schema on top of it. init gives each test a new
 * folder, and openMail opens a file through MailDatabase::openWith, which creates or upgrades the
 * schema to version 5. Older files are built beforehand with rawExec from createStatements with
 * parts removed, then opened to check that migration keeps their rows. Other tests cover job order
 * on the connection, which runs statements off the calling thread, as well as statement reuse,
 * batch rollback, the custom SQL functions and value binding. main also serves as the entry point
 * of a child process when VELMO_DB_TEARDOWN_CHILD is set.
 */
#include "await.h"
#include "child_run.h"
#include "core/platform/app_paths.h"
#include "core/storage/database.h"
#include "core/storage/storage_errors.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_database.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <numeric>
#include <set>

using namespace velmo;

namespace {

// Runs raw SQL on a file with a connection of the test's own (to build old or foreign files).
void rawExec(const QString &path, const QString &sql)
{
    // A separate sqlite3 connection, not the Database, so the file is shaped before the code under
    // test ever opens it.
    sqlite3 *db = nullptr;
    QVERIFY(sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK);
    char *error = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    // The message is copied before sqlite3_free releases it.
    const QString message = error ? QString::fromUtf8(error) : QString();
    sqlite3_free(error);
    sqlite3_close(db);
    // Checked after sqlite3_close, so the handle is closed even when the script failed.
    QVERIFY2(rc == SQLITE_OK, qPrintable(message));
}

// The statements of a file of an earlier version: mailboxes without highest_modseq (version 3).
QStringList earlierStatements()
{
    // remove() needs the exact text "  highest_modseq INTEGER,\n". If createStatements formats
    // that column differently, nothing is removed and the column stays.
    QStringList statements = MailDatabase::createStatements();
    for (QString &s : statements)
        s.remove(QStringLiteral("  highest_modseq INTEGER,\n"));
    return statements;
}

// The schema of a version-1 file: every table, the first three indexes.
QString versionOneSchema()
{
    QStringList statements = earlierStatements();
    // Depends on messages_by_thread being the last statement of the list.
    statements.removeLast(); // messages_by_thread came with version 2
    return statements.join(QStringLiteral(";\n")) + QStringLiteral(";\nPRAGMA user_version = 1;");
}

QString versionTwoSchema()
{
    // Version 2 keeps every statement, including messages_by_thread; only highest_modseq is
    // missing.
    return earlierStatements().join(QStringLiteral(";\n")) + QStringLiteral(";\nPRAGMA user_version = 2;");
}

// Collects one column of every row as strings, in row order.
QStringList names(const SqlResult &r, const QString &column)
{
    QStringList out;
    for (size_t i = 0; i < r.rows.size(); ++i)
        out << r.at(i, column).toString();
    return out;
}

std::shared_ptr<Database> openMail(const QString &path)
{
    // The first element of databaseLocation() is the factory; the path replaces the default
    // location.
    return test::await(MailDatabase::openWith(databaseLocation().first, path));
}

// The push happens after the co_await, so the order of out is the order in which the coroutines
// resumed.
QCoro::Task<> insertContact(Database &d, int i, std::vector<int> &out)
{
    // Coroutine rule 1 (README, "Coroutine rules"): the braced list is a named local.
    SqlArgs args{QStringLiteral("p%1@example.com").arg(i), i};
    co_await d.execute(QStringLiteral("INSERT INTO contacts (email, sent_count) VALUES (?, ?)"), std::move(args));
    out.push_back(i);
}

// A child process: the last holder of a database is an event that the loop never delivers, so Qt
// discards it while the application ends.
int teardownChild(const QString &path)
{
    // QCoreApplication keeps a reference to argc, so argc and argv are locals that outlive app.
    int argc = 1;
    char name[] = "teardown";
    char *argv[] = {name, nullptr};
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    // waitFor runs a local event loop until the task ends; app.exec() is never called.
    std::shared_ptr<Database> db = QCoro::waitFor(Database::open(path));
    QCoro::waitFor(db->execute(QStringLiteral("CREATE TABLE t (x)")));
    // The queued lambda holds the last shared_ptr to the database. No loop delivers the event, so
    // destroying app discards it and releases the database during teardown; the process must still
    // end.
    QMetaObject::invokeMethod(
        app.get(), [db = std::move(db)] {}, Qt::QueuedConnection);
    app.reset();
    return 0;
}

} // namespace

class TestDatabase : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void freshFileHasSchemaVersionFive();
    void columns_data();
    void columns();
    void connectionSettings();
    void versionOneIsUpgradedAndKeepsRows();
    void versionTwoGainsTheModSeqAndKeepsRows();
    void versionThreeGainsCountsAndFillsTheSearchIndexLater();
    void versionFourGainsPendingActionsAndKeepsRows();
    void laterVersionIsLeftAlone();
    void databaseInSupportFolder();
    void oneInstancePerFile();
    void unreadableFileFailsAndIsKept();
    void jobsRunInSubmissionOrder();
    void failingBatchWritesNothing();
    void statementsAreReused();
    void statementsRunOnTheWorkerOnly();
    void unicodeLowerFoldsCyrillic();
    void nullStringIsEmptyTextNotNull();
    void textContainsIsLiteral_data();
    void textContainsIsLiteral();
    void argumentCountMismatchFails();
    void unsynchronisedFolderRowHasNulls();
    void lastHolderDiscardedAtTeardownEnds();

private:
    std::unique_ptr<QTemporaryDir> _dir;
    // Defaults to mail.db, the name openMail's tests expect in the temporary folder.
    QString file(const QString &name = QStringLiteral("mail.db")) const { return _dir->filePath(name); }
};

void TestDatabase::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    AppPaths::setRoot(_dir->path());
}

void TestDatabase::freshFileHasSchemaVersionFive()
{
    auto db = openMail(file());
    QCOMPARE(db->version(), 5);
    // The stored user_version must agree with version().
    QCOMPARE(test::await(db->query(QStringLiteral("PRAGMA user_version"))).rows[0][0].toInt(), 5);
    const auto tables = test::await(db->query(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'messages_fts_%' "
                       "ORDER BY name")));
    QCOMPARE(names(tables, QStringLiteral("name")),
             (QStringList{"bodies", "contacts", "mailboxes", "message_counts", "messages", "messages_fts",
                          "pending_actions", "search_index_state", "sender_rules", "sqlite_sequence"}));
    // A new file's word index is complete from the start.
    QCOMPARE(test::await(db->query(QStringLiteral("SELECT built_to FROM search_index_state"))).rows[0][0].toInt(),
             MailDatabase::kSearchIndexComplete);
    const auto triggers =
        test::await(db->query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name")));
    QCOMPARE(names(triggers, QStringLiteral("name")),
             (QStringList{"message_counts_delete", "message_counts_insert", "message_counts_update",
                          "messages_fts_delete", "messages_fts_insert", "messages_fts_update"}));
    const auto indexes = test::await(db->query(
        QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name")));
    QStringList found = names(indexes, QStringLiteral("name"));
    for (const QString &schemaIndex : {QStringLiteral("messages_by_category"), QStringLiteral("messages_by_mailbox"),
                                       QStringLiteral("messages_by_sender"), QStringLiteral("messages_by_thread")})
        QVERIFY2(found.contains(schemaIndex), qPrintable(schemaIndex));
    // The four schema indexes have their exact definitions; the speed indexes are all there.
    const QStringList created = MailDatabase::createStatements();
    QStringList speed = MailDatabase::speedIndexes();
    // The stored definition leaves out IF NOT EXISTS, so the speed index statements are stripped
    // of it before comparing.
    speed.replaceInStrings(QStringLiteral("IF NOT EXISTS "), QString());
    for (size_t i = 0; i < indexes.rows.size(); ++i) {
        const QString sql = indexes.at(i, QStringLiteral("sql")).toString();
        QVERIFY2(created.contains(sql) || speed.contains(sql), qPrintable(sql));
    }
    // Four schema indexes plus every speed index; for example, three speed indexes give seven in
    // all.
    QCOMPARE(found.size(), 4 + MailDatabase::speedIndexes().size());
}

void TestDatabase::columns_data()
{
    // name|type|notnull|default|pk, in declaration order.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("expected");
    // pk is a column's position in the primary key (1, 2, 3) or 0. A default shows its SQL text,
    // so '[]' keeps its quotes, and a missing default is empty.
    QTest::newRow("messages") << "messages"
                              << QStringList{"account_id|TEXT|1||1",
                                             "mailbox|TEXT|1||2",
                                             "role|TEXT|1||0",
                                             "uid|INTEGER|1||3",
                                             "uid_validity|INTEGER|1|0|0",
                                             "message_id|TEXT|0||0",
                                             "in_reply_to|TEXT|0||0",
                                             "thread_id|TEXT|0||0",
                                             "from_email|TEXT|1||0",
                                             "from_name|TEXT|0||0",
                                             "reply_to_json|TEXT|0||0",
                                             "to_json|TEXT|1|'[]'|0",
                                             "cc_json|TEXT|1|'[]'|0",
                                             "subject|TEXT|1|''|0",
                                             "preview|TEXT|1|''|0",
                                             "date|INTEGER|1||0",
                                             "seen|INTEGER|1|0|0",
                                             "flagged|INTEGER|1|0|0",
                                             "answered|INTEGER|1|0|0",
                                             "has_attachments|INTEGER|1|0|0",
                                             "size|INTEGER|1|0|0",
                                             "headers_json|TEXT|1|'{}'|0",
                                             "labels_json|TEXT|1|'[]'|0",
                                             "category|TEXT|1||0",
                                             "category_source|TEXT|1||0",
                                             "category_reason|TEXT|1|''|0",
                                             "code|TEXT|0||0",
                                             "search_text|TEXT|1|''|0"};
    QTest::newRow("mailboxes") << "mailboxes"
                               << QStringList{"account_id|TEXT|1||1",
                                              "path|TEXT|1||2",
                                              "name|TEXT|1||0",
                                              "role|TEXT|1||0",
                                              "uid_validity|INTEGER|0||0",
                                              "uid_next|INTEGER|0||0",
                                              "oldest_uid|INTEGER|0||0",
                                              "total|INTEGER|0||0",
                                              "synced_at|INTEGER|0||0",
                                              "highest_modseq|INTEGER|0||0"};
    QTest::newRow("bodies") << "bodies" << QStringList{"account_id|TEXT|1||1",   "mailbox|TEXT|1||2",
                                                       "uid|INTEGER|1||3",       "html|TEXT|0||0",
                                                       "plain|TEXT|0||0",        "attachments_json|TEXT|1|'[]'|0",
                                                       "fetched_at|INTEGER|1||0"};
    QTest::newRow("contacts") << "contacts"
                              << QStringList{"email|TEXT|0||1", "name|TEXT|0||0", "sent_count|INTEGER|1|0|0",
                                             "received_count|INTEGER|1|0|0", "last_at|INTEGER|1|0|0"};
    QTest::newRow("sender_rules") << "sender_rules"
                                  << QStringList{"kind|TEXT|1||1", "pattern|TEXT|1||2", "category|TEXT|1||0",
                                                 "updated_at|INTEGER|1||0"};
}

void TestDatabase::columns()
{
    QFETCH(QString, table);
    QFETCH(QStringList, expected);
    auto db = openMail(file());
    const auto info = test::await(db->query(QStringLiteral("SELECT * FROM pragma_table_info(?)"), {table}));
    QStringList actual;
    for (size_t i = 0; i < info.rows.size(); ++i)
        actual << QStringList{info.at(i, "name").toString(), info.at(i, "type").toString(),
                              info.at(i, "notnull").toString(), info.at(i, "dflt_value").toString(),
                              info.at(i, "pk").toString()}
                      .join('|');
    QCOMPARE(actual, expected);
    // contacts declares its key on the column itself, the others in a closing clause.
    const QString sql = test::await(db->query(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"), {table}))
                            .rows[0][0]
                            .toString();
    // contacts declares its key inline, and every other table uses a trailing PRIMARY KEY clause.
    QCOMPARE(sql.contains(QLatin1String("email TEXT PRIMARY KEY")), table == QLatin1String("contacts"));
    QCOMPARE(sql.contains(QLatin1String("\n  PRIMARY KEY (")), table != QLatin1String("contacts"));
}

void TestDatabase::connectionSettings()
{
    auto db = openMail(file());
    auto pragma = [&](const char *name) {
        return test::await(db->query(QStringLiteral("PRAGMA %1").arg(QLatin1String(name)))).rows[0][0].toString();
    };
    QCOMPARE(pragma("journal_mode"), QStringLiteral("wal"));
    QCOMPARE(pragma("synchronous"), QStringLiteral("1")); // NORMAL
    // foreign_keys is a per-connection setting, so this shows openMail turns it on for each
    // connection.
    QCOMPARE(pragma("foreign_keys"), QStringLiteral("1"));
}

void TestDatabase::versionOneIsUpgradedAndKeepsRows()
{
    const QString path = file();
    // The file gets version-1 tables and rows before any Database has opened it.
    rawExec(path, versionOneSchema());
    rawExec(path,
            QStringLiteral(
                "INSERT INTO messages (account_id, mailbox, role, uid, from_email, date, category, category_source)"
                " VALUES ('a1', 'INBOX', 'inbox', 7, 'x@example.com', 1000, 'important', 'heuristics');"
                "INSERT INTO contacts (email, sent_count) VALUES ('y@example.com', 3);"
                "INSERT INTO sender_rules VALUES ('address', 'x@example.com', 'spam', 5);"));
    // A single open takes the file from version 1 to 5.
    auto db = openMail(path);
    QCOMPARE(db->version(), 5);
    const auto idx =
        test::await(db->query(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'messages_by_thread'")));
    QCOMPARE(idx.rows.size(), size_t(1));
    // The missing index is added with its exact definition.
    QCOMPARE(idx.rows[0][0].toString(),
             QStringLiteral("CREATE INDEX messages_by_thread ON messages (account_id, thread_id)"));
    QCOMPARE(test::await(db->query(QStringLiteral("SELECT uid FROM messages"))).rows[0][0].toInt(), 7);
    QCOMPARE(test::await(db->query(QStringLiteral("SELECT sent_count FROM contacts"))).rows[0][0].toInt(), 3);
    QCOMPARE(test::await(db->query(QStringLiteral("SELECT category FROM sender_rules"))).rows[0][0].toString(),
             QStringLiteral("spam"));
    QCOMPARE(test::await(db->query(QStringLiteral("PRAGMA user_version"))).rows[0][0].toInt(), 5);
}

void TestDatabase::versionTwoGainsTheModSeqAndKeepsRows()
{
    const QString path = file();
    // Built from version-2 statements: every index, but no highest_modseq.
    rawExec(path, versionTwoSchema());
    rawExec(path,
            QStringLiteral("INSERT INTO mailboxes (account_id, path, name, role, uid_validity, uid_next, oldest_uid,"
                           " total) VALUES ('a1', 'INBOX', 'INBOX', 'inbox', 9, 501, 40, 100);"
                           "INSERT INTO messages (account_id, mailbox, role, uid, from_email, date, category,"
                           " category_source) VALUES ('a1', 'INBOX', 'inbox', 7, 'x@example.com', 1000, 'important',"
                           " 'heuristics');"));
    auto db = openMail(path);
    QCOMPARE(db->version(), 5);
    const auto row = test::await(
        db->query(QStringLiteral("SELECT uid_validity, uid_next, oldest_uid, total, highest_modseq FROM mailboxes")));
    QCOMPARE(row.rows.size(), size_t(1));
    QCOMPARE(row.rows[0][1].toInt(), 501);
    // The added column is NULL for rows that existed before the upgrade.
    QVERIFY(row.rows[0][4].isNull());
    QCOMPARE(test::await(db->query(QStringLiteral("SELECT uid FROM messages"))).rows[0][0].toInt(), 7);
    // A value beyond 32 bits round-trips through the new column.
    test::await(db->execute(QStringLiteral("UPDATE mailboxes SET highest_modseq = 12345678901")));
    QCOMPARE(test::await(db->query(QStringLiteral("SELECT highest_modseq FROM mailboxes"))).rows[0][0].toInt(),
             12345678901LL);
}

void TestDatabase::versionThreeGainsCountsAndFillsTheSearchIndexLater()
{
    const QString path = file();
    // Current statements labelled as version 3, so the open runs only the steps after 3.
    rawExec(path,
            MailDatabase::createStatements().join(QStringLiteral(";\n"))
                + QStringLiteral(";\nPRAGMA user_version = 3;"));
    // Ten rows of a version-3 file: search_text lower-cased by the writer of that release.
    QStringList inserts;
    for (int i = 1; i <= 10; ++i)
        inserts << QStringLiteral(
                       "INSERT INTO messages (account_id, mailbox, role, uid, from_email, date, seen, category, "
                       "category_source, search_text) VALUES ('a1', '%1', '%2', %3, 'x@example.com', %4, %5, "
                       "'%6', 'heuristics', 'письмо %3 тема%7 x@example.com')")
                       .arg(i % 3 ? QStringLiteral("INBOX") : QStringLiteral("Junk"),
                            i % 3 ? QStringLiteral("inbox") : QStringLiteral("junk"))
                       .arg(i)
                       .arg(1000 + i)
                       .arg(i % 2)
                       .arg(i % 4 ? QStringLiteral("important") : QStringLiteral("spam"))
                       .arg(i % 2 ? QStringLiteral(" общая") : QString());
    rawExec(path, inserts.join(QLatin1Char(';')));
    auto db = openMail(path);
    QCOMPARE(db->version(), 5);
    QCOMPARE(test::await(db->query(QStringLiteral("SELECT COUNT(*) FROM messages"))).rows[0][0].toInt(), 10);
    // The counts are there at once, the word index is not: search takes the scan meanwhile.
    const QString kept = QStringLiteral("SELECT account_id, mailbox, role, category, total, unread FROM message_counts "
                                        "ORDER BY 1, 2, 3, 4");
    const QString counted = QStringLiteral("SELECT account_id, mailbox, role, category, COUNT(*), SUM(seen = 0) FROM "
                                           "messages GROUP BY 1, 2, 3, 4 ORDER BY 1, 2, 3, 4");
    // message_counts must equal a fresh grouped count of messages, where SUM(seen = 0) counts
    // unread rows.
    QCOMPARE(test::await(db->query(kept)).rows, test::await(db->query(counted)).rows);
    MailCache cache(db, {});
    // After the upgrade the word index is not yet ready.
    QVERIFY(!test::await(cache.searchIndexReady()));
    auto uids = [&](const QString &query) {
        QList<qint64> out;
        for (const auto &item : test::await(cache.search(query)))
            out << item.ref.uid;
        return out;
    };
    // Odd uids match, newest date first (date is 1000 + i), found by the scan.
    QCOMPARE(uids(QStringLiteral("общая")), (QList<qint64>{9, 7, 5, 3, 1}));
    // Filled two rows per job while writes land between the jobs: rows not reached yet are
    // deleted and changed, a new row arrives.
    QCoro::Task<> build = MailCache::buildSearchIndex(db, 2);
    // Deletes uid 9, gives uid 8 the word, and flips uid 2's seen flag, which changes its unread
    // count.
    test::await(db->execute(QStringLiteral("DELETE FROM messages WHERE uid = 9")));
    test::await(db->execute(QStringLiteral("UPDATE messages SET search_text = 'письмо 8 общая' WHERE uid = 8")));
    test::await(db->execute(QStringLiteral("UPDATE messages SET seen = 1 - seen WHERE uid = 2")));
    // A new uid 11 whose subject "Общая тема" must match the lowercase query.
    test::await(cache.upsertMessages(QStringLiteral("a1"), QStringLiteral("INBOX"),
                                     {{Classification{},
                                       [] {
                                           MailSummary s;
                                           s.uid = 11;
                                           s.from = MailContact(QStringLiteral("y@example.com"), std::nullopt);
                                           s.subject = QStringLiteral("Общая тема");
                                           s.date = 2000;
                                           return s;
                                       }()}},
                                     MailboxRole::inbox, 1));
    test::await(std::move(build));
    QVERIFY(test::await(cache.searchIndexReady()));
    QCOMPARE(test::await(db->query(QStringLiteral("SELECT built_to FROM search_index_state"))).rows[0][0].toInt(),
             MailDatabase::kSearchIndexComplete);
    // The FTS5 integrity-check command fails if the index disagrees with the table's content.
    test::await(db->execute(QStringLiteral("INSERT INTO messages_fts (messages_fts) VALUES ('integrity-check')")));
    // 11 (date 2000) and 8 (updated) are added, 9 is gone, and the rest keep newest-first order.
    QCOMPARE(uids(QStringLiteral("общая")), (QList<qint64>{11, 8, 7, 5, 3, 1}));
    QCOMPARE(uids(QStringLiteral("письмо 1")), (QList<qint64>{10, 1}));
    QCOMPARE(test::await(db->query(kept)).rows, test::await(db->query(counted)).rows);
    // A second run finds the index complete and does nothing.
    test::await(MailCache::buildSearchIndex(db, 2));
    // Ten documents: the original ten, minus uid 9, plus uid 11.
    QCOMPARE(test::await(db->query(QStringLiteral("SELECT COUNT(*) FROM messages_fts_docsize"))).rows[0][0].toInt(),
             10);
}

void TestDatabase::versionFourGainsPendingActionsAndKeepsRows()
{
    const QString path = file();
    {
        // A version-4 file: today's, without the table of changes on their way to the server.
        auto db = openMail(path);
        // Starts from a current file, removes the table and labels it version 4.
        test::await(db->execute(QStringLiteral("DROP TABLE pending_actions")));
        test::await(db->execute(QStringLiteral(
            "INSERT INTO messages (account_id, mailbox, role, uid, from_email, date, seen, category, category_source) "
            "VALUES ('a1', 'INBOX', 'inbox', 7, 'x@example.com', 1000, 0, 'important', 'heuristics')")));
        test::await(db->execute(QStringLiteral("PRAGMA user_version = 4")));
    }
    auto db = openMail(path);
    QCOMPARE(db->version(), 5);
    QCOMPARE(test::await(db->query(QStringLiteral("SELECT uid FROM messages"))).rows[0][0].toInt(), 7);
    // One message with seen 0 gives unread 1 after the upgrade.
    QCOMPARE(test::await(db->query(QStringLiteral("SELECT unread FROM message_counts"))).rows[0][0].toInt(), 1);
    const auto columns =
        test::await(db->query(QStringLiteral("SELECT name FROM pragma_table_info('pending_actions')")));
    QCOMPARE(names(columns, QStringLiteral("name")),
             (QStringList{"id", "account_id", "mailbox", "uid", "action", "target", "value", "copies_of",
                          "message_json", "created_at"}));
}

void TestDatabase::laterVersionIsLeftAlone()
{
    const QString path = file();
    // A later release's file: another shape entirely, version 6.
    rawExec(path,
            QStringLiteral("CREATE TABLE messages (id INTEGER PRIMARY KEY, body TEXT);"
                           "INSERT INTO messages (body) VALUES ('kept');"
                           "PRAGMA user_version = 6;"));
    auto db = openMail(path);
    // Version 6 is reported unchanged, with no migration run and no tables added.
    QCOMPARE(db->version(), 6);
    QCOMPARE(test::await(db->query(QStringLiteral("PRAGMA user_version"))).rows[0][0].toInt(), 6);
    const auto objects = test::await(db->query(QStringLiteral("SELECT name FROM sqlite_master ORDER BY name")));
    // No table or index was added, so sqlite_master still lists only messages.
    QCOMPARE(names(objects, QStringLiteral("name")), QStringList{QStringLiteral("messages")});
    QCOMPARE(test::await(db->query(QStringLiteral("SELECT body FROM messages"))).rows[0][0].toString(),
             QStringLiteral("kept"));
}

void TestDatabase::databaseInSupportFolder()
{
    auto [factory, path] = databaseLocation();
    // The factory from the binding is not used; only the path is checked.
    QCOMPARE(path, AppPaths::supportDir() + QStringLiteral("/mail.db"));
    auto db = test::await(MailDatabase::open());
    QCOMPARE(db->path(), path);
    QVERIFY(QFile::exists(path));
}

void TestDatabase::oneInstancePerFile()
{
    auto first = openMail(file());
    // The "/./" form names the same file, and it must yield the same instance.
    auto second = openMail(_dir->path() + QStringLiteral("/./mail.db"));
    QCOMPARE(first.get(), second.get());
    // Two opens at once share one connection too.
    auto a = MailDatabase::openWith(databaseLocation().first, file(QStringLiteral("other.db")));
    auto b = MailDatabase::openWith(databaseLocation().first, file(QStringLiteral("other.db")));
    auto da = test::await(std::move(a));
    auto dbb = test::await(std::move(b));
    QCOMPARE(da.get(), dbb.get());
    QVERIFY(da.get() != first.get());
}

void TestDatabase::unreadableFileFailsAndIsKept()
{
    const QString path = file();
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // 8192 bytes of 'x', which SQLite cannot read as a database file.
    const QByteArray junk(8192, 'x');
    f.write(junk);
    f.close();
    bool failed = false;
    try {
        openMail(path);
    } catch (const DatabaseError &e) {
        failed = true;
        QVERIFY(!e.message().isEmpty());
    }
    QVERIFY(failed);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The failed open leaves the bytes untouched.
    QCOMPARE(f.readAll(), junk);
}

void TestDatabase::jobsRunInSubmissionOrder()
{
    auto db = openMail(file());
    // Writes are queued without waiting; the read queued after them sees every one of them, and
    // the callers resume in the order they submitted.
    std::vector<int> resumed;
    std::vector<QCoro::Task<>> tasks;
    // Fifty tasks queued without waiting; each runs up to its co_await.
    for (int i = 0; i < 50; ++i)
        tasks.push_back(insertContact(*db, i, resumed));
    const auto count = test::await(db->query(QStringLiteral("SELECT COUNT(*), SUM(sent_count) FROM contacts")));
    QCOMPARE(count.rows[0][0].toInt(), 50);
    // The sum 0 + 1 + … + 49 = 1225.
    QCOMPARE(count.rows[0][1].toInt(), 49 * 50 / 2);
    std::vector<int> expected(50);
    std::iota(expected.begin(), expected.end(), 0);
    // Callers resumed in submission order, 0 through 49.
    QCOMPARE(resumed, expected);
    for (auto &t : tasks)
        test::await(std::move(t));
}

void TestDatabase::failingBatchWritesNothing()
{
    auto db = openMail(file());
    // The third statement repeats the first key, so the batch fails on it.
    std::vector<SqlStatement> batch{
        {QStringLiteral("INSERT INTO contacts (email) VALUES (?)"), {QStringLiteral("a@example.com")}},
        {QStringLiteral("INSERT INTO contacts (email) VALUES (?)"), {QStringLiteral("b@example.com")}},
        {QStringLiteral("INSERT INTO contacts (email) VALUES (?)"), {QStringLiteral("a@example.com")}}, // duplicate
    };
    bool failed = false;
    try {
        test::await(db->batch(batch));
    } catch (const DatabaseError &e) {
        failed = true;
        // The code is SQLite's extended result code, not the primary SQLITE_CONSTRAINT.
        QCOMPARE(e.code(), SQLITE_CONSTRAINT_PRIMARYKEY);
    }
    QVERIFY(failed);
    // Zero rows: the first two inserts were rolled back with the failing one.
    QCOMPARE(test::await(db->query(QStringLiteral("SELECT COUNT(*) FROM contacts"))).rows[0][0].toInt(), 0);
    // The connection is usable afterwards and not left inside a transaction.
    batch.pop_back();
    test::await(db->batch(batch));
    QCOMPARE(test::await(db->query(QStringLiteral("SELECT COUNT(*) FROM contacts"))).rows[0][0].toInt(), 2);
}

void TestDatabase::statementsAreReused()
{
    auto db = openMail(file());
    auto compiled = [&] {
        // run executes the lambda with the connection and returns its result. compiledStatements
        // is the connection's count of statements compiled.
        return test::await(db->run<qint64>([](SqliteConnection &c) { return c.compiledStatements(); }));
    };
    // The first query compiles its statement before the baseline is taken.
    test::await(db->query(QStringLiteral("SELECT COUNT(*) FROM messages WHERE account_id = ?"), {QStringLiteral("a")}));
    const qint64 before = compiled();
    for (int i = 0; i < 20; ++i)
        test::await(db->query(QStringLiteral("SELECT COUNT(*) FROM messages WHERE account_id = ?"),
                              {QStringLiteral("a%1").arg(i)}));
    // Twenty more runs with different bound values compile nothing new.
    QCOMPARE(compiled(), before);
}

namespace {
// SQLITE_TRACE_STMT callback that records the thread running each statement. SQLite expects 0
// back.
int traceStatement(unsigned, void *context, void *, void *)
{
    static_cast<std::set<std::thread::id> *>(context)->insert(std::this_thread::get_id());
    return 0;
}
} // namespace

void TestDatabase::statementsRunOnTheWorkerOnly()
{
    auto db = openMail(file());
    auto threads = std::make_shared<std::set<std::thread::id>>();
    test::await(db->run<void>([threads](SqliteConnection &c) {
        // SQLite keeps the raw set pointer; the tracer is removed below before threads is
        // released.
        sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, traceStatement, threads.get());
    }));
    test::await(db->execute(QStringLiteral("INSERT INTO contacts (email) VALUES (?)"), {QStringLiteral("z@x")}));
    test::await(db->batch({{QStringLiteral("DELETE FROM contacts"), {}}}));
    test::await(db->query(QStringLiteral("SELECT * FROM contacts")));
    test::await(db->run<void>([](SqliteConnection &c) { sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr); }));
    QVERIFY(!threads->empty());
    // The test's own thread never ran a statement.
    QVERIFY(!threads->count(std::this_thread::get_id()));
}

void TestDatabase::unicodeLowerFoldsCyrillic()
{
    auto db = openMail(file());
    const auto r = test::await(db->query(QStringLiteral("SELECT unicode_lower(?), lower(?), unicode_lower(NULL)"),
                                         {QStringLiteral("АННА Ёлка ÄÖ"), QStringLiteral("АННА")}));
    QCOMPARE(r.rows[0][0].toString(), QStringLiteral("анна ёлка äö"));
    QCOMPARE(r.rows[0][1].toString(), QStringLiteral("АННА")); // SQLite's own lower() folds ASCII only
    // unicode_lower passes NULL through.
    QVERIFY(r.rows[0][2].isNull());
}

void TestDatabase::nullStringIsEmptyTextNotNull()
{
    auto db = openMail(file());
    // A null QString binds as empty text, an empty QByteArray as a blob, and only SqlValue() as
    // NULL.
    const auto r = test::await(
        db->query(QStringLiteral("SELECT typeof(?), typeof(?), typeof(?)"), {QString(), QByteArray(), SqlValue()}));
    QCOMPARE(r.rows[0][0].toString(), QStringLiteral("text"));
    QCOMPARE(r.rows[0][1].toString(), QStringLiteral("blob"));
    QCOMPARE(r.rows[0][2].toString(), QStringLiteral("null"));
}

void TestDatabase::textContainsIsLiteral_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<bool>("found");
    // Each part is a literal, case-sensitive substring; every part must be present, and no parts
    // means a match.
    QTest::newRow("one part") << "скидки 50%_off сегодня" << QStringList{"50%_off"} << true;
    QTest::newRow("wildcards are letters") << "скидки 50 off" << QStringList{"50%_off"} << false;
    QTest::newRow("underscore is no wildcard") << "abc" << QStringList{"a_c"} << false;
    QTest::newRow("all parts") << "встреча в понедельник" << QStringList{"встреча", "понедельник"} << true;
    QTest::newRow("one part missing") << "встреча в понедельник" << QStringList{"встреча", "вторник"} << false;
    QTest::newRow("no folding") << "Встреча" << QStringList{"встреча"} << false;
    QTest::newRow("no parts") << "x" << QStringList{} << true;
}

void TestDatabase::textContainsIsLiteral()
{
    QFETCH(QString, text);
    QFETCH(QStringList, parts);
    QFETCH(bool, found);
    auto db = openMail(file());
    QStringList marks;
    SqlArgs args{text};
    for (const QString &p : parts) {
        marks << QStringLiteral("?");
        args.emplace_back(p);
    }
    // Two parts give "SELECT text_contains(?, ?, ?)", and none give "SELECT text_contains(?)".
    const QString sql = QStringLiteral("SELECT text_contains(?%1)")
                            .arg(marks.isEmpty() ? QString() : QStringLiteral(", ") + marks.join(QStringLiteral(", ")));
    QCOMPARE(test::await(db->query(sql, args)).rows[0][0].toInt(), found ? 1 : 0);
}

void TestDatabase::argumentCountMismatchFails()
{
    auto db = openMail(file());
    // Two placeholders with one argument must throw rather than bind NULL.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, test::await(db->query(QStringLiteral("SELECT ? + ?"), {1})));
}

void TestDatabase::unsynchronisedFolderRowHasNulls()
{
    auto db = openMail(file());
    test::await(db->execute(
        QStringLiteral("INSERT INTO mailboxes (account_id, path, name, role) VALUES (?, ?, ?, ?)"),
        {QStringLiteral("a1"), QStringLiteral("INBOX"), QStringLiteral("Входящие"), QStringLiteral("inbox")}));
    const auto r = test::await(
        db->query(QStringLiteral("SELECT uid_validity, uid_next, oldest_uid, total, synced_at FROM mailboxes")));
    // None of the listed columns has a default, so each reads NULL until the folder is
    // synchronised.
    for (const auto &v : r.rows[0])
        QVERIFY(v.isNull());
}

void TestDatabase::lastHolderDiscardedAtTeardownEnds()
{
    QString why;
    // runAsChild gets the variable name, the database path and a limit of 30000 scaled by
    // VELMO_TIME_FACTOR, and fills why on failure.
    QVERIFY2(test::runAsChild(QStringLiteral("VELMO_DB_TEARDOWN_CHILD"), file(QStringLiteral("teardown.db")),
                              30000 * VELMO_TIME_FACTOR, &why),
             qPrintable(why));
}

int main(int argc, char **argv)
{
    // Child mode runs before this QCoreApplication exists, because teardownChild makes and
    // destroys its own.
    if (qEnvironmentVariableIsSet("VELMO_DB_TEARDOWN_CHILD"))
        return teardownChild(qEnvironmentVariable("VELMO_DB_TEARDOWN_CHILD"));
    QCoreApplication app(argc, argv);
    TestDatabase test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_database.moc"
