#pragma once

// One call to the desktop portal (org.freedesktop.portal.Desktop on the session bus) that asks the
// user something: the call's reply names a request object, whose Response signal brings the
// answer once the user has chosen. The handle token goes into the call's options, and the answer is
// followed from before the call, so a quick one is not missed.

#include <QDBusError>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace velmo::platform {

struct PortalAnswer {
    // missing: no portal answers (or not this part of it); failed: it answered with an error.
    enum class Kind { answered, missing, failed };
    Kind kind = Kind::failed;
    // 0 done, 1 the user closed the dialog, 2 anything else.
    uint response = 2;
    QVariantMap results;
    QString error;
};

// The errors that mean no portal is there to ask.
bool portalMissing(const QDBusError &error);

// Calls `method` of `interface` with `arguments` and then `options` (a{sv}). `done` runs once,
// always later, unless `context` has gone.
void askPortal(const QString &interface, const QString &method, const QVariantList &arguments, QVariantMap options,
               QObject *context, std::function<void(PortalAnswer)> done);

} // namespace velmo::platform
