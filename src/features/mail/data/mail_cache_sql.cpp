#include "features/mail/data/mail_cache_sql.h"

namespace velmo::mail_cache_sql {

const QString &itemColumns()
{
    static const QString columns = QStringLiteral(
        "m.account_id, m.mailbox, m.role, m.uid, m.message_id, m.in_reply_to, m.thread_id, m.from_email, "
        "m.from_name, m.reply_to_json, m.to_json, m.cc_json, m.subject, m.preview, m.date, m.seen, m.flagged, "
        "m.answered, m.has_attachments, m.size, m.headers_json, m.labels_json, m.category, m.category_source, "
        "m.category_reason, m.code");
    return columns;
}

Query listPage(const QString &condition, SqlArgs args, int limit)
{
    args.emplace_back(qint64(limit));
    return {QStringLiteral("SELECT %1 FROM (SELECT rowid AS id FROM messages WHERE %2 ORDER BY date DESC LIMIT ?) "
                           "AS page JOIN messages m ON m.rowid = page.id ORDER BY m.date DESC")
                .arg(itemColumns(), condition),
            std::move(args)};
}

Query listKeys(const QString &condition, SqlArgs args, int limit)
{
    // listPage's page and its outer sort by date over the same rows in the same order, so that rows
    // of one date come as listPage gives them.
    args.emplace_back(qint64(limit));
    return {
        QStringLiteral("SELECT id FROM (SELECT rowid AS id, date FROM messages WHERE %1 ORDER BY date DESC LIMIT ?) "
                       "ORDER BY date DESC")
            .arg(condition),
        std::move(args)};
}

Query rowsById(const QString &idsJson)
{
    return {QStringLiteral("SELECT %1, m.rowid FROM json_each(?) AS j JOIN messages m ON m.rowid = j.value")
                .arg(itemColumns()),
            {idsJson}};
}

Query threadSizes(const QString &threadsJson)
{
    // Distinct messages of each thread outside trash and junk; a message is its Message-ID, or its
    // folder and UID without one. One walk of the thread index for the whole page: the threads
    // drive the join, each looked up by (account_id, thread_id).
    return {QStringLiteral("SELECT t.account_id, t.thread_id, COUNT(DISTINCT COALESCE(t.message_id, t.mailbox || '/' "
                           "|| t.uid)) FROM json_each(?) AS j CROSS JOIN messages t ON t.account_id = j.value ->> 0 "
                           "AND t.thread_id = j.value ->> 1 WHERE t.role NOT IN ('trash', 'junk') "
                           "GROUP BY t.account_id, t.thread_id"),
            {threadsJson}};
}

Query inbox(const std::optional<QString> &accountId, const std::optional<QString> &categoryWire, int limit)
{
    Query q = inboxCondition(accountId, categoryWire);
    return listPage(q.sql, std::move(q.args), limit);
}

Query inboxCondition(const std::optional<QString> &accountId, const std::optional<QString> &categoryWire)
{
    const QString spam = QStringLiteral("spam");
    QStringList parts;
    SqlArgs args;
    if (categoryWire == spam) {
        // The spam tab: the inbox's spam and the junk folder's spam-classified mail.
        parts << QStringLiteral("role IN ('inbox', 'junk') AND category = ?");
        args.emplace_back(spam);
    } else if (!categoryWire) {
        parts << QStringLiteral("role = 'inbox' AND category != ?");
        args.emplace_back(spam);
    } else {
        parts << QStringLiteral("role = 'inbox' AND category = ?");
        args.emplace_back(*categoryWire);
    }
    if (accountId) {
        parts << QStringLiteral("account_id = ?");
        args.emplace_back(*accountId);
    }
    return {parts.join(QStringLiteral(" AND ")), std::move(args)};
}

Query folder(const QString &accountId, const QString &path, int limit)
{
    Query q = folderCondition(accountId, path);
    return listPage(q.sql, std::move(q.args), limit);
}

Query folderCondition(const QString &accountId, const QString &path)
{
    return {QStringLiteral("account_id = ? AND mailbox = ?"), {accountId, path}};
}

Query search(const QStringList &words, int limit)
{
    // A literal substring test of every word: search_text and the words are lower-cased by us, so
    // this matches what "search_text LIKE '%word%' ESCAPE '\\'" per word with escaped wildcards
    // would, at a fraction of LIKE's cost on Cyrillic text.
    QStringList marks;
    SqlArgs args;
    for (const QString &w : words) {
        marks << QStringLiteral("?");
        args.emplace_back(w);
    }
    return listPage(QStringLiteral("text_contains(search_text, %1)").arg(marks.join(QStringLiteral(", "))),
                    std::move(args), limit);
}

Query recentCodes(qint64 sinceMs)
{
    return {QStringLiteral("SELECT %1 FROM messages m WHERE m.code IS NOT NULL AND m.date >= ? AND m.role = 'inbox' "
                           "ORDER BY m.date DESC LIMIT 3")
                .arg(itemColumns()),
            {sinceMs}};
}

Query searchNewest(const QStringList &words, int rows, int limit)
{
    // The newest `rows` rows from the narrow copy of the text, in the full scan's own order.
    QStringList marks;
    SqlArgs args{qint64(rows)};
    for (const QString &w : words) {
        marks << QStringLiteral("?");
        args.emplace_back(w);
    }
    args.emplace_back(qint64(limit));
    return {QStringLiteral("SELECT id FROM (SELECT rowid AS id, date, search_text FROM messages ORDER BY date DESC "
                           "LIMIT ?) WHERE text_contains(search_text, %1) ORDER BY date DESC, search_text, id LIMIT ?")
                .arg(marks.join(QStringLiteral(", "))),
            std::move(args)};
}

namespace {
// The MATCH text: each word one phrase of trigrams; phrases side by side must all match.
QString matchText(const QStringList &indexed)
{
    QStringList phrases;
    for (QString w : indexed)
        phrases << QLatin1Char('"') + w.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return phrases.join(QLatin1Char(' '));
}
} // namespace

Query searchIndexCount(const QStringList &indexed, int bound)
{
    // The index hands its matches over in rowid order as it finds them: counting stops at the bound.
    return {QStringLiteral("SELECT COUNT(*) FROM (SELECT rowid FROM messages_fts WHERE messages_fts MATCH ? LIMIT ?)"),
            {matchText(indexed), qint64(bound)}};
}

Query searchIndexed(const QStringList &indexed, const QStringList &others, int limit)
{
    SqlArgs args{matchText(indexed)};
    QString rest;
    if (!others.isEmpty()) {
        QStringList marks;
        for (const QString &w : others) {
            marks << QStringLiteral("?");
            args.emplace_back(w);
        }
        rest = QStringLiteral(" AND text_contains(m.search_text, %1)").arg(marks.join(QStringLiteral(", ")));
    }
    args.emplace_back(qint64(limit));
    // The scan's order: its index is (date DESC, search_text), then the row.
    return {QStringLiteral("SELECT m.rowid FROM messages m WHERE m.rowid IN (SELECT rowid FROM messages_fts WHERE "
                           "messages_fts MATCH ?)%1 ORDER BY m.date DESC, m.search_text, m.rowid LIMIT ?")
                .arg(rest),
            std::move(args)};
}

Query listRows(const QString &idsJson)
{
    return {QStringLiteral("SELECT %1 FROM (SELECT value AS id FROM json_each(?)) AS page JOIN messages m ON m.rowid = "
                           "page.id ORDER BY m.date DESC")
                .arg(itemColumns()),
            {idsJson}};
}

Query searchIndexChunk(qint64 after, qint64 upTo)
{
    return {QStringLiteral("INSERT INTO messages_fts (rowid, search_text) SELECT rowid, search_text FROM messages "
                           "WHERE rowid > ? AND rowid <= ?"),
            {after, upTo}};
}

Query categoryCounts(const std::optional<QString> &accountId, bool unreadOnly)
{
    // The inbox by category, plus the junk folder's spam, from the running counts per folder and
    // category (a few rows per folder, kept by the triggers of `messages`). The two sides are
    // summed by the caller; the filters apply to both sides.
    const QString column = unreadOnly ? QStringLiteral("unread") : QStringLiteral("total");
    QString filters;
    SqlArgs inboxArgs;
    SqlArgs junkArgs{QStringLiteral("spam")};
    if (accountId) {
        filters += QStringLiteral(" AND account_id = ?");
        inboxArgs.emplace_back(*accountId);
        junkArgs.emplace_back(*accountId);
    }
    SqlArgs args = std::move(inboxArgs);
    args.insert(args.end(), junkArgs.begin(), junkArgs.end());
    return {QStringLiteral("SELECT category, SUM(%2) AS n FROM message_counts WHERE role = 'inbox'%1 GROUP BY category "
                           "HAVING n > 0 "
                           "UNION ALL "
                           "SELECT category, SUM(%2) AS n FROM message_counts WHERE role = 'junk' AND category = ?%1 "
                           "GROUP BY category HAVING n > 0")
                .arg(filters, column),
            std::move(args)};
}

Query suggestContacts(const QString &text)
{
    const QString pattern = QStringLiteral("%") + escapeLike(text.toLower()) + QStringLiteral("%");
    // Walks contacts_by_rank in rank order and stops at the sixth match instead of sorting every
    // match. unicode_lower: SQLite's lower() leaves Cyrillic capitals alone, so "анн" would miss "Анна".
    return {QStringLiteral("SELECT email, name FROM contacts WHERE (email LIKE ? ESCAPE '\\' OR unicode_lower(name) "
                           "LIKE ? ESCAPE '\\') ORDER BY sent_count DESC, last_at DESC LIMIT 6"),
            {pattern, pattern}};
}

Query mailboxes(const QString &accountId)
{
    return {QStringLiteral("SELECT b.path, b.name, b.role, (SELECT COALESCE(SUM(c.unread), 0) FROM message_counts c "
                           "WHERE c.account_id = b.account_id AND c.mailbox = b.path) AS unread FROM mailboxes b "
                           "WHERE b.account_id = ?"),
            {accountId}};
}

Query countFrom(const QString &accountId, const QString &path, qint64 fromUid)
{
    return {QStringLiteral(
                "SELECT (SELECT COALESCE(SUM(total), 0) FROM message_counts WHERE account_id = ? AND mailbox = ?) "
                "- (SELECT COUNT(*) FROM messages WHERE account_id = ? AND mailbox = ? AND uid < ?)"),
            {accountId, path, accountId, path, fromUid}};
}

Query thread(const QString &accountId, const QString &threadId)
{
    return {QStringLiteral("SELECT %1 FROM messages m WHERE m.account_id = ? AND m.thread_id = ? "
                           "AND m.role NOT IN ('trash', 'junk') ORDER BY m.date ASC")
                .arg(itemColumns()),
            {accountId, threadId}};
}

Query copiesUpdate(const QString &setClause, SqlArgs setArgs, const QString &accountId, const QString &mailbox,
                   qint64 uid, const QString &messageId)
{
    // "account_id = ? AND ((mailbox = ? AND uid = ?) OR message_id = ?)", with the account repeated
    // in each branch so that each is served by an index (the key, and account + Message-ID).
    SqlArgs args = std::move(setArgs);
    args.insert(args.end(), {accountId, mailbox, uid, accountId, messageId});
    return {QStringLiteral("UPDATE messages SET %1 WHERE (account_id = ? AND mailbox = ? AND uid = ?) "
                           "OR (account_id = ? AND message_id = ?)")
                .arg(setClause),
            std::move(args)};
}

QString escapeLike(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    out.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return out;
}

} // namespace velmo::mail_cache_sql
