/*
 * Shows new unseen mail as desktop notifications over D-Bus and turns a click on one back into a
 * MailPush. initialize must finish first: it asks for the service's capabilities, connects its
 * ActionInvoked and NotificationClosed signals and watches the service; until then, newMail and
 * show do nothing. Each toast gets a stable id from its account and uid. Three maps link that id
 * to the number the service gave it and to the JSON payload kept for the click. Closing,
 * replacement and a new service owner remove entries from them.
 */
#include "features/notifications/data/desktop_notifications.h"

#include "core/async/async.h"
#include "core/async/guarded.h"
#include "core/container/service_container.h"
#include "core/json/json.h"
#include "core/logging/log.h"
#include "features/notifications/data/notification_settings.h"
#include "shared/domain/shown_text.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QVariantMap>

Q_LOGGING_CATEGORY(lcNotifications, "velmo.notifications")

namespace velmo {

namespace {

// The bus's answer as a task, so that it can be awaited through guarded().
QCoro::Task<QDBusMessage> replyOf(QDBusPendingCall call)
{
    co_return co_await call;
}

const QString kDefaultAction = QStringLiteral("default");

// The service reads the body as a small markup language when it announces "body-markup"; mail
// text must reach it as text.
QString escapeMarkup(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}

QString payloadText(const MailPush &push)
{
    Json object = Json::object();
    // Every field of the push becomes a string in a flat JSON object, which pushOf reads back.
    for (const auto &[key, value] : push.toData())
        object[json::toStd(key)] = json::toStd(value);
    return QString::fromUtf8(json::dump(object));
}

std::optional<MailPush> pushOf(const QString &payload)
{
    try {
        const Json object = json::parse(payload.toUtf8());
        if (!object.is_object())
            return std::nullopt;
        QVariantMap data;
        // Values that are not strings are dropped; text that does not parse, or is not an object,
        // gives no push.
        for (const auto &[key, value] : object.items())
            if (value.is_string())
                data.insert(json::toQString(key), json::toQString(value.get<std::string>()));
        return MailPush::fromData(data, std::nullopt, std::nullopt);
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

} // namespace

NotificationServiceError::NotificationServiceError(QString detail)
    : VelmoError(QStringLiteral("Не удалось показать уведомление."), std::move(detail))
{
}

DesktopNotifications::DesktopNotifications(ServiceContainer &container, QDBusConnection bus, QObject *parent)
    : QObject(parent), _container(container), _bus(std::move(bus))
{
}

DesktopNotifications::~DesktopNotifications() = default;

quint32 DesktopNotifications::toastId(const QString &accountId, qint64 uid)
{
    // The same account and uid always give the same id, e.g. from "acc:7". The bytes are folded
    // into 32 bits one by one, xor then multiply, so a repeat notice for a message replaces the
    // earlier one.
    const QByteArray text = (accountId + QLatin1Char(':') + QString::number(uid)).toUtf8();
    quint32 hash = 2166136261u;
    for (const char byte : text) {
        hash ^= quint8(byte);
        hash *= 16777619u;
    }
    return hash;
}

DesktopNotifications::Toast DesktopNotifications::toastFor(const NewMail &mail, const NewMailItem &item,
                                                           bool hidePreview)
{
    Toast toast;
    toast.id = toastId(mail.account.id, item.summary.uid);
    // Held in as the screens hold them: no bidirectional control in a name or subject turns the rest.
    toast.title = shownName(item.summary.from);
    // With previews hidden, the code goes into neither the body nor the payload.
    const std::optional<QString> code = hidePreview ? std::nullopt : item.classification.code;
    if (hidePreview) {
        toast.body = QStringLiteral("Новое письмо");
    } else {
        toast.body = item.summary.subject.isEmpty() ? QStringLiteral("(без темы)") : isolatedText(item.summary.subject);
        // Example: code "1234" and subject "Вход" give "Код 1234 · Вход".
        if (code)
            toast.body = QStringLiteral("Код ") + *code + QStringLiteral(" · ") + toast.body;
    }
    MailPush push;
    push.type = QStringLiteral("mail");
    push.accountId = mail.account.id;
    push.mailbox = mail.folder.path;
    push.uid = item.summary.uid;
    push.category = item.classification.category;
    push.code = code;
    toast.payload = payloadText(push);
    return toast;
}

QCoro::Task<> DesktopNotifications::initialize(TapHandler onTap)
{
    // A second call while the first is awaiting the bus returns at once and does not wait for it.
    if (_initialized || _initializing)
        co_return;
    _initializing = true;
    const QPointer<DesktopNotifications> self(this);
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities"));
    const QDBusPendingCall pending = _bus.asyncCall(call, kCallTimeoutMs);
    const QDBusMessage reply = co_await guarded(self, replyOf(pending));
    _initializing = false;
    // On failure the finish is announced but _initialized stays false, so show and newMail stay
    // silent.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCWarning(lcNotifications).noquote() << QStringLiteral("десктопные уведомления недоступны: ")
                + reply.errorName() + QStringLiteral(" ") + reply.errorMessage();
        _initializeFinished = true;
        Q_EMIT initializedChanged();
        co_return;
    }
    // Body text is escaped only when the capabilities list body markup.
    _markup = reply.arguments().value(0).toStringList().contains(QStringLiteral("body-markup"));
    _bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this, SLOT(_actionInvoked(uint, QString)));
    _bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this, SLOT(_closed(uint, uint)));
    // Another service instance numbers its notifications afresh: what we knew no longer holds.
    _watcher = new QDBusServiceWatcher(kService, _bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { _forgetAll(); });
    _onTap = std::move(onTap);
    _initialized = true;
    _initializeFinished = true;
    Q_EMIT initializedChanged();
}

QCoro::Task<> DesktopNotifications::show(NewMail mail, QList<MailCategory> notified)
{
    if (!_initialized || !mail.account.notificationsEnabled)
        co_return;
    const QPointer<DesktopNotifications> self(this);
    // The preview setting is read once for the whole batch.
    const bool hidePreview = _container.get<NotificationPreviewHiddenController>()->state();
    for (const NewMailItem &item : mail.items) {
        // Seen mail and categories outside `notified` get no notification; the rest are sent one
        // after another.
        if (item.summary.seen || !notified.contains(item.classification.category))
            continue;
        co_await guarded(self, _notify(toastFor(mail, item, hidePreview)));
    }
}

QCoro::Task<> DesktopNotifications::_notify(Toast toast)
{
    const QPointer<DesktopNotifications> self(this);
    // The number the service gave this toast before, or 0 when none is known, is sent as the one
    // to replace.
    const quint32 replaces = _serverIdOf.value(toast.id, 0);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    call << kAppName << QVariant::fromValue<uint>(replaces) << QString() << toast.title
         << (_markup ? escapeMarkup(toast.body) : toast.body) << QStringList{kDefaultAction, QStringLiteral("Открыть")}
         << QVariantMap{{QStringLiteral("desktop-entry"), kDesktopEntry}} << qint32(-1);
    const QDBusPendingCall pending = _bus.asyncCall(call, kCallTimeoutMs);
    const QDBusMessage reply = co_await guarded(self, replyOf(pending));
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw NotificationServiceError(QStringLiteral("Notify: ") + reply.errorName() + QStringLiteral(" ")
                                       + reply.errorMessage());
    const quint32 serverId = reply.arguments().value(0).toUInt();
    // When the service answered with a new number, the entries for the old number go.
    if (replaces != 0 && replaces != serverId)
        _forget(replaces);
    _forget(serverId); // a number the service reuses now belongs to this toast
    _serverIdOf.insert(toast.id, serverId);
    _toastOf.insert(serverId, toast.id);
    _payloadOf.insert(serverId, toast.payload);
}

void DesktopNotifications::_forget(quint32 serverId)
{
    const auto toast = _toastOf.find(serverId);
    if (toast == _toastOf.end())
        return;
    // The toast's entry is dropped only while it still names this number; a toast already moved to
    // a newer number keeps its entry.
    if (_serverIdOf.value(*toast) == serverId)
        _serverIdOf.remove(*toast);
    _toastOf.erase(toast);
    _payloadOf.remove(serverId);
}

void DesktopNotifications::_forgetAll()
{
    _serverIdOf.clear();
    _toastOf.clear();
    _payloadOf.clear();
}

void DesktopNotifications::_actionInvoked(uint id, const QString &actionKey)
{
    if (actionKey != kDefaultAction)
        return;
    const auto payload = _payloadOf.constFind(id);
    if (payload == _payloadOf.constEnd())
        return; // not one of ours
    const std::optional<MailPush> push = pushOf(*payload);
    if (!push)
        return;
    // The handler from initialize runs before the signal.
    if (_onTap)
        _onTap(*push);
    Q_EMIT tapped(*push);
}

void DesktopNotifications::_closed(uint id, uint)
{
    _forget(id);
}

void DesktopNotifications::newMail(const velmo::NewMail &mail)
{
    // While the app is in front, nothing is shown.
    if (_foreground || !_initialized)
        return;
    // The notified categories are read as the mail arrives.
    const QList<MailCategory> notified = _container.get<NotifiedCategoriesController>()->state();
    // The show task runs detached, logged under lcNotifications with this description.
    startDetached(show(mail, notified), lcNotifications(), QStringLiteral("уведомление о новой почте"));
}

void provideDesktopNotifications(ServiceContainer &container)
{
    container.provide<DesktopNotifications>(
        [](ServiceContainer &c) { return std::make_shared<DesktopNotifications>(c); });
}

} // namespace velmo
