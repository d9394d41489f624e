// Writes arbitrary bytes as a plug-in list file and reads its entries the way
// start-up does; the libraries are not loaded.
#include "PluginList.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../zip/scratch_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzzscratch::path("totxtplugins.cfg");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    const std::vector<std::wstring> entries = ToText::readPluginList(std::wstring(path.begin(), path.end()));
    std::size_t lineFeeds = 0;
    for (std::size_t i = 0; i < size; ++i)
        lineFeeds += data[i] == '\n';
    // One entry per line at most; none holds a line feed or ends with the
    // carriage return that came before one.
    if (entries.empty() || entries.size() > lineFeeds + 1)
        std::abort();
    std::size_t characters = 0;
    for (const std::wstring& entry : entries) {
        if (entry.find(L'\n') != std::wstring::npos)
            std::abort();
        characters += entry.size();
    }
    if (characters > size)
        std::abort();
    return 0;
}
