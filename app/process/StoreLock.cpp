#include "process/StoreLock.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include "process/LockFiles.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The store's own path with its links resolved, so that every path to one
// store meets one lock; the path as given while the store does not exist.
QString resolvedStore(const QString& storePath)
{
    const QString canonical = QFileInfo(storePath).canonicalFilePath();
    return canonical.isEmpty() ? storePath : canonical;
}

#ifdef Q_OS_UNIX
// The lock file, made when missing: a regular file of the user's own with
// mode 0600. Opened for reading alone when it exists on a file system that
// takes no writes now, so that a program started then still meets the lock
// of one started earlier. -1 when there is no such file to use.
int openLockFile(const QString& path)
{
    int fd = openNoFollow(path, O_RDWR | O_CREAT, 0600);
    if (fd < 0 && (errno == EROFS || errno == EACCES))
        fd = openNoFollow(path, O_RDONLY);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    if ((st.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    return fd;
}
#endif

} // namespace

StoreLock::StoreLock(const QString& storePath) : store(storePath) {}

StoreLock::~StoreLock()
{
#ifdef Q_OS_UNIX
    // A lock on the store file itself goes with the process (see tryLock).
    if (fd >= 0 && !onStore)
        ::close(fd);
#endif
}

QString StoreLock::lockFilePathOf(const QString& storePath)
{
    return resolvedStore(storePath) + QStringLiteral(".lock");
}

bool StoreLock::tryLock()
{
#ifdef Q_OS_UNIX
    if (fd >= 0)
        return true;
    const QString lockFile = lockFilePathOf(store);
    const QString storeFile = resolvedStore(store);
    // The store file is locked only when the lock file cannot serve. It is
    // taken before the store is opened and held until the process ends:
    // closing a descriptor of it while SQLite uses the store would drop
    // SQLite's own locks in this process.
    for (const QString& candidate : {lockFile, storeFile}) {
        const int file = candidate == lockFile ? openLockFile(candidate) : openNoFollow(candidate, O_RDONLY);
        if (file < 0)
            continue;
        if (lockRetrying(file, LOCK_EX | LOCK_NB) == 0) {
            fd = file;
            locked = candidate;
            onStore = candidate == storeFile;
            return true;
        }
        const bool held = errno == EWOULDBLOCK;
        ::close(file);
        if (held)
            return false;
        // A file system without locks: the store file may still take one.
    }
    return true;
#else
    return true;
#endif
}
