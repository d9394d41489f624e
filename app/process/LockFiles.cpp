/*
 * Implements the path and system-call helpers shared by the lock-file segment, the semaphore and
 * the store lock.
 */
#include "process/LockFiles.h"

#include "Base/RuntimeFolder.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

QString lockFolder()
{
    const std::string runtime = Base::privateRuntimeFolder();
    if (!runtime.empty())
        return QFile::decodeName(QByteArray::fromStdString(runtime));
    // Used only when the runtime-folder helper returns an empty path.
    return QStringLiteral("/tmp");
}

QString lockFilePath(const QString& key)
{
    return lockFolder() + QLatin1Char('/') + key + QStringLiteral(".lock");
}

int openNoFollow(const QString& path, int flags, mode_t mode)
{
    int fd;
    do {
        // O_CLOEXEC and O_NOFOLLOW are added to whatever flags the caller asks for; mode matters
        // only when O_CREAT makes the file.
        fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int lockRetrying(int fd, int operation)
{
    int result;
    do {
        // Any error other than EINTR is returned with errno as flock left it, and callers read it
        // for EWOULDBLOCK.
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}
