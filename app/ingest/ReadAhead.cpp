#include "ingest/ReadAhead.h"

#include "ingest/FileDataStore.h"

#include "Base/RegularFile.h"

#include <QFile>

#include <fcntl.h>

ReadAhead::ReadAhead(std::vector<QString> paths)
    : files(std::move(paths))
{
    // A batch of one has nothing to read ahead.
    if (files.size() > 1)
        reader = std::thread([this]() { run(); });
}

ReadAhead::~ReadAhead()
{
    {
        std::lock_guard<std::mutex> locked(lock);
        stopping = true;
    }
    moved.notify_all();
    if (reader.joinable())
        reader.join();
}

void ReadAhead::reached(size_t index)
{
    {
        std::lock_guard<std::mutex> locked(lock);
        current = index;
    }
    moved.notify_all();
}

void ReadAhead::run()
{
    // The first file is extracted at once: the reader starts with the next.
    for (size_t next = 1; next < files.size(); ++next) {
        {
            std::unique_lock<std::mutex> locked(lock);
            moved.wait(locked, [&]() { return stopping || next <= current + Depth; });
            if (stopping)
                return;
            // Already extracted: nothing to gain.
            if (next <= current)
                continue;
        }
        if (!files[next].isEmpty())
            warm(files[next]);
    }
}

void ReadAhead::warm(const QString& path)
{
    // Opening and closing one of the store's files would drop its locks.
    if (FileDataStore::isStoreFile(path))
        return;
    Base::RegularFile file(QFile::encodeName(path).toStdString());
    if (!file.isOpen())
        return;
    char buffer[FirstBytes];
    if (file.read(buffer, sizeof buffer) == static_cast<long long>(sizeof buffer) && file.size() > FirstBytes)
        ::posix_fadvise(file.fd(), FirstBytes, static_cast<off_t>(AdvisedBytes - FirstBytes), POSIX_FADV_WILLNEED);
}
