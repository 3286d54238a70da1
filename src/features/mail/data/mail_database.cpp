#include "features/mail/data/mail_database.h"

#include "core/container/service_container.h"
#include "core/platform/app_paths.h"
#include "core/storage/storage_errors.h"

#include <QDir>

namespace velmo {

namespace {

const char *const kMessagesTable = R"(CREATE TABLE messages (
  account_id TEXT NOT NULL,
  mailbox TEXT NOT NULL,
  role TEXT NOT NULL,
  uid INTEGER NOT NULL,
  uid_validity INTEGER NOT NULL DEFAULT 0,
  message_id TEXT,
  in_reply_to TEXT,
  thread_id TEXT,
  from_email TEXT NOT NULL,
  from_name TEXT,
  reply_to_json TEXT,
  to_json TEXT NOT NULL DEFAULT '[]',
  cc_json TEXT NOT NULL DEFAULT '[]',
  subject TEXT NOT NULL DEFAULT '',
  preview TEXT NOT NULL DEFAULT '',
  date INTEGER NOT NULL,
  seen INTEGER NOT NULL DEFAULT 0,
  flagged INTEGER NOT NULL DEFAULT 0,
  answered INTEGER NOT NULL DEFAULT 0,
  has_attachments INTEGER NOT NULL DEFAULT 0,
  size INTEGER NOT NULL DEFAULT 0,
  headers_json TEXT NOT NULL DEFAULT '{}',
  labels_json TEXT NOT NULL DEFAULT '[]',
  category TEXT NOT NULL,
  category_source TEXT NOT NULL,
  category_reason TEXT NOT NULL DEFAULT '',
  code TEXT,
  search_text TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (account_id, mailbox, uid)
))";

const char *const kMailboxesTable = R"(CREATE TABLE mailboxes (
  account_id TEXT NOT NULL,
  path TEXT NOT NULL,
  name TEXT NOT NULL,
  role TEXT NOT NULL,
  uid_validity INTEGER,
  uid_next INTEGER,
  oldest_uid INTEGER,
  total INTEGER,
  synced_at INTEGER,
  highest_modseq INTEGER,
  PRIMARY KEY (account_id, path)
))";

// Version 3: the folder's HIGHESTMODSEQ at its last sync (servers with CONDSTORE).
const char *const kModSeqColumn = "ALTER TABLE mailboxes ADD COLUMN highest_modseq INTEGER";

const char *const kBodiesTable = R"(CREATE TABLE bodies (
  account_id TEXT NOT NULL,
  mailbox TEXT NOT NULL,
  uid INTEGER NOT NULL,
  html TEXT,
  plain TEXT,
  attachments_json TEXT NOT NULL DEFAULT '[]',
  fetched_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, mailbox, uid)
))";

const char *const kContactsTable = R"(CREATE TABLE contacts (
  email TEXT PRIMARY KEY,
  name TEXT,
  sent_count INTEGER NOT NULL DEFAULT 0,
  received_count INTEGER NOT NULL DEFAULT 0,
  last_at INTEGER NOT NULL DEFAULT 0
))";

const char *const kSenderRulesTable = R"(CREATE TABLE sender_rules (
  kind TEXT NOT NULL,
  pattern TEXT NOT NULL,
  category TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (kind, pattern)
))";

const char *const kThreadIndex = "CREATE INDEX messages_by_thread ON messages (account_id, thread_id)";

// Version 4: the word index and the running counts, both kept by triggers so that every write path
// (upserts, flag changes, moves, deletions, trims, an account's removal) keeps them exact.
//
// The word index holds the folded search_text (we lower-case it, and the words, with Qt): trigrams
// compared exactly, so a match is precisely today's substring test. It reads its text from
// `messages` (external content), so the text is stored once. Rows with rowid <= built_to are
// indexed; a file that had rows before the index existed starts at 0 and the cache fills it in
// chunks (MailCache::buildSearchIndex), a new file starts complete.
const char *const kSearchIndexTable =
    "CREATE VIRTUAL TABLE messages_fts USING fts5(search_text, content='messages', content_rowid='rowid', "
    "tokenize='trigram case_sensitive 1')";
const char *const kSearchIndexState = "CREATE TABLE search_index_state (built_to INTEGER NOT NULL)";
const char *const kSearchIndexTriggers[] = {
    R"(CREATE TRIGGER messages_fts_insert AFTER INSERT ON messages
WHEN new.rowid <= (SELECT built_to FROM search_index_state)
BEGIN
  INSERT INTO messages_fts (rowid, search_text) VALUES (new.rowid, new.search_text);
END)",
    R"(CREATE TRIGGER messages_fts_delete AFTER DELETE ON messages
WHEN old.rowid <= (SELECT built_to FROM search_index_state)
BEGIN
  INSERT INTO messages_fts (messages_fts, rowid, search_text) VALUES ('delete', old.rowid, old.search_text);
END)",
    R"(CREATE TRIGGER messages_fts_update AFTER UPDATE OF search_text ON messages
WHEN old.search_text IS NOT new.search_text AND old.rowid <= (SELECT built_to FROM search_index_state)
BEGIN
  INSERT INTO messages_fts (messages_fts, rowid, search_text) VALUES ('delete', old.rowid, old.search_text);
  INSERT INTO messages_fts (rowid, search_text) VALUES (new.rowid, new.search_text);
END)",
};

// Messages and unread messages per folder and category: the category counts and the folders'
// unread counts read these few rows instead of the messages.
const char *const kCountsTable = R"(CREATE TABLE message_counts (
  account_id TEXT NOT NULL,
  mailbox TEXT NOT NULL,
  role TEXT NOT NULL,
  category TEXT NOT NULL,
  total INTEGER NOT NULL,
  unread INTEGER NOT NULL,
  PRIMARY KEY (account_id, mailbox, role, category)
) WITHOUT ROWID)";
const char *const kCountsTriggers[] = {
    R"(CREATE TRIGGER message_counts_insert AFTER INSERT ON messages
BEGIN
  INSERT INTO message_counts VALUES (new.account_id, new.mailbox, new.role, new.category, 1, new.seen = 0)
    ON CONFLICT DO UPDATE SET total = total + 1, unread = unread + excluded.unread;
END)",
    R"(CREATE TRIGGER message_counts_delete AFTER DELETE ON messages
BEGIN
  UPDATE message_counts SET total = total - 1, unread = unread - (old.seen = 0)
    WHERE account_id = old.account_id AND mailbox = old.mailbox AND role = old.role AND category = old.category;
  DELETE FROM message_counts WHERE account_id = old.account_id AND mailbox = old.mailbox AND role = old.role
    AND category = old.category AND total <= 0;
END)",
    R"(CREATE TRIGGER message_counts_update AFTER UPDATE OF account_id, mailbox, role, category, seen ON messages
WHEN old.account_id IS NOT new.account_id OR old.mailbox IS NOT new.mailbox OR old.role IS NOT new.role
  OR old.category IS NOT new.category OR (old.seen = 0) IS NOT (new.seen = 0)
BEGIN
  UPDATE message_counts SET total = total - 1, unread = unread - (old.seen = 0)
    WHERE account_id = old.account_id AND mailbox = old.mailbox AND role = old.role AND category = old.category;
  DELETE FROM message_counts WHERE account_id = old.account_id AND mailbox = old.mailbox AND role = old.role
    AND category = old.category AND total <= 0;
  INSERT INTO message_counts VALUES (new.account_id, new.mailbox, new.role, new.category, 1, new.seen = 0)
    ON CONFLICT DO UPDATE SET total = total + 1, unread = unread + excluded.unread;
END)",
};

// Version 5: the changes on their way to the server (PendingActionStore), each with the message
// as it was before, in the order they were made.
const char *const kPendingActionsTable = R"(CREATE TABLE pending_actions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL,
  mailbox TEXT NOT NULL,
  uid INTEGER NOT NULL,
  action TEXT NOT NULL,
  target TEXT,
  value INTEGER NOT NULL DEFAULT 0,
  copies_of TEXT,
  message_json TEXT NOT NULL,
  created_at INTEGER NOT NULL
))";

// Version 4's objects over a `messages` table that may already hold rows: the counts are summed
// at once (one pass), the word index is left for the background fill.
QStringList versionFourStatements(bool rowsIndexed)
{
    QStringList out{QString::fromUtf8(kSearchIndexTable), QString::fromUtf8(kSearchIndexState),
                    QStringLiteral("INSERT INTO search_index_state (built_to) VALUES (%1)")
                        .arg(rowsIndexed ? MailDatabase::kSearchIndexComplete : 0),
                    QString::fromUtf8(kCountsTable),
                    QStringLiteral("INSERT INTO message_counts SELECT account_id, mailbox, role, category, COUNT(*), "
                                   "SUM(seen = 0) FROM messages GROUP BY account_id, mailbox, role, category")};
    for (const char *t : kSearchIndexTriggers)
        out << QString::fromUtf8(t);
    for (const char *t : kCountsTriggers)
        out << QString::fromUtf8(t);
    return out;
}

} // namespace

QStringList MailDatabase::createStatements()
{
    return {
        QString::fromUtf8(kMessagesTable),
        QStringLiteral("CREATE INDEX messages_by_category ON messages (role, category, date DESC)"),
        QStringLiteral("CREATE INDEX messages_by_mailbox ON messages (account_id, mailbox, date DESC)"),
        QStringLiteral("CREATE INDEX messages_by_sender ON messages (from_email)"),
        QString::fromUtf8(kMailboxesTable),
        QString::fromUtf8(kBodiesTable),
        QString::fromUtf8(kContactsTable),
        QString::fromUtf8(kSenderRulesTable),
        QString::fromUtf8(kThreadIndex),
    };
}

QStringList MailDatabase::speedIndexes()
{
    // Chosen from the plans and timings of the cache's queries over 100,000 messages.
    return {
        // the merged inbox without a category, newest first; fresh codes
        QStringLiteral("CREATE INDEX IF NOT EXISTS messages_by_role_date ON messages (role, date DESC)"),
        // one account's inbox without a category
        QStringLiteral(
            "CREATE INDEX IF NOT EXISTS messages_by_account_role_date ON messages (account_id, role, date DESC)"),
        // one account's inbox by category, and its category counts (seen included: covering)
        QStringLiteral("CREATE INDEX IF NOT EXISTS messages_by_account_category "
                       "ON messages (account_id, role, category, date DESC, seen)"),
        // the spam tab (inbox and junk folder together)
        QStringLiteral("CREATE INDEX IF NOT EXISTS messages_by_category_date ON messages (category, date DESC)"),
        // unread counts of all accounts
        QStringLiteral("CREATE INDEX IF NOT EXISTS messages_by_counts ON messages (role, category, seen)"),
        // unread counts per folder
        QStringLiteral("CREATE INDEX IF NOT EXISTS messages_by_unread ON messages (account_id, mailbox, seen)"),
        // the copies of a message in other folders (read and flag state)
        QStringLiteral("CREATE INDEX IF NOT EXISTS messages_by_message_id ON messages (account_id, message_id)"),
        // word search: walks this narrow copy of the text newest first and stops at the limit
        QStringLiteral("CREATE INDEX IF NOT EXISTS messages_by_search ON messages (date DESC, search_text)"),
        // recipient suggestions: walks the contacts most written to first and stops at the sixth match
        QStringLiteral(
            "CREATE INDEX IF NOT EXISTS contacts_by_rank ON contacts (sent_count DESC, last_at DESC, email, name)"),
    };
}

DatabaseOpenOptions MailDatabase::openOptions()
{
    DatabaseOpenOptions options;
    options.version = kSchemaVersion;
    options.onConfigure = [](SqliteConnection &c) {
        c.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
        // Every upsert of a message runs its triggers under a statement journal of the ~20 pages it
        // touches; on disk that journal spilled to a temporary file, two writes a page, some 1,000
        // a batch of 50 rows: more than the commit itself wrote to the WAL.
        c.execute(QStringLiteral("PRAGMA temp_store = MEMORY"));
        // A page of 50 rows dirties some 110 pages of the indexes: at the default of 1,000 the
        // WAL was copied back and synced twice every nine pages, in the commit the screen waits on.
        c.execute(QStringLiteral("PRAGMA wal_autocheckpoint = 8000"));
    };
    options.onCreate = [](SqliteConnection &c, int) {
        for (const QString &sql : createStatements())
            c.execute(sql);
        for (const QString &sql : versionFourStatements(true))
            c.execute(sql);
        c.execute(QString::fromUtf8(kPendingActionsTable));
    };
    options.onUpgrade = [](SqliteConnection &c, int from, int) {
        // Version 1 had every table and the first three indexes.
        if (from < 2)
            c.execute(QString::fromUtf8(kThreadIndex));
        if (from < 3)
            c.execute(QString::fromUtf8(kModSeqColumn));
        if (from < 4) {
            for (const QString &sql : versionFourStatements(false))
                c.execute(sql);
        }
        if (from < 5)
            c.execute(QString::fromUtf8(kPendingActionsTable));
    };
    options.onOpen = [](SqliteConnection &c, int version) {
        // A file of a later release may have another shape: leave it exactly as it is.
        if (version != kSchemaVersion)
            return;
        for (const QString &sql : speedIndexes())
            c.execute(sql);
    };
    return options;
}

QCoro::Task<std::shared_ptr<Database>> MailDatabase::openWith(DatabaseFactory factory, QString path)
{
    co_return co_await factory(std::move(path), openOptions());
}

QCoro::Task<std::shared_ptr<Database>> MailDatabase::open()
{
    auto [factory, path] = databaseLocation();
    co_return co_await openWith(std::move(factory), std::move(path));
}

std::pair<DatabaseFactory, QString> databaseLocation()
{
    DatabaseFactory factory = [](QString path, DatabaseOpenOptions options) {
        return Database::open(std::move(path), std::move(options));
    };
    return {std::move(factory), QDir(AppPaths::supportDir()).filePath(MailDatabase::kFileName)};
}

void provideDatabase(ServiceContainer &container)
{
    container.provide<Database>([](ServiceContainer &) -> std::shared_ptr<Database> {
        throw UnimplementedError(QStringLiteral("databaseProvider должен быть переопределён"));
    });
}

} // namespace velmo
