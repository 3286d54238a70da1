#pragma once

#include "core/errors/velmo_error.h"

namespace velmo {

// The user cancelled a sign-in; screens ignore it.
class SignInCancelled : public CancelledError {
public:
    SignInCancelled() : CancelledError(QStringLiteral("sign-in cancelled")) {}
};

// A sign-in failed; the message is shown to the user as it stands.
class SignInFailed : public VelmoError {
public:
    explicit SignInFailed(QString message) : VelmoError(std::move(message)) {}
};

} // namespace velmo
