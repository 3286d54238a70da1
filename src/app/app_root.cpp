#include "app/app_root.h"

#include "app/app_clock.h"
#include "app/app_router.h"
#include "app/controls/snack_bar_messenger.h"
#include "app/outbox_listener.h"
#include "core/async/async.h"
#include "core/logging/log.h"
#include "features/compose/data/outbox_controller.h"
#include "features/mail/data/mail_gateway.h"
#include "features/mail/data/mail_live_updates.h"
#include "shared/domain/mail_errors.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QQuickWindow>

#include <algorithm>

Q_LOGGING_CATEGORY(lcAppRoot, "velmo.app")

namespace velmo {

AppRoot::AppRoot(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemIsFocusScope, true);
    setAcceptedMouseButtons(Qt::BackButton);
    // Made with a parent already in a window: no scene change will tell us.
    if (window())
        _watchWindow(window());
}

namespace {

// Kept in the container a root owns, so work that only has the container can share in it.
struct ServicesOwner {
    std::weak_ptr<ServiceContainer> container;
};

QCoro::Task<> heldWhile(std::shared_ptr<void> container, std::shared_ptr<void> service, QCoro::Task<> work)
{
    AppRoot::HeldWork held(std::move(container), std::move(service));
    co_await std::move(work);
}

} // namespace

AppRoot::~AppRoot()
{
    // Pages first, while every service they may still touch exists; then the snack bars; then the
    // services, no longer installed as the app's (work still under way holds them until it ends).
    const QList<QQuickItem *> pages = childItems();
    for (QQuickItem *child : pages)
        delete child;
    if (_container)
        _closeConnections();
    _outbox.reset();
    _installation.reset();
    _container.reset();
}

void AppRoot::adopt(std::unique_ptr<ServiceContainer> container,
                    std::unique_ptr<ServiceContainer::ScopedInstance> installation)
{
    _container = std::shared_ptr<ServiceContainer>(std::move(container));
    _container->override<ServicesOwner>(std::make_shared<ServicesOwner>(ServicesOwner{_container}));
    _installation = std::move(installation);
    try {
        _outbox = std::make_unique<OutboxListener>(services(), qmlEngine(this));
    } catch (...) {
        logFailure(lcAppRoot(), QStringLiteral("outbox snack bars"), std::current_exception());
    }
}

namespace {
QCoro::Task<> logOut(std::shared_ptr<MailLiveUpdates> live, std::shared_ptr<MailGateway> gateway)
{
    if (live)
        co_await live->stopAll();
    if (gateway)
        co_await gateway->closeAll();
}
} // namespace

void AppRoot::_closeConnections()
{
    // Before the services end, while the event loop still runs (the pages are gone, so nothing but
    // the connections runs in it): a watch or a session left open would end with the process,
    // without its LOGOUT and halfway through its await.
    ServiceContainer &c = services();
    try {
        std::shared_ptr<MailLiveUpdates> live = c.created<MailLiveUpdates>() ? c.get<MailLiveUpdates>() : nullptr;
        std::shared_ptr<MailGateway> gateway = c.created<MailGateway>() ? c.get<MailGateway>() : nullptr;
        if (!live && !gateway)
            return;
        QCoro::waitFor(withTimeout(Clock::system(), kQuitLogoutMs, logOut(std::move(live), std::move(gateway)), {},
                                   QStringLiteral("выход из ящиков")));
    } catch (...) {
        logFailure(lcAppRoot(), QStringLiteral("выход из ящиков"), std::current_exception());
    }
}

ServiceContainer &AppRoot::services() const
{
    return _container ? *_container : ServiceContainer::instance();
}

std::shared_ptr<ServiceContainer> AppRoot::holdServices(ServiceContainer &container)
{
    if (!container.has<ServicesOwner>())
        return nullptr;
    return container.get<ServicesOwner>()->container.lock();
}

void AppRoot::releaseLater(std::shared_ptr<void> held)
{
    if (!held)
        return;
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [held = std::move(held)]() mutable { held.reset(); }, Qt::QueuedConnection);
}

namespace {
int heldWorkCount = 0; // the GUI thread's only
} // namespace

AppRoot::HeldWork::HeldWork(std::shared_ptr<void> container, std::shared_ptr<void> service)
    : service(std::move(service)), _container(std::move(container))
{
    ++heldWorkCount;
}

AppRoot::HeldWork::~HeldWork()
{
    --heldWorkCount;
    releaseLater(std::move(service));
    releaseLater(std::move(_container));
}

int AppRoot::heldWorkUnderWay()
{
    return heldWorkCount;
}

void AppRoot::startHolding(ServiceContainer &container, std::shared_ptr<void> service, QCoro::Task<> work,
                           const QLoggingCategory &category, QString what)
{
    startDetached(heldWhile(holdServices(container), std::move(service), std::move(work)), category, std::move(what));
}

void startHeld(QCoro::Task<> work, const QLoggingCategory &category, QString what)
{
    AppRoot::startHolding(ServiceContainer::instance(), nullptr, std::move(work), category, std::move(what));
}

namespace {
QCoro::Task<> reported(QCoro::Task<> work, std::shared_ptr<SnackBarMessenger> messenger,
                       const QLoggingCategory *category, QString what)
{
    try {
        co_await std::move(work);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        logFailure(*category, what, failure);
        if (messenger)
            messenger->showText(describeMailError(failure));
    }
}
} // namespace

void startHeldReported(QCoro::Task<> work, const QLoggingCategory &category, QString what)
{
    ServiceContainer &c = ServiceContainer::instance();
    std::shared_ptr<SnackBarMessenger> messenger = c.find<SnackBarMessenger>();
    QCoro::Task<> watched = reported(std::move(work), std::move(messenger), &category, what);
    AppRoot::startHolding(c, nullptr, std::move(watched), category, std::move(what));
}

AppRouter *AppRoot::router() const
{
    try {
        return services().get<AppRouter>().get();
    } catch (...) {
        logFailure(lcAppRoot(), QStringLiteral("router"), std::current_exception());
        return nullptr;
    }
}

SnackBarMessenger *AppRoot::messenger() const
{
    try {
        return services().get<SnackBarMessenger>().get();
    } catch (...) {
        logFailure(lcAppRoot(), QStringLiteral("snack bars"), std::current_exception());
        return nullptr;
    }
}

void AppRoot::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange)
        _watchWindow(value.window);
    QQuickItem::itemChange(change, value);
}

void AppRoot::_watchWindow(QQuickWindow *window)
{
    if (_window)
        _window->removeEventFilter(this);
    disconnect(_focusWatch);
    _window = window;
    if (!window)
        return;
    window->installEventFilter(this);
    // A closed popup hands the focus to the window's own root item, where keys reach no page and no
    // back action: it comes back here.
    _focusWatch = connect(window, &QQuickWindow::activeFocusItemChanged, this, [this] {
        if (_window && _window->activeFocusItem() == _window->contentItem())
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (_window && _window->activeFocusItem() == _window->contentItem() && isVisible())
                        forceActiveFocus();
                },
                Qt::QueuedConnection);
    });
}

bool AppRoot::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && event->type() == QEvent::Close) {
        if (_closing == Closing::allowed || _mayClose())
            return false;
        event->ignore();
        return true;
    }
    return QQuickItem::eventFilter(watched, event);
}

bool AppRoot::_mayClose()
{
    if (_closing == Closing::delivering)
        return false;
    AppRouter *r = services().created<AppRouter>() ? router() : nullptr;
    if (r && r->refuseQuit())
        return false; // the page asks the user; closing again goes on from there
    ServiceContainer &c = services();
    if (!c.created<OutboxController>())
        return true;
    std::shared_ptr<OutboxController> outbox = c.get<OutboxController>();
    // A failed entry gets one more try too; what still does not go is kept for the next start.
    const bool waiting = std::any_of(outbox->state().cbegin(), outbox->state().cend(), [](const OutboxEntryPtr &e) {
        return e->status() != OutboxStatus::sent;
    });
    if (!waiting && !outbox->delivering())
        return true;
    _closing = Closing::delivering;
    Q_EMIT quittingChanged();
    startDetached(_deliverThenClose(_window), lcAppRoot(), QStringLiteral("отправка перед выходом"));
    return false;
}

QCoro::Task<> AppRoot::_deliverThenClose(QPointer<QQuickWindow> window)
{
    QPointer<AppRoot> self(this);
    ServiceContainer &c = services();
    std::shared_ptr<OutboxController> outbox = c.get<OutboxController>();
    std::shared_ptr<SnackBarMessenger> messenger = c.get<SnackBarMessenger>();
    Clock &clock = appClock(c);
    // Started first: its bars ("Отправляем…") come before the one that says why the window waits.
    QCoro::Task<bool> delivery = outbox->deliverBeforeQuit(OutboxController::kQuitWaitMs);
    const qsizetype count = std::count_if(outbox->state().cbegin(), outbox->state().cend(),
                                          [](const OutboxEntryPtr &e) { return e->status() == OutboxStatus::sending; });
    // Only a Sent copy still under way: nothing to tell.
    if (count > 0) {
        messenger->showText(count > 1 ? QStringLiteral("Отправляем письма перед закрытием…")
                                      : QStringLiteral("Отправляем письмо перед закрытием…"),
                            kQuitNoticeMs + 1000);
        // The user reads it; then out of their way while the mail goes; the app ends once it went.
        QCoro::Task<> notice = sleep(clock, kQuitNoticeMs);
        co_await std::move(notice);
    }
    if (self && window)
        window->hide();
    const bool all = co_await std::move(delivery);
    if (!all)
        qCWarning(lcAppRoot) << "closing with outbox mail still under way";
    if (!self || !window)
        co_return;
    _closing = Closing::allowed;
    window->close();
}

void AppRoot::keyPressEvent(QKeyEvent *event)
{
    const bool back = (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
        || (event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier) || event->key() == Qt::Key_Back;
    if (!back) {
        QQuickItem::keyPressEvent(event);
        return;
    }
    if (AppRouter *r = router())
        r->maybePop();
    event->accept();
}

void AppRoot::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::BackButton) {
        QQuickItem::mousePressEvent(event);
        return;
    }
    if (AppRouter *r = router())
        r->maybePop();
    event->accept();
}

} // namespace velmo
