#pragma once

#include <QString>

#include <optional>

namespace velmo {

// How a mailbox signs in.
enum class AuthMethod {
    password, // "password"
    oauthGoogle, // "oauth_google"
    oauthRelay, // "oauth_relay"
};

QString wireName(AuthMethod method);
// The method whose wire string equals the text; anything else, absent included, gives password.
AuthMethod parseAuthMethod(const std::optional<QString> &wire);

} // namespace velmo
