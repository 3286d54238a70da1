#pragma once

#include <QUrl>

namespace velmo {

// True for the links the runner hands to the desktop: absolute http and https URLs with a host, and
// mailto URLs.
bool isLaunchableUrl(const QUrl &url);

} // namespace velmo
