// The account list in a real preferences file and the secrets in the private keyring of the test
// session bus; credentials from stored secrets with token refreshes on a fake clock.

#include "core/async/clock.h"
#include "core/container/service_container.h"
#include "core/platform/app_paths.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/account_manager.h"
#include "features/accounts/data/account_repository.h"
#include "features/accounts/data/account_setup.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/data/credentials_service.h"
#include "features/accounts/data/web_accounts.h"
#include "features/mail/data/classification_service.h"
#include "features/mail/data/imap_pool.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_database.h"
#include "features/mail/data/mail_gateway.h"
#include "features/mail/data/mail_live_updates.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/data/pending_actions.h"
#include "features/mail/data/relay_mail_gateway.h"
#include "features/mail/data/sync_status.h"
#include "harness.h"
#include "quillbase/connection/mail_auth_exception.h"
#include "sync_support.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmo;
using velmo::test::await;

namespace {

// Builds a custom-provider account whose username equals the address, with TLS IMAP on 993, TLS
// SMTP on 465 and a fixed creation time in milliseconds. Tests compare whole accounts against a
// second call with the same arguments, so every field set here must come out the same each time.
EmailAccount account(const QString &id, const QString &email)
{
    EmailAccount a;
    a.id = id;
    a.email = email;
    a.provider = MailProvider::custom;
    a.username = email;
    a.imap = {QStringLiteral("imap.example.org"), 993, ConnectionSecurity::tls};
    a.smtp = {QStringLiteral("smtp.example.org"), 465, ConnectionSecurity::tls};
    a.createdAt = 1'700'000'000'000;
    return a;
}

} // namespace

// Each test gets a new temporary directory, preferences file and secure-store service name from
// init(). The session bus with its private keyring is started once in initTestCase and shared by
// all tests.
class TestAccountStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void loadStoredText_data();
    void loadStoredText();
    void addNewAccountsInOrder();
    void readdMergesAndMovesToEnd();
    void otherLetterCaseIsAnotherAccount();
    void stateChangesBeforeTheWrite();
    void updateInPlace();
    void removeDropsSecret();
    void passwordCredentials();
    void missingSecret();
    void googleTokenRefresh_data();
    void googleTokenRefresh();
    void failedRefreshKeepsSecret();
    void relayTokenRefresh();
    void providersBuildTheServices();
    // Locks the keyring for good: last.
    void failedSecretWriteChangesNothing();

private:
    // Every call builds a new repository over the shared stores. A value seen through a fresh one
    // therefore reached the preferences file or keyring, and is not just held in an earlier
    // object's memory.
    std::shared_ptr<AccountRepository> repository();
    // Reads through a fresh repository and blocks until the read finishes. A null result means no
    // secret is stored under the id.
    std::shared_ptr<const AccountSecret> storedSecret(const QString &id);

    // Started once with a keyring and without notifications. failedSecretWriteChangesNothing locks
    // its keyring, and it stays locked for the rest of the run.
    velmo::test::SessionBus _bus;
    std::unique_ptr<QTemporaryDir> _dir;
    std::shared_ptr<PreferencesStore> _preferences;
    std::shared_ptr<SecureStore> _secure;
    // Incremented before use in each init(), so the first test uses service name VelmoTest1, the
    // second VelmoTest2, and so on.
    int _round = 0;
};

void TestAccountStore::initTestCase()
{
    // If the bus cannot start, the whole case stops, with the bus's error text as the failure
    // message.
    QVERIFY2(_bus.start(/*keyring*/ true, /*notifications*/ false), qPrintable(_bus.error()));
}

void TestAccountStore::init()
{
    // Replacing the pointer deletes the previous test's directory. The preferences file therefore
    // starts absent in every test.
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    // Points AppPaths at this test's directory, so paths derived from it land inside a directory
    // that is thrown away afterwards.
    AppPaths::setRoot(_dir->path());
    _preferences = PreferencesStore::openAt(_dir->filePath(QStringLiteral("preferences.json")));
    // A service name per test keeps secrets of earlier tests out of sight.
    _secure = std::make_shared<SecureStore>(QStringLiteral("VelmoTest%1").arg(++_round));
}

std::shared_ptr<AccountRepository> TestAccountStore::repository()
{
    return std::make_shared<AccountRepository>(_preferences, _secure);
}

std::shared_ptr<const AccountSecret> TestAccountStore::storedSecret(const QString &id)
{
    return await(repository()->readSecret(id));
}

// Each row gives the raw stored text, the ids expected after loading in their stored order, and
// how many elements should be skipped with a warning. The rows show that bad elements are dropped
// one by one while good ones survive. Text that is not JSON, or whose top level is not an array,
// yields an empty list with no warnings.
void TestAccountStore::loadStoredText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<int>("skipped");
    const QString good =
        QString::fromUtf8(json::dump(account(QStringLiteral("a1"), QStringLiteral("a@x.org")).toJson()));
    const QString good2 =
        QString::fromUtf8(json::dump(account(QStringLiteral("a2"), QStringLiteral("b@x.org")).toJson()));
    // A null text means the key is never written, so this row loads from a missing key.
    QTest::newRow("absent") << QString() << QStringList{} << 0;
    QTest::newRow("not json") << QStringLiteral("[{\"id\":") << QStringList{} << 0;
    QTest::newRow("not an array") << QStringLiteral("{\"id\": \"a1\"}") << QStringList{} << 0;
    QTest::newRow("two") << QStringLiteral("[%1,%2]").arg(good, good2) << QStringList{"a1", "a2"} << 0;
    QTest::newRow("one element without id")
        << QStringLiteral("[%1,{\"email\":\"c@x.org\"},%2]").arg(good, good2) << QStringList{"a1", "a2"} << 1;
    // The number 7 and the null are both skipped, which accounts for the two warnings; only a2
    // loads.
    QTest::newRow("element of another type") << QStringLiteral("[7,%1,null]").arg(good2) << QStringList{"a2"} << 2;
    // Turning 993 into 99999 puts the IMAP port outside the 16-bit port range. Only that element
    // is dropped, with one warning, and a2 still loads.
    QTest::newRow("bad port") << QStringLiteral("[%1,%2]").arg(
        QString(good).replace(QStringLiteral("993"), QStringLiteral("99999")), good2)
                              << QStringList{"a2"} << 1;
}

void TestAccountStore::loadStoredText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, ids);
    QFETCH(int, skipped);
    // One expected warning is registered per skipped element. The pattern is anchored on the fixed
    // prefix followed by an element index. A registered warning that never appears fails the row.
    for (int i = 0; i < skipped; ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^stored account \\d+ skipped: ")));
    // Skipped for null text, so the final comparison matches a missing key, read as a null string,
    // against the null row text.
    if (!text.isNull())
        await(_preferences->setString(AccountRepository::kAccountsKey, text));
    AccountsController controller(repository());
    QStringList loaded;
    for (const EmailAccount &a : controller.state())
        loaded.append(a.id);
    QCOMPARE(loaded, ids);
    // Loading never rewrites what is stored.
    QCOMPARE(_preferences->getString(AccountRepository::kAccountsKey).value_or(QString()), text);
}

void TestAccountStore::addNewAccountsInOrder()
{
    AccountsController controller(repository());
    auto secret = std::make_shared<PasswordSecret>(QStringLiteral("pw-1"));
    // For an address not yet in the list, add returns the account unchanged, equal to a fresh copy
    // of the input.
    const EmailAccount stored = await(controller.add(account(QStringLiteral("a1"), QStringLiteral("a@x.org")), secret));
    QCOMPARE(stored, account(QStringLiteral("a1"), QStringLiteral("a@x.org")));
    // A null secret stores the account without writing any secret. The last check confirms nothing
    // is stored under a2.
    await(controller.add(account(QStringLiteral("a2"), QStringLiteral("b@x.org")), nullptr));
    QCOMPARE(controller.state().size(), 2);
    QCOMPARE(controller.byId(QStringLiteral("a2"))->email, QStringLiteral("b@x.org"));
    // byId gives a null result for an unknown id rather than failing.
    QVERIFY(!controller.byId(QStringLiteral("zz")));

    // A fresh controller over the same stores reads the same list and the secret.
    AccountsController again(repository());
    QCOMPARE(again.state(), controller.state());
    auto read = storedSecret(QStringLiteral("a1"));
    QVERIFY(read);
    QCOMPARE(read->kind(), AccountSecret::Kind::password);
    // The static_cast is valid only because the kind was checked as password just above.
    QCOMPARE(static_cast<const PasswordSecret &>(*read).password(), QStringLiteral("pw-1"));
    QVERIFY(!storedSecret(QStringLiteral("a2")));
}

// Adding an address already in the list keeps the stored id, creation time, signature,
// notification flag and non-empty sender name. It takes the IMAP settings, username and auth
// method from the new account. It replaces the secret under the old id and moves the entry to the
// end of the list.
void TestAccountStore::readdMergesAndMovesToEnd()
{
    AccountsController controller(repository());
    EmailAccount first = account(QStringLiteral("a1"), QStringLiteral("a@x.org"));
    first.signatureText = QStringLiteral("С уважением");
    first.notificationsEnabled = false;
    first.senderName = QStringLiteral("Анна");
    await(controller.add(first, std::make_shared<PasswordSecret>(QStringLiteral("old"))));
    await(controller.add(account(QStringLiteral("b1"), QStringLiteral("b@x.org"))));

    // The different id and the same address show that matching is by email: new-id is folded into
    // a1.
    EmailAccount again = account(QStringLiteral("new-id"), QStringLiteral("a@x.org"));
    again.createdAt = 1'800'000'000'000;
    again.imap = {QStringLiteral("imap2.example.org"), 143, ConnectionSecurity::starttls};
    again.username = QStringLiteral("a");
    again.auth = AuthMethod::oauthGoogle;
    again.senderName = QStringLiteral("Другое имя");
    const EmailAccount merged = await(controller.add(again, std::make_shared<PasswordSecret>(QStringLiteral("new"))));

    QCOMPARE(merged.id, QStringLiteral("a1"));
    QCOMPARE(merged.createdAt, first.createdAt);
    QCOMPARE(merged.signatureText, first.signatureText);
    QCOMPARE(merged.notificationsEnabled, false);
    QCOMPARE(merged.senderName, first.senderName);
    QCOMPARE(merged.imap, again.imap);
    QCOMPARE(merged.username, QStringLiteral("a"));
    QCOMPARE(merged.auth, AuthMethod::oauthGoogle);
    QCOMPARE(controller.state().size(), 2);
    // With b1 added after a1, the merged a1 is now last and b1 first, so a re-add reorders the
    // list.
    QCOMPARE(controller.state().last(), merged);
    QCOMPARE(controller.state().first().id, QStringLiteral("b1"));
    QCOMPARE(static_cast<const PasswordSecret &>(*storedSecret(QStringLiteral("a1"))).password(),
             QStringLiteral("new"));
    // No secret is written under the discarded id, even though one was supplied with it.
    QVERIFY(!storedSecret(QStringLiteral("new-id")));

    // A stored account without a sender name takes the new one.
    EmailAccount plain = account(QStringLiteral("c1"), QStringLiteral("c@x.org"));
    await(controller.add(plain));
    plain.id = QStringLiteral("c2");
    plain.senderName = QStringLiteral("Сергей");
    // c2 folds into c1 by address. Because c1 had no sender name, the merged account takes the new
    // one.
    QCOMPARE(await(controller.add(plain)).senderName, std::optional<QString>(QStringLiteral("Сергей")));
}

// Addresses that differ only in the letter case of the local part are kept as two separate
// entries.
void TestAccountStore::otherLetterCaseIsAnotherAccount()
{
    AccountsController controller(repository());
    await(controller.add(account(QStringLiteral("a1"), QStringLiteral("anna@x.org"))));
    await(controller.add(account(QStringLiteral("a2"), QStringLiteral("Anna@x.org"))));
    QCOMPARE(controller.state().size(), 2);
}

void TestAccountStore::stateChangesBeforeTheWrite()
{
    AccountsController controller(repository());
    QSignalSpy changed(&controller, &AccountsController::changed);
    // The task is created but not awaited yet. The checks that follow show that the signal and the
    // state update happen when add is called.
    auto task = controller.add(account(QStringLiteral("a1"), QStringLiteral("a@x.org")));
    // No secret to write: the list is announced before the preference file is written.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(controller.state().size(), 1);
    // Only after the await does the preference text contain the address.
    await(std::move(task));
    QVERIFY(_preferences->getString(AccountRepository::kAccountsKey)->contains(QStringLiteral("a@x.org")));
}

void TestAccountStore::updateInPlace()
{
    AccountsController controller(repository());
    // Three accounts make a2 the middle entry. Index 1 afterwards shows that update keeps its
    // position, unlike a re-add, which moves it to the end.
    for (const char *id : {"a1", "a2", "a3"})
        await(
            controller.add(account(QString::fromLatin1(id), QStringLiteral("%1@x.org").arg(QString::fromLatin1(id)))));
    EmailAccount changed = *controller.byId(QStringLiteral("a2"));
    changed.senderName = QStringLiteral("Новое имя");
    await(controller.update(changed));
    QCOMPARE(controller.state().at(1), changed);
    // A temporary controller reading from the stores confirms the update was written, not only
    // held in memory.
    QCOMPARE(AccountsController(repository()).state().at(1), changed);
}

void TestAccountStore::removeDropsSecret()
{
    AccountsController controller(repository());
    await(controller.add(account(QStringLiteral("a1"), QStringLiteral("a@x.org")),
                         std::make_shared<PasswordSecret>(QStringLiteral("pw"))));
    await(controller.add(account(QStringLiteral("a2"), QStringLiteral("b@x.org"))));
    // a1 had a secret and a2 had none. Removing a1 drops both its list entry and its stored
    // secret.
    await(controller.remove(QStringLiteral("a1")));
    QCOMPARE(controller.state().size(), 1);
    QVERIFY(!storedSecret(QStringLiteral("a1")));
    QCOMPARE(AccountsController(repository()).state().size(), 1);
}

// The first add carries no secret and succeeds while the keyring is open. Once the keyring is
// locked, an add with a secret throws SecureStoreError. Neither the in-memory list nor the stored
// list gains a2: unlike a secret-less add, the state is not announced before the write fails.
void TestAccountStore::failedSecretWriteChangesNothing()
{
    AccountsController controller(repository());
    await(controller.add(account(QStringLiteral("a1"), QStringLiteral("a@x.org"))));
    _bus.lockKeyring();
    QVERIFY_THROWS_EXCEPTION(SecureStoreError,
                             await(controller.add(account(QStringLiteral("a2"), QStringLiteral("b@x.org")),
                                                  std::make_shared<PasswordSecret>(QStringLiteral("pw")))));
    QCOMPARE(controller.state().size(), 1);
    QCOMPARE(AccountsController(repository()).state().size(), 1);
}

void TestAccountStore::passwordCredentials()
{
    auto repo = repository();
    await(repo->writeSecret(QStringLiteral("a1"), std::make_shared<PasswordSecret>(QStringLiteral("pw"))));
    // No refreshers are given; a password account needs no refresh callback.
    CredentialsService service(repo, {});
    EmailAccount a = account(QStringLiteral("a1"), QStringLiteral("a@x.org"));
    // The username differs from the address, showing that credentials take it from the account and
    // not from the secret.
    a.username = QStringLiteral("login-a");
    auto credentials = await(service.credentialsFor(a));
    QCOMPARE(credentials->kind(), MailCredentials::Kind::password);
    QCOMPARE(credentials->username(), QStringLiteral("login-a"));
    QCOMPARE(static_cast<const PasswordCredentials &>(*credentials).password(), QStringLiteral("pw"));
}

// With nothing stored for the account, credentialsFor throws MailAuthException with a fixed
// user-facing message instead of returning null. The QFAIL catches a call that returns normally.
void TestAccountStore::missingSecret()
{
    CredentialsService service(repository(), {});
    try {
        await(service.credentialsFor(account(QStringLiteral("nobody"), QStringLiteral("n@x.org"))));
        QFAIL("credentials without a secret");
    } catch (const MailAuthException &e) {
        QCOMPARE(e.message(), QStringLiteral("Нет пароля для ящика — войдите снова"));
    }
}

// Times are relative to the fake clock's now. The first two rows place the refresh margin above 30
// s and at or below 61 s. An expired token is refreshed, and force refreshes even with an hour
// left.
void TestAccountStore::googleTokenRefresh_data()
{
    QTest::addColumn<qint64>("expiresInMs");
    QTest::addColumn<bool>("force");
    QTest::addColumn<bool>("refreshed");
    QTest::newRow("valid for 61 s") << qint64(61'000) << false << false;
    QTest::newRow("expires in 30 s") << qint64(30'000) << false << true;
    QTest::newRow("expired") << qint64(-5'000) << false << true;
    QTest::newRow("valid but forced") << qint64(3'600'000) << true << true;
}

void TestAccountStore::googleTokenRefresh()
{
    QFETCH(qint64, expiresInMs);
    QFETCH(bool, force);
    QFETCH(bool, refreshed);
    // The service reads time from this clock, which is never advanced here, so expiry arithmetic
    // against nowMs is exact.
    FakeClock clock;
    auto repo = repository();
    await(repo->writeSecret(QStringLiteral("g1"),
                            std::make_shared<GoogleSecret>(QStringLiteral("old-token"), QStringLiteral("refresh-1"),
                                                           clock.nowMs() + expiresInMs)));
    int calls = 0;
    OAuthRefreshers refreshers;
    // Counts its calls and returns a token valid for 3,000,000 ms that keeps the old refresh
    // token. The stored refresh token is therefore refresh-1 whether or not a refresh ran.
    refreshers.refreshGoogle =
        [&calls, &clock](std::shared_ptr<const GoogleSecret> old) -> QCoro::Task<std::shared_ptr<const GoogleSecret>> {
        ++calls;
        auto fresh =
            std::make_shared<GoogleSecret>(QStringLiteral("new-token"), old->refreshToken(), clock.nowMs() + 3'000'000);
        co_return fresh;
    };
    CredentialsService service(repo, refreshers, clock);
    EmailAccount a = account(QStringLiteral("g1"), QStringLiteral("g@gmail.com"));
    a.auth = AuthMethod::oauthGoogle;
    auto credentials = await(service.credentialsFor(a, force));
    QCOMPARE(credentials->kind(), MailCredentials::Kind::oauth);
    QCOMPARE(calls, refreshed ? 1 : 0);
    const QString expected = refreshed ? QStringLiteral("new-token") : QStringLiteral("old-token");
    QCOMPARE(static_cast<const OAuthCredentials &>(*credentials).accessToken(), expected);
    // Reading the keyring back shows that a refreshed token is written to storage, not only
    // returned. The cast relies on a GoogleSecret having been stored.
    auto stored = std::static_pointer_cast<const GoogleSecret>(storedSecret(QStringLiteral("g1")));
    QCOMPARE(stored->accessToken(), expected);
    QCOMPARE(stored->refreshToken(), QStringLiteral("refresh-1"));
}

// The token expired 1 ms before now, so a refresh is due. The refresher throws TimeoutError, the
// error reaches the caller unchanged, and the old token stays in the keyring.
void TestAccountStore::failedRefreshKeepsSecret()
{
    FakeClock clock;
    auto repo = repository();
    await(repo->writeSecret(
        QStringLiteral("g1"),
        std::make_shared<GoogleSecret>(QStringLiteral("old-token"), QStringLiteral("refresh-1"), clock.nowMs() - 1)));
    OAuthRefreshers refreshers;
    refreshers.refreshGoogle =
        [](std::shared_ptr<const GoogleSecret>) -> QCoro::Task<std::shared_ptr<const GoogleSecret>> {
        throw TimeoutError(QStringLiteral("token endpoint"));
        // Never reached; the co_return is what makes the lambda a coroutine returning a Task.
        co_return std::shared_ptr<const GoogleSecret>();
    };
    CredentialsService service(repo, refreshers, clock);
    QVERIFY_THROWS_EXCEPTION(
        TimeoutError, await(service.credentialsFor(account(QStringLiteral("g1"), QStringLiteral("g@gmail.com")))));
    auto stored = std::static_pointer_cast<const GoogleSecret>(storedSecret(QStringLiteral("g1")));
    QCOMPARE(stored->accessToken(), QStringLiteral("old-token"));
}

void TestAccountStore::relayTokenRefresh()
{
    FakeClock clock;
    auto repo = repository();
    // With 10,000 ms left, the token is still refreshed, so for relay tokens a 10 s remainder
    // already counts as due.
    await(repo->writeSecret(QStringLiteral("r1"),
                            std::make_shared<RelayOAuthSecret>(QStringLiteral("relay-old"), clock.nowMs() + 10'000)));
    QStringList asked;
    OAuthRefreshers refreshers;
    // The relay refresher receives the account itself rather than the old secret. Recording its id
    // shows which account asked and how often.
    refreshers.relayAccessToken = [&asked, &clock](EmailAccount a) -> QCoro::Task<OAuthAccess> {
        asked.append(a.id);
        OAuthAccess access;
        access.accessToken = QStringLiteral("relay-new");
        access.expiresAt = clock.nowMs() + 3'600'000;
        access.email = a.email;
        co_return access;
    };
    CredentialsService service(repo, refreshers, clock);
    EmailAccount a = account(QStringLiteral("r1"), QStringLiteral("r@mail.ru"));
    a.auth = AuthMethod::oauthRelay;
    auto credentials = await(service.credentialsFor(a));
    QCOMPARE(asked, QStringList{QStringLiteral("r1")});
    QCOMPARE(static_cast<const OAuthCredentials &>(*credentials).accessToken(), QStringLiteral("relay-new"));
    auto stored = std::static_pointer_cast<const RelayOAuthSecret>(storedSecret(QStringLiteral("r1")));
    QCOMPARE(stored->accessToken(), QStringLiteral("relay-new"));
    // The stored expiry is exactly what the refresher returned, since the fake clock has not
    // moved.
    QCOMPARE(stored->expiresAt(), clock.nowMs() + 3'600'000);
    // Now valid: the next call reads the stored token without asking.
    await(service.credentialsFor(a));
    // The one-hour expiry passes the check, so no second request is made.
    QCOMPARE(asked.size(), 1);
}

// The container gets this test's preference and secure stores and a freshly opened mail database.
// The provide functions then register the services, all before the first get.
void TestAccountStore::providersBuildTheServices()
{
    ServiceContainer c;
    c.override<PreferencesStore>(_preferences);
    c.override<SecureStore>(_secure);
    c.override<Database>(await(MailDatabase::open()));
    provideMailCache(c);
    provideClassificationService(c);
    provideAccounts(c);
    provideMailGateway(c);
    providePendingActions(c);
    provideMailSync(c);
    provideMailLiveUpdates(c);
    QVERIFY(c.get<AccountsController>());
    QVERIFY(c.get<CredentialsService>());
    QVERIFY(c.get<AccountSetup>());
    QVERIFY(c.get<AccountManager>());
    QVERIFY(c.get<WebAccounts>());
    QVERIFY(c.get<ImapPool>());
    QVERIFY(c.get<RelayMailGateway>());
    // MailGateway must resolve to an AccountGateway implementation; dynamic_pointer_cast yields
    // null for any other type.
    QVERIFY(std::dynamic_pointer_cast<AccountGateway>(c.get<MailGateway>()));
    QVERIFY(c.get<MailSync>());
    QVERIFY(c.get<SyncStatusController>());
    QVERIFY(c.get<MailLiveUpdates>());
    // Everything works on the one account list.
    await(c.get<AccountsController>()->add(account(QStringLiteral("a1"), QStringLiteral("a@x.org"))));
    // The repository from the container sees the account added through the controller, so both use
    // the same stores.
    QCOMPARE(c.get<AccountRepository>()->load().size(), 1);
    // A sync without a stored secret ends in the status, not in a failure.
    await(c.get<MailSync>()->syncAccount(*c.get<AccountsController>()->byId(QStringLiteral("a1"))));
    // syncAccount returned normally; the auth failure is recorded in the status for a1, and
    // failsWith checks its type.
    QVERIFY(velmo::test::failsWith<MailAuthException>(c.get<SyncStatusController>()->of(QStringLiteral("a1")).error));
}

QTEST_GUILESS_MAIN(TestAccountStore)
#include "test_account_store.moc"
