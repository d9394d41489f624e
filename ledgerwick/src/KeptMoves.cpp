/*
 * Keeps, for one store, a list of file moves and of queued file rows (FileItemCache) in memory and
 * mirrors them in a line file in the private runtime folder, named by a hash of the store's path.
 * follow picks the store and clears memory, load reads the file back, and keepMove and keepRows
 * change memory and then append their lines to the open file. The file is written anew through a
 * temporary file and rename when appending failed, when it holds far more than is kept, or when it
 * would pass its size limit. Moves are indexed by both ends per separator in m_ends, which
 * keepMoveInMemory uses to join a move onto the earlier one that named its source; rows are keyed
 * by path and follow every move of a folder that holds them.
 */
#include "KeptMoves.h"

#include "Base/Logger.h"
#include "Base/RuntimeFolder.h"
#include "Base/StringUtil.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Ledgerwick {

namespace {

// The first line of every file written; load reads nothing from a file whose first line differs.
const char* const kHeader = "ledgerwick moves 1";
// The largest kept file: a larger one is not read, nor written.
constexpr unsigned long long kMaxFileBytes = 64ull << 20;
// The file is written anew when it holds this much more than what is kept.
constexpr unsigned long long kSlackBytes = 1ull << 20;
// unescape refuses longer paths.
constexpr size_t kMaxPathChars = 32767;

// Writes nothing when no logger singleton exists.
void writeLog(const std::wstring& line, bool error)
{
    if (Base::Logger* logger = Base::Logger::getSingletonPtr()) {
        if (error)
            logger->writeError(line);
        else
            logger->writeNormal(line);
    }
}

// A path in a line: UTF-8 with '%', tab, line feed and carriage return
// written as %XX.
std::string escape(const std::wstring& path)
{
    // Only these four bytes are escaped: tab and line feed would break the line and field split,
    // carriage return is escaped with them, and '%' keeps decoding unambiguous. Example: a tab
    // (0x09) gives 0x09 >> 4 = 0 and 0x09 & 15 = 9, so "%09".
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (char c : Base::StringUtil::toUtf8(path)) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            out += '%';
            out += hex[static_cast<unsigned char>(c) >> 4];
            out += hex[static_cast<unsigned char>(c) & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// Gives -1 for a non-hex character; both cases are accepted, though escape writes upper case.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Decodes any %XX, not only the four bytes escape writes; a decoded NUL is refused by the check at
// the end. The path must also be strict UTF-8, not empty and at most kMaxPathChars long.
bool unescape(const std::string& field, std::wstring& path)
{
    std::string bytes;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            bytes += field[i];
            continue;
        }
        // i + 2 < size makes sure both digits lie inside the field: for "ab%4" (size 4) at i = 2
        // this fails and the field is refused.
        const int high = i + 2 < field.size() ? hexDigit(field[i + 1]) : -1;
        const int low = high >= 0 ? hexDigit(field[i + 2]) : -1;
        if (low < 0)
            return false;
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    path.clear();
    return Base::StringUtil::fromUtf8Strict(bytes, path) && !path.empty() && path.size() <= kMaxPathChars
        && path.find(L'\0') == std::wstring::npos;
}

// n tabs give n + 1 fields; an empty line gives one empty field.
std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab = line.find('\t'); tab != std::string::npos; start = tab + 1, tab = line.find('\t', start))
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

// strtoll skips leading spaces and takes '+', which the first-character test refuses, so " 5" or
// "+5" fail. Overflow (ERANGE), trailing characters, and values outside [min, max] fail too; 20
// characters hold any long long with its sign.
bool parseNumber(const std::string& field, long long min, long long max, long long& value)
{
    if (field.empty() || field.size() > 20)
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(field.c_str(), &end, 10);
    return errno == 0 && end == field.c_str() + field.size() && value >= min && value <= max
        && (std::isdigit(static_cast<unsigned char>(field[0])) || field[0] == '-');
}

// The length of this line is what m_keptBytes counts for a move, so it must be built the same way
// everywhere it is added or taken off.
std::string moveLine(const Move& move)
{
    return std::string(1, static_cast<char>(move.separator)) + "\t" + escape(move.from) + "\t" + escape(move.to)
        + "\n";
}

// id is not written, so a row read back has id 0, as keepRowInMemory sets it; parseRow accepts
// only 0 or 1 for forceUpdate.
std::string rowLine(const FileItemCache& row)
{
    return "R\t" + escape(row.fullPath) + "\t" + std::to_string(row.queueTime) + "\t" + std::to_string(row.reason)
        + "\t" + std::to_string(row.attributes) + "\t" + std::to_string(row.forceUpdate) + "\n";
}

// A move line: separator, old path, new path, split by tabs.
bool parseMove(const std::vector<std::string>& fields, Move& move)
{
    // Only '/' and '\' are separators, and a move onto its own path is refused.
    if (fields.size() != 3 || fields[0].size() != 1 || (fields[0][0] != '/' && fields[0][0] != '\\'))
        return false;
    move.separator = static_cast<wchar_t>(fields[0][0]);
    return unescape(fields[1], move.from) && unescape(fields[2], move.to) && move.from != move.to;
}

// A row line: "R", path, queue time, reason, attributes, forced update.
bool parseRow(const std::vector<std::string>& fields, FileItemCache& row)
{
    // Bounds: queue time within plus or minus 2^62, reason and attributes within 32 unsigned bits,
    // forced update 0 or 1.
    long long time = 0, reason = 0, attributes = 0, force = 0;
    if (fields.size() != 6 || fields[0] != "R" || !unescape(fields[1], row.fullPath)
        || !parseNumber(fields[2], -(1ll << 62), 1ll << 62, time) || !parseNumber(fields[3], 0, 0xffffffffll, reason)
        || !parseNumber(fields[4], 0, 0xffffffffll, attributes) || !parseNumber(fields[5], 0, 1, force))
        return false;
    row.queueTime = time;
    row.reason = static_cast<unsigned int>(reason);
    row.attributes = static_cast<unsigned int>(attributes);
    row.forceUpdate = static_cast<int>(force);
    return true;
}

// The path without separators at its end.
std::wstring trimmed(std::wstring path, wchar_t separator)
{
    // Example: "/mnt/a/" with '/' gives "/mnt/a", and "/" gives an empty string.
    while (!path.empty() && path.back() == separator)
        path.pop_back();
    return path;
}

// Whether `path` lies in the known volume `root` and is not its root.
bool inVolume(const std::wstring& path, const std::wstring& root, wchar_t separator)
{
    // Comparing trimmed forms makes "/mnt/a" and "/mnt/a/" both count as the root "/mnt/a/" and be
    // refused.
    return !root.empty() && trimmed(path, separator) != trimmed(root, separator)
        && Base::StringUtil::isUnder(path, root, separator);
}

// Short writes continue from where they stopped and EINTR is retried; a write of 0 bytes counts as
// failure so the loop cannot spin.
bool writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads the kept file whole into `data`; the reason when it is not read
// (empty when it was, or when there is none).
std::string readKeptFile(const std::string& file, std::string& data)
{
    // O_NOFOLLOW makes a link fail with ELOOP instead of being followed, and O_NONBLOCK keeps a
    // FIFO in its place from blocking the open before the regular-file test. A missing file gives
    // an empty reason and empty data.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::string();
        return errno == ELOOP ? "a link" : std::string("cannot be opened: ") + std::strerror(errno);
    }
    struct stat st {};
    std::string why;
    if (::fstat(fd, &st) != 0)
        why = "cannot be looked at";
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (st.st_uid != ::geteuid())
        why = "owned by another user";
    else if (static_cast<unsigned long long>(st.st_size) > kMaxFileBytes)
        why = "past the size limit of " + std::to_string(kMaxFileBytes) + " bytes";
    // The size is tested again while reading, as the file may have grown after fstat; on any
    // refusal data is cleared, so a partial read is never used.
    char buffer[65536];
    while (why.empty()) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            why = std::string("cannot be read: ") + std::strerror(errno);
        if (n <= 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
        if (data.size() > kMaxFileBytes)
            why = "past the size limit of " + std::to_string(kMaxFileBytes) + " bytes";
    }
    ::close(fd);
    if (!why.empty())
        data.clear();
    return why;
}

} // namespace

// Empty when there is no private runtime folder or no store path. realpath makes two spellings of
// one store share a file; when it fails the path is hashed as given.
std::string keptMovesFile(const std::string& storePath)
{
    const std::string folder = Base::privateRuntimeFolder();
    if (folder.empty() || storePath.empty())
        return std::string();
    std::string canonical = storePath;
    if (char* real = ::realpath(storePath.c_str(), nullptr)) {
        canonical = real;
        std::free(real);
    }
    // FNV-1a of the store's path.
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : canonical) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    // "ledgerwick-moves-" (17 characters) plus 16 hex digits and the NUL fits in 40 bytes.
    char name[40];
    std::snprintf(name, sizeof name, "ledgerwick-moves-%016llx", static_cast<unsigned long long>(hash));
    return folder + "/" + name;
}

KeptChanges::~KeptChanges()
{
    closeFile();
}

// Clears memory for the new store but reads nothing: load must be called for that. A repeated call
// with the same path keeps everything.
void KeptChanges::follow(const std::string& storePath)
{
    if (storePath == m_store)
        return;
    closeFile();
    m_store = storePath;
    m_file = keptMovesFile(storePath);
    m_moves.clear();
    m_ends.clear();
    m_rows.clear();
    m_fileBytes = 0;
    m_keptBytes = 0;
    m_unsaved = false;
}

// Both ends are filed under the one sequence number, so touched and keepMoveInMemory find a move
// from either of its paths.
void KeptChanges::index(std::uint64_t seq, const Move& move)
{
    auto& ends = m_ends[move.separator];
    ends[move.from].insert(seq);
    ends[move.to].insert(seq);
}

// Takes one occurrence per end and drops path entries left empty, so m_ends holds only paths of
// kept moves.
void KeptChanges::unindex(std::uint64_t seq, const Move& move)
{
    auto& ends = m_ends[move.separator];
    for (const std::wstring* path : {&move.from, &move.to}) {
        const auto it = ends.find(*path);
        if (it == ends.end())
            continue;
        const auto one = it->second.find(seq);
        if (one != it->second.end())
            it->second.erase(one);
        if (it->second.empty())
            ends.erase(it);
    }
}

// A multiset is sorted, so counts walks from the newest sequence number down and stops at after.
// Example: seqs {3, 5, 8}, after 4, except 8: 8 is skipped and 5 counts. The path is checked
// itself, then each folder above it, then each kept path beginning with folderPrefix(path).
bool KeptChanges::touched(const std::wstring& path, wchar_t separator, std::uint64_t except,
                          std::uint64_t after) const
{
    const auto found = m_ends.find(separator);
    if (found == m_ends.end())
        return false;
    const auto& ends = found->second;
    const auto counts = [&](const std::multiset<std::uint64_t>& seqs) {
        for (auto s = seqs.rbegin(); s != seqs.rend() && *s > after; ++s) {
            if (*s != except)
                return true;
        }
        return false;
    };
    const auto at = [&](const std::wstring& key) {
        const auto it = ends.find(key);
        return it != ends.end() && counts(it->second);
    };
    if (at(path))
        return true;
    // The folders that hold it, with and without their separator.
    for (size_t k = path.find(separator); k != std::wstring::npos; k = path.find(separator, k + 1)) {
        if ((k > 0 && at(path.substr(0, k))) || (k + 1 < path.size() && at(path.substr(0, k + 1))))
            return true;
    }
    // The paths in it.
    const std::wstring prefix = Base::StringUtil::folderPrefix(path, separator);
    for (auto it = ends.lower_bound(prefix); it != ends.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
        if (counts(it->second))
            return true;
    }
    return false;
}

// Keys are collected first and changed afterwards, since inserting into m_rows while walking it
// could meet a moved row again when the new path sorts after the old one. Example: move "/x" to
// "/y" turns row "/x/f" into "/y/f", keeping its seq so rows() keeps its place.
void KeptChanges::moveRows(const Move& move)
{
    if (m_rows.empty())
        return;
    std::vector<std::wstring> moved;
    if (m_rows.count(move.from))
        moved.push_back(move.from);
    const std::wstring prefix = Base::StringUtil::folderPrefix(move.from, move.separator);
    for (auto it = m_rows.lower_bound(prefix); it != m_rows.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it)
        moved.push_back(it->first);
    for (const std::wstring& path : moved) {
        const auto it = m_rows.find(path);
        Row row = it->second;
        m_rows.erase(it);
        row.row->fullPath = move.to + path.substr(move.from.size());
        const auto there = m_rows.find(row.row->fullPath);
        if (there == m_rows.end()) {
            m_rows.emplace(row.row->fullPath, row);
        } else {
            // Two rows of one path: one is enough.
            there->second.row->forceUpdate = std::max(there->second.row->forceUpdate, row.row->forceUpdate);
            // The row already at the target stays, so the dropped row's line leaves m_keptBytes.
            m_keptBytes -= std::min<unsigned long long>(m_keptBytes, rowLine(*row.row).size());
        }
    }
}

// Looks for the newest kept move whose target is this move's source; when the pair stands apart
// from other moves, that move is rewritten instead of a new one kept. Example: A to B kept as seq
// 4, then B to C gives seq 4 as A to C; a later C to A erases seq 4. Without an occupied callback
// no move is joined.
void KeptChanges::keepMoveInMemory(const Move& move, const Occupied& occupied)
{
    const wchar_t separator = move.separator;
    // The latest kept move that gave the moved path its name.
    std::uint64_t earlierSeq = 0;
    const auto ends = m_ends.find(separator);
    if (ends != m_ends.end()) {
        const auto it = ends->second.find(move.from);
        if (it != ends->second.end()) {
            for (auto s = it->second.rbegin(); s != it->second.rend(); ++s) {
                if (m_moves.at(*s).to == move.from) {
                    earlierSeq = *s;
                    break;
                }
            }
        }
    }
    if (earlierSeq) {
        Move& earlier = m_moves.at(earlierSeq);
        // Not a move into itself or out of a folder it held.
        const bool alone = !Base::StringUtil::isUnder(earlier.from, move.to, separator)
            && !Base::StringUtil::isUnder(move.to, earlier.from, separator)
            && !touched(move.from, separator, earlierSeq, 0) && !touched(move.to, separator, earlierSeq, earlierSeq)
            && occupied && !occupied(move.from, separator);
        if (alone) {
            m_keptBytes -= std::min<unsigned long long>(m_keptBytes, moveLine(earlier).size());
            unindex(earlierSeq, earlier);
            if (earlier.from == move.to) {
                m_moves.erase(earlierSeq);
            } else {
                earlier.to = move.to;
                index(earlierSeq, earlier);
                m_keptBytes += moveLine(earlier).size();
            }
            moveRows(move);
            return;
        }
    }
    // Sequence numbers come from the counter rows use too, so one order covers both.
    const std::uint64_t seq = m_nextSeq++;
    m_moves.emplace(seq, move);
    index(seq, move);
    m_keptBytes += moveLine(move).size();
    moveRows(move);
}

// One row per path: a second one takes the new time, reason and attributes and only raises
// forceUpdate, and false says no row was added. A new row is a copy with id 0, so the caller's
// object is not shared.
bool KeptChanges::keepRowInMemory(const FileItemCachePtr& row)
{
    if (!row)
        return false;
    const auto there = m_rows.find(row->fullPath);
    if (there != m_rows.end()) {
        FileItemCache& kept = *there->second.row;
        kept.queueTime = row->queueTime;
        kept.reason = row->reason;
        kept.attributes = row->attributes;
        kept.forceUpdate = std::max(kept.forceUpdate, row->forceUpdate);
        return false;
    }
    FileItemCachePtr copy(new FileItemCache(*row));
    copy->id = 0;
    m_rows.emplace(copy->fullPath, Row{m_nextSeq++, copy});
    m_keptBytes += rowLine(*copy).size();
    return true;
}

// The file gets the move as given even when memory joined it; load joins it the same way on
// reading back, and the slack rule in append rewrites the file once such lines pile up.
void KeptChanges::keepMove(const Move& move, const Occupied& occupied)
{
    keepMoveInMemory(move, occupied);
    append(moveLine(move));
}

// Null rows are skipped; all lines go out in one append.
void KeptChanges::keepRows(const std::vector<FileItemCachePtr>& rows)
{
    std::string lines;
    for (const FileItemCachePtr& row : rows) {
        if (row) {
            keepRowInMemory(row);
            lines += rowLine(*row);
        }
    }
    if (!lines.empty())
        append(lines);
}

// Drops the oldest move from memory only; the file catches up when saveAll next runs.
void KeptChanges::dropFirstMove()
{
    if (m_moves.empty())
        return;
    const auto first = m_moves.begin();
    m_keptBytes -= std::min<unsigned long long>(m_keptBytes, moveLine(first->second).size());
    unindex(first->first, first->second);
    m_moves.erase(first);
}

// Ordered by seq, the order in which each path was first kept; updates to a kept path leave its
// place.
std::vector<FileItemCachePtr> KeptChanges::rows() const
{
    std::vector<const Row*> ordered;
    ordered.reserve(m_rows.size());
    for (const auto& entry : m_rows)
        ordered.push_back(&entry.second);
    std::sort(ordered.begin(), ordered.end(), [](const Row* a, const Row* b) { return a->seq < b->seq; });
    std::vector<FileItemCachePtr> out;
    out.reserve(ordered.size());
    for (const Row* row : ordered)
        out.push_back(row->row);
    return out;
}

// Memory only, as in dropFirstMove.
void KeptChanges::dropRows()
{
    for (const auto& entry : m_rows)
        m_keptBytes -= std::min<unsigned long long>(m_keptBytes, rowLine(*entry.second.row).size());
    m_rows.clear();
}

void KeptChanges::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// Logs only the first failure of a spell. m_failedAtBytes is at least 1 so that the doubling test
// in append is not met by 0 >= 0; a failure with 1000 bytes kept retries once 2000 are kept.
void KeptChanges::notSaved(const std::string& why)
{
    if (!m_unsaved)
        writeLog(L"kept file moves not saved to " + Base::StringUtil::fromUtf8(m_file) + L": "
                     + Base::StringUtil::fromUtf8(why),
                 true);
    m_unsaved = true;
    m_failedAtBytes = std::max<unsigned long long>(m_keptBytes, 1);
}

// Nothing is written while load replays the file.
void KeptChanges::append(const std::string& lines)
{
    if (m_loading)
        return;
    // While the file misses changes it is written anew, once that may work:
    // the folder has room for it, or what is kept doubled since the last
    // try (not at every change of a long spell).
    if (m_unsaved) {
        struct statvfs fs {};
        const std::string folder = m_file.substr(0, m_file.rfind('/') + 1);
        // Room means more free bytes in the folder than is kept plus 4096.
        const bool room = ::statvfs(folder.c_str(), &fs) == 0
            && static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize > m_keptBytes + 4096;
        if (m_keptBytes <= kMaxFileBytes && (room || m_keptBytes >= 2 * m_failedAtBytes))
            saveAll();
        return;
    }
    // It is written anew too when it holds far more than what is kept
    // (joined moves, rows of one path).
    if (m_fd < 0 || m_fileBytes + lines.size() > kMaxFileBytes || m_fileBytes > 3 * m_keptBytes + kSlackBytes) {
        saveAll();
        return;
    }
    if (writeAll(m_fd, lines)) {
        m_fileBytes += lines.size();
        m_bytesWritten += lines.size();
        return;
    }
    // errno is read before ftruncate and lseek can change it. Cutting the file back to its last
    // whole length removes a partly written line; when that fails the file is removed, so the next
    // start never reads a broken one. notSaved then sends later appends to the retry path.
    const std::string why = std::strerror(errno);
    // No cut line stays behind.
    if (::ftruncate(m_fd, static_cast<off_t>(m_fileBytes)) != 0
        || ::lseek(m_fd, static_cast<off_t>(m_fileBytes), SEEK_SET) < 0) {
        closeFile();
        ::unlink(m_file.c_str());
    }
    notSaved(why);
}

// m_file is worked out again when empty, as the runtime folder may have been missing at follow.
// When empty() holds, the file is removed instead of written.
void KeptChanges::saveAll()
{
    if (m_loading)
        return;
    closeFile();
    if (m_file.empty())
        m_file = keptMovesFile(m_store);
    if (m_file.empty())
        return;
    m_fileBytes = 0;
    if (empty()) {
        if (::unlink(m_file.c_str()) != 0 && errno != ENOENT)
            notSaved(std::string("cannot be removed: ") + std::strerror(errno));
        else
            m_unsaved = false;
        return;
    }
    std::string data = std::string(kHeader) + "\n";
    for (const auto& move : m_moves)
        data += moveLine(move.second);
    for (const FileItemCachePtr& row : rows())
        data += rowLine(*row);
    // From here m_keptBytes is the exact length, header included.
    m_keptBytes = data.size();
    // A file that misses changes must not be read at the next start: an old
    // one goes when the new one cannot be written.
    std::string why;
    // mkostemp needs a writable, NUL-ended name ending in six X characters; rename then puts the
    // whole file in place in one step.
    std::vector<char> temp(m_file.begin(), m_file.end());
    const std::string suffix = ".XXXXXX";
    temp.insert(temp.end(), suffix.begin(), suffix.end());
    temp.push_back('\0');
    int fd = -1;
    if (data.size() > kMaxFileBytes)
        why = "past the size limit of " + std::to_string(kMaxFileBytes) + " bytes";
    else if ((fd = ::mkostemp(temp.data(), O_CLOEXEC)) < 0) // made with O_EXCL, mode 0600
        why = std::strerror(errno);
    else if (::fchmod(fd, 0600) != 0 || !writeAll(fd, data))
        why = std::strerror(errno);
    else if (::rename(temp.data(), m_file.c_str()) != 0)
        why = std::strerror(errno);
    // The new descriptor stays open for the appends that follow.
    if (why.empty()) {
        m_fd = fd;
        m_fileBytes = data.size();
        m_bytesWritten += data.size();
        if (m_unsaved)
            writeLog(L"kept file moves saved to " + Base::StringUtil::fromUtf8(m_file) + L" again", false);
        m_unsaved = false;
        return;
    }
    // Both the temporary file and the old file go.
    if (fd >= 0) {
        ::close(fd);
        ::unlink(temp.data());
    }
    ::unlink(m_file.c_str());
    notSaved(why);
}

// Reads only when nothing is kept in memory, so a second call cannot double the lists. Moves need
// both ends inside one volume known to rootOf and neither at its root; rows carry no separator, so
// both are tried. Dropped lines are counted and logged by kind, and saveAll then writes what was
// kept, joined and filtered, back to the file.
KeptChanges::Loaded KeptChanges::load(const VolumeRootOf& rootOf, const Occupied& occupied)
{
    Loaded out;
    if (m_file.empty())
        m_file = keptMovesFile(m_store);
    if (m_file.empty() || !empty())
        return out;
    std::string data;
    const std::string refused = readKeptFile(m_file, data);
    const std::wstring name = Base::StringUtil::fromUtf8(m_file);
    if (!refused.empty())
        writeLog(L"kept file moves in " + name + L" not read: " + Base::StringUtil::fromUtf8(refused), true);
    int cut = 0, junk = 0, outside = 0, roots = 0;
    m_loading = true;
    size_t start = 0;
    bool header = true;
    while (start < data.size()) {
        const size_t end = data.find('\n', start);
        if (end == std::string::npos) {
            // A last line with no line feed ends the reading.
            ++cut; // a line cut short is not a change
            break;
        }
        const std::string line = data.substr(start, end - start);
        start = end + 1;
        if (header) {
            header = false;
            // A wrong first line stops reading, so nothing of the file is kept; saveAll at the end
            // then acts on an empty memory.
            if (line != kHeader) {
                writeLog(L"kept file moves in " + name + L" not read: not a file of kept moves", true);
                break;
            }
            continue;
        }
        const std::vector<std::string> fields = splitTabs(line);
        Move move;
        FileItemCache row;
        if (parseMove(fields, move)) {
            // Without a rootOf callback every line counts as outside.
            const std::wstring root = rootOf ? rootOf(move.from) : std::wstring();
            if (root.empty() || !rootOf || rootOf(move.to) != root) {
                ++outside;
            } else if (!inVolume(move.from, root, move.separator) || !inVolume(move.to, root, move.separator)) {
                ++roots;
            } else {
                keepMoveInMemory(move, occupied);
            }
        } else if (parseRow(fields, row)) {
            const std::wstring root = rootOf ? rootOf(row.fullPath) : std::wstring();
            if (root.empty())
                ++outside;
            else if (!inVolume(row.fullPath, root, L'/') && !inVolume(row.fullPath, root, L'\\'))
                ++roots;
            else
                keepRowInMemory(FileItemCachePtr(new FileItemCache(row)));
        } else {
            ++junk;
        }
    }
    m_loading = false;
    const int dropped = cut + junk + outside + roots;
    if (dropped > 0) {
        std::wstring line = L"kept file moves in " + name + L": " + std::to_wstring(dropped) + L" line(s) dropped (";
        std::wstring parts;
        const auto part = [&](int n, const wchar_t* what) {
            if (n > 0)
                parts += (parts.empty() ? L"" : L", ") + std::to_wstring(n) + L" " + what;
        };
        part(cut, L"cut short");
        part(junk, L"not a change");
        part(outside, L"outside one known volume");
        part(roots, L"at a volume's root");
        writeLog(line + parts + L")", true);
    }
    // Counts after joining and filtering, so they can be below the number of lines read.
    out.moves = static_cast<int>(m_moves.size());
    out.rows = static_cast<int>(m_rows.size());
    // m_loading is false again, so this write takes place.
    saveAll();
    return out;
}

} // namespace Ledgerwick
