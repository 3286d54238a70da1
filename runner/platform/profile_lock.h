#pragma once

#include <QString>

namespace velmo::platform {

// An exclusive lock on a file in the profile, held while this object lives. An flock(2) lock: the
// kernel drops it when the process ends, however it ends, so a crashed or killed holder leaves
// nothing that blocks the next start (the file itself stays and is simply locked again).
class ProfileLock {
public:
    enum class Result {
        acquired,
        heldElsewhere, // another process holds it
        failed, // the file cannot be opened or locked here (errorString() says why)
    };

    explicit ProfileLock(QString path);
    ~ProfileLock();
    ProfileLock(const ProfileLock &) = delete;
    ProfileLock &operator=(const ProfileLock &) = delete;

    // Never waits. Once acquired, later calls answer acquired until unlock().
    Result tryLock();
    void unlock();
    bool isHeld() const { return _fd >= 0; }
    const QString &path() const { return _path; }
    QString errorString() const { return _error; }

private:
    QString _path;
    int _fd = -1;
    QString _error;
};

} // namespace velmo::platform
