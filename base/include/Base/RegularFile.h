#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Base {

// A file opened for reading only when it is a regular file: the open neither
// blocks (FIFOs, devices) nor follows a final symbolic link, and fstat must
// show a regular file. Anything else leaves the object closed.
class RegularFile
{
public:
    explicit RegularFile(const std::string& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // Size at opening time.
    std::uint64_t size() const { return m_size; }
    // Gives the descriptor to the caller, who must close it.
    int release();
    // Gives the file to the caller as a stream ("rb"), or null; the caller
    // closes it.
    std::FILE* releaseStream();

    // Reads up to `count` bytes, retrying on EINTR; 0 at the end, -1 on error.
    long long read(void* buffer, std::size_t count);

    // The whole file (its size at opening time at most); false on a read error.
    bool readAll(std::vector<unsigned char>& bytes);

    // The whole file, when it is regular and at most `maxSize` bytes long.
    static bool readFile(const std::string& path, std::vector<unsigned char>& bytes, std::uint64_t maxSize);

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

} // namespace Base
