#pragma once

// The process out of file descriptors, for tests of what fails then and of what must not use
// them up. Header-only (velmo_test_support).
//
//   const int before = velmo::test::openDescriptors();
//   { velmo::test::DescriptorsUsedUp full; /* no file or socket can be opened here */ }

#include <QDir>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace velmo::test {

// The descriptors this process holds (the entries of /proc/self/fd, the listing's own included).
inline int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// Lowers the soft limit on open files near what is open now and opens /dev/null until no
// descriptor is left but `spare`; gives all back (and the limit) when it goes.
class DescriptorsUsedUp {
public:
    explicit DescriptorsUsedUp(int spare = 0)
    {
        ::getrlimit(RLIMIT_NOFILE, &_saved);
        rlimit low = _saved;
        low.rlim_cur = std::min<rlim_t>(_saved.rlim_cur, rlim_t(openDescriptors() + 64));
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            _fds.push_back(fd);
        }
        for (int i = 0; i < spare && !_fds.empty(); ++i) {
            ::close(_fds.back());
            _fds.pop_back();
        }
    }
    ~DescriptorsUsedUp() { release(); }
    DescriptorsUsedUp(const DescriptorsUsedUp &) = delete;
    DescriptorsUsedUp &operator=(const DescriptorsUsedUp &) = delete;

    void release()
    {
        for (const int fd : _fds)
            ::close(fd);
        _fds.clear();
        if (!_released)
            ::setrlimit(RLIMIT_NOFILE, &_saved);
        _released = true;
    }
    bool filled() const { return !_fds.empty(); }

private:
    rlimit _saved{};
    std::vector<int> _fds;
    bool _released = false;
};

} // namespace velmo::test
