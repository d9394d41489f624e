#include "TextDecoder.h"

#include "Utf8Evidence.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include <iconv.h>

namespace plaintext {

namespace {

// Bytes read, and characters made, at a time.
const std::size_t kChunkSize = 16 * 1024;

std::string lowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool isUtf8Codeset(const std::string& codeset)
{
    const std::string lower = lowerAscii(codeset);
    return lower == "utf-8" || lower == "utf8";
}

// The Windows ANSI code page of a language ("zh_TW", "ru", "C").
std::string legacyCodePage(const std::string& language, const std::string& territory)
{
    if (language == "c" || language == "posix")
        return "GB18030";
    if (language == "zh")
        return territory == "tw" || territory == "hk" || territory == "mo" ? "CP950" : "GB18030";
    if (language == "ja")
        return "CP932";
    if (language == "ko")
        return "CP949";
    if (language == "ru" || language == "uk" || language == "bg" || language == "sr")
        return "CP1251";
    return "CP1252";
}

enum class OnInvalid {
    Stop, // keep the text before the sequence
    Byte, // the byte stands for the character of the same number
};

// Appends decoded characters, leaving out every line feed and the carriage
// return right before one. A carriage return at the end of a piece waits in
// `pendingCr` until the next character is known.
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

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// The converters a thread has opened, by source encoding: opening one looks
// up and loads its conversion modules each time.
class OpenConverters
{
public:
    OpenConverters() = default;
    OpenConverters(const OpenConverters&) = delete;
    OpenConverters& operator=(const OpenConverters&) = delete;
    ~OpenConverters()
    {
        for (const auto& entry : m_open)
            iconv_close(entry.second);
    }

    iconv_t get(const char* from)
    {
        const auto found = m_open.find(from);
        if (found != m_open.end())
            return found->second;
        const iconv_t cd = iconv_open("WCHAR_T", from);
        if (cd != kNoConverter)
            m_open.emplace(from, cd);
        return cd;
    }

private:
    std::map<std::string, iconv_t> m_open;
};

// A converter to wide characters from `from`, in its initial state; one
// use at a time per thread.
class Converter
{
public:
    explicit Converter(const char* from)
    {
        thread_local OpenConverters converters;
        m_cd = converters.get(from);
        if (valid())
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool valid() const { return m_cd != kNoConverter; }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd = kNoConverter;
};

// Decodes the source from its current position, after `skip` bytes, into
// `text`. False when the decoding stopped at a rejected sequence or an
// error, true when it reached the end or `maxChars`. Every byte read also
// goes to `evidence`, when given, and after a rejected sequence the source is
// read on until `evidence` has seen enough.
bool decodeWith(ByteSource& source, const char* encoding, std::size_t skip, OnInvalid onInvalid,
                std::size_t maxChars, std::wstring& text, Utf8Evidence* evidence = nullptr)
{
    Converter converter(encoding);
    if (!converter.valid())
        return false;
    const std::unique_ptr<char[]> inBuffer(new char[kChunkSize]);
    const std::unique_ptr<wchar_t[]> outBuffer(new wchar_t[kChunkSize]);
    char* const in = inBuffer.get();
    wchar_t* const out = outBuffer.get();
    std::size_t have = 0;
    bool end = false;
    bool pendingCr = false;
    bool ok = true;
    for (;;) {
        if (!end && have < kChunkSize) {
            const long long n = source.read(in + have, kChunkSize - have);
            if (n <= 0) {
                end = true;
            } else {
                if (evidence)
                    evidence->feed(in + have, static_cast<std::size_t>(n));
                have += static_cast<std::size_t>(n);
            }
        }
        if (skip > 0) {
            const std::size_t dropped = std::min(skip, have);
            std::memmove(in, in + dropped, have - dropped);
            have -= dropped;
            skip -= dropped;
            if (end)
                skip = 0;
            continue;
        }
        if (have == 0 && end)
            break;
        char* inNext = in;
        std::size_t inLeft = have;
        char* outNext = reinterpret_cast<char*>(out);
        std::size_t outLeft = kChunkSize * sizeof(wchar_t);
        const std::size_t converted = iconv(converter.get(), &inNext, &inLeft, &outNext, &outLeft);
        const int error = converted == static_cast<std::size_t>(-1) ? errno : 0;
        const wchar_t* produced = reinterpret_cast<const wchar_t*>(outNext);
        // The C library's UTF-8 takes forms up to 31 bits; past U+10FFFF
        // they are rejected sequences.
        const wchar_t* unicodeEnd = std::find_if(static_cast<const wchar_t*>(out), produced, [](wchar_t c) {
            return static_cast<unsigned long>(c) > 0x10FFFF;
        });
        appendLines(out, unicodeEnd, text, pendingCr);
        if (text.size() >= maxChars) {
            text.resize(maxChars);
            return true;
        }
        const auto readOnForEvidence = [&] {
            while (evidence && !end && !evidence->complete()) {
                const long long n = source.read(in, kChunkSize);
                if (n <= 0)
                    end = true;
                else
                    evidence->feed(in, static_cast<std::size_t>(n));
            }
        };
        if (unicodeEnd != produced) {
            ok = false;
            readOnForEvidence();
            break;
        }
        std::memmove(in, inNext, inLeft);
        have = inLeft;
        if (error == EILSEQ) {
            if (onInvalid == OnInvalid::Stop) {
                ok = false;
                readOnForEvidence();
                break;
            }
            const wchar_t byte = static_cast<unsigned char>(in[0]);
            appendLines(&byte, &byte + 1, text, pendingCr);
            if (text.size() >= maxChars) {
                text.resize(maxChars);
                return true;
            }
            std::memmove(in, in + 1, have - 1);
            --have;
        } else if (error == EINVAL) {
            // An incomplete sequence: more bytes follow, or the file was cut.
            if (end || have == kChunkSize)
                break;
        } else if (error != 0 && error != E2BIG) {
            ok = false;
            break;
        }
    }
    if (pendingCr && text.size() < maxChars)
        text += L'\r';
    return ok;
}

} // namespace

DecodingRule ruleForLocale(const std::string& name, const std::string& codeset)
{
    // language[_territory][.codeset][@modifier]
    std::string base = name.substr(0, name.find_first_of(".@"));
    const std::string::size_type underscore = base.find('_');
    const std::string language = lowerAscii(base.substr(0, underscore));
    const std::string territory = underscore == std::string::npos ? std::string() : lowerAscii(base.substr(underscore + 1));

    DecodingRule rule;
    const bool plainC = language == "c" || language == "posix";
    if (isUtf8Codeset(codeset) || plainC) {
        rule.unicodeFirst = true;
        rule.codePage = legacyCodePage(language, territory);
    } else {
        rule.unicodeFirst = false;
        rule.codePage = codeset;
    }
    return rule;
}

std::wstring decodeText(ByteSource& source, const DecodingRule& rule, std::size_t maxChars)
{
    std::wstring text;
    if (!rule.unicodeFirst) {
        decodeWith(source, rule.codePage.c_str(), 0, OnInvalid::Stop, maxChars, text);
        return text;
    }

    unsigned char head[3] = {0, 0, 0};
    std::size_t got = 0;
    while (got < sizeof(head)) {
        const long long n = source.read(reinterpret_cast<char*>(head) + got, sizeof(head) - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (!source.rewind())
        return text;
    if (got >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
        decodeWith(source, "UTF-16LE", 2, OnInvalid::Stop, maxChars, text);
        return text;
    }
    if (got >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
        decodeWith(source, "UTF-16BE", 2, OnInvalid::Stop, maxChars, text);
        return text;
    }
    // UTF-8 up to a bad byte stays UTF-8, cut there; a byte-order mark says
    // UTF-8 whatever follows.
    const bool utf8Bom = got == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF;
    Utf8Evidence evidence;
    if (decodeWith(source, "UTF-8", utf8Bom ? 3 : 0, OnInvalid::Stop, maxChars, text, &evidence) || utf8Bom
        || evidence.looksLikeUtf8())
        return text;

    text.clear();
    if (!source.rewind())
        return text;
    const bool singleByte = rule.codePage == "CP1251" || rule.codePage == "CP1252";
    decodeWith(source, rule.codePage.c_str(), 0, singleByte ? OnInvalid::Byte : OnInvalid::Stop, maxChars, text);
    return text;
}

} // namespace plaintext
