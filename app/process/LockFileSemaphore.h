#pragma once

#include <QString>

// What the single-instance guard uses on Unix in place of Qt's system
// semaphore (see LockFileSegment.h).
// A binary semaphore across processes: acquire waits for the lock on the
// key's file, release gives it back.
class LockFileSemaphore
{
public:
    enum AccessMode { Open, Create };

    // The initial value and mode are ignored: the lock starts free, and a
    // holder that ended has released it.
    LockFileSemaphore(const QString& key, int initialValue = 0, AccessMode mode = Open);
    ~LockFileSemaphore();

    LockFileSemaphore(const LockFileSemaphore&) = delete;
    LockFileSemaphore& operator=(const LockFileSemaphore&) = delete;

    bool acquire();
    bool release();

private:
    int fd = -1;
};
