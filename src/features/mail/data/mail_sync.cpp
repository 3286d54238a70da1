#include "features/mail/data/mail_sync.h"

#include "core/async/guarded.h"
#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "core/settings/preferences_store.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/classification_service.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_gateway.h"
#include "features/mail/data/mail_mailbox_lifecycle.h"
#include "features/mail/data/pending_actions.h"
#include "features/mail/data/sync_status.h"
#include "quillbase/imap/imap_parser.h"

#include <QPointer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSync, "velmo.sync")

// Coroutine rules 1 and 2 (README, "Coroutine rules"): gateway bodies are named locals; co_return
// gives locals or temporaries only.

namespace velmo {

namespace {

QList<qint64> sortedDescending(QList<qint64> uids)
{
    std::sort(uids.begin(), uids.end(), std::greater<>());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    return uids;
}

QList<qint64> sortedAscending(QList<qint64> uids)
{
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    return uids;
}

QList<qint64> lastOf(const QList<qint64> &ascending, int count)
{
    return ascending.size() <= count ? ascending : ascending.mid(ascending.size() - count);
}

// An IMAP failure of the protocol itself (a NO or BAD, a garbled answer), not of the connection.
bool isImapError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ServerResponseError &e) {
        return e.protocol() == ServerProtocol::Imap;
    } catch (const MailProtocolError &) {
        return true;
    } catch (...) {
        return false;
    }
}

QString logLine(const EmailAccount &account, const std::exception_ptr &error)
{
    return account.email + QStringLiteral(": ") + describeForLog(error);
}

} // namespace

MailSync::MailSync(ServiceContainer &container, Clock &clock, QObject *parent)
    : QObject(parent), _container(container), _clock(clock)
{
    qRegisterMetaType<velmo::NewMail>();
}

MailSync::~MailSync() = default;

std::shared_ptr<PendingActions> MailSync::_pending() const
{
    return _container.get<PendingActions>();
}

void MailSync::_requireKnown(const EmailAccount &account) const
{
    if (_removing.contains(account.id) || !_container.get<AccountsController>()->byId(account.id))
        throw CancelledError(QStringLiteral("account %1 was removed").arg(account.id));
}

void MailSync::setRemoving(const QString &accountId, bool removing)
{
    if (removing)
        _removing.insert(accountId);
    else
        _removing.remove(accountId);
}

// ---- whole accounts ----

QCoro::Task<> MailSync::syncAll()
{
    const QList<EmailAccount> accounts = _container.get<AccountsController>()->state();
    std::vector<QCoro::Task<>> running;
    for (const EmailAccount &account : accounts)
        running.push_back(syncAccount(account));
    QCoro::Task<> all = waitAll(std::move(running));
    co_await std::move(all);
}

QCoro::Task<> MailSync::refreshAll()
{
    QCoro::Task<> all = syncAll();
    std::function<void()> noAbort;
    QCoro::Task<> bounded =
        withTimeout<void>(_clock, kRefreshAllLimitMs, std::move(all), noAbort, QStringLiteral("refresh"));
    try {
        co_await std::move(bounded);
    } catch (const TimeoutError &) {
        qCDebug(lcSync) << "refresh: still syncing after 20 s";
    }
}

QCoro::Task<> MailSync::syncAccount(EmailAccount account)
{
    const QString id = account.id;
    // The running pass may have read the folder this request is about already: one more pass
    // follows it, however many requests come meanwhile, and every caller waits for that one.
    if (_flights.inFlight(id))
        _again.insert(id, account);
    SingleFlight<QString, void>::Start start = [this, account]() { return _passes(account); };
    Completion<> flight = _flights.run(id, start);
    co_await flight;
}

QCoro::Task<> MailSync::_passes(EmailAccount account)
{
    const QPointer<MailSync> self(this);
    EmailAccount next = std::move(account);
    for (;;) {
        co_await guarded(self, _syncAccount(next), QStringLiteral("sync gone"));
        const auto again = _again.constFind(next.id);
        if (again == _again.cend())
            co_return;
        next = *again;
        _again.erase(again);
    }
}

QCoro::Task<> MailSync::settled(QString accountId)
{
    if (!_flights.inFlight(accountId))
        co_return;
    // Joining the flight returns the running pass; it never fails.
    SingleFlight<QString, void>::Start none = []() -> QCoro::Task<> { co_return; };
    Completion<> flight = _flights.run(accountId, none);
    co_await flight;
}

QCoro::Task<> MailSync::settledAll()
{
    const QPointer<MailSync> self(this);
    for (const QString &id : _flights.keys())
        co_await guarded(self, settled(id));
}

QCoro::Task<> MailSync::_syncAccount(EmailAccount account)
{
    const QPointer<MailSync> self(this);
    auto accounts = _container.get<AccountsController>();
    if (_removing.contains(account.id) || !accounts->byId(account.id))
        co_return; // removed meanwhile: nothing to sync, no status to keep
    auto status = _container.get<SyncStatusController>();
    status->started(account.id);
    std::exception_ptr failure;
    try {
        // What mail.db keeps for the server is known from the app's first pass, reachable or not.
        const std::shared_ptr<PendingActions> pending = _pending();
        QCoro::Task<> loading = pending->load();
        co_await guarded(self, std::move(loading));
        // Removed while mail.db was read: no connection for it.
        if (accounts->byId(account.id)) {
            auto gateway = _container.get<MailGateway>();
            MailGateway::Body<void> pass = [this, account](MailRemote &remote) {
                return _accountPass(account, remote);
            };
            QCoro::Task<> running = gateway->use<void>(account, pass);
            co_await std::move(running);
        }
    } catch (...) {
        failure = std::current_exception();
        qCDebug(lcSync).noquote() << logLine(account, failure);
    }
    if (!self)
        co_return;
    // An account removed during its pass keeps no status entry.
    if (accounts->byId(account.id) && !_removing.contains(account.id))
        status->finished(account.id, failure);
    else
        status->forget(account.id);
}

QCoro::Task<> MailSync::_accountPass(EmailAccount account, MailRemote &remote)
{
    const QList<MailFolder> folders = co_await _refreshFolders(account, remote);
    co_await _importSentContactsOnce(account, remote, folders);
    QList<MailFolder> picked;
    for (const MailFolder &folder : folders) {
        if (folder.role == MailboxRole::inbox || folder.role == MailboxRole::junk || folder.role == MailboxRole::sent)
            picked.append(folder);
    }
    const bool stale = co_await _hasStalePreviews(account, picked);
    for (const MailFolder &folder : picked) {
        const int limit = folder.role == MailboxRole::inbox ? kInboxFirstFetch
            : folder.role == MailboxRole::sent              ? kSentFirstFetch
                                                            : kJunkFirstFetch;
        std::exception_ptr failure;
        try {
            co_await _syncMailbox(account, remote, folder, limit);
        } catch (...) {
            failure = std::current_exception();
            if (!isImapError(failure))
                throw;
        }
        if (!failure)
            continue;
        // A folder deleted or renamed elsewhere since the list was read costs only itself. The
        // server refused it and lists it no more: it is gone, and so is its cached mail.
        const QList<MailFolder> now = co_await _refreshFolders(account, remote);
        const bool listed =
            std::any_of(now.cbegin(), now.cend(), [&](const MailFolder &f) { return f.path == folder.path; });
        if (listed)
            std::rethrow_exception(failure);
        qCDebug(lcSync).noquote() << logLine(account, failure) + QStringLiteral(" (папки «") + folder.path
                + QStringLiteral("» больше нет)");
        if (now.isEmpty())
            continue;
        _requireKnown(account);
        co_await _container.get<MailCache>()->clearMailbox(account.id, folder.path);
    }
    if (stale)
        co_await _refreshPreviews(account, remote, picked);
}

QCoro::Task<QList<MailFolder>> MailSync::_refreshFolders(EmailAccount account, MailRemote &remote)
{
    const QList<RemoteFolder> listed = co_await remote.folders();
    QList<MailFolder> folders;
    QSet<QString> paths;
    for (const RemoteFolder &f : listed) {
        folders.append(MailFolder{account.id, f.path, f.name, f.role, 0});
        paths.insert(f.path);
    }
    auto cache = _container.get<MailCache>();
    // The list drops the rows of the folders it leaves out and keeps their mail: one answer is no
    // proof. A folder an earlier list left out too is gone, and its mail with it. An empty answer
    // is no news at all.
    QStringList gone;
    if (!folders.isEmpty()) {
        const QStringList unlisted = co_await cache->unlistedFolders(account.id);
        for (const QString &path : unlisted) {
            if (!paths.contains(path))
                gone << path;
        }
    }
    _requireKnown(account);
    co_await cache->saveMailboxes(account.id, folders);
    for (const QString &path : std::as_const(gone)) {
        _requireKnown(account);
        co_await cache->clearMailbox(account.id, path);
    }
    co_return folders;
}

QCoro::Task<> MailSync::_importSentContactsOnce(EmailAccount account, MailRemote &remote, QList<MailFolder> folders)
{
    auto preferences = _container.get<PreferencesStore>();
    const QString key = kContactsImportedPrefix + account.id;
    if (preferences->getBool(key).value_or(false))
        co_return;
    const auto sent =
        std::find_if(folders.cbegin(), folders.cend(), [](const MailFolder &f) { return f.role == MailboxRole::sent; });
    if (sent != folders.cend()) {
        std::exception_ptr imapFailure;
        try {
            const QList<SentEnvelope> envelopes = co_await remote.recentRecipients(sent->path, kSentRecipients);
            auto cache = _container.get<MailCache>();
            for (const SentEnvelope &envelope : envelopes) {
                _requireKnown(account);
                co_await cache->recordSentTo(envelope.recipients, envelope.date);
            }
            if (!envelopes.isEmpty())
                _container.get<ClassificationService>()->forgetCorrespondents();
        } catch (...) {
            imapFailure = std::current_exception();
            if (!isImapError(imapFailure))
                throw;
        }
        if (imapFailure)
            qCDebug(lcSync).noquote() << QStringLiteral("контакты из «Отправленных»: ") + describeForLog(imapFailure);
    }
    _requireKnown(account);
    co_await preferences->setBool(key, true);
}

QCoro::Task<bool> MailSync::_hasStalePreviews(EmailAccount account, QList<MailFolder> folders)
{
    auto preferences = _container.get<PreferencesStore>();
    const QString key = kPreviewVersionPrefix + account.id;
    if (preferences->getInt(key).value_or(1) >= kPreviewVersion)
        co_return false;
    auto cache = _container.get<MailCache>();
    for (const MailFolder &folder : folders) {
        const std::optional<MailboxState> state = co_await cache->mailboxState(account.id, folder.path);
        if (state && state->uidNext)
            co_return true;
    }
    _requireKnown(account);
    co_await preferences->setInt(key, kPreviewVersion);
    co_return false;
}

QCoro::Task<> MailSync::_refreshPreviews(EmailAccount account, MailRemote &remote, QList<MailFolder> folders)
{
    auto cache = _container.get<MailCache>();
    for (const MailFolder &folder : folders) {
        const std::optional<MailboxState> state = co_await cache->mailboxState(account.id, folder.path);
        if (!state || !state->uidValidity)
            continue;
        const QSet<qint64> cached = co_await cache->uids(account.id, folder.path);
        const QList<qint64> newest =
            lastOf(sortedAscending(QList<qint64>(cached.cbegin(), cached.cend())), kPreviewRefresh);
        co_await _store(account, remote, folder, *state->uidValidity, newest);
    }
    _requireKnown(account);
    auto preferences = _container.get<PreferencesStore>();
    co_await preferences->setInt(kPreviewVersionPrefix + account.id, kPreviewVersion);
}

// ---- one folder ----

QCoro::Task<> MailSync::_syncMailbox(EmailAccount account, MailRemote &remote, MailFolder folder, int limit)
{
    // What the user did while the server was away reaches it before any folder is compared.
    const std::shared_ptr<PendingActions> pending = _pending();
    co_await pending->carryOut(account, remote);
    const FolderStatus status = co_await remote.status(folder.path);
    auto cache = _container.get<MailCache>();
    const std::optional<MailboxState> state = co_await cache->mailboxState(account.id, folder.path);
    const bool sameSpace = state && state->uidValidity == status.uidValidity;
    // Some servers tell no UIDNEXT: the next UID is then at least one above the highest cached, and
    // a folder is never fetched anew (nor its cache wiped) for want of that one value.
    std::optional<qint64> storedNext = sameSpace ? state->uidNext : std::nullopt;
    std::optional<UidRange> cachedRange;
    if (sameSpace && !storedNext) {
        cachedRange = co_await cache->uidRange(account.id, folder.path, status.uidValidity);
        if (cachedRange)
            storedNext = cachedRange->highest + 1;
    }

    if (storedNext) {
        std::optional<qint64> oldest = state->oldestUid;
        if (!oldest && cachedRange)
            oldest = cachedRange->lowest;
        std::optional<qint64> next = status.uidNext;
        if (!status.uidNext || *storedNext < *status.uidNext) {
            const QList<qint64> listed = co_await remote.uidsSince(folder.path, *storedNext);
            QList<qint64> arrived;
            for (qint64 uid : listed) {
                if (uid >= *storedNext)
                    arrived.append(uid);
            }
            // What an interrupted earlier pass already announced is not fetched again; what a
            // search stored meanwhile is (it was never announced).
            const QSet<qint64> cached = co_await cache->uids(account.id, folder.path, *storedNext);
            _knowAnnounced(account.id, folder.path, status.uidValidity, cached);
            const QSet<qint64> announced = _announced.value(_announcementKey(account.id, folder.path)).uids;
            QList<qint64> fresh;
            for (qint64 uid : arrived) {
                if (!announced.contains(uid))
                    fresh.append(uid);
            }
            if (!oldest && !arrived.isEmpty())
                oldest = *std::min_element(arrived.cbegin(), arrived.cend());
            if (!next) {
                next = *storedNext;
                for (qint64 uid : std::as_const(arrived))
                    next = std::max(*next, uid + 1);
            }
            // The new mail and the folder's next UID go in together; the mod-sequence moves on
            // only once the changes below are in.
            std::optional<FolderSyncState> arrivedState;
            if (!arrived.isEmpty())
                arrivedState =
                    FolderSyncState{folder.name, folder.role, oldest, status.exists, next, status.uidValidity};
            co_await _store(account, remote, folder, status.uidValidity, fresh, folder.role == MailboxRole::inbox,
                            kChunk, MailCache::WordIndex::now, arrivedState);
        }
        if (oldest) {
            // Where the server keeps mod-sequences only what changed since the last pass is asked
            // for; a cache that does not add up with it is compared in full.
            const QString key = _announcementKey(account.id, folder.path);
            bool applied = false;
            // A mod-sequence below the stored one (a mailbox restored from a backup, moved to
            // another server) says nothing about what changed since: everything is compared.
            const bool wentBack =
                state->highestModSeq && status.highestModSeq && *status.highestModSeq < *state->highestModSeq;
            if (wentBack)
                qCDebug(lcSync).noquote() << account.email + QStringLiteral(": ") + folder.path
                        + QStringLiteral(": mod-sequence went back, comparing everything");
            // The mod-sequence, the message count and UIDNEXT as the last pass left them: nothing
            // arrived, went or changed there since (QRESYNC counts expunges in mod-sequences).
            // The server is not asked again; the cache is counted against what that pass saw, so
            // rows that went only here still bring the full comparison.
            const std::optional<VerifiedCount> verified =
                _verifiedCounts.contains(key) ? std::optional<VerifiedCount>(_verifiedCounts.value(key)) : std::nullopt;
            if (verified && state->highestModSeq && status.highestModSeq
                && *state->highestModSeq == *status.highestModSeq && verified->modSeq == *status.highestModSeq
                && verified->uidValidity == status.uidValidity && verified->fromUid == *oldest
                && state->total == status.exists && status.uidNext == storedNext)
                applied = co_await cache->countFrom(account.id, folder.path, *oldest) == verified->count;
            _verifiedCounts.remove(key);
            std::optional<MailboxChanges> changes;
            if (!applied && !wentBack && state->highestModSeq && status.highestModSeq)
                changes = co_await remote.changesSince(folder.path, *oldest, *state->highestModSeq);
            if (changes) {
                applied =
                    co_await _applyChanges(account, remote, folder, *oldest, status.uidValidity, *storedNext, *changes);
                if (applied && changes->vanishedKnown && changes->count && !changes->uids)
                    _verifiedCounts.insert(
                        key, VerifiedCount{status.uidValidity, *oldest, *status.highestModSeq, *changes->count});
            } else if (applied) {
                _verifiedCounts.insert(key, *verified);
            }
            if (!applied)
                co_await _reconcile(account, remote, folder, *oldest, status.uidValidity, *storedNext);
        }
        _requireKnown(account);
        const FolderSyncState done{folder.name, folder.role,        oldest, status.exists,
                                   next,        status.uidValidity, true,   status.highestModSeq};
        co_await cache->saveFolderState(account.id, folder.path, done);
        _forgetAnnouncedBelow(account.id, folder.path, next);
        co_return;
    }

    // A folder row without sync fields (the folder list saved it) is no state of a synced folder.
    bool cleared = false;
    std::optional<UidRange> kept;
    if (state && state->uidValidity && !sameSpace) {
        _requireKnown(account);
        co_await cache->clearMailbox(account.id, folder.path);
        cleared = true;
    } else {
        // Mail cached here before (a folder that a list left out and that is back, a first pass cut
        // short) stays, and in the window the next passes compare: unless it is of another UID
        // space.
        if (co_await cache->holdsOtherUidSpace(account.id, folder.path, status.uidValidity)) {
            _requireKnown(account);
            co_await cache->clearMailbox(account.id, folder.path);
            cleared = true;
        } else {
            kept = co_await cache->uidRange(account.id, folder.path, status.uidValidity);
        }
    }
    const QList<qint64> latest = co_await remote.latestUids(folder.path, limit);
    std::optional<qint64> oldest;
    if (!latest.isEmpty())
        oldest = *std::min_element(latest.cbegin(), latest.cend());
    if (kept)
        oldest = std::min(oldest.value_or(kept->lowest), kept->lowest);
    else if (!oldest && cleared)
        // The cached mail is gone; its oldest UID must not survive into the new UID space (the
        // store keeps the old value when given none). Nothing is cached below the next UID.
        oldest = std::max<qint64>(1, status.uidNext.value_or(1));
    std::optional<qint64> next = status.uidNext;
    if (!next) {
        next = kept ? kept->highest + 1 : 1;
        for (qint64 uid : latest)
            next = std::max(*next, uid + 1);
    }
    const FolderSyncState done{folder.name, folder.role,        oldest, status.exists,
                               next,        status.uidValidity, true,   status.highestModSeq};
    if (kept) {
        // What was cached before may have changed on the server meanwhile: compared now, and the
        // state (with the mod-sequence) saved only after that.
        co_await _store(account, remote, folder, status.uidValidity, latest);
        co_await _reconcile(account, remote, folder, *oldest, status.uidValidity, std::nullopt);
        _requireKnown(account);
        co_await cache->saveFolderState(account.id, folder.path, done);
    } else {
        // The last chunk and the folder's state in one transaction: the state never runs ahead of
        // the rows, and rows written before a crash are found again by the next pass (above).
        co_await _store(account, remote, folder, status.uidValidity, latest, false, kChunk, MailCache::WordIndex::now,
                        done);
    }
    _announced.remove(_announcementKey(account.id, folder.path));
}

QCoro::Task<> MailSync::_reconcile(EmailAccount account, MailRemote &remote, MailFolder folder, qint64 fromUid,
                                   qint64 uidValidity, std::optional<qint64> restoreBelow)
{
    const QMap<qint64, FlagState> flags = co_await remote.flags(folder.path, fromUid);
    auto cache = _container.get<MailCache>();
    const QSet<qint64> cached = co_await cache->uids(account.id, folder.path, fromUid);

    QList<qint64> gone;
    for (qint64 uid : cached) {
        if (!flags.contains(uid))
            gone.append(uid);
    }
    QList<qint64> missing;
    QMap<qint64, FlagState> known;
    for (auto it = flags.cbegin(); it != flags.cend(); ++it) {
        if (cached.contains(it.key()))
            known.insert(it.key(), it.value());
        else if (restoreBelow && it.key() < *restoreBelow)
            missing.append(it.key());
    }
    co_await _applyDiff(account, remote, folder, uidValidity, std::move(gone), std::move(missing), std::move(known));
}

QCoro::Task<> MailSync::_applyDiff(EmailAccount account, MailRemote &remote, MailFolder folder, qint64 uidValidity,
                                   QList<qint64> gone, QList<qint64> missing, QMap<qint64, FlagState> known)
{
    auto cache = _container.get<MailCache>();
    if (!gone.isEmpty()) {
        _requireKnown(account);
        co_await cache->deleteMessages(account.id, folder.path, gone);
    }
    // A row removed here while the message stays on the server comes back, quietly.
    co_await _store(account, remote, folder, uidValidity, missing);
    if (!known.isEmpty()) {
        _requireKnown(account);
        co_await cache->updateFlags(account.id, folder.path, known);
    }
}

QCoro::Task<bool> MailSync::_applyChanges(EmailAccount account, MailRemote &remote, MailFolder folder, qint64 fromUid,
                                          qint64 uidValidity, std::optional<qint64> restoreBelow,
                                          MailboxChanges changes)
{
    auto cache = _container.get<MailCache>();
    if (changes.vanishedKnown && changes.count && !changes.uids) {
        // Every expunge is reported: the work follows what changed, never the size of the cache.
        _requireKnown(account);
        co_await cache->deleteUidRanges(account.id, folder.path, changes.vanished);
        // A count that differs means rows that went only here (or mail not stored yet).
        if (co_await cache->countFrom(account.id, folder.path, fromUid) != *changes.count)
            co_return false;
        QMap<qint64, FlagState> flags = changes.flags; // rows that are not cached stay untouched
        _requireKnown(account);
        co_await cache->updateFlags(account.id, folder.path, std::move(flags));
        co_return true;
    }
    const QSet<qint64> cached = co_await cache->uids(account.id, folder.path, fromUid);
    QList<qint64> gone;
    QList<qint64> missing;
    if (changes.uids) {
        const QSet<qint64> listed(changes.uids->cbegin(), changes.uids->cend());
        for (qint64 uid : cached) {
            if (!listed.contains(uid))
                gone.append(uid);
        }
        for (qint64 uid : listed) {
            if (!cached.contains(uid) && restoreBelow && uid < *restoreBelow)
                missing.append(uid);
        }
    } else {
        co_return false;
    }
    const QSet<qint64> goneSet(gone.cbegin(), gone.cend());
    QMap<qint64, FlagState> known;
    for (auto it = changes.flags.cbegin(); it != changes.flags.cend(); ++it) {
        if (cached.contains(it.key()) && !goneSet.contains(it.key()))
            known.insert(it.key(), it.value());
    }
    co_await _applyDiff(account, remote, folder, uidValidity, std::move(gone), std::move(missing), std::move(known));
    co_return true;
}

QCoro::Task<> MailSync::_store(EmailAccount account, MailRemote &remote, MailFolder folder, qint64 uidValidity,
                               QList<qint64> uids, bool announce, int chunkSize, MailCache::WordIndex wordIndex,
                               std::optional<FolderSyncState> tail)
{
    // A message whose removal waits for the server stays out, wherever it was listed from.
    if (const std::shared_ptr<PendingActions> pending = _pending())
        uids = pending->without(account.id, folder.path, std::move(uids));
    auto cache = _container.get<MailCache>();
    if (uids.isEmpty()) {
        if (tail) {
            _requireKnown(account);
            co_await cache->saveFolderState(account.id, folder.path, *tail);
        }
        co_return;
    }
    const QPointer<MailSync> self(this);
    const QList<qint64> ordered = sortedDescending(std::move(uids));
    auto classification = _container.get<ClassificationService>();
    const bool junk = folder.role == MailboxRole::junk;
    const QSet<QString> own{account.email};
    for (qsizetype from = 0; from < ordered.size(); from += chunkSize) {
        const QList<qint64> chunk = ordered.mid(from, chunkSize);
        const QList<MailSummary> summaries = co_await remote.summaries(folder.path, chunk);
        QList<std::pair<Classification, MailSummary>> records;
        records.reserve(summaries.size());
        for (const MailSummary &summary : summaries) {
            const Classification c = co_await classification->classify(summary, junk, own);
            records.append({c, summary});
        }
        // A removal may have started while the chunk was fetched.
        if (const std::shared_ptr<PendingActions> pending = _pending()) {
            records.removeIf([&](const std::pair<Classification, MailSummary> &record) {
                return pending->removing(MessageRef(account.id, folder.path, record.second.uid));
            });
        }
        const bool last = from + chunkSize >= ordered.size();
        _requireKnown(account);
        co_await guarded(self,
                         cache->upsertMessages(account.id, folder.path, records, folder.role, uidValidity, wordIndex,
                                               last ? tail : std::nullopt),
                         QStringLiteral("sync gone"));
        if (announce && !records.isEmpty()) {
            NewMail mail{account, folder, {}};
            Announced &announced = _announced[_announcementKey(account.id, folder.path)];
            if (announced.uidValidity != uidValidity)
                announced = Announced{uidValidity, {}};
            for (const auto &[c, summary] : records) {
                mail.items.append(NewMailItem{c, summary});
                announced.uids.insert(summary.uid);
            }
            Q_EMIT newMail(mail);
        }
    }
}

// ---- requests of the screens ----

QCoro::Task<> MailSync::syncFolder(EmailAccount account, MailFolder folder)
{
    auto gateway = _container.get<MailGateway>();
    MailGateway::Body<void> body = [this, account, folder](MailRemote &remote) {
        return _syncMailbox(account, remote, folder, kFolderFirstFetch);
    };
    QCoro::Task<> running = gateway->use<void>(account, body);
    co_await std::move(running);
}

QCoro::Task<bool> MailSync::loadOlder(EmailAccount account, MailFolder folder)
{
    auto gateway = _container.get<MailGateway>();
    MailGateway::Body<bool> body = [this, account, folder](MailRemote &remote) {
        return _loadOlder(account, remote, folder);
    };
    QCoro::Task<bool> running = gateway->use<bool>(account, body);
    const bool more = co_await std::move(running);
    co_return more;
}

QCoro::Task<bool> MailSync::_loadOlder(EmailAccount account, MailRemote &remote, MailFolder folder)
{
    auto cache = _container.get<MailCache>();
    const std::optional<MailboxState> state = co_await cache->mailboxState(account.id, folder.path);
    if (!state || !state->oldestUid || *state->oldestUid <= 1)
        co_return false;
    const OlderPage older = co_await remote.olderPage(folder.path, *state->oldestUid, kOlderPage);
    if (older.uids.isEmpty())
        co_return false;
    // UIDs of a new UID space do not go below rows of the old one: the next pass starts the
    // folder anew.
    if (older.status.uidValidity != state->uidValidity)
        co_return false;
    // Nothing is announced here, so the page goes in one summary fetch and one batch, with the
    // folder's new oldest UID: rows below a stored oldest UID would lie outside what the passes
    // compare. Its word index is filled in the background once paging pauses: about a third of
    // the batch's writes.
    const FolderSyncState paged{folder.name,         folder.role,    older.uids.first(),
                                older.status.exists, state->uidNext, older.status.uidValidity};
    co_await _store(account, remote, folder, older.status.uidValidity, older.uids, false, kOlderPage,
                    MailCache::WordIndex::later, paged);
    co_return older.more;
}

QCoro::Task<> MailSync::searchServer(QString query)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        co_return;
    auto gateway = _container.get<MailGateway>();
    const QList<EmailAccount> accounts = _container.get<AccountsController>()->state();
    std::vector<QCoro::Task<>> running;
    for (const EmailAccount &account : accounts) {
        MailGateway::Body<void> body = [this, account, trimmed](MailRemote &remote) {
            return _searchAccount(account, remote, trimmed);
        };
        running.push_back([](std::shared_ptr<MailGateway> gateway, EmailAccount account,
                             MailGateway::Body<void> body) -> QCoro::Task<> {
            try {
                QCoro::Task<> search = gateway->use<void>(account, body);
                co_await std::move(search);
            } catch (...) {
                qCDebug(lcSync).noquote() << logLine(account, std::current_exception());
            }
        }(gateway, account, body));
    }
    QCoro::Task<> all = waitAll(std::move(running));
    co_await std::move(all);
}

QCoro::Task<> MailSync::_searchAccount(EmailAccount account, MailRemote &remote, QString query)
{
    const QList<MailFolder> folders = co_await _refreshFolders(account, remote);
    const auto inbox = std::find_if(folders.cbegin(), folders.cend(),
                                    [](const MailFolder &f) { return f.role == MailboxRole::inbox; });
    if (inbox == folders.cend())
        co_return;
    const MailFolder folder = *inbox;
    const FolderStatus status = co_await remote.status(folder.path);
    const QList<qint64> hits = co_await remote.searchText(folder.path, query);
    if (hits.isEmpty())
        co_return;
    // New mail among the hits is stored here without being announced; the next sync announces it.
    // What was cached above the stored UIDNEXT before this run looked is taken as announced.
    auto cache = _container.get<MailCache>();
    const std::optional<MailboxState> state = co_await cache->mailboxState(account.id, folder.path);
    if (state && state->uidNext && state->uidValidity == status.uidValidity
        && !_announced.contains(_announcementKey(account.id, folder.path))) {
        const QSet<qint64> cached = co_await cache->uids(account.id, folder.path, *state->uidNext);
        _knowAnnounced(account.id, folder.path, status.uidValidity, cached);
    }
    co_await _store(account, remote, folder, status.uidValidity, lastOf(sortedAscending(hits), kSearchHits));
}

// ---- what was announced ----

QString MailSync::_announcementKey(const QString &accountId, const QString &path)
{
    return accountId + QLatin1Char('\n') + path;
}

void MailSync::_knowAnnounced(const QString &accountId, const QString &path, qint64 uidValidity,
                              const QSet<qint64> &cachedAbove)
{
    const QString key = _announcementKey(accountId, path);
    const auto known = _announced.constFind(key);
    if (known != _announced.cend() && known->uidValidity == uidValidity)
        return;
    // First look in this run: mail cached above the stored UIDNEXT was stored, and announced, by
    // an interrupted pass of an earlier run.
    _announced.insert(key, Announced{uidValidity, cachedAbove});
}

void MailSync::_forgetAnnouncedBelow(const QString &accountId, const QString &path, std::optional<qint64> uidNext)
{
    const QString key = _announcementKey(accountId, path);
    if (!uidNext) {
        _announced.remove(key); // the next sync of the folder is a full one, which announces nothing
        return;
    }
    const auto known = _announced.find(key);
    if (known == _announced.end())
        return;
    known->uids.removeIf([&](qint64 uid) { return uid < *uidNext; });
}

void provideMailSync(ServiceContainer &container)
{
    container.provide<SyncStatusController>(
        [](ServiceContainer &) { return std::make_shared<SyncStatusController>(); });
    container.provide<MailSync>([](ServiceContainer &c) { return std::make_shared<MailSync>(c); });
    provideMailboxLifecycle(container);
}

} // namespace velmo
