/*
 * Writes a whole benchmark profile to disk. fillProfile streams generated mail into mail.db
 * through MailCache one chunk at a time, then gives each generated account its folder list and
 * saves all the accounts into the preferences file of the same folder. fillOrCopyProfile either
 * fills the target folder directly, or keeps one filled profile per message count under keptDir
 * and copies its files into the target, so that only the first run pays for the fill.
 */
#include "profile_fixture.h"

#include "await.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/account_repository.h"
#include "features/mail/data/mail_cache.h"
#include "features/mail/data/mail_database.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

#include <memory>

namespace velmo::test {

double fillProfile(const QString &supportDir, const GeneratorOptions &g)
{
    const QString path = supportDir + u'/' + MailDatabase::kFileName;
    // Opening may wait up to an hour (3,600,000 ms), and each chunk's upsert up to ten minutes,
    // because fills of hundreds of thousands of messages are slow.
    auto db = await(MailDatabase::openWith(databaseLocation().first, path), 3'600'000);
    MailCache cache(db, [] {});
    // The timer covers only the mail upserts, not the folder lists or the account save. For
    // example, 95,400 ms elapsed is reported as 95.4 s.
    QElapsedTimer t;
    t.start();
    generateMail(g, [&](GeneratedFolder &&chunk) {
        // Each chunk is stored as soon as it arrives, so memory holds at most one chunk rather
        // than the whole mailbox.
        await(cache.upsertMessages(chunk.accountId, chunk.path, std::move(chunk.messages), chunk.role, 1), 600'000);
    });
    const double seconds = double(t.elapsed()) / 1000.0;
    QList<EmailAccount> accounts;
    // The ids "account-0" to "account-N-1" are compared for equality with the generated folders'
    // accountId. An account whose id matches no folder gets an empty folder list.
    for (int a = 0; a < g.accounts; ++a) {
        const QString id = QStringLiteral("account-%1").arg(a);
        QList<MailFolder> folders;
        // generatedFolders() is rebuilt once per account and filtered to that account's folders.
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

void fillOrCopyProfile(const QString &supportDir, const GeneratorOptions &g, const QString &keptDir)
{
    if (keptDir.isEmpty()) {
        const double seconds = fillProfile(supportDir, g);
        std::printf("filled mail.db with %d messages, %d accounts in %.1f s\n", g.messages, g.accounts, seconds);
        return;
    }
    // One kept profile per message count.
    const QString kept = keptDir + QStringLiteral("/messages-%1").arg(g.messages);
    // The "done" marker is written only after a fill completes. A folder left without it, for
    // example by an interrupted fill, is wiped and filled again.
    if (!QFileInfo::exists(kept + QStringLiteral("/done"))) {
        QDir(kept).removeRecursively();
        QDir().mkpath(kept);
        const double seconds = fillProfile(kept, g);
        QFile done(kept + QStringLiteral("/done"));
        if (!done.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(done.fileName()));
            std::exit(1);
        }
        std::printf("filled %s with %d messages, %d accounts in %.1f s\n", qPrintable(kept), g.messages, g.accounts,
                    seconds);
    }
    QDir().mkpath(supportDir);
    // Only plain files directly inside the kept folder are copied; the marker is skipped.
    const QStringList files = QDir(kept).entryList(QDir::Files);
    for (const QString &name : files) {
        if (name == QLatin1String("done"))
            continue;
        // The old file is removed first because QFile::copy does not overwrite an existing file.
        QFile::remove(supportDir + u'/' + name);
        if (!QFile::copy(kept + u'/' + name, supportDir + u'/' + name)) {
            std::fprintf(stderr, "cannot copy %s\n", qPrintable(name));
            std::exit(1);
        }
    }
    std::printf("copied the profile of %d messages from %s\n", g.messages, qPrintable(kept));
}

} // namespace velmo::test
