#pragma once

// What the change feed knows of an entry, and the one place where a Linux
// entry becomes a journal record: its file reference (the inode number, which
// the NTFS drivers give as the record number, with the sequence number read
// from the volume), its attributes, and the record appended.

#include "NtfsFormat.h"
#include "UsnJournalRing.h"
#include "VolumeProbes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace UsnJournal {

using NtfsFormat::fileReference;

struct Entry
{
    uint64_t ino = 0;
    uint16_t seq = 0;
    bool dir = false;
    uint32_t attributes = 0;
    bool attributesRead = false;
    int64_t size = -1;    // unknown
    uint32_t pending = 0; // reasons since the last close
};

// Whether two entries are the one file: the same record in the same use
// (a record freed and used again has another sequence number). A sequence
// number not read (0) matches any.
inline bool sameFile(const Entry& a, const Entry& b)
{
    return a.ino != 0 && a.ino == b.ino && (a.seq == b.seq || a.seq == 0 || b.seq == 0);
}

// Sequence numbers wanted, by record, with where each goes.
using SequencesWanted = std::vector<std::pair<uint64_t, uint16_t*>>;

class EntryRecords
{
public:
    EntryRecords(std::shared_ptr<Journal> journal, SequenceReaderFactory sequences);

    Journal& journal() { return *m_journal; }

    // The sequence number of a record in use (or of its last use); false when
    // it cannot be read. The volume is read through a reader kept until
    // `freshReads`, opened again when it predates the record.
    bool sequenceOf(uint64_t ino, uint16_t& seq);
    // Reads the wanted numbers in record order, then drops the reader.
    void readSequences(SequencesWanted& wanted);
    // The next read opens the volume afresh.
    void freshReads() { m_reader = nullptr; }

    // The attribute bits the driver reports, or the usual ones.
    static uint32_t readAttributes(const std::string& path, bool dir);
    static void setAttributes(const std::string& path, Entry& entry);

    void add(uint64_t parentRef, const std::string& name, const Entry& entry, uint32_t reason);
    // Tells an entry made before its folder was watched: what it became is
    // all there is to tell (creation, data when it has some, close).
    void addMade(uint64_t parentRef, const std::string& path, const std::string& name, Entry& entry);

private:
    std::shared_ptr<Journal> m_journal;
    SequenceReaderFactory m_sequences;
    SequenceReader m_reader;
};

} // namespace UsnJournal
