/*
 * Takes the profile lock with a non-blocking flock on a file opened by path. It keeps the
 * descriptor as the held lock until unlock() or destruction closes it.
 */
#include "platform/profile_lock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace velmo::platform {

ProfileLock::ProfileLock(QString path) : _path(std::move(path))
{
}

ProfileLock::~ProfileLock()
{
    unlock();
}

ProfileLock::Result ProfileLock::tryLock()
{
    if (_fd >= 0)
        return Result::acquired;
    const QByteArray name = QFile::encodeName(_path);
    // Close-on-exec: a program the app starts must not keep the profile locked after we end.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        _error = QStringLiteral("%1: %2").arg(_path, QString::fromLocal8Bit(std::strerror(errno)));
        return Result::failed;
    }
    int locked;
    // Retried only when a signal interrupts the call.
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        _fd = fd;
        _error.clear();
        return Result::acquired;
    }
    // errno is saved because close() may change it.
    const int why = errno;
    ::close(fd);
    if (why == EWOULDBLOCK)
        return Result::heldElsewhere;
    _error = QStringLiteral("%1: %2").arg(_path, QString::fromLocal8Bit(std::strerror(why)));
    return Result::failed;
}

void ProfileLock::unlock()
{
    if (_fd < 0)
        return;
    ::close(_fd);
    _fd = -1;
}

} // namespace velmo::platform
