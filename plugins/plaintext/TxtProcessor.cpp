#include "TxtProcessor.h"

#include "TextDecoder.h"

#include "Base/Logger.h"
#include "Base/RegularFile.h"
#include "Base/StringUtil.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <locale>

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

namespace {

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

std::string codesetOf(const std::string& ctype)
{
    const locale_t locale = newlocale(LC_CTYPE_MASK, ctype.c_str(), static_cast<locale_t>(nullptr));
    if (!locale)
        return std::string();
    const std::string codeset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return codeset;
}

// The decoding rule of the environment's locale; an unknown locale name
// throws std::runtime_error.
plaintext::DecodingRule environmentRule()
{
    const std::string ctype = ctypeName(std::locale("").name());
    return plaintext::ruleForLocale(ctype, codesetOf(ctype));
}

// What the environment's locale is made of: the variables that name it and
// where its data lies.
std::string localeSettings()
{
    static const char* const names[] = {
        "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES",
        "LC_PAPER", "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION",
        "LANG", "LOCPATH",
    };
    std::string settings;
    for (const char* name : names) {
        if (const char* value = std::getenv(name))
            settings.append(value);
        // A separator that no value holds.
        settings.push_back('\0');
    }
    return settings;
}

// environmentRule, built again only when the environment's locale settings
// change: building a locale reads its data each time.
const plaintext::DecodingRule& currentRule()
{
    thread_local std::string settings;
    thread_local plaintext::DecodingRule rule;
    thread_local bool known = false;
    std::string now = localeSettings();
    if (!known || now != settings) {
        rule = environmentRule();
        settings = std::move(now);
        known = true;
    }
    return rule;
}

// The file's bytes up to its size when it was opened: the end is known
// without a read past it (on a FUSE volume each read past the known size asks
// the server for the file's attributes again). A file that tells no size
// (some pseudo files) is read to its end.
class FileSource : public plaintext::ByteSource
{
public:
    explicit FileSource(Base::RegularFile& file) : m_file(file), m_left(file.size()) {}
    long long read(char* buffer, std::size_t count) override
    {
        if (m_file.size() == 0)
            return m_file.read(buffer, count);
        if (m_left == 0)
            return 0;
        const long long n = m_file.read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(count, m_left)));
        if (n > 0)
            m_left -= static_cast<std::uint64_t>(n);
        return n;
    }
    bool rewind() override
    {
        if (::lseek(m_file.fd(), 0, SEEK_SET) != 0)
            return false;
        m_left = m_file.size();
        return true;
    }

private:
    Base::RegularFile& m_file;
    std::uint64_t m_left;
};

} // namespace

std::wstring TxtProcessor::text(const std::wstring& fullPath)
{
    const plaintext::DecodingRule& rule = currentRule();
    const std::string path = Base::StringUtil::toUtf8(fullPath);
    // Only a regular file, never through a final link: anything else is
    // empty. Opened first: on a FUSE volume each extra look-up is a round trip.
    Base::RegularFile file(path);
    const bool exists = file.isOpen() || boost::filesystem::exists(boost::filesystem::status(path));
    if (exists) {
        if (Base::Logger* logger = Base::Singleton<Base::Logger>::getSingletonPtr())
            logger->writeDebug(fullPath);
    }
    if (!file.isOpen())
        return std::wstring();
    FileSource source(file);
    return plaintext::decodeText(source, rule, kMaxTextLength);
}
