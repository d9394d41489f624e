#pragma once

#include "Quillfen/DiskFileUSNRecord.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

// The full scan's table: every accepted file name of a master file table with
// its own and its parent directory's reference, kept under the parent's
// reference. Flat, for a table of millions of names: the entries and their
// names lie one after the other in one buffer (names of Latin-1 characters one
// byte per character, others in UTF-16), each entry links to the one added
// before it under the same parent, and one slot per record number of the
// table holds the newest entry under that record. Parents whose record
// number lies outside the table, or under whose record number entries with
// several parent references (other sequence numbers) were added, keep their
// lists in a hash. No entry is an object of its own.
class MftEntryTable
{
public:
    // An entry; 0 is none.
    typedef quint32 Index;

    MftEntryTable() = default;
    ~MftEntryTable();
    MftEntryTable(const MftEntryTable&) = delete;
    MftEntryTable& operator=(const MftEntryTable&) = delete;

    // Gives the table one slot per record number below `records` (only while
    // it is empty); parents with higher numbers still work, through the hash.
    // `entryBytes` bounds what the entries will take (a table's names never
    // take more than its records), so that the table need not move as it grows.
    void reserve(quint64 records, quint64 entryBytes);
    // Adds an entry under parentRef, newest first; `name` is `length` UTF-16
    // code units, little-endian, unaligned. False when the table cannot grow.
    bool add(quint64 fileRef, quint64 parentRef, const uint8_t* name, int length);
    // Adds `record` under `parentRef`, as a QMultiHash insert would.
    bool insert(quint64 parentRef, const QSharedPointer<DiskFileUSNRecord>& record);
    // Releases everything.
    void clear();

    qsizetype size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }

    // The entries under parentRef, newest first:
    //   for (Index i = table.first(ref); i; i = table.next(i)) ...
    Index first(quint64 parentRef);
    Index next(Index entry) const;
    quint64 fileRef(Index entry) const;
    quint64 parentRef(Index entry) const;
    int nameLength(Index entry) const;
    // Appends the entry's name to `text`.
    void appendName(Index entry, QString& text) const;
    QString name(Index entry) const;
    // Removes every entry under parentRef.
    void remove(quint64 parentRef);

    // The entries under parentRef as records, newest first.
    QList<QSharedPointer<DiskFileUSNRecord>> values(quint64 parentRef);

private:
    // Memory that grows in place where the system allows, without copying,
    // and is made resident ahead of the writes: in huge pages where the table
    // is sure to fill them, in small pages at its end.
    class Buffer
    {
    public:
        ~Buffer() { release(); }
        uint8_t* data() const { return m_data; }
        size_t capacity() const { return m_capacity; }
        // Zero-filled on first use.
        bool reserve(size_t bytes);
        void prepare(size_t from, size_t bytes, bool huge);
        void release();

    private:
        uint8_t* m_map = nullptr;
        size_t m_mapSize = 0;
        uint8_t* m_data = nullptr; // within m_map, aligned for huge pages
        size_t m_capacity = 0;
    };

    const uint8_t* at(Index entry) const { return m_buffer.data() + 2 * static_cast<size_t>(entry); }
    uint8_t* at(Index entry) { return m_buffer.data() + 2 * static_cast<size_t>(entry); }
    Index* heads() { return reinterpret_cast<Index*>(m_buffer.data()); }
    void setNext(Index entry, Index next);
    void link(Index entry, quint64 parentRef);
    bool makeReady(size_t bytes);
    void settle();

    // One slot per record number below m_records, then the entries, 2-byte
    // aligned; Index i is the entry at byte 2 * i.
    Buffer m_buffer;
    size_t m_headBytes = 0;
    size_t m_used = 0;  // bytes of m_buffer in use
    size_t m_ready = 0; // bytes of m_buffer made resident
    quint64 m_records = 0;
    quint64 m_progress = 0; // highest record number added so far, plus one
    qsizetype m_count = 0;
    std::unordered_map<quint64, Index> m_lists; // parent reference -> newest entry
    std::vector<quint64> m_mixed;               // record numbers to move into m_lists
};
