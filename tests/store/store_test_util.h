#pragma once

// The older name of the blocking wait (await.h), still used by the agent tests.

#include "await.h"

namespace velmo::test {

template<typename T>
T wait(QCoro::Task<T> task)
{
    return await(std::move(task));
}

} // namespace velmo::test
