#include "CompoundFile.h"

#include "Base/LittleEndian.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace xls {

namespace {

const uint32_t kEndOfChain = 0xfffffffe;
const uint32_t kMaxRegularSector = 0xfffffffa;
const uint64_t kToEnd = ~uint64_t(0);
const size_t kEntrySize = 128;

// The name of a directory entry: ASCII kept, other characters as '?'.
std::string entryName(const unsigned char* e)
{
    std::string name;
    const size_t nameBytes = std::min<size_t>(Base::le16(e + 0x40), 64);
    for (size_t i = 0; i + 1 < nameBytes; i += 2) {
        const uint16_t c = Base::le16(e + i);
        if (c == 0)
            break;
        name += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return name;
}

bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// Sectors of one source (the file, or the mini stream), each taken at most
// once.
class CompoundFile::SectorSet
{
public:
    explicit SectorSet(size_t count) : m_taken(count, false) {}

    // False for a sector out of range or taken before.
    bool take(uint32_t sector)
    {
        if (sector >= m_taken.size() || m_taken[sector])
            return false;
        m_taken[sector] = true;
        return true;
    }

private:
    std::vector<bool> m_taken;
};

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

uint64_t CompoundFile::entrySize(const unsigned char* entry) const
{
    uint64_t size = Base::le32(entry + 0x78);
    if (m_sectorSize == 4096)
        size |= static_cast<uint64_t>(Base::le32(entry + 0x7c)) << 32;
    return size;
}

// Follows a sector chain of `table` and copies `size` bytes of it (kToEnd:
// everything up to the end of the chain). Sector n is read from `source` (the
// file, or the mini stream) at sourceOffset + n * sectorSize. Each sector is
// taken from `taken`: a chain that comes back to a sector, or runs into one
// that another chain holds, is broken.
bool CompoundFile::readChain(const std::vector<uint32_t>& table, uint32_t start, size_t sectorSize,
                             const std::vector<unsigned char>& source, size_t sourceOffset, uint64_t size,
                             SectorSet& taken, std::vector<unsigned char>& out) const
{
    out.clear();
    const bool toEnd = size == kToEnd;
    if (!toEnd && size > source.size())
        return false;
    if (!toEnd)
        out.reserve(static_cast<size_t>(size));
    uint32_t sector = start;
    while (out.size() < size) {
        if (toEnd && sector == kEndOfChain)
            break;
        if (sector >= table.size() || !taken.take(sector))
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
    const uint16_t sectorShift = Base::le16(h + 0x1e);
    const uint16_t miniShift = Base::le16(h + 0x20);
    if ((sectorShift != 9 && sectorShift != 12) || miniShift != 6)
        return false;
    m_sectorSize = size_t(1) << sectorShift;
    m_miniSectorSize = size_t(1) << miniShift;
    const uint32_t fatSectors = Base::le32(h + 0x2c);
    const uint32_t firstDirectory = Base::le32(h + 0x30);
    m_miniCutoff = Base::le32(h + 0x38);
    const uint32_t firstMiniFat = Base::le32(h + 0x3c);
    const uint32_t miniFatSectors = Base::le32(h + 0x40);
    uint32_t difatSector = Base::le32(h + 0x44);
    const uint32_t difatSectors = Base::le32(h + 0x48);
    const size_t fileSectors = m_data.size() / m_sectorSize;
    if (fatSectors > fileSectors || miniFatSectors > fileSectors || difatSectors > fileSectors)
        return false;

    // The DIFAT, FAT, directory, mini FAT and mini stream share no sector.
    SectorSet taken(fileSectors);

    // Sector ids of the FAT: 109 in the header, the rest in the DIFAT chain.
    std::vector<uint32_t> fatIds;
    fatIds.reserve(fatSectors);
    for (size_t i = 0; i < 109 && fatIds.size() < fatSectors; ++i)
        fatIds.push_back(Base::le32(h + 0x4c + 4 * i));
    const size_t perSector = m_sectorSize / 4;
    for (uint32_t n = 0; n < difatSectors && fatIds.size() < fatSectors; ++n) {
        size_t offset = 0;
        if (!sectorOffset(difatSector, offset) || !taken.take(difatSector))
            return false;
        for (size_t i = 0; i + 1 < perSector && fatIds.size() < fatSectors; ++i)
            fatIds.push_back(Base::le32(&m_data[offset + 4 * i]));
        difatSector = Base::le32(&m_data[offset + 4 * (perSector - 1)]);
    }
    m_fat.reserve(fatIds.size() * perSector);
    for (const uint32_t id : fatIds) {
        size_t offset = 0;
        if (!sectorOffset(id, offset) || !taken.take(id))
            return false;
        for (size_t i = 0; i < perSector; ++i)
            m_fat.push_back(Base::le32(&m_data[offset + 4 * i]));
    }

    // The directory: a chain of 128-byte entries, the root entry first.
    if (!readChain(m_fat, firstDirectory, m_sectorSize, m_data, m_sectorSize, kToEnd, taken, m_directory))
        return false;
    if (m_directory.size() < kEntrySize || m_directory[0x42] != 5)
        return false;

    // Small streams live in the mini stream (the root entry's data).
    if (miniFatSectors > 0) {
        std::vector<unsigned char> table;
        if (readChain(m_fat, firstMiniFat, m_sectorSize, m_data, m_sectorSize,
                      static_cast<uint64_t>(miniFatSectors) * m_sectorSize, taken, table)) {
            m_miniFat.reserve(table.size() / 4);
            for (size_t i = 0; i + 4 <= table.size(); i += 4)
                m_miniFat.push_back(Base::le32(&table[i]));
        }
        const unsigned char* root = m_directory.data();
        if (!readChain(m_fat, Base::le32(root + 0x74), m_sectorSize, m_data, m_sectorSize, entrySize(root), taken,
                       m_miniStream))
            m_miniStream.clear();
    }
    return true;
}

bool CompoundFile::readStream(const std::vector<std::string>& names, std::vector<unsigned char>& stream) const
{
    if (!m_valid)
        return false;
    for (const std::string& name : names) {
        for (size_t offset = kEntrySize; offset + kEntrySize <= m_directory.size(); offset += kEntrySize) {
            const unsigned char* entry = &m_directory[offset];
            if (entry[0x42] != 2 || !sameName(entryName(entry), name))
                continue;
            const uint32_t start = Base::le32(entry + 0x74);
            const uint64_t size = entrySize(entry);
            if (size < m_miniCutoff) {
                SectorSet taken(m_miniStream.size() / m_miniSectorSize);
                return readChain(m_miniFat, start, m_miniSectorSize, m_miniStream, 0, size, taken, stream);
            }
            SectorSet taken(m_data.size() / m_sectorSize);
            return readChain(m_fat, start, m_sectorSize, m_data, m_sectorSize, size, taken, stream);
        }
    }
    return false;
}

} // namespace xls
