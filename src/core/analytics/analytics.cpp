#include "core/analytics/analytics.h"

namespace velmo {

namespace {
bool startedFlag = false;
int reported = 0;
} // namespace

QCoro::Task<> Analytics::start()
{
    co_return;
}

void Analytics::event(const QString &name, const Parameters &parameters)
{
    if (!startedFlag)
        return;
    // A client would receive the name alone when there are no parameters, else name and map.
    Q_UNUSED(name);
    Q_UNUSED(parameters);
    ++reported;
}

bool Analytics::started()
{
    return startedFlag;
}

int Analytics::reportedCount()
{
    return reported;
}

} // namespace velmo
