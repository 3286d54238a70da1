/*
 * Keeps the inherited standard streams, puts the null device on any of descriptors 0 to 2 that is
 * closed, and detects a tracer through /proc.
 */
#include "platform/console.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace velmo::platform {

namespace {

bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

} // namespace

bool attachParentConsole()
{
    // Checked before the loop, which would otherwise leave descriptor 2 open.
    const bool inherited = isOpen(STDERR_FILENO);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (isOpen(fd))
            continue;
        // open() returns the lowest free number, which is `fd` itself when the lower ones are open.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
    return inherited;
}

bool debuggerPresent()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // A TracerPid of 0 means no tracer; any other process id means one is attached.
        if (line.startsWith("TracerPid:"))
            return line.mid(10).trimmed().toLongLong() != 0;
    }
    return false;
}

void attachDebugConsole()
{
}

} // namespace velmo::platform
