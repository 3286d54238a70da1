#include "core/async/held_work.h"

#include "core/async/async.h"
#include "core/container/service_container.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

#include <deque>

namespace velmo {

namespace {

// Kept in a shared container, so work that only has the container can share in it.
struct ServicesOwner {
    std::weak_ptr<ServiceContainer> container;
};

int heldWorkCount = 0; // the GUI thread's only

// What releaseLater holds until its turn. A queued event that Qt discards unrun while the
// application ends would drop its share under the lock that posting takes, and a service that
// posts in its destructor would hang the exit; so events only pop from here, and what is left
// at the end goes while the application still runs.
std::deque<std::shared_ptr<void>> &pendingReleases()
{
    static std::deque<std::shared_ptr<void>> pending;
    return pending;
}
bool exitReleaseRegistered = false;

void releaseOne()
{
    auto &pending = pendingReleases();
    if (pending.empty())
        return;
    std::shared_ptr<void> held = std::move(pending.front());
    pending.pop_front();
    held.reset();
}

void releaseAllAtExit()
{
    exitReleaseRegistered = false;
    while (!pendingReleases().empty())
        releaseOne();
    // No loop runs any more to take the deletions those releases asked for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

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
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QCoreApplication::closingDown())
        return; // no later turn comes: at once
    if (!exitReleaseRegistered) {
        qAddPostRoutine(releaseAllAtExit);
        exitReleaseRegistered = true;
    }
    pendingReleases().push_back(std::move(held));
    QMetaObject::invokeMethod(app, &releaseOne, Qt::QueuedConnection);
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
