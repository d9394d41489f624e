// Linux entries as journal records.

#include "EntryRecords.h"

#include "NtfsFormat.h"

#include "Base/LittleEndian.h"

#include <QString>

#include <algorithm>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace UsnJournal {

using namespace NtfsFormat;

namespace {

// Converts a name to the UTF-16 that a record's file name holds, through QString; the length is
// counted in UTF-16 code units, so a character outside the basic plane takes two.
std::u16string utf16(const std::string& utf8)
{
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

} // namespace

EntryRecords::EntryRecords(std::shared_ptr<Journal> journal, SequenceReaderFactory sequences)
    : m_journal(std::move(journal))
    , m_sequences(std::move(sequences))
{
}

bool EntryRecords::sequenceOf(uint64_t ino, uint16_t& seq)
{
    // Record number 0 or no reader factory gives false and leaves `seq` as it was.
    if (!m_sequences || ino == 0)
        return false;
    bool inUse = false;
    bool read = m_reader && m_reader(ino, seq, inUse);
    // A failed read or a record not in use is tried once more on a fresh reader, since the kept
    // reader may have been opened before the record was made.
    if (!read || !inUse) {
        // The reader may predate the record: read the volume afresh once.
        m_reader = m_sequences();
        read = m_reader && m_reader(ino, seq, inUse);
    }
    if (!read)
        return false;
    // A freed record already carries the number of its next use.
    if (!inUse && seq > 1)
        --seq;
    return true;
}

void EntryRecords::readSequences(SequencesWanted& wanted)
{
    // Sorting by record number makes the volume be read in record order; each pointer moves with
    // its pair, so it still names the right place.
    std::sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [ino, seq] : wanted)
        sequenceOf(ino, *seq);
    // The reader is dropped so that the next batch opens the volume afresh.
    m_reader = nullptr;
}

uint32_t EntryRecords::readAttributes(const std::string& path, bool dir)
{
    uint8_t value[4];
    uint32_t attributes = dir ? AttributeDirectory : AttributeArchive;
    // Only a full four-byte value from the driver is used, read as little-endian; anything shorter
    // or failing keeps the usual bits.
    if (::lgetxattr(path.c_str(), "system.ntfs_attrib", value, sizeof value) == sizeof value)
        attributes = Base::le32(value);
    // The directory bit is set even when the driver's value lacks it.
    if (dir)
        attributes |= AttributeDirectory;
    return attributes;
}

void EntryRecords::setAttributes(const std::string& path, Entry& entry)
{
    entry.attributes = readAttributes(path, entry.dir);
    entry.attributesRead = true;
}

void EntryRecords::add(uint64_t parentRef, const std::string& name, const Entry& entry, uint32_t reason)
{
    UsnRecord::Entry record;
    record.fileReference = fileReference(entry.ino, entry.seq);
    record.parentFileReference = parentRef;
    record.timeStamp = fileTimeNow();
    record.reason = reason;
    record.fileAttributes = entry.attributes | (entry.dir ? AttributeDirectory : 0);
    record.fileName = utf16(name);
    m_journal->append(std::move(record));
}

void EntryRecords::addMade(uint64_t parentRef, const std::string& path, const std::string& name, Entry& entry)
{
    // If the sequence number cannot be read, the entry keeps the one it had.
    sequenceOf(entry.ino, entry.seq);
    setAttributes(path, entry);
    uint32_t reasons = ReasonFileCreate;
    add(parentRef, name, entry, reasons);
    struct stat st;
    // Only regular files are sized; lstat does not follow a symbolic link, so a link counts as no
    // data.
    if (!entry.dir && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        entry.size = st.st_size;
        if (st.st_size > 0) {
            // Reasons build up record by record: creation, then creation with data extend, then
            // all of those with close. An empty file gives two records and a file with data three.
            reasons |= ReasonDataExtend;
            add(parentRef, name, entry, reasons);
        }
    }
    add(parentRef, name, entry, reasons | ReasonClose);
}

} // namespace UsnJournal
