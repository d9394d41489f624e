#pragma once

// Change-journal records (USN_RECORD_V2, V3 and the range records of V4) and
// the output of a journal read: an 8-byte next USN followed by records. Every
// length and offset taken from the bytes is checked against what is there.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace UsnRecord {

// Fixed part of a V2 record, up to the name.
constexpr size_t V2HeaderSize = 60;
// Fixed part of a V3 record (128-bit file ids), up to the name.
constexpr size_t V3HeaderSize = 76;
// Smallest record of any version: length, major and minor version.
constexpr size_t CommonHeaderSize = 8;

struct Entry
{
    uint32_t recordLength = 0;
    uint16_t majorVersion = 2;
    uint16_t minorVersion = 0;
    uint64_t fileReference = 0;       // low 64 bits of a V3 file id
    uint64_t parentFileReference = 0; // likewise
    int64_t usn = 0;
    int64_t timeStamp = 0;            // 100 ns since 1601 UTC
    uint32_t reason = 0;
    uint32_t sourceInfo = 0;
    uint32_t securityId = 0;
    uint32_t fileAttributes = 0;
    std::u16string fileName;
};

enum class Result {
    Ok,           // a V2 or V3 record, decoded
    OtherVersion, // a well-formed record of another major version: step over it
    Malformed,    // RecordLength 0, below the fixed part, past the bytes left, or a name outside the record
};

// Major version of the record at p, 0 when fewer than 8 bytes are there.
uint16_t majorVersion(const uint8_t* p, size_t available);

// Decodes the record at p, of which `available` bytes are readable. On Ok and
// OtherVersion, out.recordLength is the step to the next record.
Result decode(const uint8_t* p, size_t available, Entry& out);

// A record in V2 layout: RecordLength is the fixed part plus the name, rounded
// up to 8 bytes; MajorVersion 2, MinorVersion 0, FileNameOffset 60.
std::vector<uint8_t> encodeV2(const Entry& entry);

// Offset of the Usn field in a record of the given major version (24 for V2,
// 40 for V3 and V4), 0 for versions without one.
size_t usnOffset(uint16_t majorVersion);

// One journal read's output, walked record by record.
struct ReadOutput
{
    int64_t nextUsn = 0;
    std::vector<Entry> records;
    bool firstIsOtherVersion = false; // the first record is neither V2 nor V3; nothing decoded
    size_t otherVersions = 0;         // records of other versions stepped over
    bool malformed = false;           // the walk stopped at a malformed record
};

// False when the buffer holds fewer than the 8 bytes of the next USN. The walk
// ends at the end of the bytes or at the first malformed record.
bool parseReadOutput(const uint8_t* buffer, size_t size, ReadOutput& out);

} // namespace UsnRecord
