// The change journal's ring of records: appending, trimming, query and read.

#include "UsnJournalRing.h"

#include "NtfsFormat.h"

#include "Base/LittleEndian.h"

#include <algorithm>
#include <chrono>
#include <cstring>

using Base::le16;
using Base::le32;
using Base::le64;
using Base::putLe64;
using NtfsFormat::ReasonClose;

namespace UsnJournal {

namespace {

constexpr int64_t MaxUsn = 0x7FFFFFFFFFFF0000LL;

} // namespace

int64_t fileTimeNow()
{
    using namespace std::chrono;
    // The system clock's count since 1970 is turned from nanoseconds into 100 ns ticks by the
    // division by 100.
    const int64_t since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    // 116444736000000000 is the span from 1601 to 1970 in 100 ns ticks, so the result counts from
    // 1601 as a FILETIME does.
    return since1970 + 116444736000000000LL;
}

// --- the journal's records ----------------------------------------------

Journal::Journal(uint64_t journalId, uint64_t maximumSize, uint64_t allocationDelta)
    : m_id(journalId)
    , m_maximumSize(maximumSize ? maximumSize : DefaultMaximumSize)
    , m_allocationDelta(allocationDelta ? allocationDelta : DefaultAllocationDelta)
{
}

void Journal::setLimits(uint64_t maximumSize, uint64_t allocationDelta)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (maximumSize)
        m_maximumSize = maximumSize;
    if (allocationDelta)
        m_allocationDelta = allocationDelta;
    // Trims at once, so lowering the maximum drops the oldest records before the next append.
    trimLocked();
}

int64_t Journal::append(UsnRecord::Entry entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Any usn the caller set is overwritten with the next USN before encoding, so the stored bytes
    // carry their own position; the version stored beside them is always 2, the layout encodeV2
    // writes.
    entry.usn = m_nextUsn;
    const std::vector<uint8_t> bytes = UsnRecord::encodeV2(entry);
    pushLocked(entry.usn, bytes.data(), bytes.size(), entry.reason, 2);
    m_grown.notify_all();
    return entry.usn;
}

bool Journal::appendRaw(int64_t usn, const uint8_t* record, size_t size)
{
    UsnRecord::Entry entry;
    // Decodes outside the lock only to learn reason, version and length; a record whose own length
    // field differs from size is rejected.
    const UsnRecord::Result result = UsnRecord::decode(record, size, entry);
    if (result == UsnRecord::Result::Malformed || entry.recordLength != size)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A usn past m_nextUsn is accepted and leaves a gap in the numbering; one before it would
    // break the ascending order that read's lower_bound needs.
    if (usn < m_nextUsn)
        return false;
    pushLocked(usn, record, size, entry.reason, entry.majorVersion);
    m_grown.notify_all();
    return true;
}

// Caller holds m_mutex.
void Journal::pushLocked(int64_t usn, const uint8_t* record, size_t size, uint32_t reason, uint16_t major)
{
    Slot slot;
    slot.usn = usn;
    // pos counts from the journal's first byte ever, so it stays valid after trimLocked erases
    // older bytes from the front.
    slot.pos = m_bytesBase + m_bytes.size();
    slot.length = static_cast<uint32_t>(size);
    slot.reason = reason;
    slot.major = major;
    m_bytes.insert(m_bytes.end(), record, record + size);
    m_slots.push_back(slot);
    // The USN advances by the record's byte count, e.g. a 96-byte record at USN 4096 makes the
    // next USN 4192.
    m_nextUsn = usn + static_cast<int64_t>(size);
    trimLocked();
}

void Journal::trimLocked()
{
    // Drops whole records, oldest first, until the kept bytes fit m_maximumSize. A record longer
    // than the maximum is dropped too, which leaves the journal empty.
    while (!m_slots.empty() && m_bytes.size() > m_maximumSize) {
        const Slot& oldest = m_slots.front();
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + oldest.length);
        // Moving the base by each dropped length keeps slot.pos - m_bytesBase equal to the
        // record's index in m_bytes.
        m_bytesBase += oldest.length;
        m_slots.pop_front();
    }
}

int64_t Journal::firstUsn() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots.empty() ? m_nextUsn : m_slots.front().usn;
}

int64_t Journal::nextUsn() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nextUsn;
}

size_t Journal::recordCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots.size();
}

uint32_t Journal::query(uint8_t* out, uint32_t outSize, uint32_t& returned) const
{
    returned = 0;
    if (!out || outSize < JournalDataV0Size)
        return ErrorInvalidUserBuffer;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Output of 64 bytes or more gets V1; 56 to 63 gets V0.
    const uint32_t size = outSize >= JournalDataV1Size ? JournalDataV1Size : JournalDataV0Size;
    std::memset(out, 0, size);
    putLe64(out, m_id);
    putLe64(out + 8, static_cast<uint64_t>(m_slots.empty() ? m_nextUsn : m_slots.front().usn));
    putLe64(out + 16, static_cast<uint64_t>(m_nextUsn));
    putLe64(out + 24, static_cast<uint64_t>(m_lowestValidUsn));
    putLe64(out + 32, static_cast<uint64_t>(MaxUsn));
    putLe64(out + 40, m_maximumSize);
    putLe64(out + 48, m_allocationDelta);
    if (size == JournalDataV1Size) {
        // Only the low byte of each 16-bit version field is set; the high bytes stay zero from the
        // memset, which gives 2 in little-endian.
        out[56] = 2; // MinSupportedMajorVersion
        out[58] = 2; // MaxSupportedMajorVersion
    }
    returned = size;
    return 0;
}

uint32_t Journal::read(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize, uint32_t& returned)
{
    returned = 0;
    // Exactly 40 bytes is read as V0, 48 or more as V1; 41 to 47 is rejected.
    if (!in || (inSize != ReadDataV0Size && inSize < ReadDataV1Size))
        return ErrorInvalidParameter;
    const int64_t startUsn = static_cast<int64_t>(le64(in));
    const uint32_t reasonMask = le32(in + 8);
    const bool onlyOnClose = le32(in + 12) != 0;
    const uint64_t timeoutSeconds = le64(in + 16);
    const uint64_t bytesToWaitFor = le64(in + 24);
    const uint64_t journalId = le64(in + 32);
    // A V0 request has no version range and is treated as asking for version 2 only.
    uint16_t minMajor = 2;
    uint16_t maxMajor = 2;
    if (inSize >= ReadDataV1Size) {
        minMajor = le16(in + 40);
        maxMajor = le16(in + 42);
    }
    // The id must be this journal's, and the range must be ordered and reach version 2.
    if (journalId != m_id || minMajor > maxMajor || maxMajor < 2)
        return ErrorInvalidParameter;
    // Eight bytes are needed for the next-USN field that comes before the records.
    if (!out || outSize < 8)
        return ErrorInsufficientBuffer;

    std::unique_lock<std::mutex> lock(m_mutex);
    if (bytesToWaitFor > 0) {
        // Waits until BytesToWaitFor bytes lie past StartUsn, e.g. StartUsn 1000 with 200 bytes
        // waits until the next USN reaches 1200; waiting releases the mutex so the appends can run
        // and notify m_grown.
        auto enough = [&] { return m_nextUsn > startUsn && uint64_t(m_nextUsn - startUsn) >= bytesToWaitFor; };
        // A timeout is capped at 86400 seconds; when it passes, the read goes on with whatever is
        // kept.
        if (timeoutSeconds == 0)
            m_grown.wait(lock, enough);
        else
            m_grown.wait_for(lock, std::chrono::seconds(std::min<uint64_t>(timeoutSeconds, 86400)), enough);
    }

    // Records from StartUsn on were dropped: the reader is told, and asks
    // for the journal's new start.
    const int64_t firstUsn = m_slots.empty() ? m_nextUsn : m_slots.front().usn;
    // StartUsn 0 skips this check, and lower_bound below then starts at the oldest record.
    if (startUsn != 0 && startUsn < firstUsn)
        return ErrorJournalEntryDeleted;
    // The first record at or after StartUsn.
    auto it = std::lower_bound(m_slots.begin(), m_slots.end(), startUsn,
                               [](const Slot& slot, int64_t usn) { return slot.usn < usn; });
    int64_t next = m_nextUsn;
    uint32_t pos = 8;
    for (; it != m_slots.end(); ++it) {
        const Slot& slot = *it;
        // A record outside the version range, the reason mask or the close filter is skipped
        // without ending the scan.
        const bool wanted = slot.major >= minMajor && slot.major <= maxMajor && (slot.reason & reasonMask)
            && (!onlyOnClose || (slot.reason & ReasonClose));
        if (wanted) {
            // pos never exceeds outSize, so the subtraction cannot wrap. E.g. outSize 100 and two
            // wanted 60-byte records: the first ends at 68, the second needs 60 of the 32 left, so
            // next points at it and the following read resumes there; if even the first does not
            // fit, the call fails.
            if (slot.length > outSize - pos) {
                if (pos == 8)
                    return ErrorInsufficientBuffer;
                next = slot.usn;
                break;
            }
            const auto from = m_bytes.begin() + static_cast<std::ptrdiff_t>(slot.pos - m_bytesBase);
            std::copy(from, from + slot.length, out + pos);
            pos += slot.length;
        }
    }
    // When no record stopped the loop, next is the journal's next USN, so a reader that passes it
    // back sees only newer records.
    putLe64(out, static_cast<uint64_t>(next));
    returned = pos;
    return 0;
}

} // namespace UsnJournal
