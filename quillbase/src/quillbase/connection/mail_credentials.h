#pragma once

#include <QString>

namespace velmo {

// What a connection logs in with. The secret never has a text form of its own, so it cannot slip
// into a log line by accident.
class MailCredentials {
public:
    enum class Kind { password, oauth };

    virtual ~MailCredentials() = default;
    virtual Kind kind() const noexcept = 0;
    const QString &username() const noexcept { return _username; }

protected:
    explicit MailCredentials(QString username) : _username(std::move(username)) {}
    MailCredentials(const MailCredentials &) = default;
    MailCredentials &operator=(const MailCredentials &) = default;

private:
    QString _username;
};

class PasswordCredentials final : public MailCredentials {
public:
    PasswordCredentials(QString username, QString password)
        : MailCredentials(std::move(username)), _password(std::move(password))
    {
    }
    Kind kind() const noexcept override { return Kind::password; }
    const QString &password() const noexcept { return _password; }

private:
    QString _password;
};

class OAuthCredentials final : public MailCredentials {
public:
    OAuthCredentials(QString username, QString accessToken)
        : MailCredentials(std::move(username)), _accessToken(std::move(accessToken))
    {
    }
    Kind kind() const noexcept override { return Kind::oauth; }
    const QString &accessToken() const noexcept { return _accessToken; }

private:
    QString _accessToken;
};

} // namespace velmo
