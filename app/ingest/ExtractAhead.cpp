#include "ingest/ExtractAhead.h"

#include "ingest/FileDataStore.h"

#include <QFile>

#include <algorithm>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The file's size in bytes, from what the kernel holds when it can; 0 when
// unknown.
size_t fileSize(const std::wstring& path)
{
    const QByteArray name = QFile::encodeName(QString::fromStdWString(path));
#if defined(STATX_SIZE) && defined(AT_STATX_DONT_SYNC)
    struct statx known = {};
    if (::statx(AT_FDCWD, name.constData(), AT_STATX_DONT_SYNC, STATX_SIZE, &known) == 0)
        return static_cast<size_t>(known.stx_size);
#else
    struct stat file = {};
    if (::stat(name.constData(), &file) == 0)
        return static_cast<size_t>(file.st_size);
#endif
    return 0;
}

// Characters per byte of file, the most seen so far for each extension,
// in this process: a compressed document gives many more characters than
// it has bytes.
struct Expansion
{
    std::mutex lock;
    std::map<std::wstring, double> perByte;
};

Expansion& expansion()
{
    static Expansion known;
    return known;
}

} // namespace

size_t ExtractAhead::expectedChars(const std::wstring& extension, size_t bytes)
{
    Expansion& known = expansion();
    std::lock_guard<std::mutex> locked(known.lock);
    const auto found = known.perByte.find(extension);
    // A type not extracted yet may give any number: as many as are held.
    if (found == known.perByte.end())
        return HeldChars;
    return static_cast<size_t>(static_cast<double>(std::max<size_t>(bytes, 1)) * std::max(found->second, 1.0));
}

void ExtractAhead::noteChars(const std::wstring& extension, size_t bytes, size_t chars)
{
    const double perByte = static_cast<double>(chars) / static_cast<double>(std::max<size_t>(bytes, 1));
    Expansion& known = expansion();
    std::lock_guard<std::mutex> locked(known.lock);
    double& most = known.perByte[extension];
    most = std::max(most, perByte);
}

ExtractAhead::ExtractAhead(std::vector<File> list)
    : files(std::move(list))
    , results(files.size())
{
    size_t wanted = 0;
    for (const File& file : files)
        wanted += file.path.empty() ? 0 : 1;
    // One file alone gains nothing from a second thread.
    if (wanted > 1)
        extractor = std::thread([this]() { run(); });
    else
        stopping = true;
}

ExtractAhead::~ExtractAhead()
{
    {
        std::lock_guard<std::mutex> locked(lock);
        stopping = true;
    }
    room.notify_all();
    if (extractor.joinable())
        extractor.join();
}

void ExtractAhead::giveUpBefore(size_t index)
{
    for (size_t i = taken; i < index && i < results.size(); ++i) {
        if (results[i].state == State::Done) {
            held -= results[i].text.size();
            std::wstring().swap(results[i].text);
        }
    }
    if (index > taken)
        taken = index;
}

bool ExtractAhead::take(size_t index, std::wstring& text)
{
    std::unique_lock<std::mutex> locked(lock);
    giveUpBefore(index);
    if (index >= files.size() || files[index].path.empty()) {
        wakeExtractor(locked);
        return false;
    }
    if (results[index].state == State::Waiting) {
        // Not begun (held back, or the extractor is behind): the caller
        // extracts it, and the extractor passes over it.
        taken = index + 1;
        wakeExtractor(locked);
        return false;
    }
    if (results[index].state != State::Done) {
        workerWaiting = true;
        ready.wait(locked, [&]() { return results[index].state == State::Done; });
        workerWaiting = false;
    }
    held -= results[index].text.size();
    text.swap(results[index].text);
    std::wstring().swap(results[index].text);
    taken = index + 1;
    wakeExtractor(locked);
    return true;
}

void ExtractAhead::wakeExtractor(std::unique_lock<std::mutex>& locked)
{
    // Waking a thread costs a system call: only when it waits.
    if (!extractorWaiting)
        return;
    locked.unlock();
    room.notify_one();
    locked.lock();
}

void ExtractAhead::run()
{
    for (size_t next = 0; next < files.size(); ++next) {
        if (files[next].path.empty())
            continue;
        const size_t size = fileSize(files[next].path);
        const size_t expected = expectedChars(files[next].extension, size);
        {
            std::unique_lock<std::mutex> locked(lock);
            const auto mayGo = [&]() {
                return stopping || next < taken || (next <= taken + Depth && held + expected <= HeldChars);
            };
            if (!mayGo()) {
                extractorWaiting = true;
                room.wait(locked, mayGo);
                extractorWaiting = false;
            }
            if (stopping)
                return;
            // Its turn has passed: the worker reads it itself.
            if (next < taken)
                continue;
            results[next].state = State::Running;
        }
        std::wstring text = FileDataStore::extractText(files[next].path, files[next].extension);
        if (size > 0)
            noteChars(files[next].extension, size, text.size());
        bool wake = false;
        {
            std::lock_guard<std::mutex> locked(lock);
            // Given up meanwhile: not held.
            if (next >= taken) {
                held += text.size();
                results[next].text = std::move(text);
            }
            results[next].state = State::Done;
            wake = workerWaiting;
        }
        if (wake)
            ready.notify_one();
    }
}
