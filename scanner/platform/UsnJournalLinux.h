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

#include "UsnRecord.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace UsnJournal {

constexpr uint32_t FsctlCreateUsnJournal = 0x000900E7;
constexpr uint32_t FsctlQueryUsnJournal = 0x000900F4;
constexpr uint32_t FsctlReadUsnJournal = 0x000900BB;

// Windows error numbers the controls fail with.
constexpr uint32_t ErrorInvalidFunction = 1;
constexpr uint32_t ErrorNotReady = 21;
constexpr uint32_t ErrorNotSupported = 50;
constexpr uint32_t ErrorInvalidParameter = 87;
constexpr uint32_t ErrorInsufficientBuffer = 122;
constexpr uint32_t ErrorJournalNotActive = 1179;
constexpr uint32_t ErrorJournalEntryDeleted = 1181;
constexpr uint32_t ErrorInvalidUserBuffer = 1784;

// Change-reason bits.
constexpr uint32_t ReasonDataOverwrite = 0x00000001;
constexpr uint32_t ReasonDataExtend = 0x00000002;
constexpr uint32_t ReasonDataTruncation = 0x00000004;
constexpr uint32_t ReasonFileCreate = 0x00000100;
constexpr uint32_t ReasonFileDelete = 0x00000200;
constexpr uint32_t ReasonRenameOldName = 0x00001000;
constexpr uint32_t ReasonRenameNewName = 0x00002000;
constexpr uint32_t ReasonBasicInfoChange = 0x00008000;
constexpr uint32_t ReasonClose = 0x80000000;

// File-attribute bits.
constexpr uint32_t AttributeDirectory = 0x00000010;
constexpr uint32_t AttributeArchive = 0x00000020;

// Sizes of the published structures.
constexpr uint32_t CreateDataSize = 16;   // CREATE_USN_JOURNAL_DATA
constexpr uint32_t JournalDataV0Size = 56; // USN_JOURNAL_DATA_V0
constexpr uint32_t JournalDataV1Size = 64; // USN_JOURNAL_DATA_V1 (with the version range, padded)
constexpr uint32_t ReadDataV0Size = 40;   // READ_USN_JOURNAL_DATA_V0
constexpr uint32_t ReadDataV1Size = 48;   // READ_USN_JOURNAL_DATA_V1 (with the version range)

// Size of the journal when the creation asks for 0, as Windows does.
constexpr uint64_t DefaultMaximumSize = 32ULL * 1024 * 1024;
constexpr uint64_t DefaultAllocationDelta = 8ULL * 1024 * 1024;

// The records of one journal, oldest first, bounded in bytes: when they pass
// the maximum size the oldest are dropped. Safe from any thread.
class Journal
{
public:
    Journal(uint64_t journalId, uint64_t maximumSize = 0, uint64_t allocationDelta = 0);

    uint64_t id() const { return m_id; }
    // 0 keeps the current values.
    void setLimits(uint64_t maximumSize, uint64_t allocationDelta);

    // Appends a record in V2 layout at the next USN and returns that USN.
    int64_t append(UsnRecord::Entry entry);
    // Appends a finished record (any version) at a USN at or after the next
    // one, as a recorded journal stream holds it; false when it is malformed
    // or lies before the next USN.
    bool appendRaw(int64_t usn, const uint8_t* record, size_t size);

    int64_t firstUsn() const; // USN of the oldest kept record, the next USN when none
    int64_t nextUsn() const;
    size_t recordCount() const;

    // FSCTL_QUERY_USN_JOURNAL: USN_JOURNAL_DATA V1 into 64 bytes or more, V0
    // into 56. Returns 0 or a Windows error number.
    uint32_t query(uint8_t* out, uint32_t outSize, uint32_t& returned) const;
    // FSCTL_READ_USN_JOURNAL with a READ_USN_JOURNAL_DATA of 40 or 48 bytes.
    // Output: the next USN to read, then the records from StartUsn on that
    // pass the reason mask and the version range and fit. A StartUsn of 0
    // reads from the oldest kept record; any other StartUsn before it fails
    // with ErrorJournalEntryDeleted. With BytesToWaitFor,
    // waits until that many bytes were added after StartUsn or the timeout
    // (seconds; 0 waits without limit) passes. Returns 0 or an error number.
    uint32_t read(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize, uint32_t& returned);

private:
    struct Slot
    {
        int64_t usn;
        uint64_t pos; // first byte in m_bytes, counted from the journal's start
        uint32_t length;
        uint32_t reason;
        uint16_t major;
    };

    void pushLocked(int64_t usn, const uint8_t* record, size_t size, uint32_t reason, uint16_t major);
    void trimLocked();

    const uint64_t m_id;
    mutable std::mutex m_mutex;
    std::condition_variable m_grown;
    uint64_t m_maximumSize;
    uint64_t m_allocationDelta;
    int64_t m_nextUsn = 0;
    int64_t m_lowestValidUsn = 0;
    std::deque<Slot> m_slots;
    std::deque<uint8_t> m_bytes;
    uint64_t m_bytesBase = 0; // pos of m_bytes.front()
};

// Reads the sequence number of a master-file-table record of the volume and
// whether the record is in use; false when it cannot be read.
using SequenceReader = std::function<bool(uint64_t record, uint16_t& sequence, bool& inUse)>;
// Opens a reader over the volume's current bytes. The feed opens one per batch
// of events, so that what it reads is no older than the events.
using SequenceReaderFactory = std::function<SequenceReader()>;
// Whether the volume is what is mounted at the mount point now.
using MountCheck = std::function<bool()>;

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

bool isJournalControl(uint32_t code);
// Answers one of the three journal controls for the volume mounted at
// mountPoint (empty when it is not mounted). Returns 0 or a Windows error
// number; `returned` is the number of output bytes. `generation` belongs to
// the handle the control came through (-1 at first): as on a volume that was
// dismounted, a handle reads what was recorded before its volume went away,
// then fails with ErrorNotReady, also once the volume is back, until the
// journal is created through it again.
uint32_t control(const std::string& mountPoint, const SequenceReaderFactory& sequences, const MountCheck& mounted,
                 uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                 uint32_t& returned, int& generation);

// Current time as a Windows FILETIME (100 ns since 1601 UTC).
int64_t fileTimeNow();

} // namespace UsnJournal
