#pragma once

// Read-only access to an NTFS volume's own bytes: boot sector, the master file
// table through its data runs (fragments and extension records included), the
// table's in-use bitmap and the update-sequence fix-ups of each record.
// Records are read in large blocks and served from a small cache.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Ntfs {

// Where the volume's bytes come from.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Reads exactly len bytes at off; false when they are not all there.
    virtual bool readAt(uint64_t off, void* buf, size_t len) = 0;
    // Whether the bytes may change while they are read: a mounted volume's
    // file system writes them meanwhile.
    virtual bool live() const { return false; }
};

// A device or image file opened read-only, from a byte offset on.
class FileSource : public ByteSource
{
public:
    ~FileSource() override;
    // nullptr on failure, with errno kept in *error when given.
    static std::unique_ptr<FileSource> open(const std::string& path, uint64_t offset, int* error = nullptr);
    uint64_t size() const override { return m_size; }
    bool readAt(uint64_t off, void* buf, size_t len) override;
    bool live() const override { return true; }

private:
    FileSource(int fd, uint64_t offset, uint64_t size) : m_fd(fd), m_offset(offset), m_size(size) {}
    int m_fd;
    uint64_t m_offset;
    uint64_t m_size;
};

// Bytes held by the caller (fuzzing, tests).
class MemorySource : public ByteSource
{
public:
    MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint64_t size() const override { return m_size; }
    bool readAt(uint64_t off, void* buf, size_t len) override;

private:
    const uint8_t* m_data;
    size_t m_size;
};

struct BootSector
{
    uint32_t bytesPerSector = 0;
    uint32_t bytesPerCluster = 0;
    uint32_t bytesPerRecord = 0;
    uint64_t totalSectors = 0;
    uint64_t mftLcn = 0;
    uint64_t mftMirrorLcn = 0;
    uint64_t serialNumber = 0;
};

// True when the eight-byte file-system name at offset 3 reads "NTFS    ".
bool hasNtfsSignature(const uint8_t* sector, size_t size);
// Parses and checks the NTFS boot sector; false for any other or an unusable one.
bool parseBootSector(const uint8_t* sector, size_t size, BootSector& out);
// Applies the update-sequence fix-ups of one multi-sector record in place
// (512-byte stride); false when the record is torn or its array is malformed.
bool applyFixups(uint8_t* record, size_t size);

// A data run: clusters [vcn, vcn + length) at lcn; lcn == Sparse for holes.
struct Run
{
    static constexpr uint64_t Sparse = ~0ULL;
    uint64_t vcn = 0;
    uint64_t lcn = 0;
    uint64_t length = 0;
};
// Decodes a mapping-pairs array starting at startVcn and appends the runs;
// false when it is malformed (the runs decoded so far are kept).
bool decodeRuns(const uint8_t* pairs, size_t size, uint64_t startVcn, std::vector<Run>& runs);

class Volume
{
public:
    // nullptr when the source holds no usable NTFS volume; *error says why.
    static std::unique_ptr<Volume> open(std::unique_ptr<ByteSource> source, std::string* error = nullptr);
    ~Volume();

    const BootSector& boot() const { return m_boot; }
    // Initialised length of the table's data, in bytes.
    uint64_t mftValidDataLength() const { return m_mftValidLength; }
    uint64_t recordCount() const { return m_recordCount; }
    size_t mftRunCount() const { return m_mftRuns.size(); }

    // False when the table's own description says it is longer than what the
    // volume holds (a cut image) or than its data runs map: its records past
    // recordCount() cannot be read.
    bool tableWhole() const { return m_tableWhole; }

    // The highest record at or below n that the table's bitmap marks in use
    // (n is first clamped to the last record). Without a readable bitmap the
    // record n itself. False when there is none.
    bool inUseAtOrBelow(uint64_t n, uint64_t& found);
    // The fixed-up bytes of record n (bytesPerRecord of them), valid until the
    // next call; nullptr when it cannot be read or its fix-ups fail, and then
    // *unreadable (when given) says whether its bytes could not be read at all.
    const uint8_t* record(uint64_t n, bool* unreadable = nullptr);

    // How a sequential pass sees each record.
    enum RecordState : uint8_t {
        RecordFree = 0,       // the bitmap marks it free
        RecordInUse = 1,      // in use, read and fixed up
        RecordCorrupt = 2,    // in use, but torn (its fix-ups fail)
        RecordUnreadable = 3, // in use, but its bytes cannot be read
    };
    // A sequential pass over the table: the records from `first` on, as many
    // as one block holds (at least one while first < recordCount(), none past
    // it), read with one read. Returns their bytes (count * bytesPerRecord,
    // in-use ones fixed up) and one state per record in *states; both stay
    // valid until the next call. Uses one buffer of its own, apart from the
    // cache of record().
    const uint8_t* scanBlock(uint64_t first, size_t& count, const uint8_t*& states);

    // Where record n lies in the source, when it lies within one run.
    bool recordOffset(uint64_t n, uint64_t& sourceOffset) const;

    // Reads bytes [off, off + len) of the table's data; unmapped or unreadable
    // parts read as zeros. False when any part was missing.
    bool readMft(uint64_t off, uint8_t* buf, size_t len);

    // Size of the blocks that records are read in.
    static constexpr size_t BlockBytes = 256 * 1024;
    static constexpr size_t CachedBlocks = 4;

private:
    Volume() = default;
    bool load(std::string* error);
    bool readRecordDirect(uint64_t n, std::vector<uint8_t>& out);
    bool inUse(uint64_t n) const;
    // Applies the fix-ups of record n read into `record`; a record torn by a
    // write under way is read again first.
    bool fixUp(uint64_t n, uint8_t* record);
    // Reads the records [first, first + count) into data and fixes up the in-use
    // ones (with inUseOnly) or all of them; one state per record into states.
    void readBlock(uint64_t first, uint64_t count, uint8_t* data, uint8_t* states, bool inUseOnly);
    bool collectExtents(const std::vector<uint8_t>& base, uint32_t type, std::vector<Run>& runs,
                        uint64_t& dataSize, uint64_t& validSize, std::vector<uint8_t>& resident);
    bool readRuns(const std::vector<Run>& runs, uint64_t off, uint8_t* buf, size_t len);

    struct Block
    {
        uint64_t index = ~0ULL;
        uint64_t lastUse = 0;
        std::vector<uint8_t> data;
        std::vector<uint8_t> states;
    };
    Block* block(uint64_t index);

    std::unique_ptr<ByteSource> m_source;
    BootSector m_boot;
    std::vector<Run> m_mftRuns;
    uint64_t m_mftValidLength = 0;
    uint64_t m_recordCount = 0;
    bool m_tableWhole = true;
    std::vector<uint8_t> m_bitmap;
    uint64_t m_recordsPerBlock = 1;
    Block m_blocks[CachedBlocks];
    std::unique_ptr<uint8_t[]> m_scanData;
    std::unique_ptr<uint8_t[]> m_scanStates;
    uint64_t m_useClock = 0;
    // Reads left for torn records: a damaged table costs a bounded number.
    int m_rereadsLeft = 512;
    // Last answer of inUseAtOrBelow, so a walk over free records stays linear.
    uint64_t m_lastAsked = ~0ULL;
    uint64_t m_lastFound = 0;
    bool m_lastHadAnswer = false;
};

} // namespace Ntfs
