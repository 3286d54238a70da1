#pragma once

// The mail tool that sends: a new message or a reply, through the outbox (so the user can still
// cancel it in the window).

#include "core/json/json.h"

#include <QCoroTask>

namespace velmo {

class ServiceContainer;

namespace mail_tools {

QCoro::Task<Json> sendMessage(ServiceContainer *c, Json arguments);

} // namespace mail_tools

} // namespace velmo
