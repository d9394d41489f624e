/*
 * Decodes change-journal records of major versions 2 and 3 into Entry and reports version 4 and
 * unknown versions as OtherVersion. It also encodes an Entry as a version 2 record. It splits a
 * read buffer, an 8-byte next USN followed by records, into entries. Every multi-byte field is
 * little-endian.
 */
#include "UsnRecord.h"

#include "Base/LittleEndian.h"

#include <algorithm>

using Base::le16;
using Base::le32;
using Base::le64;
using Base::putLe32;
using Base::putLe64;

namespace UsnRecord {

namespace {

void putLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Reads the name of a V2 or V3 record; false when it lies outside the record.
bool readName(const uint8_t* p, uint32_t recordLength, size_t lengthField, size_t headerSize, Entry& out)
{
    const uint32_t nameLength = le16(p + lengthField);
    const uint32_t nameOffset = le16(p + lengthField + 2);
    // nameOffset is checked against recordLength before the subtraction, so the subtraction cannot
    // wrap.
    if (nameOffset < headerSize || nameOffset > recordLength || nameLength > recordLength - nameOffset)
        return false;
    // nameLength counts bytes, so an odd trailing byte is dropped: 7 bytes give 3 units.
    out.fileName.resize(nameLength / 2);
    for (uint32_t i = 0; i < nameLength / 2; ++i)
        out.fileName[i] = static_cast<char16_t>(le16(p + nameOffset + 2 * i));
    return true;
}

} // namespace

uint16_t majorVersion(const uint8_t* p, size_t available)
{
    // Returns 0 when the common header is cut off, and usnOffset maps 0 to 0.
    return available >= CommonHeaderSize ? le16(p + 4) : 0;
}

size_t usnOffset(uint16_t major)
{
    switch (major) {
    case 2:
        return 24;
    case 3:
    case 4:
        return 40;
    default:
        return 0;
    }
}

Result decode(const uint8_t* p, size_t available, Entry& out)
{
    // Reset first, so a failed decode leaves no fields from an earlier record and recordLength
    // stays 0.
    out = Entry();
    if (!p || available < CommonHeaderSize)
        return Result::Malformed;
    const uint32_t length = le32(p);
    // A length that is inside the buffer and at least a header lets parseReadOutput step by
    // recordLength.
    if (length < CommonHeaderSize || length > available)
        return Result::Malformed;
    out.recordLength = length;
    out.majorVersion = le16(p + 4);
    out.minorVersion = le16(p + 6);

    switch (out.majorVersion) {
    case 2:
        if (length < V2HeaderSize)
            return Result::Malformed;
        out.fileReference = le64(p + 8);
        out.parentFileReference = le64(p + 16);
        out.usn = static_cast<int64_t>(le64(p + 24));
        out.timeStamp = static_cast<int64_t>(le64(p + 32));
        out.reason = le32(p + 40);
        out.sourceInfo = le32(p + 44);
        out.securityId = le32(p + 48);
        out.fileAttributes = le32(p + 52);
        return readName(p, length, 56, V2HeaderSize, out) ? Result::Ok : Result::Malformed;
    case 3:
        if (length < V3HeaderSize)
            return Result::Malformed;
        out.fileReference = le64(p + 8);
        // In version 3 each reference takes 16 bytes, so the parent starts at 24; only the first 8
        // bytes of each are read.
        out.parentFileReference = le64(p + 24);
        out.usn = static_cast<int64_t>(le64(p + 40));
        out.timeStamp = static_cast<int64_t>(le64(p + 48));
        out.reason = le32(p + 56);
        out.sourceInfo = le32(p + 60);
        out.securityId = le32(p + 64);
        out.fileAttributes = le32(p + 68);
        return readName(p, length, 72, V3HeaderSize, out) ? Result::Ok : Result::Malformed;
    case 4:
        // A range record: no name, no attributes; its ids and reason are kept
        // for whoever looks, but it is not a change of a name.
        if (length >= 56) {
            out.fileReference = le64(p + 8);
            out.parentFileReference = le64(p + 24);
            out.usn = static_cast<int64_t>(le64(p + 40));
            out.reason = le32(p + 48);
            out.sourceInfo = le32(p + 52);
        }
        // Still OtherVersion, even when the fields were filled.
        return Result::OtherVersion;
    default:
        return Result::OtherVersion;
    }
}

std::vector<uint8_t> encodeV2(const Entry& entry)
{
    // Names longer than a 16-bit byte count are cut; NTFS names never are.
    const size_t units = std::min<size_t>(entry.fileName.size(), 0x7FFF);
    // Rounded up to a multiple of 8: a total of 70 bytes becomes 72, and the padding stays zero.
    const size_t length = (V2HeaderSize + 2 * units + 7) & ~size_t(7);
    std::vector<uint8_t> out(length, 0);
    uint8_t* p = out.data();
    putLe32(p, static_cast<uint32_t>(length));
    putLe16(p + 4, 2);
    putLe16(p + 6, 0);
    putLe64(p + 8, entry.fileReference);
    putLe64(p + 16, entry.parentFileReference);
    putLe64(p + 24, static_cast<uint64_t>(entry.usn));
    putLe64(p + 32, static_cast<uint64_t>(entry.timeStamp));
    putLe32(p + 40, entry.reason);
    putLe32(p + 44, entry.sourceInfo);
    putLe32(p + 48, entry.securityId);
    putLe32(p + 52, entry.fileAttributes);
    putLe16(p + 56, static_cast<uint16_t>(2 * units));
    // The name follows the header directly, which is the smallest offset readName accepts.
    putLe16(p + 58, static_cast<uint16_t>(V2HeaderSize));
    for (size_t i = 0; i < units; ++i)
        putLe16(p + V2HeaderSize + 2 * i, static_cast<uint16_t>(entry.fileName[i]));
    return out;
}

bool parseReadOutput(const uint8_t* buffer, size_t size, ReadOutput& out)
{
    out = ReadOutput();
    if (!buffer || size < 8)
        return false;
    out.nextUsn = static_cast<int64_t>(le64(buffer));
    size_t offset = 8;
    bool first = true;
    while (offset < size) {
        Entry entry;
        const Result result = decode(buffer + offset, size - offset, entry);
        // Read before the result is checked, because decode sets it only once the length passes
        // the check.
        const size_t step = entry.recordLength; // at least 8, never past size
        if (result == Result::Malformed) {
            out.malformed = true;
            break;
        }
        if (result == Result::OtherVersion) {
            // Only a first record of another version stops the parse; later ones are counted and
            // skipped.
            if (first) {
                out.firstIsOtherVersion = true;
                break;
            }
            ++out.otherVersions;
        } else {
            out.records.push_back(std::move(entry));
        }
        first = false;
        offset += step;
    }
    // True whenever the 8-byte next USN was present; a malformed record is reported only through
    // the flag, and the records before it are kept.
    return true;
}

} // namespace UsnRecord
