#pragma once

// The statements of the mail cache, in one place so that the query-plan tests run exactly what the
// cache runs. Every value travels as a bound argument; the texts are constants of ours.

#include "core/storage/sql_value.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velmo::mail_cache_sql {

struct Query {
    QString sql;
    SqlArgs args;
};

// The columns a MessageItem is read from, in this order (see mail_cache.cpp's column indexes).
const QString &itemColumns();

// A page of rows, newest first: `condition` picks the rows (its `?` are bound from `args`), the
// limit is appended. The row ids are chosen first and the full rows are read for those rows only;
// their thread sizes come from threadSizes() once for the page.
Query listPage(const QString &condition, SqlArgs args, int limit);
// The row ids of the same page in the same order, from the index alone.
Query listKeys(const QString &condition, SqlArgs args, int limit);
// The rows of the ids (a JSON array), in no order, each followed by its rowid.
Query rowsById(const QString &idsJson);
// (account_id, thread_id, size) of each thread in `threadsJson`, a JSON array of
// [account id, thread id] pairs; a thread with no message outside trash and junk has no row.
Query threadSizes(const QString &threadsJson);

Query inbox(const std::optional<QString> &accountId, const std::optional<QString> &categoryWire, int limit);
// The condition and arguments of the inbox's page, without the limit.
Query inboxCondition(const std::optional<QString> &accountId, const std::optional<QString> &categoryWire);
Query folderCondition(const QString &accountId, const QString &path);
Query folder(const QString &accountId, const QString &path, int limit);
// `words` are already lower-cased and non-empty.
Query search(const QStringList &words, int limit);
// Ids of the newest matches among the newest `rows` rows (the scan's order); all of them when
// fewer than `limit` match there.
Query searchNewest(const QStringList &words, int rows, int limit);
// How many rows the word index finds for `indexed`, counted up to `bound`.
Query searchIndexCount(const QStringList &indexed, int bound);
// Ids of the newest matches from the word index, every match sorted by date: `indexed` (three
// characters or more) through the index, `others` by the substring test on the rows it found.
Query searchIndexed(const QStringList &indexed, const QStringList &others, int limit);
// The list rows of the ids (a JSON array), newest first.
Query listRows(const QString &idsJson);
// Puts the rows with after < rowid <= upTo into the word index.
Query searchIndexChunk(qint64 after, qint64 upTo);
Query recentCodes(qint64 sinceMs);
Query categoryCounts(const std::optional<QString> &accountId, bool unreadOnly);
Query mailboxes(const QString &accountId);
// How many rows of the folder have a UID from `fromUid` up: its running count less the rows below
// `fromUid`, so that the work follows those rows (few or none below the oldest cached UID), not
// the folder's size.
Query countFrom(const QString &accountId, const QString &path, qint64 fromUid);
// Up to six contacts whose address or name contains `text` (any case), most written to first.
Query suggestContacts(const QString &text);
Query thread(const QString &accountId, const QString &threadId);
Query copiesUpdate(const QString &setClause, SqlArgs setArgs, const QString &accountId, const QString &mailbox,
                   qint64 uid, const QString &messageId);

// Backslash, percent and underscore escaped for "LIKE ? ESCAPE '\'".
QString escapeLike(const QString &text);

} // namespace velmo::mail_cache_sql
