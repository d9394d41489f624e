#pragma once

// Record constants and a bounds-checked attribute walk over one NTFS file
// record segment. Nothing here trusts a length read from disk.

#include "Base/LittleEndian.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace NtfsLayout {

// The little-endian readers, under the names this layout's users take them by.
using Base::le16;
using Base::le32;
using Base::le64;
using Base::putLe32;
using Base::putLe64;

constexpr uint32_t FileSignature = 0x454C4946;    // "FILE"
constexpr uint32_t AttrAttributeList = 0x20;
constexpr uint32_t AttrFileName = 0x30;
constexpr uint32_t AttrData = 0x80;
constexpr uint32_t AttrBitmap = 0xB0;
constexpr uint32_t AttrEnd = 0xFFFFFFFF;
constexpr size_t RecordHeaderSize = 24;   // up to the bytes-in-use field
constexpr size_t AttrHeaderSize = 16;     // type, length, form, name, flags, id
constexpr size_t FileNameNameOffset = 66; // name within a file name value

// One attribute of a record, as found by the walk.
struct Attribute
{
    uint32_t type = 0;
    const uint8_t* data = nullptr; // the attribute header
    uint32_t length = 0;           // whole attribute, within the record

    bool nonResident() const { return data[8] != 0; }
    uint8_t nameLength() const { return data[9]; }

    // Resident value; false when the header is short or points outside.
    bool residentValue(const uint8_t*& value, uint32_t& size) const
    {
        if (nonResident() || length < 24)
            return false;
        const uint32_t valueSize = le32(data + 16);
        const uint32_t valueOffset = le16(data + 20);
        if (valueOffset > length || valueSize > length - valueOffset)
            return false;
        value = data + valueOffset;
        size = valueSize;
        return true;
    }
};

// Calls fn(const Attribute&) for each attribute of the record until the end
// marker, the end of the used part, or a malformed header; fn returns false to
// stop. Attribute lengths below the header size end the walk, so the walk
// always moves forward and stays inside `size` bytes.
template <typename Fn>
void forEachAttribute(const uint8_t* record, size_t size, Fn&& fn)
{
    if (size < RecordHeaderSize + 8)
        return;
    size_t limit = le32(record + 24); // bytes in use
    if (limit == 0 || limit > size)
        limit = size;
    size_t offset = le16(record + 20);
    if (offset < RecordHeaderSize)
        return;
    while (offset <= limit && limit - offset >= 4) {
        const uint32_t type = le32(record + offset);
        if (type == AttrEnd || limit - offset < 8)
            return;
        const uint32_t length = le32(record + offset + 4);
        if (length < AttrHeaderSize || length > limit - offset)
            return;
        Attribute attr;
        attr.type = type;
        attr.data = record + offset;
        attr.length = length;
        if (!fn(static_cast<const Attribute&>(attr)))
            return;
        offset += length;
    }
}

} // namespace NtfsLayout
