#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct zip;

// A small zip archive layer over libzip: an archive is opened by path with a
// compression level and a mode letter, one entry at a time is opened (by name
// or index), read, written or inspected, and the archive is closed.
//
// Modes: 'r' reads an existing archive; 'w' creates a new one (an existing
// file of that name is replaced); 'a' appends entries to an existing archive.
// Read operations need a reading archive ('r'), write operations a writing one
// ('w' or 'a'). Operations return 0 on success and -1 on failure unless told
// otherwise; none throws. After close() the object holds no archive and every
// operation returns its failure value.
//
// Safety: names are looked up ignoring ASCII letter case; extracted data is
// checked against its CRC-32 and its declared size; in-memory reads are
// limited to maxReadEntryBytes; extractAll writes nothing outside its folder;
// written archives are limited to 65,535 entries and 4 GiB (no ZIP64).
class ZipArchive
{
public:
    // Level bit that asks for writing already-compressed data, which this
    // layer does not support: opening an entry for writing fails with it.
    static constexpr int CompressedDataFlag = 0x0400;
    static constexpr int MaxEntries = 65535;
    static constexpr std::uint64_t MaxArchiveBytes = 0xFFFFFFFFull;
    // Largest entry readEntry inflates into memory (declared size and data).
    static constexpr std::uint64_t MaxReadEntryBytes = 256ull * 1024 * 1024;
    // Longest folder or output path extractAll and createFolders handle.
    static constexpr std::size_t MaxPathBytes = 32767;

    // Receives one block of entry data at its offset; false stops the read.
    using ReadCallback = std::function<bool(std::uint64_t offset, const char* data, std::size_t size)>;
    // Told each extracted path; a negative answer stops the extraction.
    using ExtractCallback = std::function<int(const std::string& path)>;

    // A new archive, or null for an empty path, a level whose low four bits
    // exceed 10 (a negative level means 6), a mode other than 'r', 'w', 'a',
    // or a file that cannot be opened (or created, for 'w').
    static std::unique_ptr<ZipArchive> open(const std::string& path, int level, char mode);

    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive();

    // Finishes a writing archive (central directory and end record) and
    // releases everything. Returns -1 when the archive could not be written
    // completely (the file at the path is then left as it was before).
    int close();

    // Number of entries (for 'a': the existing and the added ones), or -1.
    std::int64_t entryCount() const;

    // Reading: opens the first entry whose name, with backslashes turned into
    // slashes, matches ignoring ASCII case. Writing: starts a new entry.
    int openEntry(const std::string& name);
    // Reading only: opens the entry at index 0 .. entryCount()-1.
    int openEntryByIndex(std::int64_t index);
    // Reading: releases the entry. Writing: adds the entry to the archive.
    int closeEntry();

    // Name of the open entry (slashes), or null when none is open.
    const char* entryName() const;
    // Index of the open entry, or -1.
    std::int64_t entryIndex() const;
    // 1 for a directory entry, 0 for a file, when the archive is not reading
    // or the index is out of range; -1 when no entry is open.
    int entryIsDirectory() const;
    // Uncompressed size and CRC-32 of the open entry (0 without archive).
    std::uint64_t entrySize() const;
    std::uint32_t entryCrc32() const;

    // Reading only, not for directories (-1). Extracts the open entry into a
    // new buffer of exactly its size, checks its CRC-32 and returns the size
    // with the buffer handed to the caller. A failed extraction (corrupt
    // data, CRC mismatch, more than MaxReadEntryBytes) hands out no buffer
    // and returns 0.
    std::int64_t readEntry(std::unique_ptr<char[]>& buffer, std::size_t& size);
    // Reading only: extracts into the caller's buffer; -1 when it is smaller
    // than the entry. Returns the entry's size.
    std::int64_t readEntryInto(void* buffer, std::size_t bufferSize);
    // Reading only, not for directories: extracts into a new file; a partly
    // written file is removed on failure.
    int readEntryToFile(const std::string& fileName);
    // Reading only: hands the entry's data to the callback in blocks.
    int readEntryWithCallback(const ReadCallback& callback);

    // Writing only: appends bytes to the open entry.
    int writeEntry(const void* data, std::size_t size);
    // Writing only: appends the whole content of a file, taking its mode bits
    // (and the read-only bit) into the external attributes and its
    // modification time as the entry's time stamp.
    int writeEntryFromFile(const std::string& fileName);

    // A new archive holding one entry per file, named by the file's base name,
    // deflated at level 6. An empty list gives an empty archive.
    static int createFromFiles(const std::string& archivePath, const std::vector<std::string>& files);
    // Extracts every entry below the folder. An entry whose name would leave
    // the folder (absolute, drive prefix, a ".." component) stops it with -1;
    // symbolic links and directories produce no file.
    static int extractAll(const std::string& archivePath, const std::string& folder,
                          const ExtractCallback& callback = ExtractCallback());
    // Creates every folder along a path; the part after the last separator is
    // a file name and is not created.
    static int createFolders(const std::string& path);
    // A zero-terminated copy of at most length characters of text (stopping at
    // a zero byte) with every `find` replaced by `replacement`; null for null.
    static std::unique_ptr<char[]> copyReplacing(const char* text, std::size_t length, char find,
                                                 char replacement);

private:
    struct Spill;
    struct EntrySource;

    ZipArchive() = default;
    bool isReading() const;
    bool isWriting() const;
    void clearEntry();
    int loadEntry(std::int64_t index);
    // Streams the open entry into sink; fails on corrupt data, a CRC
    // mismatch or data that does not match the declared size.
    int extract(const std::function<bool(const char*, std::size_t)>& sink);

    zip* m_zip = nullptr;
    std::string m_path;
    char m_mode = 0;
    int m_level = 6;
    std::shared_ptr<Spill> m_spill;   // data of written entries until close
    std::uint64_t m_archiveSize = 0;  // written archives: bytes so far (upper bound)

    // The open entry.
    std::int64_t m_index = -1;
    bool m_entryOpen = false;
    std::string m_name;
    std::uint64_t m_size = 0;
    std::uint64_t m_compressedSize = 0;
    std::uint32_t m_crc32 = 0;
    std::uint64_t m_dataOffset = 0;  // writing: where the entry's data starts in the spill
    std::uint32_t m_externalAttributes = 0;
    bool m_hasAttributes = false;
    std::uint8_t m_system = 0;  // reading: the system that made the entry
    std::time_t m_time = 0;
};
