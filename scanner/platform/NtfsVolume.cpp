/*
 * Reads an NTFS volume from a ByteSource without writing to it. It checks the boot sector, loads
 * the master file table's own record (falling back to the mirror copy), and gathers the table's
 * data runs and in-use bitmap. From then on it serves records through run-mapped reads with
 * update-sequence fix-ups applied. Volume::open succeeds only after load has filled m_boot,
 * m_mftRuns, m_recordCount, m_recordsPerBlock and m_bitmap, which every later read depends on.
 * Records reach callers through record(), backed by a small least-recently-used block cache, or
 * through scanBlock(), which has its own buffer. Both go through readBlock and fixUp, and fixUp
 * re-reads torn records from live sources against one budget shared by the whole volume.
 */
#include "NtfsVolume.h"

#include "NtfsFormat.h"
#include "NtfsLayout.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace NtfsLayout;

namespace Ntfs {

namespace {

// Caps the runs that decodeRuns appends to one vector, so a malformed mapping-pairs array cannot
// grow memory without bound.
constexpr uint64_t MaxRuns = 1u << 20;
constexpr size_t MaxAttributeList = 256 * 1024;
// 64 MiB of bitmap covers about 536 million records at one bit each.
constexpr size_t MaxBitmapBytes = 64u * 1024 * 1024;
constexpr int MaxExtensionRecords = 4096;
// Each 512-byte stride of a record ends in two bytes that hold the update sequence number on disk;
// the real bytes sit in the update sequence array.
constexpr uint32_t FixupStride = 512;
// A record read while the file system writes it comes with sectors from
// before and after the write: its fix-ups fail until the write is done.
constexpr int TornRereads = 4;

// A null error pointer is allowed and simply gets no message.
void setError(std::string* error, const char* text)
{
    if (error)
        *error = text;
}

// v & (v - 1) clears the lowest set bit, so only a single set bit leaves zero: 4096 & 4095 == 0.
// Zero is excluded explicitly because 0 & ~0 is also 0.
bool isPowerOfTwo(uint64_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

} // namespace

#ifndef _WIN32
// open only constructs a FileSource after ::open has returned a valid descriptor, so m_fd is
// always one this object owns.
FileSource::~FileSource()
{
    ::close(m_fd);
}

std::unique_ptr<FileSource> FileSource::open(const std::string& path, uint64_t offset, int* error)
{
    // Read-only whatever the caller asked for: nothing here writes to a volume.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    struct stat st;
    uint64_t size = 0;
    // A regular file reports its length in st_size; for anything else the end position from lseek
    // is used, and a failed or zero seek gives size 0.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        size = static_cast<uint64_t>(st.st_size);
    } else {
        const off_t end = ::lseek(fd, 0, SEEK_END);
        size = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    // An offset equal to the size is accepted and gives an empty source whose reads of any nonzero
    // length fail.
    if (offset > size) {
        ::close(fd);
        if (error)
            *error = EINVAL;
        return nullptr;
    }
    return std::unique_ptr<FileSource>(new FileSource(fd, offset, size - offset));
}

bool FileSource::readAt(uint64_t off, void* buf, size_t len)
{
    // off is compared first so that m_size - off cannot wrap; together the two tests reject any
    // range ending past m_size without computing off + len.
    if (off > m_size || len > m_size - off)
        return false;
    auto* out = static_cast<uint8_t*>(buf);
    uint64_t pos = m_offset + off;
    // pread may return fewer bytes than asked, so the loop continues from where it stopped. An
    // interrupted call is retried, while end of file or an error fails, possibly after part of buf
    // was already filled.
    while (len > 0) {
        const ssize_t got = ::pread(m_fd, out, len, static_cast<off_t>(pos));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        pos += static_cast<uint64_t>(got);
        len -= static_cast<size_t>(got);
    }
    return true;
}
#endif

bool MemorySource::readAt(uint64_t off, void* buf, size_t len)
{
    if (off > m_size || len > m_size - off)
        return false;
    // A zero-length read never touches m_data.
    if (len)
        std::memcpy(buf, m_data + off, len);
    return true;
}

bool hasNtfsSignature(const uint8_t* sector, size_t size)
{
    // The eight name bytes occupy offsets 3 to 10, hence the 11-byte minimum.
    return size >= 11 && std::memcmp(sector + 3, "NTFS    ", 8) == 0;
}

// All fields are little-endian at fixed boot-sector offsets, and each derived size is
// range-checked before anything is written to out, so out is left untouched on failure.
bool parseBootSector(const uint8_t* s, size_t size, BootSector& out)
{
    if (size < 512 || !hasNtfsSignature(s, size))
        return false;
    const uint32_t bytesPerSector = le16(s + 11);
    if (!isPowerOfTwo(bytesPerSector) || bytesPerSector < 256 || bytesPerSector > 4096)
        return false;
    const uint8_t spcField = s[13];
    uint64_t sectorsPerCluster = 0;
    if (spcField == 0)
        return false;
    // Values up to 0x80 are the sector count itself; larger bytes encode a negative power of two.
    // For example, 0xF4 gives shift 256 - 244 = 12, which is 4096 sectors.
    if (spcField <= 0x80) {
        sectorsPerCluster = spcField;
    } else {
        const unsigned shift = 256u - spcField;
        if (shift > 20)
            return false;
        sectorsPerCluster = 1ULL << shift;
    }
    if (!isPowerOfTwo(sectorsPerCluster))
        return false;
    // With at most 4096-byte sectors and at most 2^20 sectors per cluster, the product cannot
    // overflow before the 2 MiB cap rejects it.
    const uint64_t bytesPerCluster = bytesPerSector * sectorsPerCluster;
    if (bytesPerCluster > 2u * 1024 * 1024)
        return false;
    // A positive byte counts clusters per record; a negative one is minus log2 of the byte size.
    // For example, 0xF6 is -10, giving 1 << 10 = 1024-byte records.
    const int8_t recordField = static_cast<int8_t>(s[64]);
    uint64_t bytesPerRecord = 0;
    if (recordField > 0) {
        bytesPerRecord = bytesPerCluster * static_cast<uint64_t>(recordField);
    } else {
        const int shift = -static_cast<int>(recordField);
        if (shift < 9 || shift > 16)
            return false;
        bytesPerRecord = 1ULL << shift;
    }
    if (!isPowerOfTwo(bytesPerRecord) || bytesPerRecord < 512 || bytesPerRecord > 65536)
        return false;
    out.bytesPerSector = bytesPerSector;
    out.bytesPerCluster = static_cast<uint32_t>(bytesPerCluster);
    out.bytesPerRecord = static_cast<uint32_t>(bytesPerRecord);
    // These fields are copied without checks; mftLcn and mftMirrorLcn are only tested later, when
    // load reads at them.
    out.totalSectors = le64(s + 40);
    out.mftLcn = le64(s + 48);
    out.mftMirrorLcn = le64(s + 56);
    out.serialNumber = le64(s + 72);
    return true;
}

bool applyFixups(uint8_t* record, size_t size)
{
    // The update sequence array holds one check value plus one saved pair per 512-byte stride, so
    // a 1024-byte record needs usaCount 3. The array must start at an even offset and lie entirely
    // inside the record.
    if (size < FixupStride || size % FixupStride != 0 || size < RecordHeaderSize)
        return false;
    const uint32_t usaOffset = le16(record + 4);
    const uint32_t usaCount = le16(record + 6);
    if (usaCount != size / FixupStride + 1 || (usaOffset & 1) || usaOffset < 8
        || usaOffset + 2u * usaCount > size)
        return false;
    const uint8_t* usa = record + usaOffset;
    // Every stride tail is compared with the check value before any is restored, so a torn record
    // comes back exactly as it was read.
    for (uint32_t i = 1; i < usaCount; ++i) {
        uint8_t* tail = record + i * FixupStride - 2;
        if (tail[0] != usa[0] || tail[1] != usa[1])
            return false;
    }
    for (uint32_t i = 1; i < usaCount; ++i) {
        uint8_t* tail = record + i * FixupStride - 2;
        tail[0] = usa[2 * i];
        tail[1] = usa[2 * i + 1];
    }
    return true;
}

// Each pair starts with a header byte: its low nibble is the size of the length field and its high
// nibble the size of the offset field. The offset is a signed delta from the previous run's lcn,
// and a zero-sized offset marks a sparse run. For example, 21 10 00 04 gives 16 clusters at lcn
// 0x400 = 1024. Running out of bytes without a zero terminator still returns true.
bool decodeRuns(const uint8_t* pairs, size_t size, uint64_t startVcn, std::vector<Run>& runs)
{
    size_t i = 0;
    uint64_t vcn = startVcn;
    int64_t lcn = 0;
    while (i < size) {
        const uint8_t header = pairs[i++];
        if (header == 0)
            return true;
        const unsigned lengthSize = header & 0x0F;
        const unsigned offsetSize = header >> 4;
        if (lengthSize == 0 || lengthSize > 8 || offsetSize > 8 || size - i < lengthSize + offsetSize)
            return false;
        uint64_t length = 0;
        for (unsigned b = 0; b < lengthSize; ++b)
            length |= static_cast<uint64_t>(pairs[i + b]) << (8 * b);
        i += lengthSize;
        if (length == 0 || length > (1ULL << 48))
            return false;
        Run run;
        run.vcn = vcn;
        run.length = length;
        if (offsetSize == 0) {
            run.lcn = Run::Sparse;
        } else {
            uint64_t raw = 0;
            for (unsigned b = 0; b < offsetSize; ++b)
                raw |= static_cast<uint64_t>(pairs[i + b]) << (8 * b);
            i += offsetSize;
            // Sign-extends a short delta: a one-byte 0xF0 becomes -16 clusters from the previous
            // lcn.
            if (offsetSize < 8 && (raw & (1ULL << (8 * offsetSize - 1))))
                raw |= ~0ULL << (8 * offsetSize);
            int64_t next = 0;
            // Sparse runs do not move lcn, so the next delta still counts from the last real run.
            // The sum must not overflow and must stay within 0..2^48.
            if (__builtin_add_overflow(lcn, static_cast<int64_t>(raw), &next) || next < 0
                || static_cast<uint64_t>(next) > (1ULL << 48))
                return false;
            lcn = next;
            run.lcn = static_cast<uint64_t>(lcn);
        }
        // Bounds vcn so that vcn + length cannot wrap. The run is appended only after every check,
        // so a rejected pair adds nothing.
        if (vcn > (1ULL << 62) - length || runs.size() >= MaxRuns)
            return false;
        vcn += length;
        runs.push_back(run);
    }
    return true;
}

Volume::~Volume() = default;

std::unique_ptr<Volume> Volume::open(std::unique_ptr<ByteSource> source, std::string* error)
{
    if (!source) {
        setError(error, "no source");
        return nullptr;
    }
    // The Volume takes ownership of the source; if load fails, both are destroyed when the
    // unique_ptr goes out of scope.
    std::unique_ptr<Volume> volume(new Volume());
    volume->m_source = std::move(source);
    if (!volume->load(error))
        return nullptr;
    return volume;
}

// Maps a byte range of the table's data through runs, which must be sorted by vcn and
// non-overlapping, as normalise leaves them. Each pass handles the part of the range inside one
// run or one gap. For example, with 4096-byte clusters, off 10000 is vcn 2 with 1808 bytes into
// it.
bool Volume::readRuns(const std::vector<Run>& runs, uint64_t off, uint8_t* buf, size_t len)
{
    const uint64_t cluster = m_boot.bytesPerCluster;
    bool complete = true;
    while (len > 0) {
        const uint64_t vcn = off / cluster;
        const uint64_t within = off % cluster;
        // upper_bound finds the first run starting after vcn, so the run before it is the only one
        // that can hold vcn.
        auto it = std::upper_bound(runs.begin(), runs.end(), vcn,
                                   [](uint64_t v, const Run& r) { return v < r.vcn; });
        size_t chunk = len;
        const Run* run = nullptr;
        if (it != runs.begin()) {
            const Run& candidate = *(it - 1);
            if (vcn - candidate.vcn < candidate.length)
                run = &candidate;
        }
        // Ranges before the first run, between runs or past the last run read as zeros and make
        // the result incomplete; past the last run, the rest of len is zeroed in one pass.
        if (!run) {
            // Unmapped: zeros up to the next run.
            if (it != runs.end()) {
                // Stops the zeros where the next run begins. For example, with a next run at vcn 5
                // and off 10000, the gap is 20480 - 10000 = 10480 bytes.
                const unsigned __int128 gap = static_cast<unsigned __int128>(it->vcn) * cluster - off;
                if (gap < chunk)
                    chunk = static_cast<size_t>(gap);
            }
            std::memset(buf, 0, chunk);
            complete = false;
        } else {
            const unsigned __int128 left =
                static_cast<unsigned __int128>(run->vcn + run->length - vcn) * cluster - within;
            if (left < chunk)
                chunk = static_cast<size_t>(left);
            // A sparse run is a genuine hole, so its zeros do not mark the read incomplete.
            if (run->lcn == Run::Sparse) {
                std::memset(buf, 0, chunk);
            } else {
                const unsigned __int128 device =
                    static_cast<unsigned __int128>(run->lcn + (vcn - run->vcn)) * cluster + within;
                // A device offset beyond 64 bits, or a failed read, is zero-filled and marks the
                // read incomplete instead of stopping it, so later chunks are still read.
                if (device > ~0ULL || !m_source->readAt(static_cast<uint64_t>(device), buf, chunk)) {
                    std::memset(buf, 0, chunk);
                    complete = false;
                }
            }
        }
        buf += chunk;
        off += chunk;
        len -= chunk;
    }
    return complete;
}

bool Volume::readMft(uint64_t off, uint8_t* buf, size_t len)
{
    return readRuns(m_mftRuns, off, buf, len);
}

// Succeeds only when the whole record lies inside one non-sparse run; a record straddling two runs
// returns false even though readMft can read it. Runs are searched linearly.
bool Volume::recordOffset(uint64_t n, uint64_t& sourceOffset) const
{
    const uint64_t cluster = m_boot.bytesPerCluster;
    const unsigned __int128 first = static_cast<unsigned __int128>(n) * m_boot.bytesPerRecord;
    const unsigned __int128 last = first + m_boot.bytesPerRecord - 1;
    for (const Run& r : m_mftRuns) {
        const unsigned __int128 start = static_cast<unsigned __int128>(r.vcn) * cluster;
        const unsigned __int128 end = static_cast<unsigned __int128>(r.vcn + r.length) * cluster;
        if (first >= start && last < end && r.lcn != Run::Sparse) {
            const unsigned __int128 at = static_cast<unsigned __int128>(r.lcn) * cluster + (first - start);
            if (at > ~0ULL)
                return false;
            sourceOffset = static_cast<uint64_t>(at);
            return true;
        }
    }
    return false;
}

// Reads one record past the block cache, as collectExtents does for extension records while
// m_mftRuns may still cover only part of the table. It needs both the fix-ups and the FILE
// signature to hold.
bool Volume::readRecordDirect(uint64_t n, std::vector<uint8_t>& out)
{
    out.assign(m_boot.bytesPerRecord, 0);
    const unsigned __int128 off = static_cast<unsigned __int128>(n) * m_boot.bytesPerRecord;
    if (off > ~0ULL || !readMft(static_cast<uint64_t>(off), out.data(), out.size()))
        return false;
    return fixUp(n, out.data()) && le32(out.data()) == FileSignature;
}

bool Volume::fixUp(uint64_t n, uint8_t* record)
{
    const size_t size = m_boot.bytesPerRecord;
    if (applyFixups(record, size))
        return true;
    // Re-reading only pays off on a live source, and only for a record whose signature shows real
    // record bytes rather than garbage.
    if (!m_source->live() || le32(record) != FileSignature)
        return false;
    const unsigned __int128 off = static_cast<unsigned __int128>(n) * size;
    // m_rereadsLeft is shared by every record of the volume, so once it is spent, torn records
    // fail at once. The first two retries only yield; later ones sleep 1 ms.
    for (int i = 0; i < TornRereads && m_rereadsLeft > 0; ++i) {
        --m_rereadsLeft;
        if (i < 2)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (off > ~0ULL || !readMft(static_cast<uint64_t>(off), record, size))
            return false;
        if (applyFixups(record, size))
            return true;
    }
    return false;
}

// Gathers the unnamed attribute `type` of the table's own record: resident
// bytes, or the runs of every extent, including extents that the attribute
// list places in extension records.
bool Volume::collectExtents(const std::vector<uint8_t>& base, uint32_t type, std::vector<Run>& runs,
                            uint64_t& dataSize, uint64_t& validSize, std::vector<uint8_t>& resident)
{
    runs.clear();
    resident.clear();
    dataSize = validSize = 0;
    bool found = false;
    bool isResident = false;
    std::vector<uint8_t> attributeList;

    // In the base record only, the first attribute list is captured, resident or read through its
    // own runs, up to MaxAttributeList bytes. In any record, unnamed attributes of the wanted type
    // add their runs, but a resident value counts only from the base record. The reads at offsets
    // 16, 32, 48 and 56 are the starting vcn, mapping-pairs offset, data size and initialised size
    // of a non-resident header, which is why length must be at least 64.
    auto takeExtents = [&](const std::vector<uint8_t>& rec, bool baseRecord) {
        forEachAttribute(rec.data(), rec.size(), [&](const Attribute& attr) {
            if (baseRecord && attr.type == AttrAttributeList && attributeList.empty()) {
                const uint8_t* value = nullptr;
                uint32_t size = 0;
                if (attr.residentValue(value, size)) {
                    attributeList.assign(value, value + std::min<size_t>(size, MaxAttributeList));
                } else if (attr.nonResident() && attr.length >= 64) {
                    const uint16_t pairsOffset = le16(attr.data + 32);
                    const uint64_t listSize = std::min<uint64_t>(le64(attr.data + 48), MaxAttributeList);
                    std::vector<Run> listRuns;
                    if (pairsOffset < attr.length)
                        decodeRuns(attr.data + pairsOffset, attr.length - pairsOffset, 0, listRuns);
                    attributeList.assign(static_cast<size_t>(listSize), 0);
                    // If the list cannot be read whole, it is dropped, so only the base record's
                    // extents are used.
                    if (!readRuns(listRuns, 0, attributeList.data(), attributeList.size()))
                        attributeList.clear();
                }
                return true;
            }
            if (attr.type != type || attr.nameLength() != 0)
                return true;
            found = true;
            const uint8_t* value = nullptr;
            uint32_t size = 0;
            if (attr.residentValue(value, size)) {
                if (baseRecord) {
                    isResident = true;
                    resident.assign(value, value + size);
                    dataSize = validSize = size;
                }
                return true;
            }
            if (!attr.nonResident() || attr.length < 64)
                return true;
            const uint64_t startVcn = le64(attr.data + 16);
            const uint16_t pairsOffset = le16(attr.data + 32);
            // Only the extent starting at vcn 0 carries the attribute's sizes; later extents just
            // add runs.
            if (startVcn == 0) {
                dataSize = le64(attr.data + 48);
                validSize = le64(attr.data + 56);
            }
            if (pairsOffset < attr.length)
                decodeRuns(attr.data + pairsOffset, attr.length - pairsOffset, startVcn, runs);
            return true;
        });
    };

    // Sorts the runs by vcn and drops any run starting before the end of the last kept one. For
    // example, [0,8), [4,10), [8,12) keep [0,8) and [8,12).
    auto normalise = [&]() {
        std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.vcn < b.vcn; });
        std::vector<Run> clean;
        uint64_t next = 0;
        for (const Run& r : runs) {
            if (r.vcn < next)
                continue; // overlapping extent: keep the first
            clean.push_back(r);
            next = r.vcn + r.length;
        }
        runs.swap(clean);
    };

    takeExtents(base, true);
    // A resident attribute has no runs; the caller tells this case apart by the non-empty resident
    // vector.
    if (isResident)
        return true;
    normalise();

    if (!attributeList.empty()) {
        // The table's data runs known so far serve to read its extension records.
        if (type == AttrData && m_mftRuns.empty())
            m_mftRuns = runs;
        std::vector<uint64_t> visited;
        size_t pos = 0;
        // Each entry needs 26 bytes: type at 0, entry length at 4, name length at 6 and the file
        // reference at 16. A length that is too short or runs past the list stops the walk,
        // because later entries cannot be located.
        while (pos + 26 <= attributeList.size() && visited.size() < static_cast<size_t>(MaxExtensionRecords)) {
            const uint8_t* entry = attributeList.data() + pos;
            const uint16_t entryLength = le16(entry + 4);
            if (entryLength < 26 || entryLength > attributeList.size() - pos)
                break;
            pos += entryLength;
            if (le32(entry) != type || entry[6] != 0)
                continue;
            const uint64_t recordNumber = NtfsFormat::recordNumber(le64(entry + 16));
            // Record 0 is the base record already read. visited skips duplicate entries and caps
            // how many extension records are followed.
            if (recordNumber == 0
                || std::find(visited.begin(), visited.end(), recordNumber) != visited.end())
                continue;
            visited.push_back(recordNumber);
            std::vector<uint8_t> extension;
            if (!readRecordDirect(recordNumber, extension))
                continue;
            takeExtents(extension, false);
            normalise();
            if (type == AttrData)
                m_mftRuns = runs;
        }
    }
    return found && !runs.empty();
}

bool Volume::load(std::string* error)
{
    // The first 512 bytes are read whatever the sector size, since that is all parseBootSector
    // needs.
    uint8_t sector[512];
    if (!m_source->readAt(0, sector, sizeof sector)) {
        setError(error, "boot sector cannot be read");
        return false;
    }
    if (!parseBootSector(sector, sizeof sector, m_boot)) {
        setError(error, "not an NTFS boot sector");
        return false;
    }

    // The table's own record, from the mirror when the first copy is torn.
    std::vector<uint8_t> base(m_boot.bytesPerRecord);
    bool baseRead = false;
    // Tries the first copy, then the mirror. On a live source the first copy gets up to five reads
    // 1 ms apart; a failed read moves straight on to the next copy.
    for (uint64_t lcn : {m_boot.mftLcn, m_boot.mftMirrorLcn}) {
        const unsigned __int128 off = static_cast<unsigned __int128>(lcn) * m_boot.bytesPerCluster;
        // The first copy is read again while a write may have torn it.
        const int reads = lcn == m_boot.mftLcn && m_source->live() ? 1 + TornRereads : 1;
        for (int i = 0; i < reads && !baseRead; ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (off > ~0ULL || !m_source->readAt(static_cast<uint64_t>(off), base.data(), base.size()))
                break;
            baseRead = applyFixups(base.data(), base.size()) && le32(base.data()) == FileSignature;
        }
        if (baseRead)
            break;
    }
    if (!baseRead) {
        setError(error, "master file table record cannot be read");
        return false;
    }

    std::vector<Run> runs;
    std::vector<uint8_t> resident;
    uint64_t dataSize = 0;
    uint64_t validSize = 0;
    // A table whose data is resident has no runs to read records through, so it is rejected as
    // well.
    if (!collectExtents(base, AttrData, runs, dataSize, validSize, resident) || !resident.empty()) {
        setError(error, "master file table has no data runs");
        return false;
    }
    m_mftRuns = runs;
    // The end of the highest run bounds what can be read. For example, runs ending at vcn 1000
    // with 4096-byte clusters map 4,096,000 bytes.
    uint64_t mapped = 0;
    for (const Run& r : m_mftRuns)
        mapped = std::max(mapped, r.vcn + r.length);
    const unsigned __int128 mappedBytes = static_cast<unsigned __int128>(mapped) * m_boot.bytesPerCluster;
    m_mftValidLength = std::min(validSize, dataSize);
    // Runs that stop short of the valid length leave the rest of the table out
    // of reach; so does a volume that ends inside the table. The table cannot
    // be larger than the volume that holds it.
    if (mappedBytes < m_mftValidLength) {
        m_mftValidLength = static_cast<uint64_t>(mappedBytes);
        m_tableWhole = false;
    }
    if (m_mftValidLength > m_source->size()) {
        m_mftValidLength = m_source->size();
        m_tableWhole = false;
    }
    // Whole records only: 4,096,000 bytes of 1024-byte records give 4000 records, and a trailing
    // partial record is left out.
    m_recordCount = m_mftValidLength / m_boot.bytesPerRecord;
    if (m_recordCount == 0) {
        setError(error, "master file table is empty");
        return false;
    }
    // 256 KiB of 1024-byte records makes 256 per block; record sizes are capped at 64 KiB, so a
    // block holds at least four.
    m_recordsPerBlock = std::max<uint64_t>(1, BlockBytes / m_boot.bytesPerRecord);

    // In-use bitmap; without it every record answers for itself.
    std::vector<Run> bitmapRuns;
    uint64_t bitmapSize = 0;
    uint64_t bitmapValid = 0;
    if (collectExtents(base, AttrBitmap, bitmapRuns, bitmapSize, bitmapValid, resident)) {
        // Reads no more than the bitmap's own size, the bits the records need and the fixed cap.
        // For example, 4000 records need 500 bytes. A failed read clears the bitmap, so every
        // record then counts as in use.
        const uint64_t wanted = std::min<uint64_t>({bitmapSize, (m_recordCount + 7) / 8, MaxBitmapBytes});
        m_bitmap.assign(static_cast<size_t>(wanted), 0);
        if (!readRuns(bitmapRuns, 0, m_bitmap.data(), m_bitmap.size()))
            m_bitmap.clear();
    } else if (!resident.empty()) {
        m_bitmap = resident;
    }
    return true;
}

bool Volume::inUse(uint64_t n) const
{
    if (m_bitmap.empty())
        return true;
    const uint64_t byte = n / 8;
    // Bit n % 8 of byte n / 8, lowest bit first: record 10 is bit 2 of byte 1. With a bitmap
    // present, records beyond its bytes count as free.
    return byte < m_bitmap.size() && (m_bitmap[static_cast<size_t>(byte)] >> (n % 8)) & 1;
}

void Volume::readBlock(uint64_t first, uint64_t count, uint8_t* data, uint8_t* states, bool inUseOnly)
{
    const size_t recordSize = m_boot.bytesPerRecord;
    // One read covers the whole span; count never exceeds m_recordsPerBlock, so the length stays
    // within BlockBytes.
    const bool complete = readMft(first * recordSize, data, static_cast<size_t>(count) * recordSize);
    for (uint64_t i = 0; i < count; ++i) {
        // Free records are left exactly as read, without fix-ups.
        if (inUseOnly && !inUse(first + i)) {
            states[i] = RecordFree;
            continue;
        }
        uint8_t* record = data + i * recordSize;
        // Part of the block is missing: which records are whole?
        if (!complete && !readMft((first + i) * recordSize, record, recordSize)) {
            states[i] = RecordUnreadable;
            continue;
        }
        states[i] = fixUp(first + i, record) ? RecordInUse : RecordCorrupt;
    }
}

// Searches the cache slots for index and returns a hit after refreshing its lastUse. On a miss it
// reuses the slot with the smallest lastUse; never-used slots have 0, so they fill first. The
// returned slot, and pointers into it, stay valid only until that slot is reused.
Volume::Block* Volume::block(uint64_t index)
{
    Block* victim = &m_blocks[0];
    for (Block& b : m_blocks) {
        if (b.index == index) {
            b.lastUse = ++m_useClock;
            return &b;
        }
        if (b.lastUse < victim->lastUse)
            victim = &b;
    }
    const size_t recordSize = m_boot.bytesPerRecord;
    const uint64_t first = index * m_recordsPerBlock;
    // The last block may be short: with 4000 records and 256 per block, index 15 starts at 3840
    // and holds 160 records. Slots past count stay RecordUnreadable.
    const uint64_t count = std::min(m_recordsPerBlock, m_recordCount - first);
    victim->index = index;
    victim->lastUse = ++m_useClock;
    victim->data.resize(static_cast<size_t>(m_recordsPerBlock) * recordSize);
    victim->states.assign(static_cast<size_t>(m_recordsPerBlock), RecordUnreadable);
    // Every record, in use or not: callers read sequence numbers of free ones too.
    readBlock(first, count, victim->data.data(), victim->states.data(), false);
    return victim;
}

const uint8_t* Volume::record(uint64_t n, bool* unreadable)
{
    // An out-of-range n is reported as unreadable; a corrupt or free record in range leaves
    // *unreadable false.
    if (unreadable)
        *unreadable = n >= m_recordCount;
    if (n >= m_recordCount)
        return nullptr;
    Block* b = block(n / m_recordsPerBlock);
    const uint64_t slot = n % m_recordsPerBlock;
    if (b->states[slot] != RecordInUse) {
        if (unreadable)
            *unreadable = b->states[slot] == RecordUnreadable;
        return nullptr;
    }
    return b->data.data() + slot * m_boot.bytesPerRecord;
}

const uint8_t* Volume::scanBlock(uint64_t first, size_t& count, const uint8_t*& states)
{
    count = 0;
    states = nullptr;
    if (first >= m_recordCount)
        return nullptr;
    const size_t recordSize = m_boot.bytesPerRecord;
    // The buffer is allocated on the first call at full block size; m_recordsPerBlock does not
    // change after load, so one allocation serves every call.
    if (!m_scanData) {
        // Not zeroed: every byte is read into it before use.
        m_scanData.reset(new uint8_t[static_cast<size_t>(m_recordsPerBlock) * recordSize]);
        m_scanStates.reset(new uint8_t[static_cast<size_t>(m_recordsPerBlock)]);
    }
    const uint64_t n = std::min(m_recordsPerBlock, m_recordCount - first);
    // inUseOnly is true here, so free records come back as RecordFree with their bytes not fixed
    // up.
    readBlock(first, n, m_scanData.get(), m_scanStates.get(), true);
    count = static_cast<size_t>(n);
    states = m_scanStates.get();
    return m_scanData.get();
}

bool Volume::inUseAtOrBelow(uint64_t n, uint64_t& found)
{
    if (m_recordCount == 0)
        return false;
    if (n >= m_recordCount)
        n = m_recordCount - 1;
    if (m_bitmap.empty()) {
        found = n;
        return true;
    }
    // The memo helps only when n is above the previous question. If every record from n down to
    // m_lastAsked + 1 is free, the answer is the earlier one. For example, asked 100 → 90, then
    // asked 120 with 101..120 free, stops at 101 and returns 90 without rescanning.
    const bool memo = m_lastAsked != ~0ULL && m_lastAsked < n;
    uint64_t i = n;
    for (;;) {
        if (inUse(i)) {
            m_lastAsked = n;
            m_lastFound = i;
            m_lastHadAnswer = true;
            found = i;
            return true;
        }
        if (memo && i == m_lastAsked + 1) {
            // Everything after the last question is free: same answer as then.
            m_lastAsked = n;
            found = m_lastFound;
            return m_lastHadAnswer;
        }
        // Record 0 free and nothing in use below n: remember that there was no answer, so a later
        // memo hit returns false too.
        if (i == 0) {
            m_lastAsked = n;
            m_lastHadAnswer = false;
            return false;
        }
        --i;
    }
}

} // namespace Ntfs
