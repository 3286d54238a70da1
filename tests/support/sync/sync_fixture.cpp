/*
 * Assembles the app's mail stack for one account against a live IMAP server, for sync tests.
 * HookedRemote wraps every remote operation: it counts each call by name and runs the test's hook
 * before passing the call on. SyncWorld builds the service container in a temporary or given
 * profile folder: preferences, secure store, accounts, database, cache, classification, pool,
 * gateway, sync status, pending actions, MailSync, mailbox lifecycle and account manager. It then
 * offers helpers to seed the server, read the cache and run a sync. Build failures are recorded in
 * `error` rather than thrown, so tests check ok() first.
 */
#include "sync_fixture.h"

#include "core/platform/app_paths.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/account_manager.h"
#include "features/accounts/data/account_repository.h"
#include "features/accounts/data/account_setup.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/cache_revision.h"
#include "features/mail/data/classification_service.h"
#include "features/mail/data/imap_pool.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_database.h"
#include "features/mail/data/mail_gateway.h"
#include "features/mail/data/mail_mailbox_lifecycle.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/pending_actions.h"
#include "features/mail/data/relay_mail_gateway.h"
#include "features/mail/data/sync_status.h"
#include "quillbase/connection/connect.h"
#include "quillbase/imap/imap_client.h"
#include "quillbase/remote/imap_mail_remote.h"
#include "sync_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QThread>

#include <algorithm>

namespace velmo::test {

// The hook and counts are the SyncWorld's shared objects, so every remote the pool creates sees
// the same hook and adds to the same tally.
HookedRemote::HookedRemote(std::unique_ptr<MailRemote> inner, ImapClient &client, std::shared_ptr<Hook> hook,
                           std::shared_ptr<QMap<QString, int>> counts)
    : _inner(std::move(inner)), _client(client), _hook(std::move(hook)), _counts(std::move(counts))
{
}

// The call is counted even when no hook is set. The local copy of the shared pointer keeps the
// Hook object alive for the duration of the call.
QCoro::Task<> HookedRemote::before(QString op)
{
    (*_counts)[op] += 1;
    auto hook = _hook;
    // An empty std::function means no hook; a test assigns *hook to step in.
    if (*hook) {
        // The hook receives the operation name, for example "summaries", and the same client the
        // inner remote uses, so it can act on that very connection before the operation runs.
        QCoro::Task<> step = (*hook)(op, _client);
        co_await std::move(step);
    }
}

// clang-format off
QCoro::Task<FolderStatus> HookedRemote::status(QString path) { co_await before(QStringLiteral("status")); co_return co_await _inner->status(path); }
// Every forwarder follows one pattern: count and hook under the method's own name, which is the
// key in counts, then pass the arguments to the inner remote unchanged and return its result.
QCoro::Task<QList<RemoteFolder>> HookedRemote::folders() { co_await before(QStringLiteral("folders")); co_return co_await _inner->folders(); }
QCoro::Task<QList<qint64>> HookedRemote::latestUids(QString path, int count) { co_await before(QStringLiteral("latestUids")); co_return co_await _inner->latestUids(path, count); }
QCoro::Task<QList<qint64>> HookedRemote::uidsSince(QString path, qint64 uid) { co_await before(QStringLiteral("uidsSince")); co_return co_await _inner->uidsSince(path, uid); }
QCoro::Task<QList<qint64>> HookedRemote::uidsBefore(QString path, qint64 uid) { co_await before(QStringLiteral("uidsBefore")); co_return co_await _inner->uidsBefore(path, uid); }
QCoro::Task<OlderPage> HookedRemote::olderPage(QString path, qint64 uid, int count) { co_await before(QStringLiteral("olderPage")); co_return co_await _inner->olderPage(path, uid, count); }
QCoro::Task<QList<qint64>> HookedRemote::searchText(QString path, QString query) { co_await before(QStringLiteral("searchText")); co_return co_await _inner->searchText(path, query); }
QCoro::Task<QList<MailSummary>> HookedRemote::summaries(QString path, QList<qint64> uids) { co_await before(QStringLiteral("summaries")); co_return co_await _inner->summaries(path, uids); }
QCoro::Task<QMap<qint64, FlagState>> HookedRemote::flags(QString path, qint64 fromUid) { co_await before(QStringLiteral("flags")); co_return co_await _inner->flags(path, fromUid); }
QCoro::Task<std::optional<MailboxChanges>> HookedRemote::changesSince(QString path, qint64 fromUid, qint64 modSeq) { co_await before(QStringLiteral("changesSince")); co_return co_await _inner->changesSince(path, fromUid, modSeq); }
// Operations without a result await the inner call and return nothing.
QCoro::Task<> HookedRemote::setFlag(QString path, QList<qint64> uids, MailFlag flag, bool value) { co_await before(QStringLiteral("setFlag")); co_await _inner->setFlag(path, uids, flag, value); }
QCoro::Task<> HookedRemote::move(QString path, QList<qint64> uids, QString target) { co_await before(QStringLiteral("move")); co_await _inner->move(path, uids, target); }
QCoro::Task<> HookedRemote::deleteForever(QString path, QList<qint64> uids) { co_await before(QStringLiteral("deleteForever")); co_await _inner->deleteForever(path, uids); }
QCoro::Task<MailBody> HookedRemote::body(QString path, qint64 uid, qint64 size) { co_await before(QStringLiteral("body")); co_return co_await _inner->body(path, uid, size); }
QCoro::Task<QByteArray> HookedRemote::attachment(QString path, qint64 uid, QString fetchId) { co_await before(QStringLiteral("attachment")); co_return co_await _inner->attachment(path, uid, fetchId); }
QCoro::Task<> HookedRemote::append(QString path, QByteArray raw) { co_await before(QStringLiteral("append")); co_await _inner->append(path, raw); }
QCoro::Task<bool> HookedRemote::containsMessageId(QString path, QString messageId) { co_await before(QStringLiteral("containsMessageId")); co_return co_await _inner->containsMessageId(path, messageId); }
QCoro::Task<QList<SentEnvelope>> HookedRemote::recentRecipients(QString path, int count) { co_await before(QStringLiteral("recentRecipients")); co_return co_await _inner->recentRecipients(path, count); }
// clang-format on

QCoro::Task<> connectionEnd(ImapClient &client)
{
    // The connected check comes before subscribing, so a connection that is already gone does not
    // wait for a connectionLost signal that will never come.
    if (!client.isConnected())
        co_return;
    Completion<> lost;
    // The client is the connection's context object, so the connection is removed when the client
    // is destroyed.
    QObject::connect(&client, &ImapClient::connectionLost, &client, [lost]() mutable { lost.setValue(); });
    co_await lost;
}

// Creates the Dovecot user only when the server reports no password for it. The password is the
// user plus "-pw", so "bob@x" gets "bob@x-pw".
SyncWorld::SyncWorld(Dovecot &imap, const QString &user, SyncWorldOptions options) : imap(&imap), user(user)
{
    if (imap.password(user).isEmpty()) {
        if (!imap.addUser(user, user + QStringLiteral("-pw"))) {
            error = QStringLiteral("could not add %1: %2").arg(user, imap.error());
            return;
        }
        // Dovecot notices a changed user file within about a second.
        QDeadlineTimer deadline(10000);
        // Polls a status of INBOX through the second client every 200 ms, for up to 10 s, until
        // the new user can log in.
        while (!imap.client({QStringLiteral("--user"), user, QStringLiteral("status"), QStringLiteral("INBOX")})
                    .value(QStringLiteral("ok"))
                    .toBool()) {
            if (deadline.hasExpired()) {
                error = QStringLiteral("%1 cannot log in: %2").arg(user, imap.error());
                return;
            }
            QThread::msleep(200);
        }
    }
    // The password is read back from the server, so a user that already existed logs in with
    // whatever password it already has.
    const QString password = imap.password(user);
    const QList<QSslCertificate> ca = imap.caCertificates();
    // The captured CA certificates are added to the client's trust, so the harness's certificate
    // is accepted.
    ImapPool::Connect connect = [password, ca](EmailAccount a) -> QCoro::Task<std::unique_ptr<ImapClient>> {
        ImapClientOptions clientOptions;
        clientOptions.tls.extraCaCertificates = ca;
        auto client = std::make_unique<ImapClient>(Clock::system(), clientOptions);
        co_await client->connectToServer(a.imap.host, quint16(a.imap.port), true);
        co_await client->login(a.username, password);
        co_return client;
    };
    _build({imap.host(), imap.tlsPort(), ConnectionSecurity::tls}, std::move(connect), std::move(options));
}

// imap stays null here, so the paths that depend on Dovecot (realCredentials, storePassword, trust
// anchors) are skipped.
SyncWorld::SyncWorld(const QString &user, ServerEndpoint endpoint, ImapPool::Connect connect, SyncWorldOptions options)
    : user(user)
{
    _build(endpoint, std::move(connect), std::move(options));
}

void SyncWorld::_build(ServerEndpoint endpoint, ImapPool::Connect connect, SyncWorldOptions options)
{
    // The root is profileDir when given, otherwise the world's own temporary folder, which _dir
    // creates before any other member.
    if (!options.profileDir.isEmpty()) {
        _root = options.profileDir;
    } else if (_dir.isValid()) {
        _root = _dir.path();
    } else {
        error = QStringLiteral("no temporary folder");
        return;
    }
    // The root is process-wide state set by a static call; the destructor resets it.
    AppPaths::setRoot(_root);

    account.id = QStringLiteral("acc-") + user.section(u'@', 0, 0);
    account.email = user;
    account.username = user;
    account.imap = endpoint;
    account.smtp = account.imap;
    account.createdAt = 1'700'000'000'000;

    preferences = PreferencesStore::openAt(QDir(_root).filePath(QStringLiteral("preferences.json")));
    container.override<PreferencesStore>(preferences);
    auto secure = std::make_shared<SecureStore>(QStringLiteral("VelmoSyncTest"));
    container.override<SecureStore>(secure);
    auto repository = std::make_shared<AccountRepository>(preferences, secure);
    container.override<AccountRepository>(repository);
    accounts = std::make_shared<AccountsController>(repository);
    container.override<AccountsController>(accounts);
    // Any exception from adding the account or opening the database becomes `error`, and the rest
    // of the stack is not built.
    try {
        std::shared_ptr<const AccountSecret> secret;
        // A stored secret is created only with Dovecot, realCredentials and storePassword;
        // otherwise a null secret is passed.
        if (imap && options.realCredentials && options.storePassword)
            secret = std::make_shared<PasswordSecret>(imap->password(user));
        // With addAccount false the account list stays as the profile has it.
        if (options.addAccount)
            await(accounts->add(account, secret));
        container.override<Database>(await(MailDatabase::open()));
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
        return;
    }
    provideMailCache(container);
    provideClassificationService(container);
    cache = container.get<MailCache>();

    // Each connection the pool opens increments connects before delegating. Capturing `this` ties
    // the pool to the world, whose destructor closes the pool's connections.
    ImapPool::Connect counted = [this, connect](EmailAccount a) {
        ++connects;
        return connect(std::move(a));
    };
    // The remotes copy the shared pointers, not `this`, so they reach the hook and counts through
    // shared ownership.
    auto hookRef = hook;
    auto countsRef = counts;
    // Every remote the pool creates is wrapped. The gmail flag goes through unchanged to
    // ImapMailRemote.
    ImapPool::RemoteFactory remotes = [hookRef, countsRef](ImapClient &client,
                                                           bool gmail) -> std::unique_ptr<MailRemote> {
        return std::make_unique<HookedRemote>(std::make_unique<ImapMailRemote>(client, gmail), client, hookRef,
                                              countsRef);
    };
    // With real credentials the connect given to _build is replaced. Logins then go through
    // CredentialsService and the stored secret, still counted.
    if (imap && options.realCredentials) {
        setTestTrustAnchors(imap->caCertificates());
        auto credentials = std::make_shared<CredentialsService>(repository, options.refreshers);
        container.override<CredentialsService>(credentials);
        ImapPool::Connect real = ImapPool::connectWith([credentials] { return credentials; });
        counted = [this, real](EmailAccount a) {
            ++connects;
            return real(std::move(a));
        };
        container.override<AccountSetup>(std::make_shared<AccountSetup>());
    }
    // The gateway clock drives the pool; the sync clock, below, is shared by the status controller
    // and MailSync.
    pool = std::make_shared<ImapPool>(counted, remotes, *options.gatewayClock);
    container.override<ImapPool>(pool);
    auto relay = std::make_shared<RelayMailGateway>(RelayMailGateway::Hooks{});
    container.override<MailGateway>(std::make_shared<AccountGateway>(pool, relay));

    status = std::make_shared<SyncStatusController>(*options.syncClock);
    container.override<SyncStatusController>(status);
    providePendingActions(container);
    sync = std::make_shared<MailSync>(container, *options.syncClock);
    container.override<MailSync>(sync);
    provideMailboxLifecycle(container);
    manager = std::make_shared<AccountManager>(container);
    container.override<AccountManager>(manager);
    // Every newMail announcement is appended in arrival order; announcedUids() reads this list.
    QObject::connect(sync.get(), &MailSync::newMail, sync.get(),
                     [this](const NewMail &mail) { announced.append(mail); });
}

// Closes all pool connections, waiting up to 10 s, before the root is reset. The pool is null when
// building stopped early.
SyncWorld::~SyncWorld()
{
    if (pool)
        await(pool->closeAll(), 10000);
    AppPaths::setRoot({});
}

// Runs the filler script against the server's base directory, waiting up to 600 s. A failure logs
// the script's error and returns an empty list.
QList<qint64> SyncWorld::fill(const QString &folder, int count, int start, bool seen)
{
    QStringList args{QStringLiteral("--dir"), imap->baseDir(),           QStringLiteral("--user"), user, folder,
                     QString::number(count),  QStringLiteral("--start"), QString::number(start)};
    if (seen)
        args << QStringLiteral("--seen");
    const QJsonObject r = runScript(QStringLiteral("../support/sync/mailbox_filler.py"), args, {}, 600000);
    QList<qint64> uids;
    if (!r.value(QStringLiteral("ok")).toBool()) {
        qWarning("fill failed: %s", qPrintable(r.value(QStringLiteral("error")).toString()));
        return uids;
    }
    for (const QJsonValue &v : r.value(QStringLiteral("uids")).toArray())
        uids.append(v.toInteger());
    return uids;
}

QJsonObject SyncWorld::other(const QStringList &args)
{
    return imap->client(QStringList{QStringLiteral("--user"), user} + args);
}

// The cache answers with an unordered set, sorted here ascending: {7, 3, 5} becomes [3, 5, 7].
QList<qint64> SyncWorld::cachedUids(const QString &folder)
{
    const QSet<qint64> set = await(cache->uids(account.id, folder));
    QList<qint64> list(set.cbegin(), set.cend());
    std::sort(list.begin(), list.end());
    return list;
}

std::optional<MailboxState> SyncWorld::state(const QString &folder)
{
    return await(cache->mailboxState(account.id, folder));
}

// Sorting is per announcement, not overall. Announcements {4, 6} then {9, 8} give [6, 4, 9, 8].
QList<qint64> SyncWorld::announcedUids() const
{
    QList<qint64> uids;
    for (const NewMail &mail : announced) {
        QList<qint64> chunk;
        for (const NewMailItem &item : mail.items)
            chunk.append(item.summary.uid);
        std::sort(chunk.begin(), chunk.end(), std::greater<>());
        uids += chunk;
    }
    return uids;
}

// One full sync of the world's account, waiting up to 120 s.
void SyncWorld::syncNow()
{
    await(sync->syncAccount(account), 120000);
}

} // namespace velmo::test
