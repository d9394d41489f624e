/*
 * Converts text between wide strings and UTF-8 and derives file extensions and lower case. The
 * lenient conversions never fail and put U+FFFD in place of what they cannot carry; fromUtf8Strict
 * reports failure instead.
 */
#include "Base/StringUtil.h"

#include "Base/Utf8.h"

#include <QChar>

namespace Base {

std::wstring StringUtil::getFileExtension(const std::wstring& path)
{
    const size_t sep = path.find_last_of(L"/\\");
    const size_t nameStart = sep == std::wstring::npos ? 0 : sep + 1;
    const size_t dot = path.rfind(L'.');
    // For "a.b/c" the dot precedes the name, and for ".bashrc" it is the name's first character;
    // both give no extension.
    if (dot == std::wstring::npos || dot <= nameStart)
        return std::wstring();
    return path.substr(dot + 1);
}

std::wstring StringUtil::toLower(const std::wstring& text)
{
    std::wstring out(text);
    for (wchar_t& c : out) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
        else if (c > 0x7f)
            // Unicode's own mapping, whatever the process locale is.
            c = static_cast<wchar_t>(QChar::toLower(static_cast<char32_t>(c)));
    }
    return out;
}

std::string StringUtil::toUtf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (const wchar_t wc : text) {
        const char32_t c = static_cast<char32_t>(wc);
        // Values Utf8::isScalar rejects are written as U+FFFD rather than dropped.
        Utf8::append(out, Utf8::isScalar(c) ? c : U'\xfffd');
    }
    return out;
}

std::wstring StringUtil::fromUtf8(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        char32_t c = 0;
        size_t span = 0;
        const size_t length = Utf8::decode(p, end, c, span);
        out += static_cast<wchar_t>(length ? c : U'\xfffd');
        // A failed decode emits U+FFFD and moves past the bytes decode reports in span.
        p += length ? length : span;
    }
    return out;
}

bool StringUtil::fromUtf8Strict(const std::string& text, std::wstring& out)
{
    return Utf8::appendWide(text.data(), text.size(), out);
}

} // namespace Base
