/*
 * Makes one asynchronous request to the desktop portal and reports its outcome once. PortalRequest
 * subscribes to the Request object's Response signal at the path it expects before sending the
 * call, then moves the subscription if the portal returns a different path. A call error, a
 * missing bus or the Response signal all end in _finish, which reports only the first answer and
 * deletes the object. askPortal creates a PortalRequest and starts it.
 */
#include "core/platform/portal_request.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

namespace velmo::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

class PortalRequest : public QObject {
    Q_OBJECT
public:
    // The object has no parent and owns itself. It lives until _finish schedules its deletion, and
    // only a failed call, a missing bus or a Response reaches _finish.
    PortalRequest(QObject *context, std::function<void(PortalAnswer)> done) : _context(context), _done(std::move(done))
    {
    }

    void start(const QString &interface, const QString &method, const QVariantList &arguments, QVariantMap options)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            // Even with no bus, the answer arrives through a zero-delay timer, never inside start.
            // Response 2 fills the code field.
            QTimer::singleShot(0, this, [this] {
                _finish({PortalAnswer::Kind::missing, 2, {}, QStringLiteral("no bus")});
            });
            return;
        }
        // With unique bus name ":1.42" the sender part is "1_42", so the expected path is
        // "/org/freedesktop/portal/desktop/request/1_42/velmo<n>".
        const QString token = QStringLiteral("velmo%1").arg(QRandomGenerator::global()->generate());
        QString sender = bus.baseService().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        // The subscription is made before the call is sent, so a Response that follows the reply
        // closely is not lost.
        _follow(kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token);
        options.insert(QStringLiteral("handle_token"), token);
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, interface, method);
        for (const QVariant &argument : arguments)
            call << argument;
        call << options;
        // The watcher is parented to this request, so it goes away with the request even if it
        // never finishes.
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *w;
            // A failed method call means no dialog was shown. portalMissing decides whether the
            // caller treats it as "no portal" or as a failure.
            if (reply.isError()) {
                const auto kind =
                    portalMissing(reply.error()) ? PortalAnswer::Kind::missing : PortalAnswer::Kind::failed;
                _finish({kind, 2, {}, reply.error().message()});
                return;
            }
            // Older portals choose the request's path themselves.
            if (reply.value().path() != _request) {
                // The predicted path is dropped first, so only the path the portal named can
                // deliver a Response.
                _unfollow();
                _follow(reply.value().path());
            }
        });
    }

public Q_SLOTS:
    void onResponse(uint response, const QVariantMap &results)
    {
        _finish({PortalAnswer::Kind::answered, response, results, {}});
    }

private:
    void _follow(const QString &request)
    {
        _request = request;
        QDBusConnection::sessionBus().connect(kService, _request, kRequest, QStringLiteral("Response"), this,
                                              SLOT(onResponse(uint, QVariantMap)));
    }
    void _unfollow()
    {
        QDBusConnection::sessionBus().disconnect(kService, _request, kRequest, QStringLiteral("Response"), this,
                                                 SLOT(onResponse(uint, QVariantMap)));
    }
    void _finish(const PortalAnswer &answer)
    {
        // Only the first outcome counts. A Response and an error, or two Responses, cannot both
        // reach done.
        if (_finished)
            return;
        _finished = true;
        _unfollow();
        // If context has been destroyed, done is skipped, but the request still unsubscribes and
        // deletes itself.
        if (_context)
            _done(answer);
        deleteLater();
    }

    QPointer<QObject> _context;
    std::function<void(PortalAnswer)> _done;
    QString _request;
    bool _finished = false;
};

} // namespace

// These error types mean nothing answered on the bus: no service, no object, no method, a
// disconnect or a timeout. Every other error counts as a failure of a portal that does exist.
bool portalMissing(const QDBusError &error)
{
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::NoReply:
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return true;
    default:
        return false;
    }
}

void askPortal(const QString &interface, const QString &method, const QVariantList &arguments, QVariantMap options,
               QObject *context, std::function<void(PortalAnswer)> done)
{
    // Created without an owner. It frees itself once it has finished, so the caller keeps no
    // handle to it.
    auto *request = new PortalRequest(context, std::move(done));
    request->start(interface, method, arguments, std::move(options));
}

} // namespace velmo::platform

#include "portal_request.moc"
