#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// Reads the next files of a batch while the current one is extracted, so
// that their first bytes are in the page cache when their turn comes: on a
// FUSE volume each look-up and read is a round trip to its server, which
// then overlaps with the work on the file before. It reads nothing that is
// not a regular file, and never the store's own files. Files are stored in
// their order all the same; this only warms caches.
class ReadAhead
{
public:
    // Files in the order they will be extracted; an empty path is skipped.
    explicit ReadAhead(std::vector<QString> paths);
    // Stops reading ahead and waits for the reader.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The file at `index` is extracted now: the reader may go up to Depth
    // files beyond it.
    void reached(size_t index);

    // Files read ahead of the current one, at most.
    static constexpr size_t Depth = 4;
    // Bytes read from each file; beyond them the kernel is asked to read on.
    static constexpr size_t FirstBytes = 64 * 1024;
    static constexpr size_t AdvisedBytes = 4 * 1024 * 1024;

    // Warms the caches for one file.
    static void warm(const QString& path);

private:
    void run();

    std::vector<QString> files;
    std::mutex lock;
    std::condition_variable moved;
    size_t current = 0;
    bool stopping = false;
    std::thread reader;
};
