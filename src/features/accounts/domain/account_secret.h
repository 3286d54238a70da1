#pragma once

#include "core/async/clock.h"
#include "core/json/json.h"

#include <QString>

#include <memory>

namespace velmo {

// The sign-in secret of one mailbox, stored apart from the account in secure storage as its JSON.
// Secrets have no text form: nothing here may reach a log.
class AccountSecret {
public:
    enum class Kind { password, google, relayOAuth };

    virtual ~AccountSecret() = default;
    virtual Kind kind() const noexcept = 0;
    virtual Json toJson() const = 0;

    // By "type": "google", "relay_oauth", anything else (absence included) a password secret.
    // Throws FormatError when the kind's required fields are missing or mistyped.
    static std::shared_ptr<const AccountSecret> fromJson(const Json &value);

protected:
    AccountSecret() = default;
    AccountSecret(const AccountSecret &) = default;
    AccountSecret &operator=(const AccountSecret &) = default;
};

class PasswordSecret final : public AccountSecret {
public:
    explicit PasswordSecret(QString password) : _password(std::move(password)) {}
    Kind kind() const noexcept override { return Kind::password; }
    const QString &password() const noexcept { return _password; }
    // {"type": "password", "password"}
    Json toJson() const override;

private:
    QString _password;
};

// Shared by the two token kinds: a token counts as expired from 60 s before its expiry on.
class ExpiringSecret : public AccountSecret {
public:
    static constexpr qint64 kExpiryMarginMs = 60'000;
    qint64 expiresAt() const noexcept { return _expiresAt; } // milliseconds since the epoch
    bool isExpired(const Clock &clock = Clock::system()) const { return clock.nowMs() > _expiresAt - kExpiryMarginMs; }

protected:
    explicit ExpiringSecret(qint64 expiresAt) : _expiresAt(expiresAt) {}

private:
    qint64 _expiresAt;
};

class GoogleSecret final : public ExpiringSecret {
public:
    GoogleSecret(QString accessToken, QString refreshToken, qint64 expiresAt)
        : ExpiringSecret(expiresAt), _accessToken(std::move(accessToken)), _refreshToken(std::move(refreshToken))
    {
    }
    Kind kind() const noexcept override { return Kind::google; }
    const QString &accessToken() const noexcept { return _accessToken; }
    const QString &refreshToken() const noexcept { return _refreshToken; }
    // {"type": "google", "accessToken", "refreshToken", "expiresAt"}
    Json toJson() const override;

private:
    QString _accessToken;
    QString _refreshToken;
};

class RelayOAuthSecret final : public ExpiringSecret {
public:
    RelayOAuthSecret(QString accessToken, qint64 expiresAt)
        : ExpiringSecret(expiresAt), _accessToken(std::move(accessToken))
    {
    }
    Kind kind() const noexcept override { return Kind::relayOAuth; }
    const QString &accessToken() const noexcept { return _accessToken; }
    // {"type": "relay_oauth", "accessToken", "expiresAt"}
    Json toJson() const override;

private:
    QString _accessToken;
};

} // namespace velmo
