#pragma once

// The mail screens' world: the actions world (mail.db, the cache on a fake clock, one account on
// the harness Dovecot through a real IMAP pool) with the sync, the mail actions, the registrar, a
// snack-bar messenger on the fake clock and the screen state, installed as the app's container
// while it lives. More accounts of the same Dovecot can be added.

#include "actions_world.h"
#include "core/container/service_container.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace velmo {
class MailActions;
class MailScreenState;
class MailSync;
class SnackBarMessenger;
class SyncStatusController;
} // namespace velmo

namespace velmo::test {

class ScreensWorld {
public:
    // `profile` as in ActionsWorld.
    explicit ScreensWorld(const Dovecot &imap, const QString &profile = {});
    ~ScreensWorld();

    const Dovecot &imap;
    ActionsWorld world;
    ServiceContainer &container() { return world.container; }
    MailScreenState &state();
    SnackBarMessenger &messenger();
    MailSync &sync();
    SyncStatusController &status();
    MailActions &actions();

    // Another account of the Dovecot (its user must exist there); `id` becomes its id.
    EmailAccount addAccount(const QString &id, const QString &user);
    // Caches `folders` (paths of Dovecot's special-use folders) for the account.
    void saveFolders(const QString &accountId, const QStringList &paths);
    // Appends to the server folder of the account's user and caches the summary, as a sync would.
    MessageItem deliver(const EmailAccount &account, const QString &folder, const QByteArray &raw,
                        MailCategory category = MailCategory::important);
    // How many account passes started, per account id.
    int syncsStarted(const QString &accountId) const;

private:
    std::unique_ptr<ServiceContainer::ScopedInstance> _scoped;
    std::shared_ptr<QMap<QString, int>> _starts = std::make_shared<QMap<QString, int>>();
};

// Fills the server folder of `user` with `count` generated messages ("Письмо n"); false on failure.
bool fillFolder(const Dovecot &imap, const QString &user, const QString &folder, int count);

} // namespace velmo::test
