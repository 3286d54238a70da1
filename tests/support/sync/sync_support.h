#pragma once

// Helpers shared by the sync and accounts tests: the bounded wait for a task (await.h), and a
// spin of the event loop until a condition holds.

#include "await.h"

#include <QDeadlineTimer>
#include <QTest>

#include <functional>

namespace velmo::test {

// Spins the event loop until `condition` holds or `limitMs` passed; returns the condition.
inline bool spinUntil(const std::function<bool()> &condition, int limitMs = 10000)
{
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

// Lets queued work of the event loop run for a moment.
inline void spin(int ms = 20)
{
    QTest::qWait(ms);
}

} // namespace velmo::test
