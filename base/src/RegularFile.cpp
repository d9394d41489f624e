/*
 * Opens a path read-only and keeps the descriptor only when it is a regular file reached without a
 * symbolic link as its last component, recording the size seen at open. The destructor closes the
 * descriptor unless release or releaseStream has handed ownership out. readAll and readFile read
 * the whole file into a byte vector, retrying interrupted reads.
 */
#include "Base/RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Base {

RegularFile::RegularFile(const std::string& path)
{
    // O_NONBLOCK stops the open from hanging on a FIFO or device before fstat can reject it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return;
    }
    // Reads of a regular file never wait; clear the flag anyway for callers
    // that hand the descriptor to other libraries.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_fd = fd;
    m_size = static_cast<std::uint64_t>(info.st_size);
}

RegularFile::~RegularFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int RegularFile::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

std::FILE* RegularFile::releaseStream()
{
    if (m_fd < 0)
        return nullptr;
    // If fdopen fails, the descriptor stays owned here and the destructor still closes it.
    std::FILE* stream = ::fdopen(m_fd, "rb");
    if (stream)
        m_fd = -1;
    return stream;
}

long long RegularFile::read(void* buffer, std::size_t count)
{
    if (m_fd < 0)
        return -1;
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, count);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

bool RegularFile::readAll(std::vector<unsigned char>& bytes)
{
    bytes.clear();
    if (m_fd < 0)
        return false;
    // Sized from the open-time size, so bytes added later are not read.
    bytes.resize(static_cast<std::size_t>(m_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const long long n = read(bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            bytes.clear();
            return false;
        }
        if (n == 0)
            break; // the file shrank since it was opened
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return true;
}

bool RegularFile::readFile(const std::string& path, std::vector<unsigned char>& bytes, std::uint64_t maxSize)
{
    bytes.clear();
    RegularFile file(path);
    // A file over maxSize fails before any read; on every failure bytes is left empty.
    return file.isOpen() && file.size() <= maxSize && file.readAll(bytes);
}

} // namespace Base
