#pragma once

// The root item of the window (Main.qml is one). It owns the app's service container and keeps it
// installed as ServiceContainer::instance() while it lives, so the services end with the window's
// content rather than at static destruction; background work the app started and that is still
// under way then holds them (core/async/held_work.h) until it has finished. It also
// - turns Esc (when nothing inside took it: a popup, a field), Alt+Left and the mouse's back button
//   into the router's back action;
// - holds the outbox's snack bars (OutboxListener) above every page;
// - stands between the window's close and the end of the app: a page that refuses pops may refuse
//   it (it gets popRefused() and the window stays), and while outbox mail waits, is being sent or
//   failed the window says that it sends it, hides and closes only after that mail went out or
//   failed again (at most 15 s; the outbox keeps what did not go for the next start).

#include "core/async/clock.h"
#include "core/container/service_container.h"
#include "ui/controls/snack_bar_messenger.h"
#include "ui/navigation/app_router.h"

#include <QCoroTask>
#include <QLoggingCategory>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace velmo {

class OutboxListener;

class AppRoot : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmo::AppRouter *router READ router CONSTANT)
    Q_PROPERTY(velmo::SnackBarMessenger *messenger READ messenger CONSTANT)
    // True from the moment a close waits for outbox mail.
    Q_PROPERTY(bool quitting READ quitting NOTIFY quittingChanged)

public:
    // How long a closing window stays, saying that mail goes out, before it hides for the delivery.
    static constexpr qint64 kQuitNoticeMs = 1'500;

    explicit AppRoot(QQuickItem *parent = nullptr);
    ~AppRoot() override;

    // Takes the container over (and its installation as the app's instance), and starts the
    // outbox's snack bars. Called once, before the root's bindings run.
    void adopt(std::unique_ptr<ServiceContainer> container,
               std::unique_ptr<ServiceContainer::ScopedInstance> installation);
    // The container this root's pages read: its own once adopted, else the installed one (tests).
    ServiceContainer &services() const;
    AppRouter *router() const;
    SnackBarMessenger *messenger() const;
    bool quitting() const { return _closing != Closing::open; }

Q_SIGNALS:
    void quittingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    enum class Closing { open, delivering, allowed };
    static constexpr qint64 kQuitLogoutMs = 2'000;
    // The window asks to close: true when it may close now.
    bool _mayClose();
    QCoro::Task<> _deliverThenClose(QPointer<QQuickWindow> window);
    // The page that held the window's close went: close again.
    void _closeAgain();
    // The app ends: the mailboxes' connections log out and the passes under way end (at most
    // kQuitLogoutMs together).
    void _closeConnections();
    void _watchWindow(QQuickWindow *window);

    std::shared_ptr<ServiceContainer> _container;
    std::unique_ptr<ServiceContainer::ScopedInstance> _installation;
    std::unique_ptr<OutboxListener> _outbox;
    QPointer<QQuickWindow> _window;
    QMetaObject::Connection _focusWatch;
    Closing _closing = Closing::open;
};

} // namespace velmo
