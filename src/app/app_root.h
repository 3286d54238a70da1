#pragma once

// The root item of the window (Main.qml is one). It owns the app's service container and keeps it
// installed as ServiceContainer::instance() while it lives, so the services end with the window's
// content rather than at static destruction; background work the app started and that is still
// under way then holds them (holdServices) until it has finished. It also
// - turns Esc (when nothing inside took it: a popup, a field), Alt+Left and the mouse's back button
//   into the router's back action;
// - holds the outbox's snack bars (OutboxListener) above every page;
// - stands between the window's close and the end of the app: a page that refuses pops may refuse
//   it (it gets popRefused() and the window stays), and while outbox mail waits, is being sent or
//   failed the window says that it sends it, hides and closes only after that mail went out or
//   failed again (at most 15 s; the outbox keeps what did not go for the next start).

#include "app/app_router.h"
#include "app/controls/snack_bar_messenger.h"
#include "core/async/clock.h"
#include "core/container/service_container.h"

#include <QCoroTask>
#include <QLoggingCategory>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace velmo {

class OutboxListener;

// Starts a screen's work without waiting. Until it ends it holds the app's services and counts as
// held work: a page may close, and the window go, while a server or the keyring answers.
void startHeld(QCoro::Task<> work, const QLoggingCategory &category, QString what);
// The same for work the user asked for: a failure is also shown, describeMailError's text in a snack
// bar, so that nothing fails without a word.
void startHeldReported(QCoro::Task<> work, const QLoggingCategory &category, QString what);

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
    // A share in the container a root owns (null for one no root owns): work started without
    // waiting holds it, so its services do not end under it when the root goes first. Let go of
    // it with releaseLater, never inside a service's own callback.
    static std::shared_ptr<ServiceContainer> holdServices(ServiceContainer &container);
    // Drops `held` on a later turn of the event loop (at once without an application).
    static void releaseLater(std::shared_ptr<void> held);
    // Background work under way (startHolding, the runtime's chores): while it lives it is counted
    // and holds the services and `service`, and lets go of both on a later turn (its end runs
    // inside the callbacks of the services it used). A container no root owns (a test's) must not
    // end before the count is back at 0.
    class HeldWork {
    public:
        explicit HeldWork(std::shared_ptr<void> container, std::shared_ptr<void> service = nullptr);
        ~HeldWork();
        std::shared_ptr<void> service;
        HeldWork(const HeldWork &) = delete;
        HeldWork &operator=(const HeldWork &) = delete;

    private:
        std::shared_ptr<void> _container;
    };
    static int heldWorkUnderWay();
    // Starts `work` without waiting; until it ends it holds `container`'s services and `service`.
    // A failure is logged under `category` with `what`.
    static void startHolding(ServiceContainer &container, std::shared_ptr<void> service, QCoro::Task<> work,
                             const QLoggingCategory &category, QString what);

    AppRouter *router() const;
    SnackBarMessenger *messenger() const;
    bool quitting() const { return _closing != Closing::open; }
    OutboxListener *outboxListener() const { return _outbox.get(); }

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
    // The app ends: the mailboxes' connections log out (at most kQuitLogoutMs).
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
