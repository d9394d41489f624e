#include "KeptMoves.h"

#include "Base/RuntimeFolder.h"
#include "Base/StringUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ledger {

namespace {

const char* const kHeader = "ledgerwick moves 1";
// What is read of a kept-moves file at most, and the longest path taken.
constexpr size_t kMaxFileBytes = 16u << 20;
constexpr size_t kMaxPathChars = 32767;

bool touches(const Move& move, const std::wstring& path)
{
    return pathsOverlap(move.from, path, move.separator) || pathsOverlap(move.to, path, move.separator);
}

// A path in a line: UTF-8 with '%', tab, line feed and carriage return
// written as %XX.
std::string escape(const std::wstring& path)
{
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

bool unescape(const std::string& field, std::wstring& path)
{
    std::string bytes;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            bytes += field[i];
            continue;
        }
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

// One line of a kept-moves file: separator, old path, new path, split by tabs.
bool parseLine(const std::string& line, Move& move)
{
    const size_t first = line.find('\t');
    const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (first != 1 || second == std::string::npos || line.find('\t', second + 1) != std::string::npos)
        return false;
    if (line[0] != '/' && line[0] != '\\')
        return false;
    move.separator = static_cast<wchar_t>(line[0]);
    return unescape(line.substr(first + 1, second - first - 1), move.from)
        && unescape(line.substr(second + 1), move.to) && move.from != move.to;
}

bool writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool pathsOverlap(const std::wstring& a, const std::wstring& b, wchar_t separator)
{
    const std::wstring& shorter = a.size() <= b.size() ? a : b;
    const std::wstring& longer = a.size() <= b.size() ? b : a;
    return longer.compare(0, shorter.size(), shorter) == 0
        && (longer.size() == shorter.size() || longer[shorter.size()] == separator);
}

void keepMove(std::deque<Move>& moves, const Move& move,
              const std::function<bool(const std::wstring& path, wchar_t separator)>& occupied)
{
    for (size_t i = moves.size(); i-- > 0;) {
        Move& earlier = moves[i];
        if (earlier.separator != move.separator || earlier.to != move.from)
            continue;
        bool alone = !(pathsOverlap(earlier.from, move.to, move.separator) && earlier.from != move.to);
        for (size_t j = i + 1; alone && j < moves.size(); ++j)
            alone = !touches(moves[j], move.from) && !touches(moves[j], move.to);
        for (size_t j = 0; alone && j < i; ++j)
            alone = !touches(moves[j], move.from);
        if (!alone || !occupied || occupied(move.from, move.separator))
            break;
        if (earlier.from == move.to)
            moves.erase(moves.begin() + static_cast<std::ptrdiff_t>(i));
        else
            earlier.to = move.to;
        return;
    }
    moves.push_back(move);
}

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
    char name[40];
    std::snprintf(name, sizeof name, "ledgerwick-moves-%016llx", static_cast<unsigned long long>(hash));
    return folder + "/" + name;
}

bool saveMoves(const std::string& file, const std::deque<Move>& moves)
{
    if (file.empty())
        return false;
    if (moves.empty())
        return ::unlink(file.c_str()) == 0 || errno == ENOENT;
    std::string data = std::string(kHeader) + "\n";
    for (const Move& move : moves)
        data += std::string(1, static_cast<char>(move.separator)) + "\t" + escape(move.from) + "\t" + escape(move.to) + "\n";
    std::vector<char> temp(file.begin(), file.end());
    const std::string suffix = ".XXXXXX";
    temp.insert(temp.end(), suffix.begin(), suffix.end());
    temp.push_back('\0');
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC); // made with O_EXCL, mode 0600
    if (fd < 0)
        return false;
    const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, data);
    const bool closed = ::close(fd) == 0;
    if (written && closed && ::rename(temp.data(), file.c_str()) == 0)
        return true;
    ::unlink(temp.data());
    return false;
}

std::deque<Move> loadMoves(const std::string& file)
{
    std::deque<Move> moves;
    if (file.empty())
        return moves;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return moves;
    struct stat st {};
    std::string data;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        char buffer[65536];
        while (data.size() < kMaxFileBytes) {
            const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, kMaxFileBytes - data.size()));
            if (n <= 0)
                break;
            data.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    // Complete lines only: a cut last line is not a move.
    size_t start = 0;
    bool header = true;
    for (size_t end = data.find('\n'); end != std::string::npos; start = end + 1, end = data.find('\n', start)) {
        const std::string line = data.substr(start, end - start);
        if (header) {
            if (line != kHeader)
                return moves;
            header = false;
            continue;
        }
        Move move;
        if (parseLine(line, move))
            moves.push_back(std::move(move));
    }
    return moves;
}

} // namespace Ledger
