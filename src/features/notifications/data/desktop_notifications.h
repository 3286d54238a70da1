#pragma once

// Desktop notifications for new unread mail, through the freedesktop notification service on the
// session bus (org.freedesktop.Notifications). Each message has a stable id (FNV-1a of
// "<account id>:<uid>"); a second notification for the same message replaces the first one the
// service still shows. A click on a notification ("default" action) hands its MailPush to the tap
// handler, which opens the message. Without a notification service the notifications stay off.
//
// Input: the sync's NewMail announcements, through show() or the newMail() slot.

#include "core/errors/velmo_error.h"
#include "features/mail/data/new_mail.h"
#include "features/notifications/domain/mail_push.h"
#include "quillbase/classify/mail_category.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QDBusServiceWatcher;

namespace velmo {

class ServiceContainer;

// The notification service refused or did not answer a Notify call.
class NotificationServiceError : public VelmoError {
public:
    explicit NotificationServiceError(QString detail);
};

class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString kAppName = QStringLiteral("Velmo");
    static inline const QString kDesktopEntry = QStringLiteral("ru.dovra.velmo");
    static constexpr int kCallTimeoutMs = 10'000;

    using TapHandler = std::function<void(const MailPush &)>;

    // What one notification shows and carries.
    struct Toast {
        quint32 id = 0; // stable per message
        QString title;
        QString body; // plain text, escaped for the service only when it reads markup
        QString payload; // JSON of MailPush.toData
    };

    // Reads NotificationPreviewHiddenController and NotifiedCategoriesController from the container.
    explicit DesktopNotifications(ServiceContainer &container, QDBusConnection bus = QDBusConnection::sessionBus(),
                                  QObject *parent = nullptr);
    ~DesktopNotifications() override;

    // Once: asks the service for its capabilities and listens for clicks and closings. Without a
    // service (or when it does not answer) the notifications stay off for the run; this logs and
    // completes normally.
    QCoro::Task<> initialize(TapHandler onTap);
    bool isInitialized() const { return _initialized; }
    // initialize() has had its answer, with a service or without one.
    bool isInitializeFinished() const { return _initializeFinished; }

    // One notification for each unseen message of a notified category in a mailbox whose
    // notifications are on, one after the other. Does nothing before a successful initialize.
    // A refused notification ends the rest of the announcement with NotificationServiceError.
    QCoro::Task<> show(NewMail mail, QList<MailCategory> notified);

    // While the app is in front, newMail() shows nothing.
    void setForeground(bool foreground) { _foreground = foreground; }

    // A non-negative id that one message always gets: 32-bit FNV-1a of the UTF-8 text
    // "<account id>:<uid>".
    static quint32 toastId(const QString &accountId, qint64 uid);
    // Title: the sender's name, else the address's local part. Body: the subject (or "(без темы)"),
    // after "Код <code> · " when there is a code. With the preview hidden: "Новое письмо" and no code.
    static Toast toastFor(const NewMail &mail, const NewMailItem &item, bool hidePreview);

public Q_SLOTS:
    // The sync's announcement: shown with the current notified categories unless the app is in
    // front. Failures are logged.
    void newMail(const velmo::NewMail &mail);

Q_SIGNALS:
    // A notification was clicked; the tap handler has been called with the same push.
    void tapped(const velmo::MailPush &push);
    // initialize() ended: isInitialized() and isInitializeFinished() have their values.
    void initializedChanged();

private Q_SLOTS:
    void _actionInvoked(uint id, const QString &actionKey);
    void _closed(uint id, uint reason);

private:
    QCoro::Task<> _notify(Toast toast);
    void _forget(quint32 serverId);
    void _forgetAll();

    ServiceContainer &_container;
    QDBusConnection _bus;
    TapHandler _onTap;
    bool _initialized = false;
    bool _initializing = false;
    bool _initializeFinished = false;
    bool _foreground = false;
    bool _markup = false;
    QDBusServiceWatcher *_watcher = nullptr;
    QHash<quint32, quint32> _serverIdOf; // toast id -> the service's id while it shows it
    QHash<quint32, quint32> _toastOf; // the service's id -> toast id
    QHash<quint32, QString> _payloadOf; // the service's id -> payload
};

// Registers DesktopNotifications on the session bus.
void provideDesktopNotifications(ServiceContainer &container);

} // namespace velmo
