/*
 * Implements the cross-process semaphore as a flock on the key's lock file, opened in the
 * constructor.
 */
#include "process/LockFileSemaphore.h"

#include "process/LockFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

LockFileSemaphore::LockFileSemaphore(const QString& key, int, AccessMode)
    : fd(openNoFollow(lockFilePath(key), O_RDWR | O_CREAT, 0600))
{
}

LockFileSemaphore::~LockFileSemaphore()
{
    if (fd >= 0)
        ::close(fd);
}

bool LockFileSemaphore::acquire()
{
    // Blocks until no other descriptor holds the lock.
    return fd >= 0 && lockRetrying(fd, LOCK_EX) == 0;
}

bool LockFileSemaphore::release()
{
    return fd >= 0 && lockRetrying(fd, LOCK_UN) == 0;
}
