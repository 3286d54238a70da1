#pragma once

// The base of every screen's view model. View models hold a screen's state and logic; QML only lays
// out. Services are read from the app's container at each use (never kept), and every coroutine of a
// view model awaits through `guarded` (core/async/guarded.h), because the page may close while a
// server answers: the await then ends the coroutine with CancelledError, which the starters of
// held work take as a quiet end.
//
//     QCoro::Task<> SomeModel::load()
//     {
//         const QPointer<SomeModel> self(this);
//         auto sync = service<MailSync>();          // hold what the rest of the call needs
//         auto rows = co_await guarded(self, sync->something());
//         ...                                        // the model is alive here
//     }
//
// A catch block after a guarded await may be reached with the page gone: it tests the guard before
// touching the model. Work that must outlive the page (a save on leaving) holds its own services
// and values and touches the model only after such a test.

#include "core/container/service_container.h"
#include "ui/app_clock.h"
#include "ui/controls/snack_bar_messenger.h"
#include "ui/navigation/app_router.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <memory>

namespace velmo {

class ScreenModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
public:
    explicit ScreenModel(QObject *parent = nullptr);

protected:
    static ServiceContainer &container() { return ServiceContainer::instance(); }
    template<typename T>
    static std::shared_ptr<T> service()
    {
        return container().template get<T>();
    }
    static Clock &clock() { return appClock(container()); }
    // The app-wide snack bar.
    static std::shared_ptr<SnackBarMessenger> messenger();
    // The app's router: push, go, pop (app_router.h).
    static std::shared_ptr<AppRouter> router() { return service<AppRouter>(); }
    // Shows describeMailError of `error` in a timed snack bar.
    static void showError(const std::exception_ptr &error);
};

} // namespace velmo
