#include "CompoundFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace xls {

namespace {

const uint32_t kEndOfChain = 0xfffffffe;
const uint32_t kMaxRegularSector = 0xfffffffa;
const uint64_t kToEnd = ~uint64_t(0);

uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

CompoundFile::CompoundFile(std::vector<unsigned char> data) : m_data(std::move(data))
{
    m_valid = parseHeader();
}

bool CompoundFile::sectorOffset(uint32_t sector, size_t& offset) const
{
    if (sector > kMaxRegularSector)
        return false;
    const uint64_t start = (static_cast<uint64_t>(sector) + 1) * m_sectorSize;
    if (start + m_sectorSize > m_data.size())
        return false;
    offset = static_cast<size_t>(start);
    return true;
}

// Follows a sector chain of `table` and copies `size` bytes of it (kToEnd:
// everything up to the end of the chain). Sector n is read from `source` (the
// file, or the mini stream) at sourceOffset + n * sectorSize. A chain longer
// than its table is a loop.
bool CompoundFile::readChain(const std::vector<uint32_t>& table, uint32_t start, size_t sectorSize,
                             const std::vector<unsigned char>& source, size_t sourceOffset, uint64_t size,
                             std::vector<unsigned char>& out) const
{
    out.clear();
    const bool toEnd = size == kToEnd;
    if (!toEnd && size > source.size())
        return false;
    if (!toEnd)
        out.reserve(static_cast<size_t>(size));
    uint32_t sector = start;
    size_t steps = 0;
    while (out.size() < size) {
        if (toEnd && sector == kEndOfChain)
            break;
        if (sector >= table.size() || ++steps > table.size())
            return false;
        const uint64_t offset = sourceOffset + static_cast<uint64_t>(sector) * sectorSize;
        if (offset + sectorSize > source.size())
            return false;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(sectorSize, size - out.size()));
        out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(offset),
                   source.begin() + static_cast<std::ptrdiff_t>(offset + take));
        sector = table[sector];
    }
    return true;
}

bool CompoundFile::parseHeader()
{
    static const unsigned char signature[8] = {0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1};
    if (m_data.size() < 512 || std::memcmp(m_data.data(), signature, 8) != 0)
        return false;
    const unsigned char* h = m_data.data();
    const uint16_t sectorShift = u16(h + 0x1e);
    const uint16_t miniShift = u16(h + 0x20);
    if ((sectorShift != 9 && sectorShift != 12) || miniShift != 6)
        return false;
    m_sectorSize = size_t(1) << sectorShift;
    m_miniSectorSize = size_t(1) << miniShift;
    const uint32_t fatSectors = u32(h + 0x2c);
    const uint32_t firstDirectory = u32(h + 0x30);
    m_miniCutoff = u32(h + 0x38);
    const uint32_t firstMiniFat = u32(h + 0x3c);
    const uint32_t miniFatSectors = u32(h + 0x40);
    uint32_t difatSector = u32(h + 0x44);
    const uint32_t difatSectors = u32(h + 0x48);
    const size_t fileSectors = m_data.size() / m_sectorSize;
    if (fatSectors > fileSectors || miniFatSectors > fileSectors || difatSectors > fileSectors)
        return false;

    // Sector ids of the FAT: 109 in the header, the rest in the DIFAT chain.
    std::vector<uint32_t> fatIds;
    for (size_t i = 0; i < 109 && fatIds.size() < fatSectors; ++i)
        fatIds.push_back(u32(h + 0x4c + 4 * i));
    const size_t perSector = m_sectorSize / 4;
    for (uint32_t n = 0; n < difatSectors && fatIds.size() < fatSectors; ++n) {
        size_t offset = 0;
        if (!sectorOffset(difatSector, offset))
            return false;
        for (size_t i = 0; i + 1 < perSector && fatIds.size() < fatSectors; ++i)
            fatIds.push_back(u32(&m_data[offset + 4 * i]));
        difatSector = u32(&m_data[offset + 4 * (perSector - 1)]);
    }
    for (const uint32_t id : fatIds) {
        size_t offset = 0;
        if (!sectorOffset(id, offset))
            return false;
        for (size_t i = 0; i < perSector; ++i)
            m_fat.push_back(u32(&m_data[offset + 4 * i]));
    }

    // The directory: a chain of 128-byte entries.
    std::vector<unsigned char> directory;
    if (!readChain(m_fat, firstDirectory, m_sectorSize, m_data, m_sectorSize, kToEnd, directory))
        return false;
    for (size_t offset = 0; offset + 128 <= directory.size(); offset += 128) {
        const unsigned char* e = &directory[offset];
        Entry entry;
        const size_t nameBytes = std::min<size_t>(u16(e + 0x40), 64);
        for (size_t i = 0; i + 1 < nameBytes; i += 2) {
            const uint16_t c = u16(e + i);
            if (c == 0)
                break;
            entry.name += c < 0x80 ? static_cast<char>(c) : '?';
        }
        entry.type = e[0x42];
        entry.start = u32(e + 0x74);
        entry.size = u32(e + 0x78);
        if (sectorShift == 12)
            entry.size |= static_cast<uint64_t>(u32(e + 0x7c)) << 32;
        m_entries.push_back(entry);
    }
    if (m_entries.empty() || m_entries.front().type != 5)
        return false;

    // Small streams live in the mini stream (the root entry's data).
    if (miniFatSectors > 0) {
        std::vector<unsigned char> table;
        if (readChain(m_fat, firstMiniFat, m_sectorSize, m_data, m_sectorSize,
                      static_cast<uint64_t>(miniFatSectors) * m_sectorSize, table)) {
            for (size_t i = 0; i + 4 <= table.size(); i += 4)
                m_miniFat.push_back(u32(&table[i]));
        }
        const Entry& root = m_entries.front();
        if (!readChain(m_fat, root.start, m_sectorSize, m_data, m_sectorSize, root.size, m_miniStream))
            m_miniStream.clear();
    }
    return true;
}

bool CompoundFile::readStream(const std::vector<std::string>& names, std::vector<unsigned char>& stream) const
{
    if (!m_valid)
        return false;
    for (const std::string& name : names) {
        for (size_t i = 1; i < m_entries.size(); ++i) {
            const Entry& entry = m_entries[i];
            if (entry.type != 2 || !sameName(entry.name, name))
                continue;
            if (entry.size < m_miniCutoff)
                return readChain(m_miniFat, entry.start, m_miniSectorSize, m_miniStream, 0, entry.size, stream);
            return readChain(m_fat, entry.start, m_sectorSize, m_data, m_sectorSize, entry.size, stream);
        }
    }
    return false;
}

} // namespace xls
