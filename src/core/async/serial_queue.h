#pragma once

// One chain of operations: each starts when the one before it has ended, failed or not. A queued
// operation runs even when the queue itself is gone (its state is shared); guard the owner inside.

#include "core/async/async.h"

#include <QCoroTask>

#include <functional>

namespace velmo {

class SerialQueue {
public:
    template<typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> operation)
    {
        return _queue.run<T>(0, std::move(operation));
    }

    bool busy() const { return _queue.busy(0); }

private:
    KeyedQueue<int> _queue;
};

} // namespace velmo
