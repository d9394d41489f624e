// The journals by mount point, each with the change feed of its mount point,
// and their process-wide registry.

#include "MountJournals.h"

#include "ChangeFeed.h"

#include <algorithm>

namespace UsnJournal {

namespace {

// How long a creation waits for a stopped feed to look at its volume again.
constexpr int ReviveWaitMs = 60000;

std::string trimmedMountPoint(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

MountJournal::~MountJournal() = default;

bool MountJournal::feeding() const
{
    return m_feed && m_feed->feeding();
}

bool MountJournal::settle(int timeoutMs)
{
    return m_feed && m_feed->settle(timeoutMs);
}

size_t MountJournal::watchedFolders() const
{
    return m_feed ? m_feed->watchedFolders() : 0;
}

int MountJournal::restarts() const
{
    return m_feed ? m_feed->restarts() : 0;
}

int64_t MountJournal::breakUsn() const
{
    return m_feed ? m_feed->breakUsn() : 0;
}

int MountJournal::resyncs() const
{
    return m_feed ? m_feed->resyncs() : 0;
}

Registry& Registry::instance()
{
    // Never destroyed: watcher threads may still ask for journals while the
    // process ends.
    static Registry* registry = new Registry();
    return *registry;
}

uint32_t Registry::create(const std::string& mountPoint, const SequenceReaderFactory& sequences,
                          const MountCheck& mounted, uint64_t maximumSize, uint64_t allocationDelta)
{
    if (mountPoint.empty())
        return ErrorNotSupported;
    const std::string key = trimmedMountPoint(mountPoint);
    std::shared_ptr<MountJournal> existing;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& journal : m_journals) {
            if (journal->m_mountPoint != key)
                continue;
            journal->m_journal->setLimits(maximumSize, allocationDelta);
            if (journal->feeding())
                return 0;
            existing = journal;
            break;
        }
        if (!existing) {
            auto journal = std::shared_ptr<MountJournal>(new MountJournal());
            journal->m_mountPoint = key;
            journal->m_journal =
                std::make_shared<Journal>(static_cast<uint64_t>(fileTimeNow()), maximumSize, allocationDelta);
            auto feed = std::make_unique<ChangeFeed>(key, journal->m_journal, sequences, mounted);
            if (const uint32_t error = feed->start())
                return error;
            journal->m_feed = std::move(feed);
            m_journals.push_back(std::move(journal));
            return 0;
        }
    }
    // The volume went away: its feed starts again by itself once the volume
    // is back; asked now, it tries at once (outside the lock: reading the
    // tree again takes a while).
    existing->settle(ReviveWaitMs);
    return existing->feeding() ? 0 : ErrorNotReady;
}

std::shared_ptr<MountJournal> Registry::find(const std::string& mountPoint)
{
    if (mountPoint.empty())
        return nullptr;
    const std::string key = trimmedMountPoint(mountPoint);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& journal : m_journals) {
        if (journal->m_mountPoint == key)
            return journal;
    }
    return nullptr;
}

void Registry::discard(const std::string& mountPoint)
{
    const std::string key = trimmedMountPoint(mountPoint);
    std::shared_ptr<MountJournal> gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_journals.begin(), m_journals.end(),
                               [&](const auto& journal) { return journal->m_mountPoint == key; });
        if (it == m_journals.end())
            return;
        gone = *it;
        m_journals.erase(it);
    }
    gone->m_feed.reset();
}

} // namespace UsnJournal
