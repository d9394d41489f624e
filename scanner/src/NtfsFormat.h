#pragma once

// Facts of the NTFS and change-journal formats that the master-file-table
// reader and the Linux change feed share: the file-reference layout, the
// change-reason bits (USN_REASON_*) and the file-attribute bits
// (FILE_ATTRIBUTE_*) that the journal records carry.

#include <cstdint>

namespace NtfsFormat {

// A file reference holds the record number in its low 48 bits and the
// record's sequence number in its high 16.
constexpr uint64_t RecordNumberMask = 0x0000FFFFFFFFFFFFULL;
constexpr int SequenceShift = 48;

constexpr uint64_t recordNumber(uint64_t fileRef)
{
    return fileRef & RecordNumberMask;
}

constexpr uint64_t fileReference(uint64_t record, uint16_t sequence)
{
    return (static_cast<uint64_t>(sequence) << SequenceShift) | (record & RecordNumberMask);
}

// Change-reason bits.
constexpr uint32_t ReasonDataOverwrite = 0x00000001;
constexpr uint32_t ReasonDataExtend = 0x00000002;
constexpr uint32_t ReasonDataTruncation = 0x00000004;
constexpr uint32_t ReasonFileCreate = 0x00000100;
constexpr uint32_t ReasonFileDelete = 0x00000200;
constexpr uint32_t ReasonRenameOldName = 0x00001000;
constexpr uint32_t ReasonRenameNewName = 0x00002000;
constexpr uint32_t ReasonBasicInfoChange = 0x00008000;
constexpr uint32_t ReasonHardLinkChange = 0x00010000;
constexpr uint32_t ReasonClose = 0x80000000;

// File-attribute bits.
constexpr uint32_t AttributeDirectory = 0x00000010;
constexpr uint32_t AttributeArchive = 0x00000020;

} // namespace NtfsFormat
