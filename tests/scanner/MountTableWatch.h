#pragma once

// Whether the machine's mount table changed while a test looked at volumes.
// Other tests mount and unmount volumes meanwhile, which gives the drive
// letters out again and changes the snapshots of the mounted volumes: a test
// tries again only when that happened, never on a wrong answer alone.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

class MountTableWatch
{
public:
    MountTableWatch() : m_fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {}
    ~MountTableWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    MountTableWatch(const MountTableWatch&) = delete;
    MountTableWatch& operator=(const MountTableWatch&) = delete;

    // Whether a mount or an unmount happened since the watch was made.
    bool changed()
    {
        pollfd event = {m_fd, POLLPRI, 0};
        if (!m_changed && m_fd >= 0 && ::poll(&event, 1, 0) > 0 && (event.revents & (POLLPRI | POLLERR)))
            m_changed = true;
        return m_changed;
    }

    // Runs `attempt` (true for a right answer) again only while the mount
    // table changed during the last run, at most `attempts` times; whether
    // the last run answered rightly.
    template <class Attempt>
    static bool whileTableChanges(Attempt attempt, int attempts = 20)
    {
        for (int i = 1;; ++i) {
            MountTableWatch watch;
            if (attempt())
                return true;
            if (!watch.changed() || i >= attempts)
                return false;
        }
    }

private:
    int m_fd;
    bool m_changed = false;
};
