/*
 * Maps each sign-in method to its wire string and back. Parsing tries the three methods in turn
 * and falls back to password.
 */
#include "quillbase/connection/auth_method.h"

namespace velmo {

QString wireName(AuthMethod method)
{
    switch (method) {
    case AuthMethod::oauthGoogle:
        return QStringLiteral("oauth_google");
    case AuthMethod::oauthRelay:
        return QStringLiteral("oauth_relay");
    case AuthMethod::password:
        break;
    }
    // Password, and any value outside the enum, leaves the switch and gets "password".
    return QStringLiteral("password");
}

AuthMethod parseAuthMethod(const std::optional<QString> &wire)
{
    if (wire) {
        for (AuthMethod m : {AuthMethod::password, AuthMethod::oauthGoogle, AuthMethod::oauthRelay}) {
            if (*wire == wireName(m))
                return m;
        }
    }
    return AuthMethod::password;
}

} // namespace velmo
