/*
 * Keeps the Unix single-instance locks in one unit. Each key names a file in the user's private
 * runtime folder, or /tmp. The segment counts as existing while some process holds an exclusive
 * flock on that file, and the semaphore is a blocking flock on the same kind of file. Opening and
 * locking retry on EINTR so that a signal is not taken for a failure.
 */
#include "process/FileLocks.h"

#include "Base/RuntimeFolder.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// O_NOFOLLOW refuses a link at the lock path, O_CLOEXEC keeps the descriptor and its lock out of
// started programs, and 0600 applies only when the file is made.
int openLockFile(const QString& path)
{
    int fd;
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int lockFile(int fd, int operation)
{
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

QString lockFolder()
{
    const std::string runtime = Base::privateRuntimeFolder();
    if (!runtime.empty())
        return QFile::decodeName(QByteArray::fromStdString(runtime));
    return QStringLiteral("/tmp");
}

QString lockFilePath(const QString& key)
{
    // For key "abc" and runtime folder R this gives R/abc.lock; a slash in the key would point
    // into a subfolder.
    return lockFolder() + QLatin1Char('/') + key + QStringLiteral(".lock");
}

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
    const int probe = openLockFile(path);
    if (probe < 0)
        return false;
    // attach takes the lock only to test it; LOCK_NB makes the test return at once instead of
    // waiting for the holder.
    if (lockFile(probe, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds it: there is no mark to attach to.
        ::close(probe);
        return false;
    }
    // Any error other than EWOULDBLOCK is reported as not attached.
    if (errno != EWOULDBLOCK) {
        ::close(probe);
        return false;
    }
    // The kept descriptor holds no lock; it only makes isAttached true so that detach has
    // something to close.
    fd = probe;
    return true;
}

bool LockFileSegment::create(int, AccessMode)
{
    if (isAttached())
        return false;
    const int candidate = openLockFile(path);
    if (candidate < 0)
        return false;
    // Fails at once when another process holds the lock, and closes the file so no descriptor
    // leaks.
    if (lockFile(candidate, LOCK_EX | LOCK_NB) != 0) {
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

LockFileSemaphore::LockFileSemaphore(const QString& key, int, AccessMode)
    : fd(openLockFile(lockFilePath(key)))
{
}

LockFileSemaphore::~LockFileSemaphore()
{
    if (fd >= 0)
        ::close(fd);
}

bool LockFileSemaphore::acquire()
{
    // Waits without limit for other holders; a file that failed to open makes acquire and release
    // fail at once.
    return fd >= 0 && lockFile(fd, LOCK_EX) == 0;
}

bool LockFileSemaphore::release()
{
    return fd >= 0 && lockFile(fd, LOCK_UN) == 0;
}
