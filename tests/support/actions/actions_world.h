#pragma once

// A small real app for the actions, storage and sending tests: mail.db and the preferences in a
// temporary folder, the mail cache, the classification service, the settings, one account on the
// harness Dovecot reached through a real IMAP pool, and the services under test, all in one
// container. The cache and the storage run on a fake clock; connections on the real one.

#include "core/async/clock.h"
#include "core/container/service_container.h"
#include "features/accounts/domain/email_account.h"
#include "features/mail/domain/message_item.h"
#include "harness.h"

#include <QTemporaryDir>

#include <memory>

namespace velmo {
class Database;
class MailCache;
class ImapPool;
class PreferencesStore;
} // namespace velmo

namespace velmo::test {

class ActionsWorld {
public:
    // `imap` must be started and outlive the world. `profile`: a folder to keep mail.db and the
    // preferences in instead of a fresh one; a world made on the folder of one that has gone is
    // the app started again.
    explicit ActionsWorld(const Dovecot &imap, const QString &profile = {});
    ~ActionsWorld();

    FakeClock clock;
    ServiceContainer container;
    EmailAccount account;
    std::shared_ptr<MailCache> cache;
    std::shared_ptr<ImapPool> pool;
    std::shared_ptr<PreferencesStore> preferences;
    // Connections made; shared, since a connect still in flight at tear-down outlives the world.
    std::shared_ptr<int> connects = std::make_shared<int>(0);

    QString root() const { return _root; }
    // Caches the account's folders as the sync would (Dovecot's special-use folders).
    void saveFolders(bool withTrash = true, bool withArchive = true, bool withJunk = true);
    // Appends a message to the server folder and writes its summary to the cache, as a sync would;
    // returns the cached item.
    MessageItem deliver(const QString &folder, const QByteArray &raw, MailCategory category = MailCategory::important);
    // The same for another account of the app (one of addAccount()).
    MessageItem deliverTo(const EmailAccount &to, const QString &folder, const QByteArray &raw,
                          MailCategory category = MailCategory::important);
    // Another mailbox of the harness Dovecot (a user it knows) as a second account of the app.
    EmailAccount addAccount(const QString &user, const QString &senderName = {});
    // Fills the folder of whichever mailbox is behind, so the next message of each gets the same
    // UID (a reference that names the wrong account would then reach a real message).
    void evenUidNext(const EmailAccount &other, const QString &folder);
    // The cached item of a reference, none when the row is not there.
    std::optional<MessageItem> cached(const MessageRef &ref);
    void setOfflineStorage(bool enabled, int limitMb = 250);
    // Stores the account's password in the secure store (needs a session bus with a keyring).
    void storePassword(const QString &password);

private:
    const Dovecot &_imap;
    QTemporaryDir _dir;
    QString _root;
    std::shared_ptr<Database> _db;
};

// Flags of a message on the server, read with the harness's own IMAP client (as `user`, else the
// main user).
QStringList serverFlags(const Dovecot &imap, const QString &folder, qint64 uid, const QString &user = {});
// The whole message as the server stores it.
QByteArray serverMessage(const Dovecot &imap, const QString &folder, qint64 uid);

// Removes every message of a server folder (with the harness's own client).
void clearFolder(const Dovecot &imap, const QString &folder);
// The command lines clients sent since the log read `before`: each session has a file of its
// own that grows in place, so the difference is taken line by line.
QByteArray commandsSince(const Dovecot &imap, const QByteArray &before);

// A minimal message with the given subject (and Message-ID "<id@velmo.test>" when id is given).
QByteArray simpleMessage(const QString &subject, const QString &id = {}, const QByteArray &extraHeaders = {});

} // namespace velmo::test
