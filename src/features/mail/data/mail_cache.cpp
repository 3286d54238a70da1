/*
 * Stores mail in SQLite and reads it back, through a Database whose run, batch, query and execute
 * calls work on a worker connection. Writes build their statements first and hand them over
 * together in one batch, so that related rows commit together. Once a write that changes what the
 * lists show has finished, _changed calls the onChange callback; provideMailCache makes that
 * callback bump the CacheRevision. Reads turn rows into MessageItems on the worker through
 * itemFrom, which uses RowRepeats to reuse texts that repeat from row to row; list pages also go
 * through a shared ListPageMemo, and fillThreadSizes adds thread sizes. Deferred writes hold back
 * the word index's built_to mark, and buildSearchIndex then fills the index in chunks, one worker
 * job each.
 */
#include "features/mail/data/mail_cache.h"

#include "core/async/async.h"
#include "core/container/service_container.h"
#include "core/json/json.h"
#include "features/mail/data/cache_revision.h"
#include "features/mail/data/list_page_memo.h"
#include "features/mail/data/mail_cache_sql.h"
#include "features/mail/data/mail_database.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>

// The category under which errors of the detached search-index jobs are logged, both from the
// timer and from provideMailCache.
Q_LOGGING_CATEGORY(lcMailCache, "velmo.mail.cache")

// Coroutine rule 1 (README, "Coroutine rules"): work, statements and arguments are named locals.

namespace velmo {

namespace sql = mail_cache_sql;

namespace {

// Column positions of mail_cache_sql::itemColumns().
enum ItemColumn {
    // The positions must follow the order of the columns that sql::itemColumns() selects. That
    // order is not messageColumnList's: it has no uid_validity after uid and no search_text, so
    // the two lists cannot share indexes.
    cAccount,
    cMailbox,
    cRole,
    cUid,
    cMessageId,
    cInReplyTo,
    cThreadId,
    cFromEmail,
    cFromName,
    cReplyTo,
    cTo,
    cCc,
    cSubject,
    cPreview,
    cDate,
    cSeen,
    cFlagged,
    cAnswered,
    cHasAttachments,
    cSize,
    cHeaders,
    cLabels,
    cCategory,
    cCategorySource,
    cCategoryReason,
    cCode,
    // Equals 26, the count of the item's own columns. _page reads the rowid that rowsById returns
    // here, and fromDomainPage reads the m.rowid it appends after the item columns.
    cAfterItem // the first column a statement selects after the item's own
};

// Every column of a message row, in the order a row's values are bound.
const QStringList &messageColumnList()
{
    // 28 names, in the order in which messageRow builds its values and in which the upsert lists
    // its columns and placeholders. Adding a column means changing both in step. The upsert's SET
    // part skips the first four names and sets role on its own.
    static const QStringList columns{QStringLiteral("account_id"),
                                     QStringLiteral("mailbox"),
                                     QStringLiteral("role"),
                                     QStringLiteral("uid"),
                                     QStringLiteral("uid_validity"),
                                     QStringLiteral("message_id"),
                                     QStringLiteral("in_reply_to"),
                                     QStringLiteral("thread_id"),
                                     QStringLiteral("from_email"),
                                     QStringLiteral("from_name"),
                                     QStringLiteral("reply_to_json"),
                                     QStringLiteral("to_json"),
                                     QStringLiteral("cc_json"),
                                     QStringLiteral("subject"),
                                     QStringLiteral("preview"),
                                     QStringLiteral("date"),
                                     QStringLiteral("seen"),
                                     QStringLiteral("flagged"),
                                     QStringLiteral("answered"),
                                     QStringLiteral("has_attachments"),
                                     QStringLiteral("size"),
                                     QStringLiteral("headers_json"),
                                     QStringLiteral("labels_json"),
                                     QStringLiteral("category"),
                                     QStringLiteral("category_source"),
                                     QStringLiteral("category_reason"),
                                     QStringLiteral("code"),
                                     QStringLiteral("search_text")};
    return columns;
}

const QSet<QString> &messageColumns()
{
    // Built once from the list. setClause checks every column name it is given against this set.
    static const QSet<QString> columns(messageColumnList().begin(), messageColumnList().end());
    return columns;
}

// "a = ?, b = ?" for the given columns, which must be columns of `messages`: the names are ours,
// never data, and an unknown one is a programming error caught here rather than in SQLite.
std::pair<QString, SqlArgs> setClause(const ColumnValues &values)
{
    // For example, {seen: true} gives "seen = ?" with args [true]. The caller then appends the
    // row's account, mailbox and uid for the WHERE part. An unknown name throws DatabaseError with
    // code 0 before any statement reaches the database.
    QStringList parts;
    SqlArgs args;
    for (const auto &[column, value] : values) {
        if (!messageColumns().contains(column))
            throw DatabaseError(0, QStringLiteral("no column %1 in messages").arg(column));
        parts << column + QStringLiteral(" = ?");
        args.push_back(value);
    }
    return {parts.join(QStringLiteral(", ")), std::move(args)};
}

// A NULL in a column that must hold text throws a FormatError that names the column, rather than
// returning an empty string.
QString requireText(const SqliteRow &r, int column, const char *name)
{
    if (r.isNull(column))
        throw FormatError(QStringLiteral("messages.%1 is NULL").arg(QLatin1String(name)));
    return r.toString(column);
}

// The "[]" test compares the raw bytes. Any other text is parsed, must be a JSON array (else
// FormatError), and each element becomes a contact through MailContact::fromJson.
QList<MailContact> contactsFrom(QByteArrayView text, const char *name)
{
    // Most lists are empty (cc nearly always): no parser for those.
    if (text == "[]")
        return {};
    const Json list = json::parse(text);
    if (!list.is_array())
        throw FormatError(QStringLiteral("messages.%1 is not an array").arg(QLatin1String(name)));
    QList<MailContact> out;
    out.reserve(qsizetype(list.size()));
    for (const auto &c : list)
        out << MailContact::fromJson(c);
    return out;
}

// The previous row's texts of the columns that repeat from row to row in a list (the account, the
// folder, the recipients: mostly the user alone), so that a repeat shares them instead of decoding
// them again.
struct RowRepeats {
    // The raw bytes of the previous row, kept next to the texts decoded from them. A new row only
    // decodes a column again when its bytes differ.
    QByteArray account, mailbox, to;
    QString accountText, mailboxText;
    QList<MailContact> toList;
};

// Compares the row's bytes with the previous row's and decodes only on a change. The null test on
// `text` makes the first call decode. The result is a reference into `repeats`, which the caller
// copies.
const QString &repeatedText(const SqliteRow &r, int column, const char *name, QByteArray &last, QString &text)
{
    if (r.isNull(column))
        throw FormatError(QStringLiteral("messages.%1 is NULL").arg(QLatin1String(name)));
    const QByteArrayView now = r.utf8(column);
    if (now != last || text.isNull()) {
        text = QString::fromUtf8(now);
        last = now.toByteArray();
    }
    return text;
}

// Builds one item from a row laid out as ItemColumn describes. A required column that is NULL, or
// a JSON column of the wrong shape, throws FormatError. Unknown category or source names fall back
// to important and heuristics instead of failing. The uid is read once and copied into the
// summary.
MessageItem itemFrom(const SqliteRow &r, RowRepeats &repeats)
{
    MessageItem item;
    MailSummary &s = item.summary;
    item.ref = MessageRef(repeatedText(r, cAccount, "account_id", repeats.account, repeats.accountText),
                          repeatedText(r, cMailbox, "mailbox", repeats.mailbox, repeats.mailboxText), r.toInt(cUid));
    item.role = mailbox_role::parse(requireText(r, cRole, "role"));
    s.uid = item.ref.uid;
    s.messageId = r.optionalString(cMessageId);
    s.inReplyTo = r.optionalString(cInReplyTo);
    s.threadId = r.optionalString(cThreadId);
    s.from = MailContact(requireText(r, cFromEmail, "from_email"), r.optionalString(cFromName));
    if (!r.isNull(cReplyTo))
        s.replyTo = MailContact::fromJson(json::parse(r.utf8(cReplyTo)));
    // Recipients repeat in almost every row. The last decoded list is handed on, and Qt's implicit
    // sharing lets the rows use one copy of it.
    const QByteArrayView to = r.utf8(cTo);
    // The isNull test makes the first row parse its list even when nothing has been kept yet.
    if (to != repeats.to || repeats.to.isNull()) {
        repeats.toList = contactsFrom(to, "to_json");
        repeats.to = to.toByteArray();
    }
    s.to = repeats.toList;
    s.cc = contactsFrom(r.utf8(cCc), "cc_json");
    s.subject = requireText(r, cSubject, "subject");
    s.preview = requireText(r, cPreview, "preview");
    s.date = r.toInt(cDate);
    s.seen = r.toInt(cSeen) == 1;
    s.flagged = r.toInt(cFlagged) == 1;
    s.answered = r.toInt(cAnswered) == 1;
    s.hasAttachments = r.toInt(cHasAttachments) == 1;
    s.size = r.toInt(cSize);
    const QByteArrayView headersText = r.utf8(cHeaders);
    // Rows without signal headers store "{}", which skips the parser. Every value must be a
    // string, or the row fails.
    const Json headers = headersText == "{}" ? Json::object() : json::parse(headersText);
    if (!headers.is_object())
        throw FormatError(QStringLiteral("messages.headers_json is not an object"));
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (!it->is_string())
            throw FormatError(QStringLiteral("messages.headers_json holds a value that is not text"));
        s.signalHeaders.insert(json::toQString(it.key()), json::toQString(it->get<std::string>()));
    }
    const QByteArrayView labelsText = r.utf8(cLabels);
    const Json labels = labelsText == "[]" ? Json::array() : json::parse(labelsText);
    if (!labels.is_array())
        throw FormatError(QStringLiteral("messages.labels_json is not an array"));
    for (const auto &l : labels) {
        if (!l.is_string())
            throw FormatError(QStringLiteral("messages.labels_json holds a value that is not text"));
        s.labels << json::toQString(l.get<std::string>());
    }
    // The category and source texts must not be NULL, but a name that is not recognised is not an
    // error.
    item.category = tryParseMailCategory(requireText(r, cCategory, "category")).value_or(MailCategory::important);
    item.categorySource = tryParseClassificationSource(requireText(r, cCategorySource, "category_source"))
                              .value_or(ClassificationSource::heuristics);
    item.categoryReason = requireText(r, cCategoryReason, "category_reason");
    item.code = r.optionalString(cCode);
    return item;
}

// The thread sizes of a listed page, from one statement for all its threads (those the memo does
// not know). A row without a thread id, or whose thread has nothing outside trash and junk, gets 0.
void fillThreadSizes(SqliteConnection &c, QList<MessageItem> &items, ListPageMemo *memo = nullptr)
{
    QHash<std::pair<QString, QString>, int> sizes;
    QList<std::pair<QString, QString>> asked;
    Json threads = Json::array();
    for (const MessageItem &i : items) {
        if (!i.summary.threadId)
            continue;
        std::pair<QString, QString> key{i.ref.accountId, *i.summary.threadId};
        // A thread that an earlier row on the page already looked up is skipped, so each key is
        // asked at most once.
        if (sizes.contains(key))
            continue;
        if (memo) {
            if (const std::optional<int> known = memo->threadSize(key)) {
                sizes.insert(std::move(key), *known);
                continue;
            }
        }
        threads.push_back(Json::array({json::toStd(i.ref.accountId), json::toStd(*i.summary.threadId)}));
        // Set to 0 before the query, so a thread for which the query gives no row keeps 0.
        sizes.insert(key, 0);
        asked.append(std::move(key));
    }
    if (!asked.isEmpty()) {
        const sql::Query q = sql::threadSizes(QString::fromUtf8(json::dump(threads)));
        // Columns 0 and 1 give the key and column 2 the size. Only keys that were asked are
        // written, so extra rows change nothing.
        c.each(q.sql, q.args, [&](const SqliteRow &r) {
            if (auto it = sizes.find({r.toString(0), r.toString(1)}); it != sizes.end())
                *it = int(r.toInt(2));
        });
        // Every asked key goes into the memo, zeros included, so the next page does not ask for it
        // again.
        if (memo) {
            for (const auto &key : std::as_const(asked))
                memo->keepThreadSize(key, sizes.value(key));
        }
    }
    // Applied to every row, including rows whose size came from the memo or from an earlier
    // duplicate.
    for (MessageItem &i : items)
        i.threadSize = i.summary.threadId ? sizes.value({i.ref.accountId, *i.summary.threadId}) : 0;
}

// The writing side of contactsFrom: each contact's toJson, in a JSON array.
QByteArray contactsJson(const QList<MailContact> &contacts)
{
    Json list = Json::array();
    for (const auto &c : contacts)
        list.push_back(c.toJson());
    return json::dump(list);
}

QString utf8(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

// The thread walk's identity of a message: its Message-ID, else its reference.
QString threadWalkKey(const MessageItem &item)
{
    if (item.summary.messageId && !item.summary.messageId->isEmpty())
        return *item.summary.messageId;
    return item.ref.key();
}

} // namespace

// The memo is held through a shared_ptr because the page jobs capture it and run on the worker.
MailCache::MailCache(std::shared_ptr<Database> database, ChangeCallback onChange, Clock &clock)
    : _db(std::move(database)),
      _onChange(std::move(onChange)),
      _clock(clock),
      _listMemo(std::make_shared<ListPageMemo>())
{
}

// Writes call this after their batch has finished, so watchers read the new state. Folder-state
// saves, contact counts and body writes do not call it. Without a callback nothing happens.
void MailCache::_changed()
{
    if (_onChange)
        _onChange();
}

QString MailCache::_escapeLike(const QString &text)
{
    return sql::escapeLike(text);
}

namespace {
// The lowercased subject, sender name, sender address and preview, joined with spaces. search
// lowercases the query in the same way before matching it against this column.
QString searchText(const MailSummary &s)
{
    return QStringList{s.subject, s.from.name().value_or(QString()), s.from.email(), s.preview}
        .join(QLatin1Char(' '))
        .toLower();
}

// The `messages` row of one stored summary, column by column in table order.
SqlArgs messageRow(const QString &accountId, const QString &path, MailboxRole role, qint64 uidValidity,
                   const MailSummary &s, const Classification &c)
{
    // Signal headers become a JSON object of strings and labels a JSON array: the shapes itemFrom
    // checks when it reads them back.
    Json headers = Json::object();
    for (auto it = s.signalHeaders.constBegin(); it != s.signalHeaders.constEnd(); ++it)
        headers[json::toStd(it.key())] = json::toStd(it.value());
    Json labels = Json::array();
    for (const QString &l : s.labels)
        labels.push_back(json::toStd(l));
    // Stays a default SqlValue when there is no reply-to; itemFrom reads a NULL column as no
    // reply-to.
    SqlValue replyTo;
    if (s.replyTo)
        replyTo = utf8(json::dump(s.replyTo->toJson()));
    // Exactly one value per name in messageColumnList, in the same order. uidValidity comes after
    // uid, where the list has uid_validity.
    return SqlArgs{
        accountId,
        path,
        mailbox_role::wire(role),
        s.uid,
        uidValidity,
        SqlValue(s.messageId),
        SqlValue(s.inReplyTo),
        SqlValue(s.threadId),
        s.from.email(),
        SqlValue(s.from.name()),
        replyTo,
        utf8(contactsJson(s.to)),
        utf8(contactsJson(s.cc)),
        s.subject,
        s.preview,
        s.date,
        s.seen,
        s.flagged,
        s.answered,
        s.hasAttachments,
        s.size,
        utf8(json::dump(headers)),
        utf8(json::dump(labels)),
        wireName(c.category),
        wireName(c.source),
        c.reason,
        SqlValue(c.code),
        searchText(s),
    };
}
} // namespace

// ---- writes ----

QCoro::Task<> MailCache::upsertMessages(QString accountId, QString path,
                                        QList<std::pair<Classification, MailSummary>> messages, MailboxRole role,
                                        qint64 uidValidity, WordIndex wordIndex, std::optional<FolderSyncState> state)
{
    // With no messages, only the folder state is saved, if there is one. The lists are not told of
    // a change in that case.
    if (messages.isEmpty()) {
        if (state)
            co_await saveFolderState(std::move(accountId), std::move(path), std::move(*state));
        co_return;
    }
    // An upsert, not INSERT OR REPLACE: a replacing delete fires no delete trigger, so the word
    // index and the counts would miss it. Every column is set, so the row is replaced whole.
    static const QString insert = [] {
        // Built once for the whole process. Each column after account_id, mailbox, role and uid
        // becomes "c = excluded.c", for example "seen = excluded.seen". The key columns stay as
        // they are and role is set first.
        const QStringList &columns = messageColumnList();
        QStringList sets;
        for (const QString &c : columns.mid(4))
            sets << QStringLiteral("%1 = excluded.%1").arg(c);
        return QStringLiteral("INSERT INTO messages (%1) VALUES (%2) ON CONFLICT (account_id, mailbox, uid) DO UPDATE "
                              "SET role = excluded.role, %3")
            .arg(columns.join(QStringLiteral(", ")),
                 QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", ")),
                 sets.join(QStringLiteral(", ")));
    }();
    // One slot per message plus one for the possible built_to update. The folder-state statements
    // may add more.
    std::vector<SqlStatement> batch;
    batch.reserve(size_t(messages.size()) + 1);
    // Deferring only applies to a file with the current schema, since only that one has
    // search_index_state and the word-index triggers.
    const bool later = wordIndex == WordIndex::later && _db->version() == MailDatabase::kSchemaVersion;
    if (later) {
        // Rows from here on stay out of the word index (its triggers test built_to) until the
        // background fill takes them; in the same transaction as the rows, so a crash leaves
        // both or neither, and the fill at the next start finds what is missing.
        batch.push_back({QStringLiteral("UPDATE search_index_state SET built_to = (SELECT COALESCE(MAX(rowid), 0) "
                                        "FROM messages) WHERE built_to = ?"),
                         {MailDatabase::kSearchIndexComplete}});
    }
    // Every message uses the same statement text, with its own values from messageRow.
    for (const auto &[classification, summary] : messages)
        batch.push_back({insert, messageRow(accountId, path, role, uidValidity, summary, classification)});
    // The folder's new uid_next and counts go into the same batch as its rows, so they commit
    // together with them.
    if (state) {
        std::vector<SqlStatement> tail = _folderStateStatements(accountId, path, *state);
        batch.insert(batch.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    }
    // The search index is scheduled and the lists are told only after the batch has finished. A
    // failed batch throws here and does neither.
    co_await _db->batch(std::move(batch));
    if (later)
        _scheduleSearchIndex();
    _changed();
}

// Replacing _searchIndexTimer drops the earlier shot. For example, pages written at 0 s, 1 s and 2
// s lead to a single fill kSearchIndexDelayMs after the last one.
void MailCache::_scheduleSearchIndex()
{
    // Restarted by every deferred write: pages arriving one after another are filled in together.
    std::weak_ptr<Database> database = _db;
    // Only a weak_ptr to the database goes into the timer, so a pending fill does not keep the
    // database alive. buildSearchIndex returns at once if the database is gone.
    _searchIndexTimer = _clock.singleShot(kSearchIndexDelayMs, [database] {
        startDetached(MailCache::buildSearchIndex(database), lcMailCache(), QStringLiteral("поисковый индекс"));
    });
}

// One UPDATE per uid in the map, all in one batch. A uid that is not in the cache updates no row,
// and that is not an error.
QCoro::Task<> MailCache::updateFlags(QString accountId, QString path, QMap<qint64, FlagState> flags)
{
    if (flags.isEmpty())
        co_return;
    const QString update = QStringLiteral(
        "UPDATE messages SET seen = ?, flagged = ?, answered = ? WHERE account_id = ? AND mailbox = ? AND uid = ?");
    std::vector<SqlStatement> batch;
    for (auto it = flags.constBegin(); it != flags.constEnd(); ++it)
        batch.push_back({update, {it->seen, it->flagged, it->answered, accountId, path, it.key()}});
    co_await _db->batch(std::move(batch));
    _changed();
}

// Each chunk is its own execute, so the chunks commit one after another, and the lists are told
// only after the last one. With a chunk size of 500, for example, 1200 uids run as 500, 500 and
// 200.
QCoro::Task<> MailCache::deleteMessages(QString accountId, QString path, QList<qint64> uids)
{
    if (uids.isEmpty())
        co_return;
    for (qsizetype start = 0; start < uids.size(); start += kDeleteChunk) {
        const qsizetype n = std::min<qsizetype>(kDeleteChunk, uids.size() - start);
        QStringList marks(n, QStringLiteral("?"));
        SqlArgs args{accountId, path};
        for (qsizetype i = start; i < start + n; ++i)
            args.emplace_back(uids[i]);
        QString statement = QStringLiteral("DELETE FROM messages WHERE account_id = ? AND mailbox = ? AND uid IN (%1)")
                                .arg(marks.join(QStringLiteral(", ")));
        co_await _db->execute(std::move(statement), std::move(args));
    }
    _changed();
}

// Both ends of a range are included: (10, 20) removes uids 10 through 20. All ranges go into one
// batch.
QCoro::Task<> MailCache::deleteUidRanges(QString accountId, QString path, std::vector<std::pair<qint64, qint64>> ranges)
{
    if (ranges.empty())
        co_return;
    const QString statement =
        QStringLiteral("DELETE FROM messages WHERE account_id = ? AND mailbox = ? AND uid BETWEEN ? AND ?");
    std::vector<SqlStatement> batch;
    for (const auto &[low, high] : ranges)
        batch.push_back({statement, {accountId, path, low, high}});
    co_await _db->batch(std::move(batch));
    _changed();
}

// Gives 0 when the query returns no row.
QCoro::Task<qint64> MailCache::countFrom(QString accountId, QString path, qint64 fromUid)
{
    sql::Query q = sql::countFrom(accountId, path, fromUid);
    const SqlResult rows = co_await _db->query(std::move(q.sql), std::move(q.args));
    co_return rows.rows.empty() ? 0 : rows.rows.front()[0].toInt();
}

// Only rows stored under the given uid_validity count. When there are none, MIN is NULL and the
// result is nullopt.
QCoro::Task<std::optional<UidRange>> MailCache::uidRange(QString accountId, QString path, qint64 uidValidity)
{
    SqlArgs args{accountId, path, uidValidity};
    const SqlResult rows = co_await _db->query(
        QStringLiteral("SELECT MIN(uid), MAX(uid) FROM messages WHERE account_id = ? AND mailbox = ? AND "
                       "uid_validity = ?"),
        std::move(args));
    if (rows.rows.empty() || rows.rows.front()[0].isNull())
        co_return std::nullopt;
    co_return UidRange{rows.rows.front()[0].toInt(), rows.rows.front()[1].toInt()};
}

// True when a row of the folder has a uid_validity that is neither the given one nor 0. For
// example, with 7 given, rows under 7 and 0 give false, and a single row under 5 gives true.
QCoro::Task<bool> MailCache::holdsOtherUidSpace(QString accountId, QString path, qint64 uidValidity)
{
    SqlArgs args{accountId, path, uidValidity};
    const SqlResult rows = co_await _db->query(
        QStringLiteral("SELECT EXISTS (SELECT 1 FROM messages WHERE account_id = ? AND mailbox = ? AND uid_validity "
                       "NOT IN (?, 0))"),
        std::move(args));
    co_return !rows.rows.empty() && rows.rows.front()[0].toInt() != 0;
}

// Folders that still have mail in the cache but no mailboxes row. saveMailboxes leaves such mail
// behind when a folder is missing from the server's list.
QCoro::Task<QStringList> MailCache::unlistedFolders(QString accountId)
{
    SqlArgs args{accountId, accountId};
    const SqlResult rows = co_await _db->query(
        // The running counts have a row per folder and category: no walk over the messages.
        QStringLiteral("SELECT DISTINCT mailbox FROM message_counts WHERE account_id = ? AND mailbox NOT IN (SELECT "
                       "path FROM mailboxes WHERE account_id = ?)"),
        std::move(args));
    QStringList out;
    for (const auto &row : rows.rows)
        out << row[0].toString();
    co_return out;
}

// Bodies are keyed by the same account, mailbox and uid, so they go with the rows in one batch.
QCoro::Task<> MailCache::clearMailbox(QString accountId, QString path)
{
    // Together: a crash between the two left bodies under UIDs that will name other messages.
    const SqlArgs args{accountId, path};
    std::vector<SqlStatement> batch{
        {QStringLiteral("DELETE FROM messages WHERE account_id = ? AND mailbox = ?"), args},
        {QStringLiteral("DELETE FROM bodies WHERE account_id = ? AND mailbox = ?"), args},
    };
    co_await _db->batch(std::move(batch));
    _changed();
}

// An empty list removes every folder row of the account. Otherwise, rows whose path is not in the
// list are deleted through json_each, and the others are upserted. The upsert changes only name
// and role, so each folder's sync state survives.
QCoro::Task<> MailCache::saveMailboxes(QString accountId, QList<MailFolder> folders)
{
    std::vector<SqlStatement> batch;
    if (folders.isEmpty()) {
        batch.push_back({QStringLiteral("DELETE FROM mailboxes WHERE account_id = ?"), {accountId}});
    } else {
        Json paths = Json::array();
        for (const auto &f : folders)
            paths.push_back(json::toStd(f.path));
        const QString kept = utf8(json::dump(paths));
        // Only the folder rows: its mail stays until the server confirms that the folder is gone
        // (the sync's business), since a busy server may leave a folder out of one answer.
        batch.push_back({QStringLiteral("DELETE FROM mailboxes WHERE account_id = ? AND path NOT IN "
                                        "(SELECT value FROM json_each(?))"),
                         {accountId, kept}});
        const QString upsert = QStringLiteral(
            "INSERT INTO mailboxes (account_id, path, name, role) VALUES (?, ?, ?, ?) ON CONFLICT (account_id, path) "
            "DO UPDATE SET name = excluded.name, role = excluded.role");
        for (const auto &f : folders)
            batch.push_back({upsert, {accountId, f.path, f.name, mailbox_role::wire(f.role)}});
    }
    co_await _db->batch(std::move(batch));
    _changed();
}

// For a new folder, the INSERT sets name and role. An existing row keeps them and only takes the
// sync columns. oldest_uid keeps its stored value when the new one is NULL: a stored 120 stays 120
// when oldestUid is nullopt. synced_at is the clock's current time.
std::vector<SqlStatement> MailCache::_folderStateStatements(const QString &accountId, const QString &path,
                                                            const FolderSyncState &state) const
{
    std::vector<SqlStatement> out;
    out.push_back(
        {QStringLiteral("INSERT INTO mailboxes (account_id, path, name, role, uid_validity, uid_next, oldest_uid, "
                        "total, synced_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (account_id, path) DO "
                        "UPDATE SET uid_validity = excluded.uid_validity, uid_next = excluded.uid_next, total = "
                        "excluded.total, synced_at = excluded.synced_at, oldest_uid = "
                        "COALESCE(excluded.oldest_uid, mailboxes.oldest_uid)"),
         {accountId, path, state.name, mailbox_role::wire(state.role), state.uidValidity, SqlValue(state.uidNext),
          SqlValue(state.oldestUid), state.total, _clock.nowMs()}});
    // highest_modseq is only written when the state says so, and then even a NULL value is
    // written.
    if (state.setsModSeq)
        out.push_back({QStringLiteral("UPDATE mailboxes SET highest_modseq = ? WHERE account_id = ? AND path = ?"),
                       {SqlValue(state.highestModSeq), accountId, path}});
    return out;
}

// Packs the arguments into a FolderSyncState in the struct's field order and saves it like any
// other folder state.
QCoro::Task<> MailCache::saveMailboxState(QString accountId, QString path, QString name,
                                          std::optional<qint64> oldestUid, MailboxRole role, qint64 total,
                                          std::optional<qint64> uidNext, qint64 uidValidity)
{
    FolderSyncState state{std::move(name), role, oldestUid, total, uidNext, uidValidity};
    co_await saveFolderState(std::move(accountId), std::move(path), std::move(state));
}

// Saves the sync state without a message batch. The lists are not told, since no row they show
// changes.
QCoro::Task<> MailCache::saveFolderState(QString accountId, QString path, FolderSyncState state)
{
    std::vector<SqlStatement> batch = _folderStateStatements(accountId, path, state);
    co_await _db->batch(std::move(batch));
}

// The set values come first in the arguments and the row's three keys last, in the order of the
// placeholders. An empty set returns without touching the database.
QCoro::Task<> MailCache::_updateOne(MessageRef ref, ColumnValues values)
{
    if (values.isEmpty())
        co_return;
    auto [set, args] = setClause(values);
    args.insert(args.end(), {ref.accountId, ref.mailbox, ref.uid});
    QString statement =
        QStringLiteral("UPDATE messages SET %1 WHERE account_id = ? AND mailbox = ? AND uid = ?").arg(set);
    co_await _db->execute(std::move(statement), std::move(args));
    _changed();
}

// A new statement text is only built when the set clause differs from the previous row's. For
// example, a thousand rows that each set category and category_source build it once and share it.
// Rows with an empty set are skipped.
std::vector<SqlStatement> MailCache::_updateStatements(const QList<std::pair<MessageRef, ColumnValues>> &updates)
{
    std::vector<SqlStatement> batch;
    // Rows updated alike share one statement text (a re-file sends thousands).
    QString lastSet;
    QString statement;
    for (const auto &[ref, values] : updates) {
        if (values.isEmpty())
            continue;
        auto [set, args] = setClause(values);
        args.insert(args.end(), {ref.accountId, ref.mailbox, ref.uid});
        if (set != lastSet) {
            statement =
                QStringLiteral("UPDATE messages SET %1 WHERE account_id = ? AND mailbox = ? AND uid = ?").arg(set);
            lastSet = set;
        }
        batch.push_back({statement, std::move(args)});
    }
    return batch;
}

// When every update is empty, nothing is written and the lists are not told.
QCoro::Task<> MailCache::updateMany(QList<std::pair<MessageRef, ColumnValues>> updates)
{
    std::vector<SqlStatement> batch = _updateStatements(updates);
    if (batch.empty())
        co_return;
    co_await _db->batch(std::move(batch));
    _changed();
}

// The rule set and the row updates go into one batch, so they commit together.
QCoro::Task<> MailCache::replaceRulesAndUpdate(QList<SenderRule> rules,
                                               QList<std::pair<MessageRef, ColumnValues>> updates)
{
    std::vector<SqlStatement> batch = _rulesStatements(rules);
    std::vector<SqlStatement> rows = _updateStatements(updates);
    batch.insert(batch.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    co_await _db->batch(std::move(batch));
    _changed();
}

// Without a Message-ID, or with an empty one, only the named row is updated. With one, the
// statement comes from sql::copiesUpdate, which gets the set clause and its values, the row's keys
// and the Message-ID.
QCoro::Task<> MailCache::_updateCopies(MessageRef ref, std::optional<QString> messageId, ColumnValues values)
{
    if (!messageId || messageId->isEmpty()) {
        co_await _updateOne(std::move(ref), std::move(values));
        co_return;
    }
    auto [set, setArgs] = setClause(values);
    sql::Query q = sql::copiesUpdate(set, std::move(setArgs), ref.accountId, ref.mailbox, ref.uid, *messageId);
    co_await _db->execute(std::move(q.sql), std::move(q.args));
    _changed();
}

// Passes the Message-ID through to _updateCopies, where an absent or empty one limits the change
// to this row.
QCoro::Task<> MailCache::setSeen(MessageRef ref, bool seen, std::optional<QString> messageId)
{
    ColumnValues values{{QStringLiteral("seen"), SqlValue(seen)}};
    co_await _updateCopies(std::move(ref), std::move(messageId), std::move(values));
}

QCoro::Task<> MailCache::setFlagged(MessageRef ref, bool flagged, std::optional<QString> messageId)
{
    ColumnValues values{{QStringLiteral("flagged"), SqlValue(flagged)}};
    co_await _updateCopies(std::move(ref), std::move(messageId), std::move(values));
}

// The table is emptied first and then filled again. An empty list leaves no rules at all.
std::vector<SqlStatement> MailCache::_rulesStatements(const QList<SenderRule> &rules)
{
    std::vector<SqlStatement> batch;
    batch.push_back({QStringLiteral("DELETE FROM sender_rules"), {}});
    const QString insert =
        QStringLiteral("INSERT INTO sender_rules (kind, pattern, category, updated_at) VALUES (?, ?, ?, ?)");
    for (const auto &r : rules)
        batch.push_back({insert, {wireName(r.kind), r.pattern, wireName(r.category), r.updatedAt}});
    return batch;
}

QCoro::Task<> MailCache::replaceRules(QList<SenderRule> rules)
{
    std::vector<SqlStatement> batch = _rulesStatements(rules);
    co_await _db->batch(std::move(batch));
    _changed();
}

// Addresses are stored in lowercase, and contacts without an address are skipped. Each call adds
// one to sent_count for each listed contact, so an address listed twice counts twice. A NULL name
// keeps the stored one, and last_at never moves back.
QCoro::Task<> MailCache::recordSentTo(QList<MailContact> contacts, qint64 timeMs)
{
    const QString upsert = QStringLiteral(
        "INSERT INTO contacts (email, name, sent_count, last_at) VALUES (?, ?, 1, ?) ON CONFLICT (email) DO UPDATE "
        "SET sent_count = contacts.sent_count + 1, name = COALESCE(excluded.name, contacts.name), "
        "last_at = MAX(contacts.last_at, excluded.last_at)");
    std::vector<SqlStatement> batch;
    for (const auto &c : contacts) {
        if (c.email().isEmpty())
            continue;
        batch.push_back({upsert, {c.email().toLower(), SqlValue(c.name()), timeMs}});
    }
    co_await _db->batch(std::move(batch));
}

// Messages, folders and bodies of the account go in one batch. The sender rules and the contacts
// table are not touched.
QCoro::Task<> MailCache::deleteAccount(QString accountId)
{
    const SqlArgs args{accountId};
    std::vector<SqlStatement> batch{
        {QStringLiteral("DELETE FROM messages WHERE account_id = ?"), args},
        {QStringLiteral("DELETE FROM mailboxes WHERE account_id = ?"), args},
        {QStringLiteral("DELETE FROM bodies WHERE account_id = ?"), args},
    };
    co_await _db->batch(std::move(batch));
    _changed();
}

// INSERT OR REPLACE replaces the whole row, attachments included, and sets fetched_at to now.
QCoro::Task<> MailCache::saveBody(MessageRef ref, MessageBody body)
{
    Json attachments = Json::array();
    for (const auto &a : body.attachments)
        attachments.push_back(a.toJson());
    SqlArgs args{ref.accountId,       ref.mailbox,          ref.uid,
                 SqlValue(body.html), SqlValue(body.plain), utf8(json::dump(attachments)),
                 _clock.nowMs()};
    co_await _db->execute(QStringLiteral("INSERT OR REPLACE INTO bodies (account_id, mailbox, uid, html, plain, "
                                         "attachments_json, fetched_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                          std::move(args));
}

// Only fetched_at changes. A body that is not stored is left alone.
QCoro::Task<> MailCache::touchBody(MessageRef ref)
{
    SqlArgs args{_clock.nowMs(), ref.accountId, ref.mailbox, ref.uid};
    co_await _db->execute(
        QStringLiteral("UPDATE bodies SET fetched_at = ? WHERE account_id = ? AND mailbox = ? AND uid = ?"),
        std::move(args));
}

// One DELETE per reference, all in one batch. An empty list does not touch the database.
QCoro::Task<> MailCache::deleteBodies(QList<MessageRef> refs)
{
    if (refs.isEmpty())
        co_return;
    const QString del = QStringLiteral("DELETE FROM bodies WHERE account_id = ? AND mailbox = ? AND uid = ?");
    std::vector<SqlStatement> batch;
    for (const auto &r : refs)
        batch.push_back({del, {r.accountId, r.mailbox, r.uid}});
    co_await _db->batch(std::move(batch));
}

// The DELETE and the VACUUM are separate worker jobs, and SQLite does not run a VACUUM inside a
// transaction.
QCoro::Task<> MailCache::clearBodies()
{
    co_await _db->execute(QStringLiteral("DELETE FROM bodies"));
    // Gives the freed pages back to the file system. VACUUM may renumber the rows: the list memos
    // keyed by rowid start over.
    std::function<void(SqliteConnection &)> vacuum = [](SqliteConnection &c) {
        // The memos are dropped on the connection that just vacuumed, before any page job can read
        // the renumbered rows.
        c.execute(QStringLiteral("VACUUM"));
        ListPageMemo::forgetAll(c);
    };
    co_await _db->run<void>(std::move(vacuum));
}

// ---- reads ----

QCoro::Task<QList<MessageItem>> MailCache::_items(QString statement, SqlArgs args, bool withThreadSize)
{
    // Rows become items on the worker, so the UI thread only receives finished values.
    std::function<QList<MessageItem>(SqliteConnection &)> work =
        [statement = std::move(statement), args = std::move(args), withThreadSize](SqliteConnection &c) {
            // The statement must select sql::itemColumns() first, so that the positions in
            // ItemColumn hold. A single RowRepeats lasts for the whole result.
            QList<MessageItem> items;
            RowRepeats repeats;
            c.each(statement, args, [&](const SqliteRow &r) { items << itemFrom(r, repeats); });
            if (withThreadSize)
                fillThreadSizes(c, items);
            return items;
        };
    co_return co_await _db->run<QList<MessageItem>>(std::move(work));
}

QCoro::Task<QList<MessageItem>> MailCache::_page(QString condition, SqlArgs args, int limit)
{
    // A sync re-reads the whole page for a few new rows: the rows and thread sizes the memo holds
    // unwritten since are taken from it, only the others are read and decoded.
    std::function<QList<MessageItem>(SqliteConnection &)> work =
        [memo = _listMemo, keys = sql::listKeys(condition, std::move(args), limit)](SqliteConnection &c) {
            // The memo first catches up with what was written since its last page, before its rows
            // are trusted.
            memo->catchUp(c);
            QList<qint64> ids;
            // The last argument of listKeys is the limit. The reserve is capped, so a limit of 50
            // reserves 50 and a limit of 100000 reserves 2000.
            ids.reserve(std::min<qint64>(keys.args.back().toInt(), 2000));
            // The ids come in the list's order, and that order is kept when the page is assembled.
            c.each(keys.sql, keys.args, [&](const SqliteRow &r) { ids << r.toInt(0); });
            Json missing = Json::array();
            for (qint64 id : std::as_const(ids)) {
                if (!memo->row(id))
                    missing.push_back(id);
            }
            // All rows missing from the memo are read in one query. The rowid for the memo's key
            // comes from the column after the item's own.
            if (!missing.empty()) {
                const sql::Query q = sql::rowsById(QString::fromUtf8(json::dump(missing)));
                RowRepeats repeats;
                c.each(q.sql, q.args,
                       [&](const SqliteRow &r) { memo->keepRow(r.toInt(cAfterItem), itemFrom(r, repeats)); });
            }
            QList<MessageItem> items;
            items.reserve(ids.size());
            // An id that the memo still lacks after the read is left out of the page.
            for (qint64 id : std::as_const(ids)) {
                if (const MessageItem *item = memo->row(id))
                    items << *item;
            }
            // Thread sizes also go through the memo, so only threads it has not seen are queried.
            fillThreadSizes(c, items, memo.get());
            // Tells the memo that the page is complete.
            memo->endPage();
            return items;
        };
    co_return co_await _db->run<QList<MessageItem>>(std::move(work));
}

// The folder's condition comes from sql::folderCondition, and the page is read through the memo.
QCoro::Task<QList<MessageItem>> MailCache::folder(QString accountId, QString path, int limit)
{
    sql::Query q = sql::folderCondition(accountId, path);
    co_return co_await _page(std::move(q.sql), std::move(q.args), limit);
}

// The category goes into the condition by its wire name. Both filters are optional, and the
// condition is built by sql::inboxCondition.
QCoro::Task<QList<MessageItem>> MailCache::inbox(std::optional<QString> accountId, std::optional<MailCategory> category,
                                                 int limit)
{
    std::optional<QString> wire;
    if (category)
        wire = wireName(*category);
    sql::Query q = sql::inboxCondition(accountId, wire);
    co_return co_await _page(std::move(q.sql), std::move(q.args), limit);
}

// Without a thread id, the thread is just the opened message. Copies of one message collapse to
// the first one met, except the opened copy, which replaces an earlier copy with the same
// Message-ID. For example, A(id X), then B(id X, opened), then C(id Y) give [B, C].
QCoro::Task<QList<MessageItem>> MailCache::thread(MessageItem opened)
{
    if (!opened.summary.threadId)
        co_return QList<MessageItem>{opened};
    sql::Query q = sql::thread(opened.ref.accountId, *opened.summary.threadId);
    const QList<MessageItem> rows = co_await _items(std::move(q.sql), std::move(q.args), false);
    QList<MessageItem> result;
    QSet<QString> seen;
    for (const MessageItem &row : rows) {
        const QString key = threadWalkKey(row);
        if (row.ref == opened.ref) {
            // The copy the user opened replaces an earlier copy of the same message.
            result.removeIf([&](const MessageItem &i) { return i.summary.messageId.value_or(QString()) == key; });
            seen.insert(key);
            result << row;
        } else if (!seen.contains(key)) {
            seen.insert(key);
            result << row;
        }
    }
    if (result.isEmpty())
        result << opened;
    co_return result;
}

// A single-row read by key. No matching row gives nullopt.
QCoro::Task<std::optional<MessageItem>> MailCache::message(MessageRef ref)
{
    QString statement =
        QStringLiteral("SELECT %1 FROM messages m WHERE m.account_id = ? AND m.mailbox = ? AND m.uid = ?")
            .arg(sql::itemColumns());
    SqlArgs args{ref.accountId, ref.mailbox, ref.uid};
    const QList<MessageItem> items = co_await _items(std::move(statement), std::move(args), false);
    if (items.isEmpty())
        co_return std::nullopt;
    co_return items.first();
}

// The query is lowercased like search_text and split on runs of whitespace. A query made only of
// blanks returns nothing without touching the database.
QCoro::Task<QList<MessageItem>> MailCache::search(QString query, int limit)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = query.toLower().split(blanks, Qt::SkipEmptyParts);
    if (words.isEmpty())
        co_return QList<MessageItem>{};
    // Words of three characters or more go through the word index (trigrams); a query of shorter
    // words only, or a file whose index is not complete yet, takes the scan.
    QStringList indexed;
    QStringList others;
    for (const QString &w : words)
        (w.toUcs4().size() >= 3 ? indexed : others) << w;
    // Only a file with the current schema has a word index to use.
    const bool ownShape = _db->version() == MailDatabase::kSchemaVersion;
    std::function<QList<MessageItem>(SqliteConnection &)> work = [words, indexed, others, limit,
                                                                  ownShape](SqliteConnection &c) {
        QList<MessageItem> items;
        // Appends the rows of a query and then fills thread sizes for everything read so far.
        const auto read = [&](const sql::Query &q) {
            RowRepeats repeats;
            c.each(q.sql, q.args, [&](const SqliteRow &r) { items << itemFrom(r, repeats); });
            fillThreadSizes(c, items);
        };
        // Scan path: no word long enough for the index, another schema, or an index whose
        // background fill has not finished.
        if (indexed.isEmpty() || !ownShape || !searchIndexComplete(c)) {
            read(sql::search(words, limit));
            return items;
        }
        // The index hands over every match to be sorted by date: a common word fills the page
        // from the newest rows at once instead, and words with many matches meet enough of
        // them soon in the scan, which stops at the limit. The rest are few: sorted.
        QList<qint64> ids;
        const auto collect = [&](const sql::Query &q) {
            ids.clear();
            c.each(q.sql, q.args, [&](const SqliteRow &r) { ids << r.toInt(0); });
        };
        // First tries the newest kSearchProbeRows rows, which fills a page at once for common
        // words.
        collect(sql::searchNewest(words, kSearchProbeRows, limit));
        // When the probe found fewer than the limit, the index matches are counted, stopping at
        // kSearchSortedMatches + 1. More than that goes back to the scan. Otherwise the indexed
        // query collects all matches, and collect clears the probe's ids first.
        if (ids.size() < limit) {
            const sql::Query count = sql::searchIndexCount(indexed, kSearchSortedMatches + 1);
            if (c.scalar(count.sql, count.args).toInt() > kSearchSortedMatches) {
                read(sql::search(words, limit));
                return items;
            }
            collect(sql::searchIndexed(indexed, others, limit));
        }
        // No match on either path gives an empty result without another query.
        if (ids.isEmpty())
            return items;
        QStringList numbers;
        for (qint64 id : ids)
            numbers << QString::number(id);
        // The ids are passed to listRows as a JSON array of numbers, for example [12,40,7].
        read(sql::listRows(QLatin1Char('[') + numbers.join(QLatin1Char(',')) + QLatin1Char(']')));
        return items;
    };
    co_return co_await _db->run<QList<MessageItem>>(std::move(work));
}

// The index is complete only when built_to holds the kSearchIndexComplete mark. Any other value is
// the last rowid it covers.
bool MailCache::searchIndexComplete(SqliteConnection &c)
{
    return c.scalar(QStringLiteral("SELECT built_to FROM search_index_state")).toInt()
        == MailDatabase::kSearchIndexComplete;
}

// A file with another schema gives false without a worker job.
QCoro::Task<bool> MailCache::searchIndexReady()
{
    if (_db->version() != MailDatabase::kSchemaVersion)
        co_return false;
    std::function<bool(SqliteConnection &)> work = [](SqliteConnection &c) { return searchIndexComplete(c); };
    co_return co_await _db->run<bool>(std::move(work));
}

QCoro::Task<> MailCache::buildSearchIndex(std::weak_ptr<Database> database, int chunkRows)
{
    // One chunk per worker job, each in its own transaction: the cache's other queries and writes
    // run between the chunks, and a chunk that was not committed leaves the index as it was.
    std::function<bool(SqliteConnection &)> chunk = [chunkRows](SqliteConnection &c) {
        bool complete = false;
        c.transaction([&] {
            // built_to is read inside the chunk's transaction, so a write that defers indexing
            // cannot slip in between the read and the update.
            const qint64 builtTo = c.scalar(QStringLiteral("SELECT built_to FROM search_index_state")).toInt();
            if (builtTo == MailDatabase::kSearchIndexComplete) {
                complete = true;
                return;
            }
            const qint64 last = c.scalar(QStringLiteral("SELECT COALESCE(MAX(rowid), 0) FROM messages")).toInt();
            // For example, with builtTo 0, chunkRows 1000 and 2500 rows, the chunks cover up to
            // 1000, then 2000, then 2500, and built_to then takes the complete mark. An empty
            // table gives upTo 0 and is complete at once.
            const qint64 upTo = std::min(last, builtTo + chunkRows);
            const sql::Query q = sql::searchIndexChunk(builtTo, upTo);
            c.execute(q.sql, q.args);
            complete = upTo >= last;
            const qint64 next = complete ? MailDatabase::kSearchIndexComplete : upTo;
            c.execute(QStringLiteral("UPDATE search_index_state SET built_to = ?"), {next});
        });
        return complete;
    };
    // Each pass locks the database again and stops when it is gone or has another schema version.
    // Otherwise the loop runs until a chunk reports completion.
    for (;;) {
        std::optional<QCoro::Task<bool>> step;
        {
            // Held only while the chunk is handed over: a closing app does not wait for the index.
            const std::shared_ptr<Database> db = database.lock();
            if (!db || db->version() != MailDatabase::kSchemaVersion)
                co_return;
            // The task is created while the database is held and awaited after the lock is
            // released.
            step.emplace(db->run<bool>(chunk));
        }
        const bool complete = co_await std::move(*step);
        if (complete)
            co_return;
    }
}

// Messages from the last kCodeWindowMs, measured back from the clock's current time.
QCoro::Task<QList<MessageItem>> MailCache::recentCodes()
{
    sql::Query q = sql::recentCodes(_clock.nowMs() - kCodeWindowMs);
    co_return co_await _items(std::move(q.sql), std::move(q.args), false);
}

// Category names that are not recognised are dropped. Rows with the same category add up, through
// +=.
QCoro::Task<QMap<MailCategory, int>> MailCache::categoryCounts(std::optional<QString> accountId, bool unreadOnly)
{
    sql::Query q = sql::categoryCounts(accountId, unreadOnly);
    const SqlResult rows = co_await _db->query(std::move(q.sql), std::move(q.args));
    QMap<MailCategory, int> counts;
    for (const auto &row : rows.rows) {
        if (auto category = tryParseMailCategory(row[0].toString()))
            counts[*category] += int(row[1].toInt());
    }
    co_return counts;
}

// Folders are sorted by role in enum order and, within a role, by name. The sort is stable, so
// equal entries keep the query's order.
QCoro::Task<QList<MailFolder>> MailCache::mailboxes(QString accountId)
{
    sql::Query q = sql::mailboxes(accountId);
    const SqlResult rows = co_await _db->query(std::move(q.sql), std::move(q.args));
    QList<MailFolder> folders;
    for (const auto &row : rows.rows)
        folders << MailFolder{accountId, row[0].toString(), row[1].toString(), mailbox_role::parse(row[2].toString()),
                              int(row[3].toInt())};
    std::stable_sort(folders.begin(), folders.end(), [](const MailFolder &a, const MailFolder &b) {
        if (a.role != b.role)
            return int(a.role) < int(b.role);
        return a.name < b.name; // code units: capitals first
    });
    co_return folders;
}

// Uses the sorted list, so among folders with the same role, the first by name is returned.
QCoro::Task<std::optional<MailFolder>> MailCache::mailboxByRole(QString accountId, MailboxRole role)
{
    const QList<MailFolder> folders = co_await mailboxes(std::move(accountId));
    for (const auto &f : folders)
        if (f.role == role)
            co_return f;
    co_return std::nullopt;
}

// Each column is optional, so a folder that has never been synced reads as a state of nullopts. A
// folder with no row gives nullopt.
QCoro::Task<std::optional<MailboxState>> MailCache::mailboxState(QString accountId, QString path)
{
    SqlArgs args{accountId, path};
    const SqlResult rows = co_await _db->query(
        QStringLiteral("SELECT uid_validity, uid_next, oldest_uid, total, highest_modseq FROM mailboxes WHERE "
                       "account_id = ? AND path = ?"),
        std::move(args));
    if (rows.rows.empty())
        co_return std::nullopt;
    const auto &r = rows.rows.front();
    co_return MailboxState{r[0].optionalInt(), r[1].optionalInt(), r[2].optionalInt(), r[3].optionalInt(),
                           r[4].optionalInt()};
}

// fromUid is inclusive. The set is built on the worker, so large folders do not go through
// SqlResult.
QCoro::Task<QSet<qint64>> MailCache::uids(QString accountId, QString path, std::optional<qint64> fromUid)
{
    QString statement = QStringLiteral("SELECT uid FROM messages WHERE account_id = ? AND mailbox = ?");
    SqlArgs args{accountId, path};
    if (fromUid) {
        statement += QStringLiteral(" AND uid >= ?");
        args.emplace_back(*fromUid);
    }
    std::function<QSet<qint64>(SqliteConnection &)> work = [statement, args](SqliteConnection &c) {
        QSet<qint64> out;
        c.each(statement, args, [&](const SqliteRow &r) { out.insert(r.toInt(0)); });
        return out;
    };
    co_return co_await _db->run<QSet<qint64>>(std::move(work));
}

// Only addresses that recordSentTo counted, in the lowercase it stored them in.
QCoro::Task<QSet<QString>> MailCache::knownCorrespondents()
{
    const SqlResult rows = co_await _db->query(QStringLiteral("SELECT email FROM contacts WHERE sent_count > 0"));
    QSet<QString> out;
    for (const auto &row : rows.rows)
        out.insert(row[0].toString());
    co_return out;
}

// The rows hold an address and an optional name, in that order.
QCoro::Task<QList<MailContact>> MailCache::suggestContacts(QString text)
{
    sql::Query q = sql::suggestContacts(text);
    const SqlResult rows = co_await _db->query(q.sql, std::move(q.args));
    QList<MailContact> out;
    for (const auto &row : rows.rows)
        out << MailContact(row[0].toString(), row[1].optionalString());
    co_return out;
}

// Newest first. Unknown kinds read as address and unknown categories as important, so a row is
// never dropped.
QCoro::Task<QList<SenderRule>> MailCache::rules()
{
    const SqlResult rows = co_await _db->query(
        QStringLiteral("SELECT kind, pattern, category, updated_at FROM sender_rules ORDER BY updated_at DESC"));
    QList<SenderRule> out;
    for (const auto &row : rows.rows) {
        SenderRule rule;
        rule.kind = tryParseSenderRuleKind(row[0].toString()).value_or(SenderRuleKind::address);
        rule.pattern = row[1].toString();
        rule.category = tryParseMailCategory(row[2].toString()).value_or(MailCategory::important);
        rule.updatedAt = row[3].toInt();
        out << rule;
    }
    co_return out;
}

// The address is lowercased before an exact match on from_email.
QCoro::Task<QList<MessageItem>> MailCache::fromSender(QString address)
{
    QString statement = QStringLiteral("SELECT %1 FROM messages m WHERE m.from_email = ?").arg(sql::itemColumns());
    SqlArgs args{address.toLower()};
    co_return co_await _items(std::move(statement), std::move(args), false);
}

QCoro::Task<QList<MessageItem>> MailCache::fromDomain(QString domain, bool includeSubdomains)
{
    const QString escaped = _escapeLike(domain.toLower());
    QString statement =
        QStringLiteral("SELECT %1 FROM messages m WHERE m.from_email LIKE ? ESCAPE '\\'").arg(sql::itemColumns());
    SqlArgs args{QStringLiteral("%@") + escaped};
    if (includeSubdomains) {
        statement += QStringLiteral(" OR m.from_email LIKE ? ESCAPE '\\'");
        args.emplace_back(QStringLiteral("%@%.") + escaped);
    }
    co_return co_await _items(std::move(statement), std::move(args), false);
}

// The arguments follow the placeholders: after, one or two patterns, then the limit. The
// parentheses keep the OR from escaping the rowid condition.
QCoro::Task<MessagePage> MailCache::fromDomainPage(QString domain, bool includeSubdomains, qint64 after, int limit)
{
    const QString escaped = _escapeLike(domain.toLower());
    QString match = QStringLiteral("m.from_email LIKE ? ESCAPE '\\'");
    SqlArgs args{after, QStringLiteral("%@") + escaped};
    if (includeSubdomains) {
        match += QStringLiteral(" OR m.from_email LIKE ? ESCAPE '\\'");
        args.emplace_back(QStringLiteral("%@%.") + escaped);
    }
    args.emplace_back(qint64(limit));
    // The rowid walk resumes where the last page stopped, so the pages read the table once.
    QString statement = QStringLiteral("SELECT %1, m.rowid FROM messages m WHERE m.rowid > ? AND (%2) ORDER BY m.rowid "
                                       "LIMIT ?")
                            .arg(sql::itemColumns(), match);
    std::function<MessagePage(SqliteConnection &)> work = [statement = std::move(statement),
                                                           args = std::move(args)](SqliteConnection &c) {
        MessagePage page;
        // next ends as the rowid of the last row read, or 0 when there is none. For example, after
        // 0 with a limit of 100 might return rowids 3 to 250, giving next 250, which the caller
        // passes as `after` for the next page.
        page.next = 0;
        RowRepeats repeats;
        c.each(statement, args, [&](const SqliteRow &r) {
            page.items << itemFrom(r, repeats);
            page.next = r.toInt(cAfterItem);
        });
        return page;
    };
    co_return co_await _db->run<MessagePage>(std::move(work));
}

// No stored body gives nullopt. attachments_json must be a JSON array, or the read throws
// FormatError.
QCoro::Task<std::optional<MessageBody>> MailCache::body(MessageRef ref)
{
    SqlArgs args{ref.accountId, ref.mailbox, ref.uid};
    const SqlResult rows = co_await _db->query(
        QStringLiteral("SELECT html, plain, attachments_json FROM bodies WHERE account_id = ? AND mailbox = ? AND "
                       "uid = ?"),
        std::move(args));
    if (rows.rows.empty())
        co_return std::nullopt;
    const auto &r = rows.rows.front();
    MessageBody body;
    body.html = r[0].optionalString();
    body.plain = r[1].optionalString();
    const Json list = json::parse(r[2].toString().toUtf8());
    if (!list.is_array())
        throw FormatError(QStringLiteral("bodies.attachments_json is not an array"));
    for (const auto &a : list)
        body.attachments << AttachmentInfo::fromJson(a);
    co_return body;
}

// Sizes in bytes. Casting to BLOB makes LENGTH count UTF-8 bytes rather than characters, and a
// missing html or plain counts as 0.
QCoro::Task<QList<BodySize>> MailCache::bodySizes()
{
    const SqlResult rows = co_await _db->query(
        QStringLiteral("SELECT account_id, mailbox, uid, fetched_at, COALESCE(LENGTH(CAST(html AS BLOB)), 0) + "
                       "COALESCE(LENGTH(CAST(plain AS BLOB)), 0) + LENGTH(attachments_json) AS bytes FROM bodies"));
    QList<BodySize> out;
    for (const auto &r : rows.rows)
        out << BodySize{r[4].toInt(), MessageRef(r[0].toString(), r[1].toString(), r[2].toInt()), r[3].toInt()};
    co_return out;
}

void provideMailCache(ServiceContainer &container)
{
    // One CacheRevision per container, which the cache's change callback bumps.
    container.provide<CacheRevision>([](ServiceContainer &) { return std::make_shared<CacheRevision>(); });
    container.provide<MailCache>([](ServiceContainer &c) {
        // The callback reads the revision at each change, as the cache's watchers do.
        ServiceContainer *scope = &c;
        auto cache = std::make_shared<MailCache>(c.get<Database>(), [scope] { scope->get<CacheRevision>()->bump(); });
        // A file that had mail before the word index existed fills it in the background; until
        // then search takes the scan. Nothing to do (one quick job) on a complete index.
        startDetached(MailCache::buildSearchIndex(cache->database()), lcMailCache(),
                      QStringLiteral("поисковый индекс"));
        // The index fill is already started when the cache is first handed out.
        return cache;
    });
}

} // namespace velmo
