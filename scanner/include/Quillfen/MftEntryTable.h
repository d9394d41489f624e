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
    void reserve(quint64 records);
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
    // Memory that grows in place where the system allows, without copying.
    class Buffer
    {
    public:
        ~Buffer() { release(); }
        uint8_t* data() const { return m_data; }
        size_t capacity() const { return m_capacity; }
        // Zero-filled on first use.
        bool reserve(size_t bytes);
        void release();

    private:
        uint8_t* m_data = nullptr;
        size_t m_capacity = 0;
    };

    const uint8_t* at(Index entry) const { return m_entries.data() + 2 * static_cast<size_t>(entry); }
    uint8_t* at(Index entry) { return m_entries.data() + 2 * static_cast<size_t>(entry); }
    void setNext(Index entry, Index next);
    void link(Index entry, quint64 parentRef);
    void settle();

    Buffer m_entries;      // the entries, 2-byte aligned; the first two bytes are no entry
    size_t m_used = 0;     // bytes of m_entries in use
    Buffer m_heads;        // Index per record number below m_records
    quint64 m_records = 0;
    qsizetype m_count = 0;
    std::unordered_map<quint64, Index> m_lists; // parent reference -> newest entry
    std::vector<quint64> m_mixed;               // record numbers to move into m_lists
};
