#pragma once

#include "core/errors/velmo_error.h"

namespace velmo {

// An operation found things in a state it cannot work with ("Ящик удалён", "Письмо не найдено на
// сервере"). The message is the sentence the user sees.
class StateError : public VelmoError {
public:
    using VelmoError::VelmoError;
};

} // namespace velmo
