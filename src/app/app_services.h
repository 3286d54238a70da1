#pragma once

// The app's services and how they are opened before the first page.

#include <QCoroTask>

#include <memory>

namespace velmo {

class AppRouter;
class ServiceContainer;

// The router over the container's account list: it starts and redirects by whether there are
// accounts, and follows the list's changes.
std::shared_ptr<AppRouter> makeAppRouter(ServiceContainer &container);

// Registers every service of the app: each feature's provide…, the snack-bar messenger and the
// router. The preferences store and the database stay unusable until openAppStores() puts the
// opened instances in (their provide… registers a body that fails).
void registerAppServices(ServiceContainer &container);

// In this order: the analytics start (it starts nothing on this build), the preferences store, the
// mail database; the two stores then replace their providers. A failure ends it there.
QCoro::Task<> openAppStores(ServiceContainer &container);

// Runs `task` to its end in a nested event loop (which also ends when it throws) and rethrows its
// failure.
void runToEnd(QCoro::Task<> task);

} // namespace velmo
