#pragma once

// The records of one in-memory change journal and the two controls that read
// them, in the published formats (USN_JOURNAL_DATA, READ_USN_JOURNAL_DATA,
// USN_RECORD_V2), with the Windows error numbers they fail with.

#include "UsnRecord.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace UsnJournal {

// Windows error numbers the controls fail with.
constexpr uint32_t ErrorInvalidFunction = 1;
constexpr uint32_t ErrorNotReady = 21;
constexpr uint32_t ErrorNotSupported = 50;
constexpr uint32_t ErrorInvalidParameter = 87;
constexpr uint32_t ErrorInsufficientBuffer = 122;
constexpr uint32_t ErrorJournalNotActive = 1179;
constexpr uint32_t ErrorJournalEntryDeleted = 1181;
constexpr uint32_t ErrorInvalidUserBuffer = 1784;

// Sizes of the published structures.
constexpr uint32_t CreateDataSize = 16;   // CREATE_USN_JOURNAL_DATA
constexpr uint32_t JournalDataV0Size = 56; // USN_JOURNAL_DATA_V0
constexpr uint32_t JournalDataV1Size = 64; // USN_JOURNAL_DATA_V1 (with the version range, padded)
constexpr uint32_t ReadDataV0Size = 40;   // READ_USN_JOURNAL_DATA_V0
constexpr uint32_t ReadDataV1Size = 48;   // READ_USN_JOURNAL_DATA_V1 (with the version range)

// Size of the journal when the creation asks for 0, as Windows does.
constexpr uint64_t DefaultMaximumSize = 32ULL * 1024 * 1024;
constexpr uint64_t DefaultAllocationDelta = 8ULL * 1024 * 1024;

// Current time as a Windows FILETIME (100 ns since 1601 UTC).
int64_t fileTimeNow();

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

} // namespace UsnJournal
