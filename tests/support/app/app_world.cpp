/*
 * Builds the app's real services over a temporary folder and takes them down again in a fixed
 * order. The constructor points the app's paths and TLS trust at the test folder and the harness
 * certificates, installs the container, registers every app service, and then overrides the
 * preferences, the database, the clock and the endpoints before filling in the account. The
 * destructor first waits out syncs, live watchers, pooled connections and held background work,
 * and only then removes the container and resets the trust and the paths. addAccount goes through
 * the accounts controller, while deliver writes straight to the server.
 */
#include "app_world.h"

#include "core/async/held_work.h"

#include "app/app_services.h"
#include "await.h"
#include "core/platform/app_paths.h"
#include "core/settings/preferences_store.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/data/service_endpoints.h"
#include "features/accounts/domain/account_secret.h"
#include "features/mail/data/mail_database.h"
#include "features/mail/data/mail_gateway.h"
#include "features/mail/data/mail_live_updates.h"
#include "features/mail/data/mail_sync.h"
#include "loopback.h"
#include "quillbase/connection/connect.h"

#include <QDeadlineTimer>
#include <QTest>

namespace velmo::test {

AppWorld::AppWorld(const Dovecot &imap, AppWorldOptions options) : _imap(imap)
{
    // The root is set before anything opens a file, so the preferences and mail.db opened below
    // land in the temporary folder.
    AppPaths::setRoot(_dir.path());
    QList<QSslCertificate> anchors = imap.caCertificates();
    if (options.smtp)
        anchors += options.smtp->caCertificates();
    // The Dovecot CA is always trusted; the SMTP server's CA is added only when options name one.
    setTestTrustAnchors(anchors);

    installed = std::make_unique<ServiceContainer::ScopedInstance>(container);
    registerAppServices(container);
    // These overrides replace what registerAppServices provided, so every service created later
    // gets the test instances.
    container.override<PreferencesStore>(PreferencesStore::openAt(_dir.filePath(PreferencesStore::kFileName)));
    container.override<Database>(
        await(MailDatabase::openWith(databaseLocation().first, _dir.filePath(MailDatabase::kFileName))));
    // The deleter does nothing, so the container never frees the world's own clock member; the
    // clock lives exactly as long as the world.
    container.override<Clock>(std::shared_ptr<Clock>(&clock, [](Clock *) {}));
    ServiceEndpoints endpoints = ServiceEndpoints::defaults();
    // closedPort() gives a loopback port with no listener, so every relay request fails at once.
    endpoints.relayBase = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    endpoints.allowPlainLoopback = true;
    container.override<ServiceEndpoints>(std::make_shared<ServiceEndpoints>(endpoints));

    account.id = QStringLiteral("acc-1");
    account.email = imap.user();
    account.username = imap.user();
    account.senderName = QStringLiteral("Алиса");
    account.imap = ServerEndpoint{imap.host(), imap.tlsPort(), ConnectionSecurity::tls};
    if (options.smtp)
        account.smtp = ServerEndpoint{options.smtp->host(), options.smtp->port(), ConnectionSecurity::starttls};
    if (options.withAccount)
        addAccount();
}

AppWorld::~AppWorld()
{
    // The test's background work ends before the services it runs on: syncs, watchers, pooled
    // connections, and the relay chores (the relay's port is closed, they fail at once).
    if (container.created<MailSync>()) {
        auto sync = container.get<MailSync>();
        // The wait for the account's sync is capped at 30 s, polling every 10 ms with the event
        // loop running.
        QDeadlineTimer deadline(30000);
        while (sync->isSyncing(account.id) && !deadline.hasExpired())
            QTest::qWait(10);
    }
    if (container.created<MailLiveUpdates>())
        await(container.get<MailLiveUpdates>()->stopAll());
    if (container.created<MailGateway>())
        await(container.get<MailGateway>()->closeAll());
    QTest::qWait(200);
    // Work the app started without waiting (the relay chores, a keyring write) holds no share in
    // this container, which no root owns: it has to end first.
    QDeadlineTimer held(30000);
    while (heldWorkUnderWay() > 0 && !held.hasExpired())
        QTest::qWait(10);
    // Teardown goes on anyway; leftover work only produces a warning.
    if (heldWorkUnderWay() > 0)
        qWarning("app world: %d pieces of background work still under way", heldWorkUnderWay());
    // The container is removed only after the waits above, then trust and root are cleared,
    // reversing the constructor.
    installed.reset();
    setTestTrustAnchors({});
    AppPaths::setRoot({});
}

void AppWorld::addAccount()
{
    // The controller's returned account replaces the world's own, and the password comes from the
    // harness for that username.
    account = await(container.get<AccountsController>()->add(
        account, std::make_shared<PasswordSecret>(_imap.password(account.username))));
}

qint64 AppWorld::deliver(const QString &subject) const
{
    const QByteArray raw = "From: Bob <bob@example.org>\r\nTo: " + account.email.toUtf8()
        + "\r\nSubject: " + subject.toUtf8()
        + "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n\r\nHello there.\r\n";
    quint32 uid = 0;
    // qFatal ends the whole test run if the append fails; otherwise append fills uid with the new
    // message's UID.
    if (!_imap.append(QStringLiteral("INBOX"), raw, {}, {}, &uid))
        qFatal("append failed");
    return uid;
}

} // namespace velmo::test
