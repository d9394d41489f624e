/*
 * Implements the run mark as a flock on the key's lock file, using the helpers from LockFiles.
 * create takes the lock without waiting; attach only probes whether another process holds it.
 */
#include "process/LockFileSegment.h"

#include "process/LockFiles.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

LockFileSegment::LockFileSegment(const QString& key)
    : path(lockFilePath(key))
{
}

LockFileSegment::~LockFileSegment()
{
    detach();
}

bool LockFileSegment::attach(AccessMode)
{
    if (isAttached())
        return false;
    const int probe = openNoFollow(path, O_RDWR | O_CREAT, 0600);
    if (probe < 0)
        return false;
    // The probe locks with LOCK_NB, so it never waits for a live holder.
    if (lockRetrying(probe, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds it: there is no mark to attach to.
        ::close(probe);
        return false;
    }
    if (errno != EWOULDBLOCK) {
        ::close(probe);
        return false;
    }
    // This descriptor holds no lock; it only makes isAttached true so that detach has something to
    // close.
    fd = probe;
    return true;
}

bool LockFileSegment::create(int, AccessMode)
{
    if (isAttached())
        return false;
    const int candidate = openNoFollow(path, O_RDWR | O_CREAT, 0600);
    if (candidate < 0)
        return false;
    // Another holder makes create fail at once, and the file is closed so nothing leaks.
    if (lockRetrying(candidate, LOCK_EX | LOCK_NB) != 0) {
        ::close(candidate);
        return false;
    }
    fd = candidate;
    return true;
}

bool LockFileSegment::detach()
{
    if (!isAttached())
        return false;
    // Closing the only descriptor of this open file drops its lock.
    ::close(fd);
    fd = -1;
    return true;
}
