// Accounts end to end: login checks against the harness Dovecot and SMTP server, adding with the
// secret in the private keyring, a wrong password, a missing secret, the OAuth retry of the pool
// and removal while a sync runs.

#include "core/analytics/analytics.h"
#include "core/settings/preferences_store.h"
#include "features/accounts/data/account_manager.h"
#include "features/accounts/data/account_repository.h"
#include "features/accounts/data/account_setup.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/sync_status.h"
#include "harness.h"
#include "loopback.h"
#include "quillbase/connection/connect.h"
#include "quillbase/connection/mail_auth_exception.h"
#include "sync_fixture.h"
#include "sync_support.h"

#include <QTemporaryDir>
#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::closedPort;
using velmo::test::spinUntil;
using velmo::test::SyncWorld;
using velmo::test::SyncWorldOptions;

namespace {

// Rethrows the captured exception so that its message can be read, but only when it is a
// MailAuthException. Any other type gives a placeholder text, so a QCOMPARE against the expected
// message fails with a readable value instead of letting the exception escape the test.
QString authText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MailAuthException &e) {
        return e.message();
    } catch (...) {
        return QStringLiteral("<not MailAuthException>");
    }
}

} // namespace

// The session bus with its keyring, the Dovecot server and the SMTP server are started once in
// initTestCase and shared by every test. Each test takes a fresh mailbox user from nextUser, so no
// test sees another's mail.
class TestAccountLifecycle : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void verify_data();
    void verify();
    void addStoresSecretAndSyncs();
    void wrongPasswordThenAddedAgain();
    void missingSecret();
    void refusedOAuthLoginIsRetriedOnceRefreshed();
    void removeDuringSyncLeavesNothing();
    void failedWipeKeepsTheAccountWithItsMail();

private:
    QString nextUser() { return QStringLiteral("life%1@velmo.test").arg(++_users); }
    // Options for a SyncWorld that logs in with real credentials. When storePassword is false, the
    // keyring starts without the password, and the test either supplies one through add or relies
    // on its absence.
    SyncWorldOptions real(bool storePassword = true)
    {
        SyncWorldOptions o;
        o.realCredentials = true;
        o.storePassword = storePassword;
        return o;
    }

    velmo::test::SessionBus _bus;
    velmo::test::Dovecot _imap;
    velmo::test::SmtpServer _smtp;
    int _users = 0;
};

// The IMAP server starts before the SMTP server because SMTP delivers into it. The trust anchors
// come from the Dovecot CA, so TLS connections in these tests accept the harness certificates.
void TestAccountLifecycle::initTestCase()
{
    QVERIFY2(_bus.start(/*keyring*/ true, /*notifications*/ false), qPrintable(_bus.error()));
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
    velmo::test::SmtpOptions smtp;
    smtp.deliverTo = &_imap;
    QVERIFY2(_smtp.start(smtp), qPrintable(_smtp.error()));
    setTestTrustAnchors(_imap.caCertificates());
}

// The outcome column holds "ok", "auth" or "socket", and verify maps each to an expected result.
// An empty smtpPassword means the shared SMTP server is used.
void TestAccountLifecycle::verify_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("imapOpen");
    QTest::addColumn<bool>("smtpOpen");
    QTest::addColumn<QString>("smtpPassword"); // the SMTP server's, when it differs
    QTest::addColumn<QString>("outcome"); // ok, auth, socket
    QTest::newRow("both accept") << _imap.password() << true << true << QString() << "ok";
    QTest::newRow("wrong password") << "wrong" << true << true << QString() << "auth";
    // The SMTP check is not made after the IMAP one failed: its closed port is never noticed.
    QTest::newRow("wrong password, no SMTP server") << "wrong" << true << false << QString() << "auth";
    // IMAP accepts the password, but a second SMTP server expects "other", so only the SMTP login
    // is refused and the result is an auth failure.
    QTest::newRow("SMTP refuses") << _imap.password() << true << true << "other"
                                  << "auth";
    QTest::newRow("no IMAP server") << _imap.password() << false << true << QString() << "socket";
    QTest::newRow("no SMTP server") << _imap.password() << true << false << QString() << "socket";
}

// When a row names its own SMTP password, a separate server with that password is started for this
// row only, and its port replaces the shared one. A closed port comes from closedPort and must
// yield a SocketError. Any failure is caught into failure and checked against the row's outcome.
void TestAccountLifecycle::verify()
{
    QFETCH(QString, password);
    QFETCH(bool, imapOpen);
    QFETCH(bool, smtpOpen);
    QFETCH(QString, smtpPassword);
    QFETCH(QString, outcome);
    velmo::test::SmtpServer otherSmtp;
    quint16 smtpPort = _smtp.port();
    if (!smtpPassword.isEmpty()) {
        velmo::test::SmtpOptions o;
        o.deliverTo = &_imap;
        o.password = smtpPassword;
        QVERIFY2(otherSmtp.start(o), qPrintable(otherSmtp.error()));
        smtpPort = otherSmtp.port();
    }
    // IMAP uses implicit TLS on the Dovecot TLS port and SMTP uses STARTTLS. The login name is the
    // Dovecot user in both cases.
    ServerSettings settings{MailProvider::custom,
                            {_imap.host(), imapOpen ? _imap.tlsPort() : closedPort(), ConnectionSecurity::tls},
                            {_smtp.host(), smtpOpen ? smtpPort : closedPort(), ConnectionSecurity::starttls},
                            _imap.user()};
    auto credentials = std::make_shared<PasswordCredentials>(_imap.user(), password);
    AccountSetup setup;
    std::exception_ptr failure;
    try {
        await(setup.verify(settings, credentials));
    } catch (...) {
        failure = std::current_exception();
    }
    if (outcome == u"ok")
        QVERIFY(!failure);
    else if (outcome == u"auth")
        QVERIFY(velmo::test::failsWith<MailAuthException>(failure));
    else
        QVERIFY(velmo::test::failsWith<SocketError>(failure));
}

// The world's own account is removed first, so the add through the manager is a genuine new add
// under "fresh-id". The add starts the first sync in the background, so the test waits for five
// INBOX uids and then for the pass to end before it reads the status and the keyring.
void TestAccountLifecycle::addStoresSecretAndSyncs()
{
    SyncWorld w(_imap, nextUser(), real(/*storePassword*/ false));
    QVERIFY2(w.ok(), qPrintable(w.error));
    await(w.accounts->remove(w.account.id));
    w.fill(QStringLiteral("INBOX"), 5);
    w.fill(QStringLiteral("Sent"), 2);

    EmailAccount fresh = w.account;
    fresh.id = QStringLiteral("fresh-id");
    const EmailAccount stored = await(w.manager->add(fresh, std::make_shared<PasswordSecret>(_imap.password(w.user))));
    QCOMPARE(stored.id, QStringLiteral("fresh-id"));
    w.account = stored;
    // The first sync runs in the background.
    QVERIFY(spinUntil([&] { return w.cachedUids(QStringLiteral("INBOX")).size() == 5; }));
    QVERIFY(spinUntil([&] { return !w.sync->isSyncing(stored.id); }));
    QVERIFY(!w.status->of(stored.id).error);
    auto secret = await(w.container.get<AccountRepository>()->readSecret(stored.id));
    QVERIFY(secret);
    QCOMPARE(static_cast<const PasswordSecret &>(*secret).password(), _imap.password(w.user));
    // The usage event was raised and dropped: the analytics client is never started here.
    QVERIFY(!Analytics::started());
    QCOMPARE(Analytics::reportedCount(), 0);
}

// With a wrong password, the background sync ends in an auth error, caches nothing and connects
// exactly once. Adding the same account again under a different id merges into the existing one:
// the returned id is the original one and only one account is listed.
void TestAccountLifecycle::wrongPasswordThenAddedAgain()
{
    SyncWorld w(_imap, nextUser(), real(/*storePassword*/ false));
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.fill(QStringLiteral("INBOX"), 2);
    await(w.manager->add(w.account, std::make_shared<PasswordSecret>(QStringLiteral("wrong"))));
    QVERIFY(spinUntil([&] { return w.status->of(w.account.id).error != nullptr && !w.sync->isSyncing(w.account.id); }));
    QVERIFY(velmo::test::failsWith<MailAuthException>(w.status->of(w.account.id).error));
    QVERIFY(w.cachedUids(QStringLiteral("INBOX")).isEmpty());
    QCOMPARE(w.connects, 1); // a refused password login is not retried

    // Added again with the right password: the same account, a new login.
    EmailAccount again = w.account;
    again.id = QStringLiteral("another-id");
    const EmailAccount merged = await(w.manager->add(again, std::make_shared<PasswordSecret>(_imap.password(w.user))));
    QCOMPARE(merged.id, w.account.id);
    QCOMPARE(w.accounts->state().size(), 1);
    QVERIFY(spinUntil([&] { return w.cachedUids(QStringLiteral("INBOX")).size() == 2; }));
    QVERIFY(spinUntil([&] { return !w.sync->isSyncing(w.account.id); }));
    QVERIFY(!w.status->of(w.account.id).error);
}

// The password was never stored and never added, so the sync finds no secret. It reports this as a
// MailAuthException carrying the user-facing message, after a single connect.
void TestAccountLifecycle::missingSecret()
{
    SyncWorld w(_imap, nextUser(), real(/*storePassword*/ false));
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.syncNow();
    const AccountSyncState state = w.status->of(w.account.id);
    QCOMPARE(authText(state.error), QStringLiteral("Нет пароля для ящика — войдите снова"));
    QCOMPARE(w.connects, 1);
}

// The refresher counts its calls and returns an access token that expires one hour ahead
// (3,600,000 ms). It keeps the old refresh token. The account is switched to Google OAuth with a
// stale token, the server refuses every token, and the test checks that the refreshed secret was
// written back even though the login still failed.
void TestAccountLifecycle::refusedOAuthLoginIsRetriedOnceRefreshed()
{
    int refreshes = 0;
    SyncWorldOptions options = real(/*storePassword*/ false);
    options.refreshers.refreshGoogle =
        [&refreshes](std::shared_ptr<const GoogleSecret> old) -> QCoro::Task<std::shared_ptr<const GoogleSecret>> {
        ++refreshes;
        auto fresh = std::make_shared<const GoogleSecret>(QStringLiteral("refreshed-token"), old->refreshToken(),
                                                          Clock::system().nowMs() + 3'600'000);
        co_return fresh;
    };
    SyncWorld w(_imap, nextUser(), options);
    QVERIFY2(w.ok(), qPrintable(w.error));
    EmailAccount google = w.account;
    google.auth = AuthMethod::oauthGoogle;
    await(w.accounts->update(google));
    w.account = google;
    await(w.container.get<AccountRepository>()->writeSecret(
        google.id,
        std::make_shared<GoogleSecret>(QStringLiteral("stale-token"), QStringLiteral("refresh-1"),
                                       Clock::system().nowMs() + 3'600'000)));
    w.syncNow();
    // The server takes no token of ours: one refresh, one more login, then the refusal stands.
    QVERIFY(velmo::test::failsWith<MailAuthException>(w.status->of(google.id).error));
    QCOMPARE(refreshes, 1);
    QCOMPARE(w.connects, 1);
    auto stored = std::static_pointer_cast<const GoogleSecret>(
        await(w.container.get<AccountRepository>()->readSecret(google.id)));
    QCOMPARE(stored->accessToken(), QStringLiteral("refreshed-token"));
}

// The first sync sets the contacts-imported flag. Sixty more messages are then filled from uid 6
// onwards, so INBOX holds 65 in total. The removal is started from inside the pass, on its second
// "summaries" step, so that it overlaps the storing of new mail.
void TestAccountLifecycle::removeDuringSyncLeavesNothing()
{
    SyncWorld w(_imap, nextUser(), real());
    QVERIFY2(w.ok(), qPrintable(w.error));
    w.fill(QStringLiteral("INBOX"), 5);
    w.fill(QStringLiteral("Sent"), 1);
    w.syncNow();
    QCOMPARE(w.preferences->getBool(MailSync::kContactsImportedPrefix + w.account.id), std::optional<bool>(true));
    w.fill(QStringLiteral("INBOX"), 60, 6);

    // The user removes the mailbox while the pass stores new mail.
    int summaries = 0;
    std::optional<QCoro::Task<>> removal;
    *w.hook = [&](QString op, ImapClient &) -> QCoro::Task<> {
        if (op == u"summaries" && ++summaries == 2)
            removal.emplace(w.manager->remove(w.account.id));
        co_return;
    };
    auto pass = w.sync->syncAccount(w.account);
    QVERIFY(spinUntil([&] { return removal.has_value(); }));
    await(std::move(*removal));
    // The removal has completed, and no pass is still running for the account. The short spin lets
    // any queued work run before the checks that nothing was left behind.
    QVERIFY(!w.sync->isSyncing(w.account.id)); // the removal waited for the pass
    await(std::move(pass));
    velmo::test::spin(300);

    QVERIFY(w.accounts->state().isEmpty());
    QVERIFY(!await(w.container.get<AccountRepository>()->readSecret(w.account.id)));
    QVERIFY(w.cachedUids(QStringLiteral("INBOX")).isEmpty());
    QVERIFY(w.cachedUids(QStringLiteral("Sent")).isEmpty());
    QVERIFY(!w.state(QStringLiteral("INBOX")));
    QVERIFY(await(w.cache->mailboxes(w.account.id)).isEmpty());
    QVERIFY(!w.status->state().contains(w.account.id));
    QVERIFY(!w.preferences->contains(MailSync::kContactsImportedPrefix + w.account.id));
    // Nothing was written afterwards either.
    w.syncNow();
    QVERIFY(w.cachedUids(QStringLiteral("INBOX")).isEmpty());

    // Added again, it imports the Sent recipients once more.
    const int imports = w.counts->value(QStringLiteral("recentRecipients"));
    *w.hook = nullptr;
    await(w.manager->add(w.account, std::make_shared<PasswordSecret>(_imap.password(w.user))));
    QVERIFY(spinUntil([&] { return w.cachedUids(QStringLiteral("INBOX")).size() == 65; }));
    QVERIFY(spinUntil([&] { return !w.sync->isSyncing(w.account.id); }));
    QCOMPARE(w.counts->value(QStringLiteral("recentRecipients")), imports + 1);
}

// A temporary profile directory keeps the database across resets of the SyncWorld. This lets the
// test check what a restart sees after a failed wipe and after a successful one.
void TestAccountLifecycle::failedWipeKeepsTheAccountWithItsMail()
{
    QTemporaryDir profile;
    QVERIFY(profile.isValid());
    SyncWorldOptions options = real();
    options.profileDir = profile.path();
    const QString user = nextUser();
    auto w = std::make_unique<SyncWorld>(_imap, user, options);
    QVERIFY2(w->ok(), qPrintable(w->error));
    const QString id = w->account.id;
    const QString inbox = QStringLiteral("INBOX");
    w->fill(inbox, 5);
    w->syncNow();
    const MessageRef offline(id, inbox, 2);
    await(w->cache->saveBody(offline, MessageBody{std::nullopt, QStringLiteral("сохранено"), {}}));
    // Sums the account's rows in the messages, mailboxes and bodies tables. With five messages,
    // their folder rows and one saved body, the total exceeds 5.
    const auto rowsOf = [](SyncWorld &world, const QString &accountId) {
        qint64 n = 0;
        for (const char *table : {"messages", "mailboxes", "bodies"})
            n += await(world.cache->database()->query(
                           QStringLiteral("SELECT COUNT(*) FROM %1 WHERE account_id = ?").arg(QLatin1String(table)),
                           {accountId}))
                     .rows.at(0)
                     .at(0)
                     .toInt();
        return n;
    };
    const qint64 rows = rowsOf(*w, id);
    QVERIFY(rows > 5);

    // The store refuses the wipe halfway through (at the folder rows, after the messages).
    await(w->cache->database()->execute(
        QStringLiteral("CREATE TEMP TRIGGER refuse_wipe BEFORE DELETE ON mailboxes BEGIN SELECT RAISE(ABORT, "
                       "'refused'); END")));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, await(w->manager->remove(id)));
    // Nothing of it went: it is listed, can sign in, and has all its mail.
    QCOMPARE(w->accounts->state().size(), 1);
    QVERIFY(await(w->container.get<AccountRepository>()->readSecret(id)));
    QCOMPARE(rowsOf(*w, id), rows);
    QVERIFY(await(w->cache->body(offline)));
    // It goes on syncing.
    w->fill(inbox, 1, 6);
    w->syncNow();
    QVERIFY(!w->status->of(id).error);
    QCOMPARE(w->cachedUids(inbox).size(), 6);

    // Started again: the same account with the same mail.
    w.reset();
    options.addAccount = false;
    w = std::make_unique<SyncWorld>(_imap, user, options);
    QVERIFY2(w->ok(), qPrintable(w->error));
    QCOMPARE(w->accounts->state().size(), 1);
    QCOMPARE(w->cachedUids(inbox).size(), 6);
    QVERIFY(await(w->cache->body(offline)));

    // Removed now, it leaves nothing: neither in this run nor at the next start.
    await(w->manager->remove(id));
    QVERIFY(w->accounts->state().isEmpty());
    QCOMPARE(rowsOf(*w, id), 0);
    w.reset();
    // A third start on the same profile confirms that the removal persisted: no account, no rows
    // and an empty unified inbox.
    w = std::make_unique<SyncWorld>(_imap, user, options);
    QVERIFY2(w->ok(), qPrintable(w->error));
    QVERIFY(w->accounts->state().isEmpty());
    QCOMPARE(rowsOf(*w, id), 0);
    QVERIFY(await(w->cache->inbox(std::nullopt, std::nullopt, 100)).isEmpty());
}

// The test runs without a GUI application object, on a core event loop that the awaits and spins
// drive.
QTEST_GUILESS_MAIN(TestAccountLifecycle)
#include "test_account_lifecycle.moc"
