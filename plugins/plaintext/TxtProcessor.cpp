#include "TxtProcessor.h"

#include "TextDecoder.h"

#include "Base/Logger.h"
#include "Base/RegularFile.h"
#include "Base/StringUtil.h"

#include <boost/filesystem.hpp>

#include <algorithm>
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

class FileSource : public plaintext::ByteSource
{
public:
    explicit FileSource(Base::RegularFile& file) : m_file(file) {}
    long long read(char* buffer, std::size_t count) override { return m_file.read(buffer, count); }
    bool rewind() override { return ::lseek(m_file.fd(), 0, SEEK_SET) == 0; }

private:
    Base::RegularFile& m_file;
};

} // namespace

std::wstring TxtProcessor::text(const std::wstring& fullPath)
{
    const plaintext::DecodingRule rule = environmentRule();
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
