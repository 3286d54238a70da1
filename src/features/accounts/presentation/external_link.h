#pragma once

#include <QString>

class QObject;

namespace velmo {

// Opens a web address in the user's browser through the runner's URL launcher, without waiting;
// a refusal or a missing launcher is logged. `owner` is an object made by QML (its engine holds
// the runner's channels).
void openExternalLink(QObject *owner, const QString &url);

} // namespace velmo
