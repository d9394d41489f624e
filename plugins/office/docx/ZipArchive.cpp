/*
 * Wraps libzip for two jobs: reading an archive's entries one at a time, and writing a new or
 * existing archive entry by entry. openEntry or openEntryByIndex fills the current-entry fields.
 * In read mode, extract streams the inflated bytes through a sink that readEntry, readEntryInto,
 * readEntryToFile and readEntryWithCallback supply. In write mode, writeEntry appends data to a
 * temporary spill file shared by all entries, and closeEntry registers a libzip source over that
 * entry's window; libzip reads the windows back and compresses them only in close(). m_archiveSize
 * keeps an upper bound of the output size, so an entry that could pass MaxArchiveBytes is refused.
 */
#include "ZipArchive.h"

#include "Base/RegularFile.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr std::size_t BlockBytes = 65536;
constexpr std::uint32_t ReadOnlyAttribute = 0x01;
constexpr std::uint32_t DirectoryAttribute = 0x10;
constexpr std::uint32_t SymlinkAttributeBit = 0x20000000;
// Fixed parts of a local file header and of a central directory record; the size bounds below add
// the entry name to each.
constexpr std::uint64_t LocalHeaderBytes = 30;
constexpr std::uint64_t CentralRecordBytes = 46;

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool hasDrivePrefix(const std::string& path)
{
    // True for "C:" or "c:\dir", but not for "1:" or a single letter.
    return path.size() >= 2 && path[1] == ':'
        && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::string withSlashes(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// Most bytes deflate can turn `size` bytes into (stored blocks of raw data).
std::uint64_t deflateBound(std::uint64_t size)
{
    // For 65536 bytes: 65536 + 16 + 4 + 0 + 13 = 65569.
    return size + (size >> 12) + (size >> 14) + (size >> 25) + 13;
}

// Whether an entry name would put its file outside the extraction folder.
bool leavesFolder(const std::string& name)
{
    // An empty name, an absolute path or a drive-letter name is refused outright.
    if (name.empty() || isSeparator(name[0]) || hasDrivePrefix(name))
        return true;
    std::size_t start = 0;
    // Splits on both separators and refuses any component that is exactly "..": "a/../b" leaves
    // the folder, "a/..b" and "a/b.." do not. Running up to start == size also checks the empty
    // component after a trailing separator.
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;
        if (name.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Mode bits in the upper half, plus the read-only bit when the owner may not write.
std::uint32_t attributesOf(const struct stat& st)
{
    // A regular file with mode 0644 (octal 100644) gives 0x81A40000. Without the owner's write
    // bit, the low read-only bit is set as well.
    std::uint32_t attributes = static_cast<std::uint32_t>(st.st_mode & 0xFFFF) << 16;
    if (!(st.st_mode & S_IWUSR))
        attributes |= ReadOnlyAttribute;
    return attributes;
}

bool writeAll(int fd, const char* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        // An interrupted write is retried. A write of zero bytes counts as failure, so the loop
        // cannot spin.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// An archive without entries: the 22-byte end-of-central-directory record.
bool writeEmptyArchive(const std::string& path)
{
    // Only the first four bytes are given; the rest are zero-initialised.
    static const unsigned char record[22] = {0x50, 0x4B, 0x05, 0x06};
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(record, 1, sizeof record, file) == sizeof record;
    // The record counts as written only if both the write and the close succeed.
    return std::fclose(file) == 0 && written;
}

} // namespace

// Data of the entries written so far: libzip reads it back when the archive
// is closed, so writing a large entry does not hold it in memory.
struct ZipArchive::Spill
{
    std::FILE* file = nullptr;
    std::uint64_t size = 0;

    ~Spill()
    {
        if (file)
            std::fclose(file);
    }

    bool append(const void* data, std::size_t count)
    {
        // The temporary file is created on the first append; std::tmpfile removes it when it is
        // closed.
        if (!file && !(file = std::tmpfile()))
            return false;
        // Only appended to (reads use pread), so the file offset stays at the end.
        if (!writeAll(fileno(file), static_cast<const char*>(data), count))
            return false;
        // size is where the next entry's data begins in the spill file.
        size += count;
        return true;
    }
};

// A libzip source over one entry's window of the spill file.
struct ZipArchive::EntrySource
{
    // Each source shares the spill, so the file stays open while libzip holds any source, even
    // after close() drops its own reference.
    std::shared_ptr<Spill> spill;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t position = 0;
    std::time_t time = 0;
    zip_error_t error;

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* self = static_cast<EntrySource*>(state);
        switch (command) {
        case ZIP_SOURCE_OPEN:
            // Rewinding on open lets the source be read from the start each time libzip opens it.
            self->position = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // Clamped to what is left of the window; 0 signals the end of the entry's data.
            const std::uint64_t wanted = std::min<std::uint64_t>(length, self->length - self->position);
            if (wanted == 0)
                return 0;
            if (!self->spill->file) {
                zip_error_set(&self->error, ZIP_ER_READ, 0);
                return -1;
            }
            ssize_t n;
            do {
                // pread reads at an explicit offset, so the spill file's own offset stays at its
                // end for later appends.
                n = ::pread(fileno(self->spill->file), data, wanted,
                            static_cast<off_t>(self->offset + self->position));
            } while (n < 0 && errno == EINTR);
            // A zero-byte read means the spill file is shorter than the window. It is reported as
            // a read error with no errno.
            if (n <= 0) {
                zip_error_set(&self->error, ZIP_ER_READ, n < 0 ? errno : 0);
                return -1;
            }
            self->position += static_cast<std::uint64_t>(n);
            return n;
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t)) {
                zip_error_set(&self->error, ZIP_ER_INVAL, 0);
                return -1;
            }
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            // Only size and modification time are reported for the raw data.
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            st->size = self->length;
            st->mtime = self->time;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->error, data, length);
        case ZIP_SOURCE_FREE:
            // libzip owns the state once the source exists and frees it here, dropping this
            // source's share of the spill.
            zip_error_fini(&self->error);
            delete self;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // No seek commands are offered, so the source can only be read sequentially.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

std::unique_ptr<ZipArchive> ZipArchive::open(const std::string& path, int level, char mode)
{
    if (path.empty())
        return nullptr;
    // A negative level means the default of 6. Bits above the low four carry flags such as
    // CompressedDataFlag.
    if (level < 0)
        level = 6;
    // Only the low four bits are the level. 6 passes; 0x1B is refused because its level part is
    // 11; 10 passes and is later deflated at 9.
    if ((level & 0xF) > 10)
        return nullptr;

    zip_t* handle = nullptr;
    int error = 0;
    std::uint64_t existingSize = 0;
    if (mode == 'r') {
        // Only a regular file, opened without blocking or following a link.
        Base::RegularFile file(path);
        // The existing size is the starting point of the size bound for this archive.
        existingSize = file.size();
        // The stream now belongs to this code: it is closed here if no source can be made, and
        // goes with the source after that.
        std::FILE* stream = file.releaseStream();
        if (!stream)
            return nullptr;
        zip_source_t* source = zip_source_filep_create(stream, 0, -1, nullptr);
        if (!source) {
            std::fclose(stream);
            return nullptr;
        }
        handle = zip_open_from_source(source, ZIP_RDONLY, nullptr);
        if (!handle)
            zip_source_free(source);
    } else if (mode == 'a') {
        // Only regular files: a directory or a pipe is not an archive.
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return nullptr;
        existingSize = static_cast<std::uint64_t>(st.st_size);
        handle = zip_open(path.c_str(), 0, &error);
    } else if (mode == 'w') {
        // Create (or empty) the file now, so that a path that cannot be
        // written fails here and not only when the archive is closed.
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file)
            return nullptr;
        std::fclose(file);
        handle = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    } else {
        return nullptr;
    }
    if (!handle)
        return nullptr;

    std::unique_ptr<ZipArchive> archive(new ZipArchive);
    archive->m_zip = handle;
    archive->m_path = path;
    archive->m_mode = mode;
    archive->m_level = level;
    archive->m_archiveSize = existingSize;
    if (mode != 'r')
        archive->m_spill = std::make_shared<Spill>();
    return archive;
}

ZipArchive::~ZipArchive()
{
    close();
}

bool ZipArchive::isReading() const
{
    return m_zip && m_mode == 'r';
}

bool ZipArchive::isWriting() const
{
    return m_zip && (m_mode == 'w' || m_mode == 'a');
}

int ZipArchive::close()
{
    if (!m_zip)
        return -1;
    clearEntry();
    int result = 0;
    // Decided before zip_close, after which the handle can no longer be asked.
    const bool emptyNew = m_mode == 'w' && zip_get_num_entries(m_zip, 0) == 0;
    if (m_mode == 'r') {
        zip_discard(m_zip);
    } else if (zip_close(m_zip) != 0) {
        // A failed zip_close leaves the handle open, so it is discarded to free it.
        zip_discard(m_zip);
        result = -1;
    } else if (emptyNew && !writeEmptyArchive(m_path)) {
        // libzip removes an archive left without entries; write the end record.
        result = -1;
    }
    m_zip = nullptr;
    m_spill.reset();
    return result;
}

std::int64_t ZipArchive::entryCount() const
{
    if (!m_zip)
        return -1;
    return zip_get_num_entries(m_zip, 0);
}

void ZipArchive::clearEntry()
{
    m_index = -1;
    m_entryOpen = false;
    m_name.clear();
    m_size = 0;
    m_compressedSize = 0;
    m_crc32 = 0;
    m_dataOffset = 0;
    m_externalAttributes = 0;
    m_hasAttributes = false;
    m_system = 0;
    m_time = 0;
}

int ZipArchive::loadEntry(std::int64_t index)
{
    clearEntry();
    zip_stat_t st;
    // An entry without a name or size is refused and leaves no entry open.
    if (index < 0 || zip_stat_index(m_zip, static_cast<zip_uint64_t>(index), 0, &st) != 0
        || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
        return -1;
    m_index = index;
    m_entryOpen = true;
    m_name = withSlashes(st.name);
    m_size = st.size;
    m_compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    m_crc32 = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
    m_time = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // External attributes stay 0 when libzip cannot give them. m_hasAttributes stays false, since
    // it only marks attributes to be written.
    if (zip_file_get_external_attributes(m_zip, static_cast<zip_uint64_t>(index), 0, &system, &attributes) == 0) {
        m_system = system;
        m_externalAttributes = attributes;
    }
    return 0;
}

int ZipArchive::openEntry(const std::string& name)
{
    if (!m_zip || name.empty())
        return -1;
    const std::string wanted = withSlashes(name);
    if (isReading()) {
        // Reading matches names without regard to case, so "Word/Document.xml" finds
        // "word/document.xml". A miss also closes any entry that was open.
        const zip_int64_t index = zip_name_locate(m_zip, wanted.c_str(), ZIP_FL_NOCASE);
        if (index < 0) {
            clearEntry();
            return -1;
        }
        return loadEntry(index);
    }

    // Writing: one entry at a time, each name once, no ZIP64.
    if (m_entryOpen || (m_level & CompressedDataFlag))
        return -1;
    const std::int64_t count = entryCount();
    // Names are compared exactly here, case included, so "A.txt" and "a.txt" may both be added.
    if (count < 0 || count >= MaxEntries || zip_name_locate(m_zip, wanted.c_str(), 0) >= 0)
        return -1;
    // A first bound before any data, using the fixed header parts. closeEntry checks again once
    // the data size is known.
    if (m_archiveSize + wanted.size() + LocalHeaderBytes + CentralRecordBytes > MaxArchiveBytes)
        return -1;
    clearEntry();
    m_index = count;
    m_entryOpen = true;
    m_name = wanted;
    // The entry's data start where the spill file ends now.
    m_dataOffset = m_spill->size;
    // writeEntryFromFile may replace this with the source file's modification time.
    m_time = std::time(nullptr);
    return 0;
}

int ZipArchive::openEntryByIndex(std::int64_t index)
{
    if (!isReading() || index < 0 || index >= entryCount())
        return -1;
    return loadEntry(index);
}

int ZipArchive::closeEntry()
{
    if (!m_zip || !m_entryOpen)
        return -1;
    if (isReading()) {
        clearEntry();
        return 0;
    }

    // The data end is an upper bound: libzip deflates when the archive is closed.
    const std::uint64_t stored = (m_level & 0xF) == 0 ? m_size : deflateBound(m_size);
    // For a 100-byte entry "a.txt" at level 6 with m_archiveSize 0: stored is 113, dataEnd is 148,
    // and m_archiveSize becomes 148 + 46 + 5 = 199.
    const std::uint64_t dataEnd = m_archiveSize + LocalHeaderBytes + m_name.size() + stored;
    // A refused entry is still closed, so the caller can go on with another.
    if (stored > MaxArchiveBytes || dataEnd + CentralRecordBytes + m_name.size() > MaxArchiveBytes) {
        clearEntry();
        return -1;
    }

    auto* state = new EntrySource;
    state->spill = m_spill;
    state->offset = m_dataOffset;
    state->length = m_size;
    state->time = m_time;
    zip_error_init(&state->error);
    // Until a source exists, the state belongs to this code; after that, libzip frees it through
    // ZIP_SOURCE_FREE.
    zip_source_t* source = zip_source_function(m_zip, &EntrySource::callback, state);
    if (!source) {
        zip_error_fini(&state->error);
        delete state;
        clearEntry();
        return -1;
    }
    const zip_int64_t index = zip_file_add(m_zip, m_name.c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
        // zip_file_add leaves a source it could not add to the caller; freeing it also frees the
        // state.
        zip_source_free(source);
        clearEntry();
        return -1;
    }
    const int level = m_level & 0xF;
    int result = 0;
    // Level 0 stores the data; 10 is clamped to deflate's highest level, 9.
    if (level == 0)
        result = zip_set_file_compression(m_zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    else
        result = zip_set_file_compression(m_zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                          static_cast<zip_uint32_t>(std::min(level, 9)));
    if (result == 0)
        result = zip_file_set_mtime(m_zip, static_cast<zip_uint64_t>(index), m_time, 0);
    // Only writeEntryFromFile sets attributes; other entries are added without setting any.
    if (result == 0 && m_hasAttributes)
        result = zip_file_set_external_attributes(m_zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                  m_externalAttributes);
    if (result != 0) {
        // Removing the entry keeps a partly configured one out of the archive. Its bytes stay
        // unused in the spill file.
        zip_delete(m_zip, static_cast<zip_uint64_t>(index));
        clearEntry();
        return -1;
    }
    // The bound grows by the whole entry only once the entry has been added.
    m_archiveSize = dataEnd + CentralRecordBytes + m_name.size();
    clearEntry();
    return 0;
}

const char* ZipArchive::entryName() const
{
    return m_zip && m_entryOpen ? m_name.c_str() : nullptr;
}

std::int64_t ZipArchive::entryIndex() const
{
    return m_zip ? m_index : -1;
}

int ZipArchive::entryIsDirectory() const
{
    if (!m_zip || !m_entryOpen)
        return -1;
    // In write mode, or when the index is out of range, the answer is 0.
    if (!isReading() || m_index < 0 || m_index >= entryCount())
        return 0;
    // A trailing slash, as in "word/", or the directory bit in the external attributes marks a
    // directory.
    return (!m_name.empty() && m_name.back() == '/') || (m_externalAttributes & DirectoryAttribute) ? 1 : 0;
}

std::uint64_t ZipArchive::entrySize() const
{
    return m_zip ? m_size : 0;
}

std::uint32_t ZipArchive::entryCrc32() const
{
    return m_zip ? m_crc32 : 0;
}

int ZipArchive::extract(const std::function<bool(const char*, std::size_t)>& sink)
{
    // Callers check that a read-mode entry is open before calling.
    zip_file_t* file = zip_fopen_index(m_zip, static_cast<zip_uint64_t>(m_index), 0);
    if (!file)
        return -1;
    std::unique_ptr<char[]> block(new char[BlockBytes]);
    std::uint64_t total = 0;
    bool ok = true;
    for (;;) {
        // Reading on to the end lets libzip compare the CRC-32; data beyond
        // the declared size (a zip bomb) stops the read at once.
        const zip_int64_t n = zip_fread(file, block.get(), BlockBytes);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        total += static_cast<std::uint64_t>(n);
        // total is checked before sink runs, so a sink never receives more than m_size bytes in
        // all. readEntry and readEntryInto rely on this to copy without bounds checks.
        if (total > m_size || !sink(block.get(), static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    if (zip_fclose(file) != 0)
        ok = false;
    // Data shorter than the declared size also fails.
    return ok && total == m_size ? 0 : -1;
}

std::int64_t ZipArchive::readEntry(std::unique_ptr<char[]>& buffer, std::size_t& size)
{
    buffer.reset();
    size = 0;
    if (!isReading() || !m_entryOpen || entryIsDirectory() != 0)
        return -1;
    // Returns 0 with a null buffer for an entry too large to read, a failed allocation or a failed
    // read. A zero-length entry also returns 0 but with a buffer, so callers test the buffer
    // rather than the count.
    if (m_size > MaxReadEntryBytes)
        return 0;
    std::unique_ptr<char[]> data(new (std::nothrow) char[m_size]);
    if (!data)
        return 0;
    std::size_t filled = 0;
    const int result = extract([&](const char* bytes, std::size_t count) {
        std::memcpy(data.get() + filled, bytes, count);
        filled += count;
        return true;
    });
    if (result != 0)
        return 0;
    buffer = std::move(data);
    size = filled;
    return static_cast<std::int64_t>(filled);
}

std::int64_t ZipArchive::readEntryInto(void* buffer, std::size_t bufferSize)
{
    // The buffer must hold the whole declared size; directories are not refused here.
    if (!isReading() || !m_entryOpen || !buffer || bufferSize < m_size)
        return -1;
    char* out = static_cast<char*>(buffer);
    std::size_t filled = 0;
    const int result = extract([&](const char* bytes, std::size_t count) {
        std::memcpy(out + filled, bytes, count);
        filled += count;
        return true;
    });
    return result == 0 ? static_cast<std::int64_t>(m_size) : -1;
}

int ZipArchive::readEntryToFile(const std::string& fileName)
{
    if (!isReading() || !m_entryOpen || fileName.empty() || entryIsDirectory() != 0)
        return -1;
    // O_NOFOLLOW refuses to write through a symbolic link at the final path component. The mode is
    // further reduced by the umask.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    int result = extract([fd](const char* bytes, std::size_t count) { return writeAll(fd, bytes, count); });
    if (::close(fd) != 0)
        result = -1;
    // Partial output is removed, so a failed read leaves no file behind.
    if (result != 0)
        ::unlink(fileName.c_str());
    return result;
}

int ZipArchive::readEntryWithCallback(const ReadCallback& callback)
{
    if (!isReading() || !m_entryOpen || !callback)
        return -1;
    std::uint64_t offset = 0;
    // The callback receives each block with its offset in the entry. Returning false stops the
    // read, and extract then reports -1.
    return extract([&](const char* bytes, std::size_t count) {
        const bool goOn = callback(offset, bytes, count);
        offset += count;
        return goOn;
    });
}

int ZipArchive::writeEntry(const void* data, std::size_t size)
{
    if (!isWriting() || !m_entryOpen)
        return -1;
    // Empty writes succeed without data and without creating the spill file.
    if (size == 0)
        return 0;
    // Written as a subtraction so that m_size + size cannot overflow.
    if (!data || size > MaxArchiveBytes - m_size)
        return -1;
    if (!m_spill->append(data, size))
        return -1;
    m_size += size;
    return 0;
}

int ZipArchive::writeEntryFromFile(const std::string& fileName)
{
    if (!isWriting() || !m_entryOpen)
        return -1;
    struct stat st;
    if (::stat(fileName.c_str(), &st) != 0)
        return -1;
    // Attributes and time come from the file even if reading it fails later; closeEntry then
    // writes them with the entry.
    m_externalAttributes |= attributesOf(st);
    m_hasAttributes = true;
    m_time = st.st_mtime;
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (!file)
        return -1;
    std::unique_ptr<char[]> block(new char[BlockBytes]);
    int result = 0;
    for (;;) {
        const std::size_t n = std::fread(block.get(), 1, BlockBytes, file);
        if (n > 0 && writeEntry(block.get(), n) != 0) {
            result = -1;
            break;
        }
        // A short read ends the loop; ferror tells a read error from the end of the file.
        if (n < BlockBytes) {
            if (std::ferror(file))
                result = -1;
            break;
        }
    }
    std::fclose(file);
    return result;
}

int ZipArchive::createFromFiles(const std::string& archivePath, const std::vector<std::string>& files)
{
    std::unique_ptr<ZipArchive> archive = open(archivePath, 6, 'w');
    if (!archive)
        return -1;
    bool ok = true;
    for (const std::string& path : files) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            ok = false;
            break;
        }
        // The entry name is the base name: "C:\docs\a.txt" and "C:a.txt" both give "a.txt".
        std::size_t start = hasDrivePrefix(path) ? 2 : 0;
        const std::size_t lastSeparator = path.find_last_of("/\\");
        if (lastSeparator != std::string::npos && lastSeparator >= start)
            start = lastSeparator + 1;
        const std::string name = path.substr(start);
        const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
        // Same bound as in closeEntry, with the data bounded by deflateBound since every entry
        // here is deflated at level 6.
        const std::uint64_t dataEnd = archive->m_archiveSize + LocalHeaderBytes + name.size() + deflateBound(size);
        if (name.empty() || archive->entryCount() >= MaxEntries || size > MaxArchiveBytes
            || dataEnd + CentralRecordBytes + name.size() > MaxArchiveBytes) {
            ok = false;
            break;
        }
        // libzip reads the file itself when the archive is written.
        zip_source_t* source = zip_source_file(archive->m_zip, path.c_str(), 0, -1);
        if (!source) {
            ok = false;
            break;
        }
        // A second file with the same base name makes zip_file_add fail, which abandons the whole
        // archive.
        const zip_int64_t index = zip_file_add(archive->m_zip, name.c_str(), source, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            zip_source_free(source);
            ok = false;
            break;
        }
        if (zip_set_file_compression(archive->m_zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) != 0
            || zip_file_set_external_attributes(archive->m_zip, static_cast<zip_uint64_t>(index), 0,
                                                ZIP_OPSYS_UNIX, attributesOf(st)) != 0) {
            ok = false;
            break;
        }
        archive->m_archiveSize = dataEnd + CentralRecordBytes + name.size();
    }
    if (!ok) {
        // Leave no partly made archive behind.
        zip_discard(archive->m_zip);
        // m_zip is cleared so that the destructor's close does nothing further.
        archive->m_zip = nullptr;
        ::unlink(archivePath.c_str());
        return -1;
    }
    return archive->close();
}

int ZipArchive::extractAll(const std::string& archivePath, const std::string& folder, const ExtractCallback& callback)
{
    // The folder plus the separator that may be added must fit within MaxPathBytes.
    if (archivePath.empty() || folder.empty() || folder.size() + 1 > MaxPathBytes)
        return -1;
    std::unique_ptr<ZipArchive> archive = open(archivePath, 6, 'r');
    if (!archive)
        return -1;
    std::string base = folder;
    if (!isSeparator(base.back()))
        base += '/';

    const std::int64_t count = archive->entryCount();
    bool ok = true;
    for (std::int64_t i = 0; ok && i < count; ++i) {
        // A refused entry stops the whole extraction; files already written stay.
        if (archive->openEntryByIndex(i) != 0 || leavesFolder(archive->m_name)) {
            ok = false;
            break;
        }
        const std::string outputPath = base + archive->m_name;
        // createFolders makes every parent folder of the output path, and also the entry's own
        // folder when its name ends in a slash.
        if (outputPath.size() > MaxPathBytes || createFolders(outputPath) != 0) {
            ok = false;
            break;
        }
        const bool unixLike = archive->m_system == ZIP_OPSYS_UNIX || archive->m_system == ZIP_OPSYS_OS_X;
        // Entries with this bit set are neither written as files nor as links, but only when the
        // archive records a Unix-like origin system.
        const bool symlink = unixLike && (archive->m_externalAttributes & SymlinkAttributeBit);
        if (!symlink && archive->entryIsDirectory() == 0) {
            const std::time_t time = archive->m_time;
            if (archive->readEntryToFile(outputPath) != 0) {
                ok = false;
                break;
            }
            // Access and modification times are set to the entry's time; a failure here is
            // ignored.
            const struct timeval times[2] = {{time, 0}, {time, 0}};
            ::utimes(outputPath.c_str(), times);
        }
        archive->closeEntry();
        // The callback runs for every entry handled, skipped links and folders included. A
        // negative return stops after this entry.
        if (callback && callback(outputPath) < 0)
            ok = false;
    }
    return ok ? 0 : -1;
}

int ZipArchive::createFolders(const std::string& path)
{
    // The path is cut to MaxPathBytes - 1 characters before its folders are made.
    const std::string limited = withSlashes(path.substr(0, MaxPathBytes - 1));
    const std::size_t start = hasDrivePrefix(limited) ? 2 : 0;
    // Each separator not preceded by another ends a folder, so "out/a/b.txt" makes "out" and then
    // "out/a". Starting after the first character keeps a leading "/" from being made.
    for (std::size_t i = start + 1; i < limited.size(); ++i) {
        if (!isSeparator(limited[i]) || isSeparator(limited[i - 1]))
            continue;
        const std::string folder = limited.substr(0, i);
        // A folder that already exists is accepted.
        if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
            return -1;
    }
    return 0;
}

std::unique_ptr<char[]> ZipArchive::copyReplacing(const char* text, std::size_t length, char find, char replacement)
{
    if (!text)
        return nullptr;
    // The buffer is zero-filled, so the copy ends with a NUL even when text stops early. "a\b"
    // with '\' replaced by '/' gives "a/b".
    std::unique_ptr<char[]> copy(new char[length + 1]());
    for (std::size_t i = 0; i < length && text[i] != '\0'; ++i)
        copy[i] = text[i] == find ? replacement : text[i];
    return copy;
}
