#pragma once

// The app's real services over temporary files, for the runtime, snack-bar and quit tests: every
// provide… of the app (registerAppServices), the preferences and mail.db in a temporary folder, a
// fake clock for the window's own timers (poll, countdown, snack bars), the relay at a closed
// loopback port, and one account on the harness Dovecot whose password sits in the harness
// keyring. The container is installed as the app's while the world lives.

#include "core/async/clock.h"
#include "core/container/service_container.h"
#include "features/accounts/domain/email_account.h"
#include "harness.h"

#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace velmo::test {

struct AppWorldOptions {
    // The account's SMTP server (none: no SMTP endpoint).
    const SmtpServer *smtp = nullptr;
    bool withAccount = true;
};

class AppWorld {
    QTemporaryDir _dir; // first: everything below lives in it

public:
    AppWorld(const Dovecot &imap, AppWorldOptions options = {});
    ~AppWorld();

    FakeClock clock;
    ServiceContainer container;
    std::unique_ptr<ServiceContainer::ScopedInstance> installed;
    EmailAccount account;

    QString root() const { return _dir.path(); }
    // Adds the world's account (with its password) as the add-account screen would.
    void addAccount();
    // Appends a message to the account's INBOX; returns its UID.
    qint64 deliver(const QString &subject) const;

private:
    const Dovecot &_imap;
};

} // namespace velmo::test
