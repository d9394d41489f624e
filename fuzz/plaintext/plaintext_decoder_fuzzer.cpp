// Feeds arbitrary bytes to the plain-text decoder. The first byte picks the
// locale rule (Unicode first with each legacy code page, or a locale's own
// encoding), the second the size of each read and a small text cap, so that
// sequences are cut at every place.
#include "TextDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Locale
{
    const char* name;
    const char* codeset;
};

const Locale kLocales[] = {
    {"zh_CN.UTF-8", "UTF-8"}, {"zh_TW.UTF-8", "UTF-8"}, {"ja_JP.UTF-8", "UTF-8"}, {"ko_KR.UTF-8", "UTF-8"},
    {"ru_RU.UTF-8", "UTF-8"}, {"de_DE.UTF-8", "UTF-8"}, {"C", "ANSI_X3.4-1968"},   {"zh_CN.GBK", "GBK"},
    {"ja_JP.EUC-JP", "EUC-JP"}, {"en_US", "ISO-8859-1"}, {"zh_TW.BIG5", "BIG5"},  {"ru_RU.KOI8-R", "KOI8-R"},
    {"ja_JP.ISO-2022-JP", "ISO-2022-JP"}, {"xx_YY", "NO-SUCH-CODESET"},
};

class MemorySource : public plaintext::ByteSource
{
public:
    MemorySource(const std::uint8_t* data, std::size_t size, std::size_t step) : m_data(data), m_size(size), m_step(step) {}
    long long read(char* buffer, std::size_t count) override
    {
        const std::size_t n = std::min({count, m_step, m_size - m_pos});
        std::memcpy(buffer, m_data + m_pos, n);
        m_pos += n;
        return static_cast<long long>(n);
    }
    bool rewind() override
    {
        m_pos = 0;
        return true;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_step;
    std::size_t m_pos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const Locale& locale = kLocales[data[0] % (sizeof(kLocales) / sizeof(kLocales[0]))];
    const std::uint8_t shape = data[1];
    data += 2;
    size -= 2;
    // Reads of 1 to 16 bytes, or whole chunks; sometimes a cap of a few characters.
    const std::size_t step = (shape & 0x0F) == 0 ? size + 1 : (shape & 0x0F);
    const std::size_t maxChars = (shape & 0x30) == 0x30 ? (shape >> 6) + 1 : 1 << 20;

    const plaintext::DecodingRule rule = plaintext::ruleForLocale(locale.name, locale.codeset);
    MemorySource source(data, size, step);
    const std::wstring text = plaintext::decodeText(source, rule, maxChars);
    if (text.size() > maxChars || text.find(L'\n') != std::wstring::npos)
        std::abort();
    // Every character comes from at least one byte.
    if (text.size() > size)
        std::abort();
    // The same bytes read at once give the same text.
    MemorySource whole(data, size, size + 1);
    if (plaintext::decodeText(whole, rule, maxChars) != text)
        std::abort();
    return 0;
}
