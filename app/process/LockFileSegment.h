#pragma once

#include <QString>

// What the single-instance guard uses on Unix in place of Qt's System V
// shared memory and semaphore. Those are found through ftok keys, which keep
// only 16 bits of a key file's inode: an unrelated object (another program's,
// or one left by an instance in another temporary folder) could be taken for
// ours, refusing the start or stalling it. This class and LockFileSemaphore
// hold an exclusive flock on a file named by the key instead: the kernel drops the lock when the
// holder ends, however it ends, and a started child never inherits it (the
// files are opened close-on-exec). The files stay in place; removing one
// while another process opens it would split the lock.

// The mark that an instance runs: it "exists" while some process holds the
// lock on its file.
class LockFileSegment
{
public:
    enum AccessMode { ReadOnly, ReadWrite };

    explicit LockFileSegment(const QString& key);
    ~LockFileSegment();

    LockFileSegment(const LockFileSegment&) = delete;
    LockFileSegment& operator=(const LockFileSegment&) = delete;

    // True when another process holds the mark; the object then counts as
    // attached until detach. The mode is ignored.
    bool attach(AccessMode mode = ReadWrite);
    // True when this object now holds the mark (size and mode are ignored);
    // false when another process holds it or the file cannot be locked.
    bool create(int size, AccessMode mode = ReadWrite);
    bool detach();
    bool isAttached() const { return fd >= 0; }

private:
    QString path;
    int fd = -1;
};
