/*
 * Builds a complete mail back end for action tests inside one profile root, all registered into a
 * service container, with mail served by a Dovecot test server. The constructor must run in order:
 * it sets the AppPaths root first, then creates the database and cache, then settings, accounts
 * and classification, and finally the IMAP pool and the services built on it. Messages are placed
 * by appending them on the server through the helper's client, then fetching their summary through
 * the pool and writing it into the cache. This way, tests start with mail that both the server and
 * the cache know. The free functions read server state back as flags, raw bytes, or a command-log
 * difference, empty a folder, and build plain test messages.
 */
#include "actions_world.h"

#include "core/async/held_work.h"
#include "core/platform/app_paths.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "core/settings/settings_controllers.h"
#include "features/accounts/data/account_repository.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/data/credentials_service.h"
#include "features/compose/data/mail_sender.h"
#include "features/mail/data/cache_revision.h"
#include "features/mail/data/classification_service.h"
#include "features/mail/data/imap_pool.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_database.h"
#include "features/mail/data/mail_storage.h"
#include "features/mail/data/message_loader.h"
#include "features/mail/data/pending_actions.h"
#include "quillbase/imap/imap_client.h"
#include "quillbase/remote/imap_mail_remote.h"
#include "sync_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonObject>
#include <QTest>

namespace velmo::test {

namespace {

// The lookup is case-sensitive. Any name other than these six, such as "inbox" or "Spam", gets
// MailboxRole::other.
MailboxRole roleOf(const QString &folder)
{
    static const QMap<QString, MailboxRole> roles{
        {QStringLiteral("INBOX"), MailboxRole::inbox},   {QStringLiteral("Sent"), MailboxRole::sent},
        {QStringLiteral("Drafts"), MailboxRole::drafts}, {QStringLiteral("Junk"), MailboxRole::junk},
        {QStringLiteral("Trash"), MailboxRole::trash},   {QStringLiteral("Archive"), MailboxRole::archive},
    };
    return roles.value(folder, MailboxRole::other);
}

// The count is bumped before any await, so a connection attempt that later fails is still counted.
// Dovecot's CA certificates are passed as extra certificates in the TLS options.
QCoro::Task<std::unique_ptr<ImapClient>> connectToDovecot(const Dovecot *dovecot, std::shared_ptr<int> count,
                                                          EmailAccount a)
{
    ++*count;
    ImapClientOptions options;
    options.tls.extraCaCertificates = dovecot->caCertificates();
    auto client = std::make_unique<ImapClient>(Clock::system(), options);
    co_await client->connectToServer(dovecot->host(), dovecot->tlsPort(), true);
    co_await client->login(a.username, dovecot->password(a.username));
    co_return client;
}

} // namespace

ActionsWorld::ActionsWorld(const Dovecot &imap, const QString &profile)
    : _imap(imap), _root(profile.isEmpty() ? _dir.path() : profile)
{
    // This is set before anything is opened, so later paths resolve inside this world's root. The
    // destructor clears it.
    AppPaths::setRoot(_root);
    _db = await(MailDatabase::openWith(databaseLocation().first, QDir(_root).filePath(QStringLiteral("mail.db"))));
    container.override<Database>(_db);
    auto revision = std::make_shared<CacheRevision>();
    container.override<CacheRevision>(revision);
    // Every cache change bumps the shared revision. The lambda holds the shared_ptr, so the
    // revision lives as long as the cache keeps the callback.
    cache = std::make_shared<MailCache>(
        _db, [revision] { revision->bump(); }, clock);
    container.override<MailCache>(cache);

    preferences = PreferencesStore::openAt(QDir(_root).filePath(QStringLiteral("preferences.json")));
    container.override<PreferencesStore>(preferences);
    provideSettingsControllers(container);
    auto secure = std::make_shared<SecureStore>();
    container.override<SecureStore>(secure);
    auto repository = std::make_shared<AccountRepository>(preferences, secure);
    auto accounts = std::make_shared<AccountsController>(repository);
    container.override<AccountsController>(accounts);
    container.override<CredentialsService>(std::make_shared<CredentialsService>(repository, OAuthRefreshers{}));
    // The classification service receives the addresses that belong to an account id: the
    // account's email, or an empty set for an unknown id.
    provideClassificationService(container, [accounts](const QString &id) {
        QSet<QString> own;
        if (auto a = accounts->byId(id))
            own.insert(a->email);
        return own;
    });

    account.id = QStringLiteral("acc-1");
    account.email = imap.user();
    account.username = imap.user();
    account.senderName = QStringLiteral("Алиса");
    account.imap = ServerEndpoint{imap.host(), imap.tlsPort(), ConnectionSecurity::tls};
    // The controller's returned account replaces the local one, so later helpers use exactly what
    // was stored.
    account = await(accounts->add(account));

    // Nothing of the world, nor of the closure: a connect that a late action starts during
    // tear-down ends after both, so it keeps what it needs in its own frame.
    ImapPool::Connect connect = [dovecot = &_imap, count = connects](EmailAccount a) {
        return connectToDovecot(dovecot, count, std::move(a));
    };
    ImapPool::RemoteFactory remotes = [](ImapClient &client, bool gmail) {
        Q_UNUSED(gmail); // Dovecot has no Gmail extensions, whatever provider a test plays
        return std::make_unique<ImapMailRemote>(client, false);
    };
    // Registered as the MailGateway, every service in the container reaches the server through
    // this pool.
    pool = std::make_shared<ImapPool>(connect, remotes);
    container.override<MailGateway>(pool);

    container.override<MailStorage>(
        std::make_shared<MailStorage>(container, MailStorage::Folder{}, MailStorage::Folder{}, clock));
    provideMessageLoader(container);
    container.override<MailSender>(std::make_shared<MailSender>(container, clock));
    providePendingActions(container);
}

// The wait is capped at 30 seconds in steps of 10 ms. The pool's sessions are closed even if work
// is still under way when the cap runs out.
ActionsWorld::~ActionsWorld()
{
    // Work started without waiting (a resync after a refused change) ends on these services.
    QDeadlineTimer held(30000);
    while (heldWorkUnderWay() > 0 && !held.hasExpired())
        spin(10);
    await(pool->closeAll());
    AppPaths::setRoot({});
}

// INBOX, Sent and Drafts are always saved, while Trash, Archive and Junk are optional. Folders are
// written only to the cache, not created on the server.
void ActionsWorld::saveFolders(bool withTrash, bool withArchive, bool withJunk)
{
    QList<MailFolder> folders;
    for (const QString &path : {QStringLiteral("INBOX"), QStringLiteral("Sent"), QStringLiteral("Drafts"),
                                QStringLiteral("Junk"), QStringLiteral("Trash"), QStringLiteral("Archive")}) {
        const MailboxRole role = roleOf(path);
        if ((role == MailboxRole::trash && !withTrash) || (role == MailboxRole::archive && !withArchive)
            || (role == MailboxRole::junk && !withJunk))
            continue;
        folders.append(MailFolder{account.id, path, path, role, 0});
    }
    await(cache->saveMailboxes(account.id, folders));
}

MessageItem ActionsWorld::deliver(const QString &folder, const QByteArray &raw, MailCategory category)
{
    return deliverTo(account, folder, raw, category);
}

EmailAccount ActionsWorld::addAccount(const QString &user, const QString &senderName)
{
    EmailAccount other = account;
    other.id = QStringLiteral("acc-") + user.section(QLatin1Char('@'), 0, 0);
    other.email = user;
    other.username = user;
    other.senderName = senderName.isEmpty() ? std::nullopt : std::optional(senderName);
    return await(container.get<AccountsController>()->add(other));
}

// Filler messages go to whichever account's folder has the lower UIDNEXT until both are equal, so
// the same UIDs land in both mailboxes. For example, with 5 against 8, three fillers go to this
// account's folder.
void ActionsWorld::evenUidNext(const EmailAccount &other, const QString &folder)
{
    const auto uidNext = [&](const QString &user) {
        return _imap.client({QStringLiteral("--user"), user, QStringLiteral("uids"), folder})
            .value(QStringLiteral("uidnext"))
            .toInteger();
    };
    const QByteArray filler = simpleMessage(QStringLiteral("Заполнитель"));
    while (uidNext(account.username) < uidNext(other.username))
        deliver(folder, filler);
    while (uidNext(other.username) < uidNext(account.username))
        deliverTo(other, folder, filler);
}

// The raw message reaches the helper's append on standard input through "--file -", and the
// helper's answer gives the new UID.
MessageItem ActionsWorld::deliverTo(const EmailAccount &to, const QString &folder, const QByteArray &raw,
                                    MailCategory category)
{
    const QJsonObject appended = _imap.client({QStringLiteral("--user"), to.username, QStringLiteral("append"), folder,
                                               QStringLiteral("--file"), QStringLiteral("-")},
                                              raw);
    if (!appended.value(QStringLiteral("ok")).toBool())
        qFatal("append to %s failed", qPrintable(folder));
    const qint64 id = appended.value(QStringLiteral("uid")).toInteger();
    // A fresh session sees the message the harness's own client just added.
    await(pool->close(to.id));
    MailGateway::Body<QList<MailSummary>> fetch = [folder, id](MailRemote &remote) {
        return remote.summaries(folder, {id});
    };
    const QList<MailSummary> summaries = await(pool->use<QList<MailSummary>>(to, fetch));
    // Exactly one summary is required for the single requested UID. Anything else stops the test
    // run.
    if (summaries.size() != 1)
        qFatal("no summary for the appended message");
    Classification c;
    c.category = category;
    c.source = ClassificationSource::heuristics;
    c.reason = QStringLiteral("тест");
    // The folder's UIDVALIDITY is read from the server so the cached rows match the server's
    // current UID generation.
    const quint32 validity =
        quint32(_imap.client({QStringLiteral("--user"), to.username, QStringLiteral("status"), folder})
                    .value(QStringLiteral("uidvalidity"))
                    .toInteger());
    await(cache->upsertMessages(to.id, folder, {{c, summaries.first()}}, roleOf(folder), validity));
    // The returned item is read back from the cache, so it reflects what was actually stored.
    return *cached(MessageRef(to.id, folder, id));
}

std::optional<MessageItem> ActionsWorld::cached(const MessageRef &ref)
{
    return await(cache->message(ref));
}

void ActionsWorld::setOfflineStorage(bool enabled, int limitMb)
{
    await(container.get<OfflineStorageEnabledController>()->set(enabled));
    await(container.get<OfflineStorageLimitController>()->set(limitMb));
}

void ActionsWorld::storePassword(const QString &password)
{
    auto accounts = container.get<AccountsController>();
    await(accounts->repository()->writeSecret(account.id, std::make_shared<PasswordSecret>(password)));
}

// Without a user, the helper's default user is queried. A UID that is not found yields
// "<missing>", so a comparison with expected flags fails visibly rather than matching an empty
// list.
QStringList serverFlags(const Dovecot &imap, const QString &folder, qint64 uid, const QString &user)
{
    QStringList args{QStringLiteral("messages"), folder};
    if (!user.isEmpty())
        args = QStringList{QStringLiteral("--user"), user} + args;
    const QJsonObject answer = imap.client(args);
    for (const QJsonValue &m : answer.value(QStringLiteral("messages")).toArray()) {
        const QJsonObject o = m.toObject();
        if (o.value(QStringLiteral("uid")).toInteger() != uid)
            continue;
        QStringList flags;
        for (const QJsonValue &f : o.value(QStringLiteral("flags")).toArray())
            flags << f.toString();
        return flags;
    }
    return {QStringLiteral("<missing>")};
}

QByteArray serverMessage(const Dovecot &imap, const QString &folder, qint64 uid)
{
    const QJsonObject answer = imap.client({QStringLiteral("fetch"), folder, QString::number(uid)});
    // The helper returns the message as base64 in "data_b64", and it is decoded back to raw bytes.
    return QByteArray::fromBase64(answer.value(QStringLiteral("data_b64")).toString().toLatin1());
}

void clearFolder(const Dovecot &imap, const QString &folder)
{
    QStringList args{QStringLiteral("expunge"), folder};
    for (quint32 uid : imap.uids(folder))
        args << QString::number(uid);
    // When the folder holds no UIDs, only "expunge" and the folder name are present, and the
    // helper is not called.
    if (args.size() > 2)
        imap.client(args);
}

// Returns the log lines added since the earlier snapshot. Each line of the snapshot cancels one
// equal line of the current log, and the rest are kept in order. With a snapshot of "A\nB\n" and a
// log of "A\nB\nA\nC\n", the first A and B and the trailing empty piece cancel, giving "A\nC\n".
QByteArray commandsSince(const Dovecot &imap, const QByteArray &before)
{
    QList<QByteArray> old = before.split('\n');
    QByteArray added;
    for (const QByteArray &line : imap.commandLog().split('\n')) {
        if (const qsizetype i = old.indexOf(line); i >= 0)
            old.removeAt(i);
        else
            added += line + '\n';
    }
    return added;
}

QByteArray simpleMessage(const QString &subject, const QString &id, const QByteArray &extraHeaders)
{
    QByteArray raw = "From: Bob <bob@example.org>\r\nTo: alice@velmo.test\r\nSubject: " + subject.toUtf8()
        + "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\n";
    if (!id.isEmpty())
        raw += "Message-ID: <" + id.toUtf8() + "@velmo.test>\r\n";
    // Extra headers are placed just before the MIME headers, so each one must end with its own
    // CRLF.
    raw += extraHeaders;
    raw += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello there.\r\n";
    return raw;
}

} // namespace velmo::test
