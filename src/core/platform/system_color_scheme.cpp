#include "core/platform/system_color_scheme.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcColorScheme, "velmo.platform.theme")

namespace velmo::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// A variant as it comes off the bus: the portal may wrap the value in further variants.
QVariant unwrap(QVariant value)
{
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto arg = qvariant_cast<QDBusArgument>(value);
        if (arg.currentType() == QDBusArgument::VariantType) {
            QDBusVariant inner;
            arg >> inner;
            return unwrap(inner.variant());
        }
    }
    return value;
}

} // namespace

SystemColorScheme::SystemColorScheme(QObject *parent) : QObject(parent)
{
}

void SystemColorScheme::start()
{
    if (_started)
        return;
    _started = true;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCInfo(lcColorScheme) << "no session bus; the desktop colour scheme stays unknown";
        return;
    }
    // Subscribe first so that a change made while the first read is on its way is not missed. The
    // slot's argument types are found by name, so QDBusVariant must be known by name.
    qRegisterMetaType<QDBusVariant>();
    if (!bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                     SLOT(onSettingChanged(QString, QString, QDBusVariant))))
        qCWarning(lcColorScheme).noquote() << "cannot follow colour scheme changes:" << bus.lastError().message();
    read(false);
}

void SystemColorScheme::read(bool legacy)
{
    // ReadOne answers the value itself; portals before version 2 only have Read, which wraps it in
    // one more variant.
    auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                  legacy ? QStringLiteral("Read") : QStringLiteral("ReadOne"));
    message << kGroup << kKey;
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, legacy](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError()) {
            if (!legacy && reply.error().type() == QDBusError::UnknownMethod) {
                read(true);
                return;
            }
            qCInfo(lcColorScheme).noquote() << "colour scheme not available:" << reply.error().message();
            return;
        }
        apply(reply.value().variant());
    });
}

void SystemColorScheme::onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group == kGroup && key == kKey)
        apply(value.variant());
}

void SystemColorScheme::apply(const QVariant &raw)
{
    const QVariant value = unwrap(raw);
    switch (value.typeId()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::UChar:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        break;
    default:
        qCInfo(lcColorScheme) << "colour scheme of unexpected type" << value.typeName();
        return;
    }
    const qlonglong number = value.toLongLong();
    // 1 asks for dark; 0 (no preference) and 2 (light) keep the light title bar.
    const Scheme scheme = number == 1 ? Scheme::Dark : Scheme::Light;
    _scheme = scheme;
    Q_EMIT schemeChanged(scheme);
}

} // namespace velmo::platform
