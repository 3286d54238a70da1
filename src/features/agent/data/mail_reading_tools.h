#pragma once

// The mail tools that only read: the accounts, the message lists, a search, one message, the
// recent codes, and the refresh that fetches new mail. Each takes the tool call's arguments.

#include "core/json/json.h"

#include <QCoroTask>

namespace velmo {

class Clock;
class ServiceContainer;

namespace mail_tools {

QCoro::Task<Json> listAccounts(ServiceContainer *c, Json arguments);
QCoro::Task<Json> listMessages(ServiceContainer *c, Json arguments);
QCoro::Task<Json> searchMessages(ServiceContainer *c, Json arguments);
QCoro::Task<Json> readMessage(ServiceContainer *c, Json arguments);
QCoro::Task<Json> recentCodes(ServiceContainer *c, Json arguments);
QCoro::Task<Json> refresh(ServiceContainer *c, Clock *clock, Json arguments);

} // namespace mail_tools

} // namespace velmo
