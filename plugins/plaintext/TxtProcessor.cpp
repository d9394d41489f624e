#include "TxtProcessor.h"

#include "Base/Logger.h"
#include "Base/StringUtil.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <locale>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Codecvt = std::codecvt<wchar_t, char, std::mbstate_t>;

const size_t kChunkSize = 64 * 1024;

// The LC_CTYPE part of a locale name, which may be a composite
// ("LC_CTYPE=C.UTF-8;LC_NUMERIC=C;...").
std::string ctypeName(const std::string& name)
{
    static const std::string key = "LC_CTYPE=";
    std::string::size_type pos = name.find(key);
    if (pos == std::string::npos)
        return name;
    pos += key.size();
    const std::string::size_type end = name.find(';', pos);
    return name.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

// The environment's locale; its plain C/POSIX form knows no multibyte
// encoding, so files are then read as UTF-8.
std::locale decodingLocale()
{
    const std::locale environment("");
    const std::string ctype = ctypeName(environment.name());
    if (ctype != "C" && ctype != "POSIX")
        return environment;
    try {
        return std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
        return environment;
    }
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Appends decoded characters to the text, leaving out every line feed and the
// carriage return right before one. A carriage return at the end of a chunk
// waits in `pendingCr` until the next character is known.
void appendLines(const wchar_t* begin, const wchar_t* end, std::wstring& text, bool& pendingCr)
{
    const wchar_t* segment = begin;
    for (const wchar_t* p = begin; p != end; ++p) {
        if (*p != L'\n' && *p != L'\r') {
            if (pendingCr) {
                text += L'\r';
                pendingCr = false;
            }
            continue;
        }
        text.append(segment, p);
        segment = p + 1;
        if (*p == L'\n') {
            pendingCr = false;
        } else {
            if (pendingCr)
                text += L'\r';
            pendingCr = true;
        }
    }
    text.append(segment, end);
}

} // namespace

std::wstring TxtProcessor::text(const std::wstring& fullPath)
{
    const std::locale locale = decodingLocale();
    const std::string path = Base::StringUtil::toUtf8(fullPath);
    if (!boost::filesystem::exists(boost::filesystem::status(path)))
        return std::wstring();

    if (Base::Logger* logger = Base::Singleton<Base::Logger>::getSingletonPtr())
        logger->writeDebug(fullPath);

    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return std::wstring();

    std::wstring result;
    struct stat info;
    if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode))
        result.reserve(std::min(static_cast<size_t>(info.st_size), kMaxTextLength));

    const Codecvt& codecvt = std::use_facet<Codecvt>(locale);
    std::mbstate_t state {};
    std::vector<char> bytes(kChunkSize);
    std::vector<wchar_t> chars(kChunkSize);
    size_t carried = 0; // bytes of an incomplete sequence from the last chunk
    bool pendingCr = false;
    for (;;) {
        const ssize_t n = ::read(file.get(), bytes.data() + carried, bytes.size() - carried);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // end of the file, or a read error (a directory): the text so far
        const char* from = bytes.data();
        const char* fromEnd = from + carried + static_cast<size_t>(n);
        const char* fromNext = from;
        wchar_t* toNext = chars.data();
        const std::codecvt_base::result converted =
            codecvt.in(state, from, fromEnd, fromNext, chars.data(), chars.data() + chars.size(), toNext);
        appendLines(chars.data(), toNext, result, pendingCr);
        if (result.size() >= kMaxTextLength) {
            result.resize(kMaxTextLength);
            return result;
        }
        if (converted == std::codecvt_base::error)
            break;
        carried = static_cast<size_t>(fromEnd - fromNext);
        if (carried == bytes.size())
            break; // no progress: not a character of this encoding
        std::copy(fromNext, fromEnd, bytes.begin());
    }
    if (pendingCr && result.size() < kMaxTextLength)
        result += L'\r';
    return result;
}
