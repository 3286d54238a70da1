/*
 * Builds the mail screens' world over the actions world, along with the helpers its tests call.
 * The constructor adds the sync, the mail actions, the registrar, the messenger and the screen
 * state to the container. It hooks the sync status so that sync starts are counted per account
 * into the shared `_starts` map, and it installs the container last. The destructor uninstalls the
 * container, then waits for late answers, for every account's sync and for held background work
 * before the services go. `deliver` appends a message on the server and caches its fetched
 * summary, and `fillFolder` fills a server folder through a script.
 */
#include "screens_world.h"

#include "core/async/held_work.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/data/relay_registrar.h"
#include "features/mail/data/imap_pool.h"
#include "features/mail/data/mail_actions.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/sync_status.h"
#include "features/mail/presentation/mail_screen_state.h"
#include "sync_support.h"
#include "ui/controls/snack_bar_messenger.h"

#include <QJsonObject>

namespace velmo::test {

namespace {

// Only these exact paths get a role; any other path, "inbox" in lower case included, is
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

} // namespace

ScreensWorld::ScreensWorld(const Dovecot &imap, const QString &profile) : imap(imap), world(imap, profile)
{
    ServiceContainer &c = world.container;
    provideMailSync(c);
    c.override<MailActions>(std::make_shared<MailActions>(c, world.clock));
    provideRelayRegistrar(c);
    c.override<SnackBarMessenger>(std::make_shared<SnackBarMessenger>(world.clock));
    provideMailScreenState(c);
    // The lambda captures a copy of the shared pointer, so the counts map stays alive as long as
    // the connection does.
    auto starts = _starts;
    std::shared_ptr<SyncStatusController> status = c.get<SyncStatusController>();
    // A plain pointer: the connection lives in the controller, and a shared one would keep it forever.
    QObject::connect(status.get(), &SyncStatusController::changed, status.get(),
                     [starts, status = status.get(), syncing = std::make_shared<QSet<QString>>()] {
                         // On each change, a start is counted only when an account goes from not
                         // syncing to syncing. The per-connection `syncing` set remembers who is
                         // mid-pass, so repeated changes during one pass count once. Example: the
                         // states syncing, syncing, idle, syncing give 2 starts.
                         for (auto it = status->state().cbegin(); it != status->state().cend(); ++it) {
                             if (it->syncing && !syncing->contains(it.key())) {
                                 syncing->insert(it.key());
                                 (*starts)[it.key()] += 1;
                             } else if (!it->syncing) {
                                 // Dropping the key lets this account's next pass count again.
                                 syncing->remove(it.key());
                             }
                         }
                     });
    // The container is installed after every override, so it already holds them when installed.
    _scoped = std::make_unique<ServiceContainer::ScopedInstance>(c);
}

ScreensWorld::~ScreensWorld()
{
    // The container is uninstalled first, but its services stay reachable through it for the waits
    // below.
    _scoped.reset();
    // Answers still on their way land first; then syncs started by the values end before the pool
    // closes.
    spin(50);
    // Waits up to 120 s for each stored account's sync to settle.
    for (const EmailAccount &a : container().get<AccountsController>()->state())
        await(sync().settled(a.id), 120000);
    // Loads the screens started without waiting end while their services are still here.
    QDeadlineTimer held(30000);
    // Polls for up to 30 s; work still running after that only draws a warning.
    while (heldWorkUnderWay() > 0 && !held.hasExpired())
        spin(10);
    if (heldWorkUnderWay() > 0)
        qWarning("screens world: %d pieces of background work still under way", heldWorkUnderWay());
}

MailScreenState &ScreensWorld::state()
{
    return *container().get<MailScreenState>();
}

SnackBarMessenger &ScreensWorld::messenger()
{
    return *container().get<SnackBarMessenger>();
}

MailSync &ScreensWorld::sync()
{
    return *container().get<MailSync>();
}

SyncStatusController &ScreensWorld::status()
{
    return *container().get<SyncStatusController>();
}

MailActions &ScreensWorld::actions()
{
    return *container().get<MailActions>();
}

EmailAccount ScreensWorld::addAccount(const QString &id, const QString &user)
{
    // Starts from the world's account, so the servers and other settings match it; only the id,
    // the addresses and the sender name differ.
    EmailAccount account = world.account;
    account.id = id;
    account.email = user;
    account.username = user;
    account.senderName.reset();
    return await(container().get<AccountsController>()->add(account));
}

void ScreensWorld::saveFolders(const QString &accountId, const QStringList &paths)
{
    QList<MailFolder> folders;
    for (const QString &path : paths)
        folders.append(MailFolder{accountId, path, path, roleOf(path), 0});
    await(world.cache->saveMailboxes(accountId, folders));
}

MessageItem ScreensWorld::deliver(const EmailAccount &account, const QString &folder, const QByteArray &raw,
                                  MailCategory category)
{
    const QJsonObject appended = imap.client({QStringLiteral("--user"), account.username, QStringLiteral("append"),
                                              folder, QStringLiteral("--file"), QStringLiteral("-")},
                                             raw);
    if (!appended.value(QStringLiteral("ok")).toBool())
        qFatal("append to %s failed", qPrintable(folder));
    const qint64 uid = appended.value(QStringLiteral("uid")).toInteger();
    await(world.pool->close(account.id));
    MailGateway::Body<QList<MailSummary>> fetch = [folder, uid](MailRemote &remote) {
        return remote.summaries(folder, {uid});
    };
    const QList<MailSummary> summaries = await(world.pool->use<QList<MailSummary>>(account, fetch));
    // Exactly one summary is expected for the single uid; anything else aborts the run.
    if (summaries.size() != 1)
        qFatal("no summary for the appended message");
    Classification c;
    c.category = category;
    c.reason = QStringLiteral("тест");
    // The server's uidvalidity for the folder is stored alongside the message, as a sync would
    // store it.
    const QJsonObject status =
        imap.client({QStringLiteral("--user"), account.username, QStringLiteral("status"), folder});
    await(world.cache->upsertMessages(account.id, folder, {{c, summaries.first()}}, roleOf(folder),
                                      status.value(QStringLiteral("uidvalidity")).toInteger()));
    return *world.cached(MessageRef(account.id, folder, uid));
}

int ScreensWorld::syncsStarted(const QString &accountId) const
{
    // Gives 0 for an account never seen syncing.
    return _starts->value(accountId);
}

bool fillFolder(const Dovecot &imap, const QString &user, const QString &folder, int count)
{
    // The script is given up to 600 000 ms to fill the folder.
    const QJsonObject r = runScript(
        QStringLiteral("../support/sync/mailbox_filler.py"),
        {QStringLiteral("--dir"), imap.baseDir(), QStringLiteral("--user"), user, folder, QString::number(count)}, {},
        600000);
    // On failure, the script's error is logged as a warning and false is returned.
    if (!r.value(QStringLiteral("ok")).toBool())
        qWarning("fill failed: %s", qPrintable(r.value(QStringLiteral("error")).toString()));
    return r.value(QStringLiteral("ok")).toBool();
}

} // namespace velmo::test
