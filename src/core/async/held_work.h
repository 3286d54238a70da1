#pragma once

// Held work: work started without waiting that keeps the app's services alive until it ends. A page
// may close, and the window go, while a server or the keyring answers; the services must not end
// under such work. The container's owner (the app's root item) lets work share in it with
// shareServices; a container nobody shares (a test's) must not end before heldWorkUnderWay() is 0.

#include <QCoroTask>
#include <QLoggingCategory>
#include <QString>

#include <memory>

namespace velmo {

class ServiceContainer;

// Lets work started on `container` hold it: its owner calls this once it owns it.
void shareServices(const std::shared_ptr<ServiceContainer> &container);
// A share in the container (null for one nobody shared): work started without waiting holds it, so
// its services do not end under it when their owner goes first. Let go of it with releaseLater,
// never inside a service's own callback.
std::shared_ptr<ServiceContainer> holdServices(ServiceContainer &container);
// Drops `held` on a later turn of the event loop (at once without an application).
void releaseLater(std::shared_ptr<void> held);

// Background work under way (startHolding, the runtime's chores): while it lives it is counted and
// holds the services and `service`, and lets go of both on a later turn (its end runs inside the
// callbacks of the services it used).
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
int heldWorkUnderWay();

// Starts `work` without waiting; until it ends it holds `container`'s services and `service`.
// A failure is logged under `category` with `what`.
void startHolding(ServiceContainer &container, std::shared_ptr<void> service, QCoro::Task<> work,
                  const QLoggingCategory &category, QString what);
// Starts a screen's work without waiting, holding the app's services (ServiceContainer::instance()).
void startHeld(QCoro::Task<> work, const QLoggingCategory &category, QString what);

} // namespace velmo
