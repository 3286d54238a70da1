#include "core/async/held_work.h"

#include "core/async/async.h"
#include "core/container/service_container.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace velmo {

namespace {

// Kept in a shared container, so work that only has the container can share in it.
struct ServicesOwner {
    std::weak_ptr<ServiceContainer> container;
};

int heldWorkCount = 0; // the GUI thread's only

QCoro::Task<> heldWhile(std::shared_ptr<void> container, std::shared_ptr<void> service, QCoro::Task<> work)
{
    HeldWork held(std::move(container), std::move(service));
    co_await std::move(work);
}

} // namespace

void shareServices(const std::shared_ptr<ServiceContainer> &container)
{
    container->override<ServicesOwner>(std::make_shared<ServicesOwner>(ServicesOwner{container}));
}

std::shared_ptr<ServiceContainer> holdServices(ServiceContainer &container)
{
    if (!container.has<ServicesOwner>())
        return nullptr;
    return container.get<ServicesOwner>()->container.lock();
}

void releaseLater(std::shared_ptr<void> held)
{
    if (!held)
        return;
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [held = std::move(held)]() mutable { held.reset(); }, Qt::QueuedConnection);
}

HeldWork::HeldWork(std::shared_ptr<void> container, std::shared_ptr<void> service)
    : service(std::move(service)), _container(std::move(container))
{
    ++heldWorkCount;
}

HeldWork::~HeldWork()
{
    --heldWorkCount;
    releaseLater(std::move(service));
    releaseLater(std::move(_container));
}

int heldWorkUnderWay()
{
    return heldWorkCount;
}

void startHolding(ServiceContainer &container, std::shared_ptr<void> service, QCoro::Task<> work,
                  const QLoggingCategory &category, QString what)
{
    startDetached(heldWhile(holdServices(container), std::move(service), std::move(work)), category, std::move(what));
}

void startHeld(QCoro::Task<> work, const QLoggingCategory &category, QString what)
{
    startHolding(ServiceContainer::instance(), nullptr, std::move(work), category, std::move(what));
}

} // namespace velmo
