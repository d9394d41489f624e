#pragma once

// A change journal for Linux, where NTFS drivers keep none. Each mounted
// volume whose journal is created gets an in-memory journal fed by inotify on
// every folder of its mount point; the three journal controls answer from it
// in the published formats (USN_JOURNAL_DATA, READ_USN_JOURNAL_DATA,
// USN_RECORD_V2). File references are the entries' master-file-table record
// numbers (the inode numbers the NTFS drivers report) with the sequence
// numbers of their records. Events are handled just after the fact: an entry
// that is already gone when its creation is handled has file reference 0 in
// its records (its name and its folder's reference are always right).
// A journal outlives its volume's mount: the feed stops when the volume is
// unmounted or covered, and starts again by itself when the mount table shows
// the volume at its mount point again, telling what changed there meanwhile.

#include "UsnJournalRing.h"
#include "VolumeProbes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace UsnJournal {

class ChangeFeed;

// A journal with the change feed of its mount point.
class MountJournal
{
public:
    ~MountJournal();

    Journal& journal() { return *m_journal; }
    const std::string& mountPoint() const { return m_mountPoint; }
    // False while the volume is not mounted at the mount point.
    bool feeding() const;
    // Waits until every event queued so far is in the journal, and a feed
    // that stopped has tried to start again (tests, creation).
    bool settle(int timeoutMs);
    // Folders watched now (tests).
    size_t watchedFolders() const;
    // The times the feed started again after its volume went away, and the
    // next USN when it last stopped: what lies before it was recorded before.
    int restarts() const;
    int64_t breakUsn() const;
    // The times every folder was read again because events were lost (tests).
    int resyncs() const;

private:
    friend class Registry;
    MountJournal() = default;

    std::string m_mountPoint;
    std::shared_ptr<Journal> m_journal;
    std::unique_ptr<ChangeFeed> m_feed;
};

// Process-wide journals, one per mount point.
class Registry
{
public:
    static Registry& instance();

    // FSCTL_CREATE_USN_JOURNAL for the volume mounted at mountPoint: starts
    // the journal and its feed, or adjusts the limits of a running one and
    // starts its feed again when it stopped. Fails with ErrorNotSupported for
    // a volume without a mount point, ErrorNotReady while `mounted` says that
    // the volume is not there (no check: any folder will do).
    uint32_t create(const std::string& mountPoint, const SequenceReaderFactory& sequences, const MountCheck& mounted,
                    uint64_t maximumSize, uint64_t allocationDelta);
    std::shared_ptr<MountJournal> find(const std::string& mountPoint);
    // Stops the feed of a mount point and forgets its journal.
    void discard(const std::string& mountPoint);

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<MountJournal>> m_journals;
};

} // namespace UsnJournal
