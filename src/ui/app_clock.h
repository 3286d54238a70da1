#pragma once

#include "core/async/clock.h"
#include "core/container/service_container.h"

namespace velmo {

// The clock screens and view models time their waits on: the container's Clock when one is
// registered (tests override it with a FakeClock), else the system clock.
inline Clock &appClock(ServiceContainer &container = ServiceContainer::instance())
{
    if (container.has<Clock>())
        return *container.get<Clock>();
    return Clock::system();
}

} // namespace velmo
