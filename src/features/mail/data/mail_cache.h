#pragma once

// MailCache: the single owner of "mail.db". Writes (this half) and queries (below) of the local
// mail store; it decides nothing about what to write. Writes that change what lists show call the
// change callback once after they succeeded (the app's callback bumps CacheRevision).

#include "core/async/clock.h"
#include "core/storage/database.h"
#include "features/mail/domain/message_item.h"
#include "quillbase/classify/mail_category.h"
#include "quillbase/classify/sender_rules.h"
#include "quillbase/records/mail_summary.h"
#include "quillbase/remote/mailbox_role.h"
#include "quillbase/remote/remote_protocol.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmo {

class ListPageMemo;
class ServiceContainer;

// The stored synchronisation state of one folder.
struct MailboxState {
    std::optional<qint64> uidValidity;
    std::optional<qint64> uidNext;
    std::optional<qint64> oldestUid;
    std::optional<qint64> total;
    // The server's HIGHESTMODSEQ when the folder was last synced; none without CONDSTORE.
    std::optional<qint64> highestModSeq;

    friend bool operator==(const MailboxState &, const MailboxState &) = default;
};

// What a pass over a folder, or a page of its older mail, leaves in the folder's row; written in
// the transaction of the rows it goes with, so that a crash leaves both or neither.
struct FolderSyncState {
    QString name;
    MailboxRole role = MailboxRole::other;
    std::optional<qint64> oldestUid; // none: the stored one stays
    qint64 total = 0;
    std::optional<qint64> uidNext;
    qint64 uidValidity = 0;
    // Only a whole pass of the folder moves its mod-sequence on; a page of older mail leaves it.
    bool setsModSeq = false;
    std::optional<qint64> highestModSeq;
};

// The lowest and highest UID cached in a folder.
struct UidRange {
    qint64 lowest = 0;
    qint64 highest = 0;
};

// One stored body as the storage manager sees it.
struct BodySize {
    qint64 bytes = 0;
    MessageRef ref;
    qint64 lastUsedAt = 0; // fetched_at, milliseconds

    friend bool operator==(const BodySize &, const BodySize &) = default;
};

// One page of a walk over many rows in storage order: `next` is where the next page starts (an
// empty page ends the walk).
struct MessagePage {
    QList<MessageItem> items;
    qint64 next = 0;
};

// Column values of one `messages` row to update, by column name.
using ColumnValues = QList<std::pair<QString, SqlValue>>;

class MailCache {
public:
    using ChangeCallback = std::function<void()>;
    static constexpr int kDeleteChunk = 500;
    static constexpr int kSearchLimit = 100;
    static constexpr qint64 kCodeWindowMs = 900'000;
    // Rows the indexed search looks through newest first before it asks the word index.
    static constexpr int kSearchProbeRows = 2000;
    static constexpr int kSearchIndexChunk = 2000;
    // Up to this many index matches are sorted by date; with more the scan meets a page soon.
    static constexpr int kSearchSortedMatches = 2000;
    // After the last write that left rows out of the word index, this long before it fills them in.
    static constexpr qint64 kSearchIndexDelayMs = 2000;

    // Whether an upsert puts its new rows into the word index in its own transaction, or leaves
    // them to the background fill (search takes the scan, which is exact, until it is done).
    enum class WordIndex { now, later };

    MailCache(std::shared_ptr<Database> database, ChangeCallback onChange, Clock &clock = Clock::system());

    const std::shared_ptr<Database> &database() const { return _db; }

    // ---- writes ----
    // Replaces each row whole (insert or replace); later entries of the list win. `state`, when
    // given, goes into the folder's row in the same transaction. Empty and no state: nothing.
    QCoro::Task<> upsertMessages(QString accountId, QString path,
                                 QList<std::pair<Classification, MailSummary>> messages, MailboxRole role,
                                 qint64 uidValidity, WordIndex wordIndex = WordIndex::now,
                                 std::optional<FolderSyncState> state = std::nullopt);
    QCoro::Task<> updateFlags(QString accountId, QString path, QMap<qint64, FlagState> flags);
    // In chunks of 500 UIDs, each committed on its own; one change after all chunks.
    QCoro::Task<> deleteMessages(QString accountId, QString path, QList<qint64> uids);
    // Deletes the folder's cached messages whose UIDs lie in the ranges (low, high).
    QCoro::Task<> deleteUidRanges(QString accountId, QString path, std::vector<std::pair<qint64, qint64>> ranges);
    // The folder's messages and bodies, in one transaction.
    QCoro::Task<> clearMailbox(QString accountId, QString path);
    // Rows of folders missing from the list go, their messages and bodies stay (one answer that
    // leaves a folder out is no proof that it is gone); the others are inserted or renamed.
    QCoro::Task<> saveMailboxes(QString accountId, QList<MailFolder> folders);
    QCoro::Task<> saveMailboxState(QString accountId, QString path, QString name, std::optional<qint64> oldestUid,
                                   MailboxRole role, qint64 total, std::optional<qint64> uidNext, qint64 uidValidity);
    // The state, and with `setsModSeq` the folder's mod-sequence, in one transaction.
    QCoro::Task<> saveFolderState(QString accountId, QString path, FolderSyncState state);
    // Updates many rows in one transaction with one change: a re-file of thousands of rows.
    QCoro::Task<> updateMany(QList<std::pair<MessageRef, ColumnValues>> updates);
    // The whole rule list and the re-filed rows in one transaction with one change: after a rule
    // change the rules and the classifications they lead to are stored together or not at all.
    QCoro::Task<> replaceRulesAndUpdate(QList<SenderRule> rules, QList<std::pair<MessageRef, ColumnValues>> updates);
    // Also every copy with the same Message-ID in the account's other folders.
    QCoro::Task<> setSeen(MessageRef ref, bool seen, std::optional<QString> messageId);
    QCoro::Task<> setFlagged(MessageRef ref, bool flagged, std::optional<QString> messageId);
    QCoro::Task<> replaceRules(QList<SenderRule> rules);
    QCoro::Task<> recordSentTo(QList<MailContact> contacts, qint64 timeMs);
    // Every row of the account in one transaction: its mail stays whole or goes whole.
    QCoro::Task<> deleteAccount(QString accountId);
    QCoro::Task<> saveBody(MessageRef ref, MessageBody body);
    QCoro::Task<> touchBody(MessageRef ref);
    QCoro::Task<> deleteBodies(QList<MessageRef> refs);
    QCoro::Task<> clearBodies();

    // ---- reads ----
    QCoro::Task<QList<MessageItem>> folder(QString accountId, QString path, int limit);
    QCoro::Task<QList<MessageItem>> inbox(std::optional<QString> accountId, std::optional<MailCategory> category,
                                          int limit);
    QCoro::Task<QList<MessageItem>> thread(MessageItem opened);
    QCoro::Task<std::optional<MessageItem>> message(MessageRef ref);
    // Messages whose subject, sender or preview contain every word (any case), newest first.
    QCoro::Task<QList<MessageItem>> search(QString query, int limit = kSearchLimit);
    // Whether search goes through the word index (every row is in it).
    QCoro::Task<bool> searchIndexReady();
    // Puts the rows that are not in the word index yet into it, `chunkRows` per worker job, and
    // ends when every row is in; at once when the index is complete or the database has gone.
    static QCoro::Task<> buildSearchIndex(std::weak_ptr<Database> database, int chunkRows = kSearchIndexChunk);
    QCoro::Task<QList<MessageItem>> recentCodes();
    QCoro::Task<QMap<MailCategory, int>> categoryCounts(std::optional<QString> accountId, bool unreadOnly = false);
    QCoro::Task<QList<MailFolder>> mailboxes(QString accountId);
    QCoro::Task<std::optional<MailFolder>> mailboxByRole(QString accountId, MailboxRole role);
    QCoro::Task<std::optional<MailboxState>> mailboxState(QString accountId, QString path);
    QCoro::Task<QSet<qint64>> uids(QString accountId, QString path, std::optional<qint64> fromUid = std::nullopt);
    // How many messages of the folder are cached from `fromUid` up: the folder's running count less
    // the rows below `fromUid`, so the cost does not grow with the folder.
    QCoro::Task<qint64> countFrom(QString accountId, QString path, qint64 fromUid);
    // The UIDs cached in the folder for that UIDVALIDITY, lowest and highest; none when it has none.
    QCoro::Task<std::optional<UidRange>> uidRange(QString accountId, QString path, qint64 uidValidity);
    // Whether the folder holds rows written under another UIDVALIDITY (0 counts as unknown).
    QCoro::Task<bool> holdsOtherUidSpace(QString accountId, QString path, qint64 uidValidity);
    // Folders of the account that hold messages but have no folder row (a list left them out).
    QCoro::Task<QStringList> unlistedFolders(QString accountId);
    QCoro::Task<QSet<QString>> knownCorrespondents();
    QCoro::Task<QList<MailContact>> suggestContacts(QString text);
    QCoro::Task<QList<SenderRule>> rules();
    QCoro::Task<QList<MessageItem>> fromSender(QString address);
    // Senders directly at the domain; with `includeSubdomains` also at any sub-domain of it.
    QCoro::Task<QList<MessageItem>> fromDomain(QString domain, bool includeSubdomains = false);
    // The same in pages of `limit` rows, from `after` (0 for the first page, then the page's next).
    QCoro::Task<MessagePage> fromDomainPage(QString domain, bool includeSubdomains, qint64 after, int limit);
    QCoro::Task<std::optional<MessageBody>> body(MessageRef ref);
    QCoro::Task<QList<BodySize>> bodySizes();

    static QString _escapeLike(const QString &text);

private:
    // Updates the one row of `ref`.
    QCoro::Task<> _updateOne(MessageRef ref, ColumnValues values);
    static std::vector<SqlStatement> _rulesStatements(const QList<SenderRule> &rules);
    std::vector<SqlStatement> _folderStateStatements(const QString &accountId, const QString &path,
                                                     const FolderSyncState &state) const;
    static std::vector<SqlStatement> _updateStatements(const QList<std::pair<MessageRef, ColumnValues>> &updates);
    QCoro::Task<> _updateCopies(MessageRef ref, std::optional<QString> messageId, ColumnValues values);
    QCoro::Task<QList<MessageItem>> _items(QString sql, SqlArgs args, bool withThreadSize);
    // A page of listPage (with thread sizes) through the memo of what earlier pages handed over.
    QCoro::Task<QList<MessageItem>> _page(QString condition, SqlArgs args, int limit);
    void _changed();
    static bool searchIndexComplete(SqliteConnection &c);
    // (Re)starts the delay after which the background fill of the word index runs.
    void _scheduleSearchIndex();

    std::shared_ptr<Database> _db;
    ChangeCallback _onChange;
    Clock &_clock;
    std::unique_ptr<Timer> _searchIndexTimer;
    // On the database thread only.
    std::shared_ptr<ListPageMemo> _listMemo;
};

// Registers CacheRevision and MailCache (which reads Database and bumps CacheRevision).
void provideMailCache(ServiceContainer &container);

} // namespace velmo
