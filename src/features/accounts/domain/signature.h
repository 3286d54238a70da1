#pragma once

#include "features/accounts/domain/email_account.h"

#include <QString>

#include <optional>

namespace velmo {

// The signature put under new mail: the account's own text, else the default one for its sender
// name; trimmed. An empty own text means no signature.
QString signatureFor(const EmailAccount &account);

// "С уважением,", the name, an empty line, then "Отправлено из Velmo"; without a name only the last
// line.
QString defaultSignature(const std::optional<QString> &name);

} // namespace velmo
