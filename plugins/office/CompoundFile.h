#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xls {

// Reads streams out of an OLE2 compound file held in memory. Every offset and
// sector chain is checked against the file; a broken file gives no stream.
// Every chain takes each of its sectors at most once, and the tables (FAT,
// mini FAT, directory, mini stream) take each sector of the file at most once
// between them, so that nothing read grows past the size of the file.
class CompoundFile
{
public:
    explicit CompoundFile(std::vector<unsigned char> data);

    // The contents of the first stream with one of the names (compared
    // without case, ASCII), or false when there is none or it cannot be read.
    bool readStream(const std::vector<std::string>& names, std::vector<unsigned char>& stream) const;

private:
    class SectorSet;

    bool parseHeader();
    bool readChain(const std::vector<uint32_t>& table, uint32_t start, size_t sectorSize,
                   const std::vector<unsigned char>& source, size_t sourceOffset, uint64_t size, SectorSet& taken,
                   std::vector<unsigned char>& out) const;
    bool sectorOffset(uint32_t sector, size_t& offset) const;
    // The size of a directory entry's stream.
    uint64_t entrySize(const unsigned char* entry) const;

    std::vector<unsigned char> m_data;
    bool m_valid = false;
    size_t m_sectorSize = 512;
    size_t m_miniSectorSize = 64;
    uint32_t m_miniCutoff = 4096;
    std::vector<uint32_t> m_fat;
    std::vector<uint32_t> m_miniFat;
    std::vector<unsigned char> m_directory; // 128-byte entries, the root first
    std::vector<unsigned char> m_miniStream;
};

} // namespace xls
