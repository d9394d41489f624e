#include "PluginList.h"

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
        const bool valid = Base::StringUtil::fromUtf8Strict(line, entry);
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

std::vector<std::wstring> readPluginList(const std::wstring& listFile)
{
    const boost::filesystem::path path(Base::StringUtil::toUtf8(listFile));
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(path, error);
    if (error || !boost::filesystem::exists(status) || boost::filesystem::is_directory(status))
        return {};

    std::ifstream in(path.string(), std::ios::in | std::ios::binary);
    if (!in)
        return {};
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return {};
    return readEntries(content);
}

void CreatorManager::loadPugins(const std::wstring& listFile)
{
    // The whole list is read before any library is loaded.
    for (const std::wstring& entry : readPluginList(listFile))
        loadLibrary(entry, *this);
}

} // namespace ToText
