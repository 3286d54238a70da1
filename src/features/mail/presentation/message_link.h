#pragma once

// A link of a message's text: "mailto" opens compose with the link's recipients, subject and text
// (never a file); anything else goes to the url launcher, whose failure shows in the snack bar.

#include <QString>

class QObject;

namespace velmo {

// `engine` carries the native channels.
void openMessageLink(const QString &uri, QObject *engine);

} // namespace velmo
