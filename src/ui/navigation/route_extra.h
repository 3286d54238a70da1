#pragma once

// Values that travel with a location as its extra: "/compose" takes a ComposeRequest.
//
//     router->push(QStringLiteral("/compose"), QVariant::fromValue(ComposeRequest::restoring(message)));
//
// The compose page gets it back as its `request` property (a QVariant holding the ComposeRequest).

#include "features/compose/domain/outgoing_message.h"

#include <QMetaType>

Q_DECLARE_METATYPE(velmo::ComposeRequest)
