#pragma once

// Decoding of one master-file-table record segment, as the file-record
// control returns it (fix-ups applied), into its accepted file names.

#include "NtfsFormat.h"
#include "NtfsLayout.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace MftRecordDecoder {

// The root directory: record 5, sequence number 5.
constexpr quint64 RootRef = 0x0005000000000005ULL;

struct Name
{
    quint64 fileRef = 0;   // NtfsFormat::fileReference layout
    quint64 parentRef = 0; // as stored, sequence number included
    const uint8_t* name = nullptr;
    int length = 0;        // UTF-16 code units
    uint8_t nameSpace = 0;

    QString text() const
    {
        QString s(length, Qt::Uninitialized);
        char16_t* out = reinterpret_cast<char16_t*>(s.data());
        for (int i = 0; i < length; ++i)
            out[i] = static_cast<char16_t>(NtfsLayout::le16(name + 2 * i));
        return s;
    }
};

// The signature is "FILE" and the in-use flag is set.
inline bool isInUseFileRecord(const uint8_t* record, size_t size)
{
    return size >= NtfsLayout::RecordHeaderSize && NtfsLayout::le32(record) == NtfsLayout::FileSignature
        && (NtfsLayout::le16(record + 22) & 1);
}

// Calls fn(const Name&) for every file name of the record whose name space is
// POSIX, Win32 or Win32-and-DOS (DOS-only names are left out), and returns
// false when the record is not an in-use file record. `number` is the record's
// number (its record-number bits are used). Names of an extension record belong to its
// base record and carry the base record's reference. Names that run past
// their attribute, and empty names, are skipped.
template <typename Fn>
bool decode(const uint8_t* record, size_t size, quint64 number, Fn&& fn)
{
    using namespace NtfsLayout;
    if (!isInUseFileRecord(record, size) || size < 40)
        return false;
    quint64 fileRef = NtfsFormat::fileReference(number, le16(record + 16));
    const quint64 baseRef = le64(record + 32);
    if (NtfsFormat::recordNumber(baseRef))
        fileRef = baseRef;
    forEachAttribute(record, size, [&](const Attribute& attr) {
        if (attr.type != AttrFileName)
            return true;
        const uint8_t* value = nullptr;
        uint32_t valueSize = 0;
        if (!attr.residentValue(value, valueSize) || valueSize < FileNameNameOffset)
            return true;
        Name n;
        n.length = value[64];
        n.nameSpace = value[65];
        if (n.nameSpace >= 4 || n.nameSpace == 2 || n.length == 0
            || FileNameNameOffset + 2u * n.length > valueSize)
            return true;
        n.fileRef = fileRef;
        n.parentRef = le64(value);
        n.name = value + FileNameNameOffset;
        fn(static_cast<const Name&>(n));
        return true;
    });
    return true;
}

} // namespace MftRecordDecoder
