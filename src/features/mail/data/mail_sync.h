#pragma once

// MailSync brings each account's folder list and its inbox, spam and sent folders from the server
// into the mail cache, classifying new mail on the way in, and announces new inbox mail on
// `newMail` (one signal per stored chunk of up to 25 messages, newest first). It also syncs one
// folder on request, pages older mail in and searches the servers. Every server access goes
// through the MailGateway; the services are read from the container at each use.
//
// Only messages found above an inbox's stored UIDNEXT are announced: never on a first sync, after
// a UIDVALIDITY change, for a folder sync's first fetch, a page of older mail, a search or a
// preview refresh. Each such message is announced once, whoever stored it first: one that a
// search stored is announced by the next sync; one that an interrupted pass announced is not
// fetched or announced again, so a large backlog converges over a few passes. What was announced
// is kept in memory per folder until the stored UIDNEXT passes it; at the first look of a run,
// mail already cached above the stored UIDNEXT counts as announced by the run before.
// Nothing is written for an account that is no longer in the account list (or is being removed),
// and no message whose removal is on its way (PendingActions) is stored again. Each folder's pass
// first sends the account's changes that are still on their way to the server.
//
// What a crash may leave is whole: rows go in with the folder state they lead to (a page with its
// oldest UID, the last chunk with the next UID), and a folder's mod-sequence moves on only with the
// state that follows its changes. A server that tells no UIDNEXT gets the highest cached UID + 1;
// a mod-sequence below the stored one brings the full comparison. A folder left out of one folder
// list keeps its mail, which goes once a second list leaves it out too, or the server refuses to
// open it and lists it no more. A sync asked for while the account's pass runs is one more pass
// after it (however often it is asked), since that pass may have read the folder already.

#include "core/async/async.h"
#include "features/accounts/domain/email_account.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/new_mail.h"
#include "features/mail/domain/message_item.h"
#include "quillbase/remote/mail_remote.h"

#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcSync)

namespace velmo {

class ServiceContainer;
class PendingActions;
struct MailboxState;

class MailSync : public QObject {
    Q_OBJECT
public:
    static constexpr int kInboxFirstFetch = 100;
    static constexpr int kSentFirstFetch = 50;
    static constexpr int kJunkFirstFetch = 30;
    static constexpr int kFolderFirstFetch = 50;
    static constexpr int kChunk = 25;
    static constexpr int kOlderPage = 50;
    static constexpr int kSearchHits = 30;
    static constexpr int kPreviewRefresh = 200;
    static constexpr int kSentRecipients = 200;
    // 4: summaries made before encoded words, hidden text and placeholder addresses were read right.
    // 5: previews taken from attachments and attached messages, or showing broken MIME syntax.
    static constexpr int kPreviewVersion = 5;
    static constexpr qint64 kRefreshAllLimitMs = 20'000;
    static inline const QString kContactsImportedPrefix = QStringLiteral("contacts_imported.");
    static inline const QString kPreviewVersionPrefix = QStringLiteral("preview_version.");

    explicit MailSync(ServiceContainer &container, Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~MailSync() override;

    // Every account of the current list (joining syncs in flight). Never fails.
    QCoro::Task<> syncAll();
    // syncAll, waited for at most 20 s; the syncs go on after that.
    QCoro::Task<> refreshAll();
    // One account pass, single flight per account id. Never fails: the outcome lands in the sync
    // status.
    QCoro::Task<> syncAccount(EmailAccount account);
    // One folder, first fetch 50. Failures reach the caller.
    QCoro::Task<> syncFolder(EmailAccount account, MailFolder folder);
    // The 50 newest messages below the oldest cached one; true when older ones remain.
    QCoro::Task<bool> loadOlder(EmailAccount account, MailFolder folder);
    // Stores the newest 30 inbox hits of every account. Never fails.
    QCoro::Task<> searchServer(QString query);

    bool isSyncing(const QString &accountId) const { return _flights.inFlight(accountId); }
    // A request came while the account's pass ran: one more pass follows it.
    bool passQueued(const QString &accountId) const { return _again.contains(accountId); }
    // While the account is being removed no pass starts for it and nothing is written for it, as
    // once it is out of the list.
    void setRemoving(const QString &accountId, bool removing);
    // The running account pass, to wait for (account removal).
    QCoro::Task<> settled(QString accountId);
    // Every account pass under way, to wait for (the app's end).
    QCoro::Task<> settledAll();

Q_SIGNALS:
    void newMail(const velmo::NewMail &mail);

private:
    // The account's pass, then one more for each time a request came while one ran.
    QCoro::Task<> _passes(EmailAccount account);
    QCoro::Task<> _syncAccount(EmailAccount account);
    QCoro::Task<> _accountPass(EmailAccount account, MailRemote &remote);
    QCoro::Task<QList<MailFolder>> _refreshFolders(EmailAccount account, MailRemote &remote);
    QCoro::Task<> _importSentContactsOnce(EmailAccount account, MailRemote &remote, QList<MailFolder> folders);
    QCoro::Task<bool> _hasStalePreviews(EmailAccount account, QList<MailFolder> folders);
    QCoro::Task<> _refreshPreviews(EmailAccount account, MailRemote &remote, QList<MailFolder> folders);
    QCoro::Task<> _syncMailbox(EmailAccount account, MailRemote &remote, MailFolder folder, int limit);
    QCoro::Task<> _reconcile(EmailAccount account, MailRemote &remote, MailFolder folder, qint64 fromUid,
                             qint64 uidValidity, std::optional<qint64> restoreBelow);
    // Applies what the server reported changed since the last pass; false when the cache does not
    // add up with it (the full comparison is then due).
    QCoro::Task<bool> _applyChanges(EmailAccount account, MailRemote &remote, MailFolder folder, qint64 fromUid,
                                    qint64 uidValidity, std::optional<qint64> restoreBelow, MailboxChanges changes);
    // Deletes the rows gone from the server, stores the missing ones and applies the known flags.
    QCoro::Task<> _applyDiff(EmailAccount account, MailRemote &remote, MailFolder folder, qint64 uidValidity,
                             QList<qint64> gone, QList<qint64> missing, QMap<qint64, FlagState> known);
    // Summaries fetched and stored `chunkSize` at a time, newest first; `tail`, the folder's state
    // these rows lead to, goes in with the last chunk (alone when there is nothing to store).
    QCoro::Task<> _store(EmailAccount account, MailRemote &remote, MailFolder folder, qint64 uidValidity,
                         QList<qint64> uids, bool announce = false, int chunkSize = kChunk,
                         MailCache::WordIndex wordIndex = MailCache::WordIndex::now,
                         std::optional<FolderSyncState> tail = std::nullopt);
    QCoro::Task<bool> _loadOlder(EmailAccount account, MailRemote &remote, MailFolder folder);
    QCoro::Task<> _searchAccount(EmailAccount account, MailRemote &remote, QString query);

    static QString _announcementKey(const QString &accountId, const QString &path);
    // Remembers what was announced in a folder, unless this run already knows it for that
    // UIDVALIDITY.
    void _knowAnnounced(const QString &accountId, const QString &path, qint64 uidValidity,
                        const QSet<qint64> &cachedAbove);
    // After the stored UIDNEXT moved: nothing below it is new any more.
    void _forgetAnnouncedBelow(const QString &accountId, const QString &path, std::optional<qint64> uidNext);

    std::shared_ptr<PendingActions> _pending() const;
    // Throws CancelledError when the account left the list or is being removed: its writes must
    // not land.
    void _requireKnown(const EmailAccount &account) const;

    ServiceContainer &_container;
    Clock &_clock;
    SingleFlight<QString, void> _flights;
    // Accounts asked for while their pass ran, with the latest account record asked with.
    QHash<QString, EmailAccount> _again;
    QSet<QString> _removing;
    // Per folder (_announcementKey): the UIDs above its stored UIDNEXT announced in this run.
    struct Announced {
        qint64 uidValidity = 0;
        QSet<qint64> uids;
    };
    QHash<QString, Announced> _announced;
    // Per folder (_announcementKey): the server's count of messages from the oldest cached UID
    // up, as a pass with QRESYNC found the cache to agree with it, at that mod-sequence.
    struct VerifiedCount {
        qint64 uidValidity = 0;
        qint64 fromUid = 0;
        qint64 modSeq = 0;
        qint64 count = 0;
    };
    QHash<QString, VerifiedCount> _verifiedCounts;
};

// Registers SyncStatusController, MailSync and MailboxLifecycle.
void provideMailSync(ServiceContainer &container);

} // namespace velmo
