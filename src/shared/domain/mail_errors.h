#pragma once

#include "quillbase/connection/auth_method.h"
#include "quillbase/connection/mail_provider.h"

#include <QString>

#include <exception>
#include <optional>

namespace velmo {

// The one Russian sentence a screen shows for a failure. Pass the account's provider and sign-in
// method where known: a refused login is explained per provider.
//
// Transport errors, server replies, refused logins and relay errors get the fixed texts; any other
// error of the system's own (VelmoError) shows its own ready message, so new error kinds need no
// change here; anything else gets the generic text.
QString describeMailError(const std::exception &error, std::optional<MailProvider> provider = std::nullopt,
                          std::optional<AuthMethod> auth = std::nullopt);
QString describeMailError(const std::exception_ptr &error, std::optional<MailProvider> provider = std::nullopt,
                          std::optional<AuthMethod> auth = std::nullopt);

} // namespace velmo
