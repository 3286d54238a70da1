/*
 * Applies process limits through setrlimit: it forbids core files and lifts the soft open-file
 * limit to the hard one, logging any failure.
 */
#include "platform/process_limits.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <sys/resource.h>

Q_LOGGING_CATEGORY(lcProcessLimits, "velmo.runner.limits")

namespace velmo::platform {

namespace {

// The kernel's ceiling for RLIMIT_NOFILE, which an unlimited hard limit does not lift.
rlim_t openFileCeiling()
{
    QFile file(QStringLiteral("/proc/sys/fs/nr_open"));
    bool ok = false;
    const rlim_t value = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toULongLong(&ok) : 0;
    // An unreadable or zero nr_open falls back to 1,048,576 (1 << 20).
    return ok && value > 0 ? value : rlim_t(1) << 20;
}

} // namespace

void disableCoreDumps()
{
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_CORE, &none) != 0)
        qCWarning(lcProcessLimits) << "core dumps stay allowed:" << std::strerror(errno);
}

void raiseOpenFileLimit()
{
    rlimit limit{};
    // Nothing to do when the limits cannot be read or the soft one already equals the hard one.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    rlimit wanted = limit;
    wanted.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &wanted) == 0)
        return;
    // A refused unlimited hard limit is retried at the kernel's ceiling, if that lies above the
    // current soft limit.
    if (limit.rlim_max == RLIM_INFINITY) {
        wanted.rlim_cur = openFileCeiling();
        if (wanted.rlim_cur > limit.rlim_cur && setrlimit(RLIMIT_NOFILE, &wanted) == 0)
            return;
    }
    qCWarning(lcProcessLimits) << "the open-file limit stays at" << qulonglong(limit.rlim_cur) << ":"
                               << std::strerror(errno);
}

} // namespace velmo::platform
