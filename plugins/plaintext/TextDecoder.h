#pragma once

#include <cstddef>
#include <string>

namespace plaintext {

// How the bytes of a plain-text file become characters in one locale.
struct DecodingRule
{
    // UTF-16 with a byte-order mark and UTF-8 (with or without a mark, and
    // also when it breaks down after a clearly UTF-8 start: see
    // Utf8Evidence) are recognised before `codePage` is used.
    bool unicodeFirst = true;
    // iconv name of the encoding for everything else.
    std::string codePage;
};

// The rule for a locale: `name` is its LC_CTYPE name ("zh_CN.UTF-8", "C"),
// `codeset` the encoding the C library reports for it. A UTF-8 locale (and
// the plain C/POSIX one) reads Unicode text as such and anything else in the
// legacy code page of the locale's language; any other locale keeps its own
// encoding.
DecodingRule ruleForLocale(const std::string& name, const std::string& codeset);

// Where the bytes come from.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    // Bytes read into `buffer`; 0 at the end, negative on an error.
    virtual long long read(char* buffer, std::size_t count) = 0;
    // Back to the first byte; false when that is not possible.
    virtual bool rewind() = 0;
};

// The text of the bytes without line feeds and the carriage returns right
// before them, at most `maxChars` characters. Decoding stops at the first
// sequence the chosen encoding rejects; what came before it is kept. Bytes
// that a single-byte code page leaves undefined stand for themselves.
std::wstring decodeText(ByteSource& source, const DecodingRule& rule, std::size_t maxChars);

} // namespace plaintext
