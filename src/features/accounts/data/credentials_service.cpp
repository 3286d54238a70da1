/*
 * Reads the account's secret from the repository on every call and picks a credential type by the
 * secret's kind. A password is used as it is. An OAuth token is first refreshed through the
 * injected OAuthRefreshers when it has expired or forceRefresh is set. The new secret is written
 * back before credentials are returned.
 */
#include "features/accounts/data/credentials_service.h"

#include "quillbase/connection/mail_auth_exception.h"

namespace velmo {

CredentialsService::CredentialsService(std::shared_ptr<AccountRepository> repository, OAuthRefreshers refreshers,
                                       Clock &clock)
    : _repository(std::move(repository)), _refreshers(std::move(refreshers)), _clock(clock)
{
}

QString CredentialsService::missingSecretText()
{
    return QStringLiteral("Нет пароля для ящика — войдите снова");
}

QCoro::Task<std::shared_ptr<const MailCredentials>> CredentialsService::credentialsFor(EmailAccount account,
                                                                                       bool forceRefresh)
{
    auto repository = _repository;
    // Not cached, so a secret changed by another caller is picked up on the next call.
    const std::shared_ptr<const AccountSecret> secret = co_await repository->readSecret(account.id);
    if (!secret)
        throw MailAuthException(missingSecretText());

    switch (secret->kind()) {
    case AccountSecret::Kind::password: {
        // The cast depends on kind() matching the concrete secret class.
        const auto &password = static_cast<const PasswordSecret &>(*secret);
        co_return std::make_shared<PasswordCredentials>(account.username, password.password());
    }
    case AccountSecret::Kind::google: {
        auto google = std::static_pointer_cast<const GoogleSecret>(secret);
        // forceRefresh refreshes even a token that has not expired, as the header describes for a
        // refused token.
        if (forceRefresh || google->isExpired(_clock)) {
            if (!_refreshers.refreshGoogle)
                throw VelmoError(QStringLiteral("Не удалось обновить вход в ящик"),
                                 QStringLiteral("no Google refresher"));
            // If the refresh throws, the write below never runs, so the stored secret is not
            // replaced.
            google = co_await _refreshers.refreshGoogle(google);
            const std::shared_ptr<const AccountSecret> fresh = google;
            // The fresh secret is stored before it is used, so later calls find the new token.
            co_await repository->writeSecret(account.id, fresh);
        }
        co_return std::make_shared<OAuthCredentials>(account.username, google->accessToken());
    }
    case AccountSecret::Kind::relayOAuth: {
        auto relay = std::static_pointer_cast<const RelayOAuthSecret>(secret);
        if (forceRefresh || relay->isExpired(_clock)) {
            if (!_refreshers.relayAccessToken)
                throw VelmoError(QStringLiteral("Не удалось обновить вход в ящик"),
                                 QStringLiteral("no relay token source"));
            const OAuthAccess access = co_await _refreshers.relayAccessToken(account);
            // The relay gives only a token and its expiry; the stored secret is rebuilt from those
            // two values.
            relay = std::make_shared<RelayOAuthSecret>(access.accessToken, access.expiresAt);
            const std::shared_ptr<const AccountSecret> fresh = relay;
            co_await repository->writeSecret(account.id, fresh);
        }
        co_return std::make_shared<OAuthCredentials>(account.username, relay->accessToken());
    }
    }
    // Only a kind outside the three cases reaches this line, and it is reported as a missing
    // secret.
    throw MailAuthException(missingSecretText());
}

} // namespace velmo
