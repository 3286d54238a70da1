#include "profile_fixture.h"

#include "await.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/account_repository.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_database.h"

#include <QElapsedTimer>

#include <memory>

namespace velmo::test {

double fillProfile(const QString &supportDir, const GeneratorOptions &g)
{
    const QString path = supportDir + u'/' + MailDatabase::kFileName;
    auto db = await(MailDatabase::openWith(databaseLocation().first, path), 3'600'000);
    MailCache cache(db, [] {});
    QElapsedTimer t;
    t.start();
    generateMail(g, [&](GeneratedFolder &&chunk) {
        await(cache.upsertMessages(chunk.accountId, chunk.path, std::move(chunk.messages), chunk.role, 1), 600'000);
    });
    const double seconds = double(t.elapsed()) / 1000.0;
    QList<EmailAccount> accounts;
    for (int a = 0; a < g.accounts; ++a) {
        const QString id = QStringLiteral("account-%1").arg(a);
        QList<MailFolder> folders;
        for (const auto &f : generatedFolders(g))
            if (f.accountId == id)
                folders << MailFolder{id, f.path, f.name, f.role, 0};
        await(cache.saveMailboxes(id, folders));
        EmailAccount account;
        account.id = id;
        account.email = QStringLiteral("user%1@velmo.test").arg(a);
        account.username = account.email;
        account.imap = ServerEndpoint{QStringLiteral("127.0.0.1"), 9, ConnectionSecurity::tls};
        account.smtp = ServerEndpoint{QStringLiteral("127.0.0.1"), 9, ConnectionSecurity::starttls};
        accounts << account;
    }
    auto preferences = PreferencesStore::openAt(supportDir + u'/' + PreferencesStore::kFileName);
    AccountRepository repository(preferences, std::make_shared<SecureStore>());
    await(repository.save(accounts));
    return seconds;
}

} // namespace velmo::test
