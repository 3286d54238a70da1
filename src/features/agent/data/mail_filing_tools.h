#pragma once

// The mail tools that file mail: read or unread, archive or trash (never deleted for good), another
// category.

#include "core/json/json.h"

#include <QCoroTask>

namespace velmo {

class ServiceContainer;

namespace mail_tools {

QCoro::Task<Json> markRead(ServiceContainer *c, Json arguments);
// Archive (`toTrash` false) or trash the messages of "ids".
QCoro::Task<Json> removeMessages(ServiceContainer *c, bool toTrash, Json arguments);
QCoro::Task<Json> setCategory(ServiceContainer *c, Json arguments);

} // namespace mail_tools

} // namespace velmo
