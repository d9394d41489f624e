#include "Quillfen/MftEntryTable.h"

#include "NtfsFormat.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

// One entry: file reference, parent reference, the entry added before it
// under the same parent, name length, flags, then the name.
constexpr size_t FileRefAt = 0;
constexpr size_t ParentRefAt = 8;
constexpr size_t NextAt = 16;
constexpr size_t LengthAt = 20;
constexpr size_t FlagsAt = 21;
constexpr size_t NameAt = 22;
constexpr uint8_t Latin1Name = 1;

using NtfsFormat::RecordNumberMask;

// A record number whose entries live in the hash.
constexpr MftEntryTable::Index InHash = 0xFFFFFFFFu;
// Entries are addressed in units of two bytes, below InHash.
constexpr size_t MaxBytes = 2 * static_cast<size_t>(InHash - 1);
constexpr quint64 MaxRecords = (MaxBytes / 2) / sizeof(MftEntryTable::Index);

constexpr size_t Page = 4096;
constexpr size_t HugePage = 2 * 1024 * 1024;
// Made resident at a time where huge pages are not worth it.
constexpr size_t SmallStep = 64 * 1024;
// Bytes per record of the table that its entries take at least, on any
// volume with files; until a share of the table is read, the guess of where
// the entries end.
constexpr size_t LeastBytesPerRecord = 32;
constexpr quint64 RecordsBeforeGuess = 4096;

template <typename T>
T load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

bool MftEntryTable::Buffer::reserve(size_t bytes)
{
    if (bytes <= m_capacity)
        return true;
    size_t capacity = std::max<size_t>({bytes, m_capacity * 2, 16 * Page});
    capacity = (capacity + Page - 1) / Page * Page;
#ifdef __linux__
    if (!m_map) {
        // Address space only, aligned for huge pages: pages cost memory once
        // made resident.
        const size_t size = capacity + HugePage;
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
            return false;
        m_map = static_cast<uint8_t*>(p);
        m_mapSize = size;
        m_data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(m_map) + HugePage - 1) & ~(HugePage - 1));
    } else {
        // Moves the mapping instead of copying it.
        const size_t offset = static_cast<size_t>(m_data - m_map);
        const size_t size = offset + capacity;
        void* p = ::mremap(m_map, m_mapSize, size, MREMAP_MAYMOVE);
        if (p == MAP_FAILED)
            return false;
        m_map = static_cast<uint8_t*>(p);
        m_mapSize = size;
        m_data = m_map + offset;
    }
    m_capacity = static_cast<size_t>(m_map + m_mapSize - m_data);
#else
    void* p = std::realloc(m_data, capacity);
    if (!p)
        return false;
    std::memset(static_cast<uint8_t*>(p) + m_capacity, 0, capacity - m_capacity);
    m_data = static_cast<uint8_t*>(p);
    m_capacity = capacity;
#endif
    return true;
}

void MftEntryTable::Buffer::prepare(size_t from, size_t bytes, bool huge)
{
#ifdef __linux__
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
    // Either may be refused (an older system): the pages then come at first touch.
    if (huge)
        ::madvise(m_data + from, bytes, MADV_HUGEPAGE);
    ::madvise(m_data + from, bytes, MADV_POPULATE_WRITE);
#else
    (void)from;
    (void)bytes;
    (void)huge;
#endif
}

void MftEntryTable::Buffer::release()
{
#ifdef __linux__
    if (m_map)
        ::munmap(m_map, m_mapSize);
#else
    std::free(m_data);
#endif
    m_map = nullptr;
    m_mapSize = 0;
    m_data = nullptr;
    m_capacity = 0;
}

MftEntryTable::~MftEntryTable() = default;

void MftEntryTable::reserve(quint64 records, quint64 entryBytes)
{
    if (m_count != 0 || m_used != 0)
        return;
    records = std::min(records, MaxRecords);
    const size_t headBytes = std::max<size_t>(2, static_cast<size_t>(records) * sizeof(Index));
#ifdef __linux__
    // Address space for all that the entries can take.
    const size_t bytes = static_cast<size_t>(std::min<quint64>(headBytes + entryBytes, MaxBytes));
#else
    // Memory itself: room for a usual table, grown when needed.
    const size_t bytes = static_cast<size_t>(
        std::min<quint64>({headBytes + entryBytes, headBytes + records * 2 * LeastBytesPerRecord, MaxBytes}));
#endif
    // Without that much address space, the table grows as it goes.
    if (!m_buffer.reserve(bytes) && !m_buffer.reserve(headBytes))
        return;
    m_records = records;
    m_headBytes = headBytes;
    m_used = headBytes;
    makeReady(headBytes);
}

// Makes the buffer resident up to `bytes`, a step ahead of the writes.
bool MftEntryTable::makeReady(size_t bytes)
{
    while (m_ready < bytes) {
        bool huge = false;
        if (m_ready % HugePage == 0 && m_records > 0) {
            // Where the entries will end: from the share of the table read so
            // far, or at first from the least a table of files takes.
            size_t predicted = m_headBytes + static_cast<size_t>(m_records) * LeastBytesPerRecord;
            if (m_progress >= std::min(RecordsBeforeGuess, m_records)) {
                const double share = static_cast<double>(m_progress) / static_cast<double>(m_records);
                predicted = m_headBytes + static_cast<size_t>(static_cast<double>(m_used - m_headBytes) / share);
            }
            // A huge page only where the entries will fill it, with room to spare.
            huge = m_ready + HugePage + HugePage / 16 <= predicted;
        }
        const size_t step = huge ? HugePage : SmallStep - m_ready % SmallStep;
        if (!m_buffer.reserve(m_ready + step))
            return m_buffer.reserve(bytes);
        m_buffer.prepare(m_ready, step, huge);
        m_ready += step;
    }
    return true;
}

bool MftEntryTable::add(quint64 fileRef, quint64 parentRef, const uint8_t* name, int length)
{
    if (length < 0 || length > 255 || (length > 0 && !name))
        return false;
    bool latin1 = true;
    for (int k = 0; k < length && latin1; ++k)
        latin1 = name[2 * k + 1] == 0;
    const size_t bytes = (NameAt + static_cast<size_t>(latin1 ? length : 2 * length) + 1) & ~size_t(1);
    const size_t start = std::max<size_t>(m_used, 2);
    if (start + bytes > MaxBytes || !makeReady(start + bytes))
        return false;
    uint8_t* e = m_buffer.data() + start;
    std::memcpy(e + FileRefAt, &fileRef, sizeof fileRef);
    std::memcpy(e + ParentRefAt, &parentRef, sizeof parentRef);
    e[LengthAt] = static_cast<uint8_t>(length);
    e[FlagsAt] = latin1 ? Latin1Name : 0;
    if (latin1) {
        for (int k = 0; k < length; ++k)
            e[NameAt + k] = name[2 * k];
    } else {
        for (int k = 0; k < length; ++k) {
            const char16_t c = static_cast<char16_t>(name[2 * k] | (name[2 * k + 1] << 8));
            std::memcpy(e + NameAt + 2 * k, &c, sizeof c);
        }
    }
    m_used = start + bytes;
    ++m_count;
    const quint64 record = fileRef & RecordNumberMask;
    if (record < m_records && record >= m_progress)
        m_progress = record + 1;
    link(static_cast<Index>(start / 2), parentRef);
    return true;
}

bool MftEntryTable::insert(quint64 parentRef, const QSharedPointer<DiskFileUSNRecord>& record)
{
    if (!record)
        return false;
    const QString& name = record->fileName;
    QByteArray le(static_cast<int>(2 * name.size()), Qt::Uninitialized);
    for (qsizetype k = 0; k < name.size(); ++k) {
        le[2 * k] = static_cast<char>(name[k].unicode() & 0xFF);
        le[2 * k + 1] = static_cast<char>(name[k].unicode() >> 8);
    }
    return add(record->fileRef, parentRef, reinterpret_cast<const uint8_t*>(le.constData()),
               static_cast<int>(name.size()));
}

void MftEntryTable::clear()
{
    m_buffer.release();
    m_headBytes = 0;
    m_used = 0;
    m_ready = 0;
    m_records = 0;
    m_progress = 0;
    m_count = 0;
    std::unordered_map<quint64, Index>().swap(m_lists);
    std::vector<quint64>().swap(m_mixed);
}

void MftEntryTable::setNext(Index entry, Index next)
{
    std::memcpy(at(entry) + NextAt, &next, sizeof next);
}

void MftEntryTable::link(Index entry, quint64 parent)
{
    const quint64 record = parent & RecordNumberMask;
    if (record < m_records) {
        Index& head = heads()[record];
        if (head != InHash) {
            // Another parent reference under this number: sorted out before the next look-up.
            if (head && parentRef(head) != parent)
                m_mixed.push_back(record);
            setNext(entry, head);
            head = entry;
            return;
        }
    }
    Index& head = m_lists[parent];
    setNext(entry, head);
    head = entry;
}

// Moves the lists of record numbers that hold several parent references into
// the hash, one list per reference, keeping their order.
void MftEntryTable::settle()
{
    if (m_mixed.empty())
        return;
    std::sort(m_mixed.begin(), m_mixed.end());
    m_mixed.erase(std::unique(m_mixed.begin(), m_mixed.end()), m_mixed.end());
    std::unordered_map<quint64, Index> tails;
    for (quint64 record : m_mixed) {
        tails.clear();
        Index entry = heads()[record];
        heads()[record] = InHash;
        while (entry) {
            const Index following = next(entry);
            setNext(entry, 0);
            const quint64 parent = parentRef(entry);
            auto tail = tails.find(parent);
            if (tail == tails.end()) {
                m_lists[parent] = entry;
                tails.emplace(parent, entry);
            } else {
                setNext(tail->second, entry);
                tail->second = entry;
            }
            entry = following;
        }
    }
    m_mixed.clear();
}

MftEntryTable::Index MftEntryTable::first(quint64 parent)
{
    settle();
    const quint64 record = parent & RecordNumberMask;
    if (record < m_records) {
        const Index head = heads()[record];
        if (head != InHash)
            return head && parentRef(head) == parent ? head : 0;
    }
    const auto it = m_lists.find(parent);
    return it == m_lists.end() ? 0 : it->second;
}

MftEntryTable::Index MftEntryTable::next(Index entry) const
{
    return load<Index>(at(entry) + NextAt);
}

quint64 MftEntryTable::fileRef(Index entry) const
{
    return load<quint64>(at(entry) + FileRefAt);
}

quint64 MftEntryTable::parentRef(Index entry) const
{
    return load<quint64>(at(entry) + ParentRefAt);
}

int MftEntryTable::nameLength(Index entry) const
{
    return at(entry)[LengthAt];
}

void MftEntryTable::appendName(Index entry, QString& text) const
{
    const uint8_t* e = at(entry);
    const int length = e[LengthAt];
    const qsizetype start = text.size();
    text.resize(start + length);
    char16_t* out = reinterpret_cast<char16_t*>(text.data()) + start;
    if (e[FlagsAt] & Latin1Name) {
        for (int k = 0; k < length; ++k)
            out[k] = e[NameAt + k];
    } else {
        std::memcpy(out, e + NameAt, 2 * static_cast<size_t>(length));
    }
}

QString MftEntryTable::name(Index entry) const
{
    QString text;
    appendName(entry, text);
    return text;
}

void MftEntryTable::remove(quint64 parent)
{
    settle();
    const quint64 record = parent & RecordNumberMask;
    if (record < m_records) {
        Index& head = heads()[record];
        if (head != InHash) {
            if (head && parentRef(head) == parent)
                head = 0;
            return;
        }
    }
    m_lists.erase(parent);
}

QList<QSharedPointer<DiskFileUSNRecord>> MftEntryTable::values(quint64 parent)
{
    QList<QSharedPointer<DiskFileUSNRecord>> list;
    for (Index entry = first(parent); entry; entry = next(entry)) {
        auto record = QSharedPointer<DiskFileUSNRecord>::create();
        record->fileName = name(entry);
        record->fileRef = fileRef(entry);
        record->parentRef = parentRef(entry);
        list.append(record);
    }
    return list;
}
