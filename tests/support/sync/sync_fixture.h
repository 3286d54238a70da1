#pragma once

// One account of the harness Dovecot wired to a real mail store: preferences and mail.db in a
// temporary folder, the account list, the classification service, the IMAP pool with the IMAP
// remote mailbox (wrapped so tests can step in before any operation) and MailSync. The second,
// independent client changes the mailbox through mailbox_filler.py and imap_client.py.

#include "core/async/clock.h"
#include "core/container/service_container.h"
#include "features/accounts/data/credentials_service.h"
#include "features/accounts/domain/email_account.h"
#include "features/mail/data/imap_pool.h"
#include "features/mail/data/new_mail.h"
#include "harness.h"
#include "quillbase/remote/mail_remote.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

namespace velmo {
class AccountManager;
class AccountsController;
class ImapClient;
class ImapPool;
class MailCache;
class MailSync;
class PreferencesStore;
class SyncStatusController;
struct MailboxState;
} // namespace velmo

namespace velmo::test {

// A remote mailbox that forwards to the real one and lets a test run code before each operation.
class HookedRemote final : public MailRemote {
public:
    using Hook = std::function<QCoro::Task<>(QString op, ImapClient &client)>;
    HookedRemote(std::unique_ptr<MailRemote> inner, ImapClient &client, std::shared_ptr<Hook> hook,
                 std::shared_ptr<QMap<QString, int>> counts);

    QCoro::Task<FolderStatus> status(QString path) override;
    QCoro::Task<QList<RemoteFolder>> folders() override;
    QCoro::Task<QList<qint64>> latestUids(QString path, int count) override;
    QCoro::Task<QList<qint64>> uidsSince(QString path, qint64 uid) override;
    QCoro::Task<QList<qint64>> uidsBefore(QString path, qint64 uid) override;
    QCoro::Task<OlderPage> olderPage(QString path, qint64 uid, int count) override;
    QCoro::Task<QList<qint64>> searchText(QString path, QString query) override;
    QCoro::Task<QList<MailSummary>> summaries(QString path, QList<qint64> uids) override;
    QCoro::Task<QMap<qint64, FlagState>> flags(QString path, qint64 fromUid) override;
    QCoro::Task<std::optional<MailboxChanges>> changesSince(QString path, qint64 fromUid, qint64 modSeq) override;
    QCoro::Task<> setFlag(QString path, QList<qint64> uids, MailFlag flag, bool value) override;
    QCoro::Task<> move(QString path, QList<qint64> uids, QString target) override;
    QCoro::Task<> deleteForever(QString path, QList<qint64> uids) override;
    QCoro::Task<MailBody> body(QString path, qint64 uid, qint64 size) override;
    QCoro::Task<QByteArray> attachment(QString path, qint64 uid, QString fetchId) override;
    QCoro::Task<> append(QString path, QByteArray raw) override;
    QCoro::Task<bool> containsMessageId(QString path, QString messageId) override;
    QCoro::Task<QList<SentEnvelope>> recentRecipients(QString path, int count) override;

private:
    QCoro::Task<> before(QString op);
    std::unique_ptr<MailRemote> _inner;
    ImapClient &_client;
    std::shared_ptr<Hook> _hook;
    std::shared_ptr<QMap<QString, int>> _counts;
};

// Resolves when the client's connection ends (at once when it already has).
QCoro::Task<> connectionEnd(ImapClient &client);

struct SyncWorldOptions {
    Clock *gatewayClock = &Clock::system(); // the pool's time-outs and idle close
    Clock *syncClock = &Clock::system(); // refreshAll's limit, sync status times
    // Log in as the app does: the account's stored secret through CredentialsService (the secure
    // store needs the test's session bus) and connectImap. The world stores the right password
    // unless `storePassword` is false. Otherwise the pool logs in with the password directly.
    bool realCredentials = false;
    bool storePassword = true;
    OAuthRefreshers refreshers;
    // The profile (preferences.json, mail.db) in this folder, kept afterwards: a later world on
    // the same folder is the app started again. Empty: a temporary folder of the world's own.
    QString profileDir;
    // false: the account list is taken as the profile has it (a restart).
    bool addAccount = true;
};

class SyncWorld {
    QTemporaryDir _dir; // first: everything below lives in it

public:
    // A Dovecot user of its own (created on the server when it is not known yet), so worlds do not
    // share mail.
    SyncWorld(Dovecot &imap, const QString &user, SyncWorldOptions options = {});
    // An account on any server at `endpoint`: `connect` opens and logs in a connection.
    SyncWorld(const QString &user, ServerEndpoint endpoint, ImapPool::Connect connect, SyncWorldOptions options = {});
    ~SyncWorld();

    Dovecot *imap = nullptr; // none for a server of the test's own
    QString user;
    EmailAccount account;
    ServiceContainer container;
    std::shared_ptr<PreferencesStore> preferences;
    std::shared_ptr<AccountsController> accounts;
    std::shared_ptr<AccountManager> manager;
    std::shared_ptr<MailCache> cache;
    std::shared_ptr<ImapPool> pool;
    std::shared_ptr<MailSync> sync;
    std::shared_ptr<SyncStatusController> status;
    QList<NewMail> announced;
    int connects = 0;
    std::shared_ptr<HookedRemote::Hook> hook = std::make_shared<HookedRemote::Hook>();
    std::shared_ptr<QMap<QString, int>> counts = std::make_shared<QMap<QString, int>>();
    QString error; // set when the world could not be built

    bool ok() const { return error.isEmpty(); }
    // Appends `count` generated messages (numbered from `start`); returns the folder's UIDs after.
    QList<qint64> fill(const QString &folder, int count, int start = 1, bool seen = false);
    // The second client: any imap_client.py command as this world's user.
    QJsonObject other(const QStringList &args);
    QList<qint64> cachedUids(const QString &folder);
    std::optional<MailboxState> state(const QString &folder);
    // Every announced UID: announcements in order, each one's UIDs newest first (within one the
    // items come in the server's answer order).
    QList<qint64> announcedUids() const;
    void syncNow();

private:
    void _build(ServerEndpoint endpoint, ImapPool::Connect connect, SyncWorldOptions options);
    QString _root;
};

} // namespace velmo::test
