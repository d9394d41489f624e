#include "ToText/CreatorManager.h"

#include "Base/StringUtil.h"

#include <boost/filesystem.hpp>

#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ToText {

namespace {

// Decodes one line of UTF-8. Returns false at the first invalid sequence;
// `out` then holds the characters before it.
bool decodeUtf8Line(const std::string& bytes, std::wstring& out)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        unsigned long c;
        size_t len;
        unsigned long min;
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        } else if ((b & 0xe0) == 0xc0) {
            c = b & 0x1f; len = 2; min = 0x80;
        } else if ((b & 0xf0) == 0xe0) {
            c = b & 0x0f; len = 3; min = 0x800;
        } else if ((b & 0xf8) == 0xf0) {
            c = b & 0x07; len = 4; min = 0x10000;
        } else {
            return false;
        }
        if (i + len > n)
            return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
            c = (c << 6) | (s[i + k] & 0x3f);
        }
        if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            return false;
        out += static_cast<wchar_t>(c);
        i += len;
    }
    return true;
}

// The entries of the list: one per line, the line feed (and a carriage return
// before it) removed, nothing else; a final line feed gives a last empty entry.
std::vector<std::wstring> readEntries(const std::string& content)
{
    std::vector<std::wstring> entries;
    size_t start = 0;
    for (;;) {
        const size_t lf = content.find('\n', start);
        std::string line = content.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        if (lf != std::string::npos && !line.empty() && line.back() == '\r')
            line.pop_back();
        std::wstring entry;
        const bool valid = decodeUtf8Line(line, entry);
        entries.push_back(entry);
        if (!valid || lf == std::string::npos)
            break;
        start = lf + 1;
    }
    return entries;
}

typedef void (*InstallFunction)();

void loadLibrary(const std::wstring& entry, CreatorManager&)
{
    // dlopen of an empty name would hand back the program itself.
    if (entry.empty())
        return;
    void* handle = dlopen(Base::StringUtil::toUtf8(entry).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return;
    // Libraries stay loaded for the life of the process.
    auto install = reinterpret_cast<InstallFunction>(dlsym(handle, "install"));
    if (!install)
        return;
    try {
        install();
    } catch (...) {
        // One broken plug-in does not end start-up.
    }
}

} // namespace

void CreatorManager::loadPugins(const std::wstring& listFile)
{
    const boost::filesystem::path path(Base::StringUtil::toUtf8(listFile));
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(path, error);
    if (error || !boost::filesystem::exists(status) || boost::filesystem::is_directory(status))
        return;

    std::ifstream in(path.string(), std::ios::in | std::ios::binary);
    if (!in)
        return;
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return;
    in.close();

    for (const std::wstring& entry : readEntries(content))
        loadLibrary(entry, *this);
}

} // namespace ToText
