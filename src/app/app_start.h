#pragma once

#include <QString>

#include <functional>

class QQmlEngine;
class QQuickItem;

namespace velmo {

class ServiceContainer;

// The app's start: Russian locale and Qt's Russian texts, the Velmo module, a container with every
// service, the preferences store and mail.db opened in order, then the root item (Main.qml) that
// owns the container from then on and installs it as ServiceContainer::instance() while it lives.
// On any failure before the root exists (mail.db cannot be opened, say) the failure is logged and
// the result is null: the runner then shows no window and exits with 1.
// `adjust` runs on the container after every service is registered and before the stores open:
// tests and tools point services at their own peers there.
// Without a root, `failure` (when given) gets the reason for the user (describeMailError's text).
QQuickItem *createAppRoot(QQmlEngine &engine, const std::function<void(ServiceContainer &)> &adjust = {},
                          QString *failure = nullptr);

} // namespace velmo
