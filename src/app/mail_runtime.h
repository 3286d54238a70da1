#pragma once

// The app's background work while a shell page is shown: the home shell holds one MailRuntime for
// as long as it exists (a layout change keeps it; leaving the shell ends it).
//
// After the first frame it starts, in order: the desktop notifications (new mail of the
// synchronisation feeds them; taps open the message), then without waiting the agent endpoint's
// restore, the installation's relay registration, the relay-held accounts and a sync of every
// account; the inbox watchers; the 120 s poll; last the push set-up (which stops at once on this
// build: no push service). Every step after a wait first checks that the runtime is still there,
// so a shell closed meanwhile leaves nothing running behind it.
//
// Lifecycle: at creation the app counts as in front (no toasts). "Resumed" (the window active and
// not minimised) syncs every account, re-watches the inboxes and restarts the poll; the window
// losing focus or being minimised only lets toasts through. Focus changes pause nothing: the
// outbox is not flushed and connections stay. Only a suspended application (never reported on the
// desktop) stops the poll, sends the scheduled outbox mail, stops the watchers and closes the
// pooled connections.

#include "core/async/clock.h"
#include "features/notifications/domain/mail_push.h"

#include <QCoroTask>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQuickWindow;

namespace velmo {

class ServiceContainer;

class MailRuntime : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool started READ started NOTIFY startedChanged)
    Q_PROPERTY(bool foreground READ foreground NOTIFY lifecycleChanged)

public:
    static constexpr qint64 kPollMs = 120'000;
    static inline const QString kPushPermissionAsked = QStringLiteral("push_permission_asked");

    enum class Lifecycle { resumed, inactive, hidden, paused };

    explicit MailRuntime(QQuickItem *parent = nullptr);
    ~MailRuntime() override;

    // The start-up sequence ran up to its end (or its last step that could run).
    bool started() const { return _started; }
    bool foreground() const { return _foreground; }
    bool active() const { return _active; }
    bool polling() const { return bool(_pollTimer); }

    // The platform's lifecycle, as the window reports it (also called by tests).
    void setLifecycle(Lifecycle lifecycle);
    static Lifecycle lifecycleOf(Qt::ApplicationState state, bool minimised);

    // A tapped notification or push: the page it names is pushed on the router.
    void open(const velmo::MailPush &push);
    // A push message: a sync of the account it names.
    void received(const velmo::MailPush &push);

Q_SIGNALS:
    void startedChanged();
    void lifecycleChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    static ServiceContainer &container();
    void _watchWindow(QQuickWindow *window);
    void _platformLifecycle();
    QCoro::Task<> _start();
    QCoro::Task<> _setupDesktopNotifications();
    QCoro::Task<> _setupPush();
    void _startPolling();
    void _pollTick();
    void _accountsChanged();

    bool _active = true;
    bool _foreground = true;
    bool _startScheduled = false;
    bool _startBegun = false;
    bool _started = false;
    Lifecycle _lifecycle = Lifecycle::resumed;
    std::unique_ptr<Timer> _pollTimer;
    QPointer<QQuickWindow> _window;
    QMetaObject::Connection _firstFrame;
    QMetaObject::Connection _visibility;
};

} // namespace velmo
