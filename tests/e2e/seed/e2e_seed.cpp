// Stores accounts in a Velmo profile exactly as the app does: the app's AccountsController over
// its preferences file and SecureStore (the keyring of the session bus in
// DBUS_SESSION_BUS_ADDRESS). The profile is the one HOME and XDG_* name.
//
//   e2e_seed '{"email": "alice@velmo.test", "password": "…", "name": "Алиса Воронцова",
//              "imap": {"host": "127.0.0.1", "port": 993, "security": "tls"},
//              "smtp": {"host": "127.0.0.1", "port": 587, "security": "starttls"}}' ...
//
// Prints [{"id": …, "email": …}, …] in the order given; exit 1 with the reason on stderr.

#include "await.h"
#include "core/settings/preferences_store.h"
#include "core/settings/secure_store.h"
#include "features/accounts/data/account_repository.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/domain/account_secret.h"
#include "features/accounts/domain/email_account.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cstdio>

using namespace velmo;

namespace {

ServerEndpoint endpoint(const QJsonObject &o)
{
    ServerEndpoint e;
    e.host = o.value(QStringLiteral("host")).toString();
    e.port = o.value(QStringLiteral("port")).toInt();
    e.security = parseConnectionSecurity(o.value(QStringLiteral("security")).toString(QStringLiteral("tls")));
    if (e.host.isEmpty() || e.port <= 0)
        throw std::runtime_error("an endpoint needs host and port");
    return e;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The app's folders: the runner names the application "Velmo".
    QCoreApplication::setApplicationName(QStringLiteral("Velmo"));
    try {
        auto preferences = velmo::test::await(PreferencesStore::open());
        auto repository = std::make_shared<AccountRepository>(preferences, std::make_shared<SecureStore>());
        AccountsController accounts(repository);
        QJsonArray added;
        for (const QString &argument : app.arguments().mid(1)) {
            QJsonParseError error;
            const QJsonObject o = QJsonDocument::fromJson(argument.toUtf8(), &error).object();
            if (error.error != QJsonParseError::NoError || o.isEmpty())
                throw std::runtime_error("not a JSON object: " + argument.toStdString());
            EmailAccount account;
            account.id = o.value(QStringLiteral("id")).toString(QUuid::createUuid().toString(QUuid::WithoutBraces));
            account.email = o.value(QStringLiteral("email")).toString();
            account.username = o.value(QStringLiteral("username")).toString(account.email);
            account.imap = endpoint(o.value(QStringLiteral("imap")).toObject());
            account.smtp = endpoint(o.value(QStringLiteral("smtp")).toObject());
            account.createdAt = QDateTime::currentMSecsSinceEpoch();
            if (o.contains(QStringLiteral("name")))
                account.senderName = o.value(QStringLiteral("name")).toString();
            const auto secret = std::make_shared<PasswordSecret>(o.value(QStringLiteral("password")).toString());
            const EmailAccount stored = velmo::test::await(accounts.add(account, secret));
            added.append(QJsonObject{{QStringLiteral("id"), stored.id}, {QStringLiteral("email"), stored.email}});
        }
        std::printf("%s\n", QJsonDocument(added).toJson(QJsonDocument::Compact).constData());
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "e2e_seed: %s\n", e.what());
        return 1;
    }
}
