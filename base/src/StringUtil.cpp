#include "Base/StringUtil.h"

#include <QChar>

namespace Base {

std::wstring StringUtil::getFileExtension(const std::wstring& path)
{
    const size_t sep = path.find_last_of(L"/\\");
    const size_t nameStart = sep == std::wstring::npos ? 0 : sep + 1;
    const size_t dot = path.rfind(L'.');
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
    for (wchar_t wc : text) {
        unsigned long c = static_cast<unsigned long>(wc);
        if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            c = 0xfffd;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

namespace {

// Decodes the UTF-8 sequence at s[0..n). Returns its length and sets `c`, or
// returns 0 for an invalid or truncated sequence and sets `bad` to the bytes
// it spans.
size_t decodeOne(const unsigned char* s, size_t n, unsigned long& c, size_t& bad)
{
    const unsigned char b = s[0];
    size_t len;
    unsigned long min;
    if (b < 0x80) {
        c = b;
        return 1;
    } else if ((b & 0xe0) == 0xc0) {
        c = b & 0x1f; len = 2; min = 0x80;
    } else if ((b & 0xf0) == 0xe0) {
        c = b & 0x0f; len = 3; min = 0x800;
    } else if ((b & 0xf8) == 0xf0) {
        c = b & 0x07; len = 4; min = 0x10000;
    } else {
        bad = 1;
        return 0;
    }
    size_t k = 1;
    for (; k < len && k < n && (s[k] & 0xc0) == 0x80; ++k)
        c = (c << 6) | (s[k] & 0x3f);
    if (k < len || c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
        bad = k;
        return 0;
    }
    return len;
}

} // namespace

std::wstring StringUtil::fromUtf8(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        unsigned long c = 0;
        size_t bad = 0;
        const size_t len = decodeOne(s + i, text.size() - i, c, bad);
        out += static_cast<wchar_t>(len ? c : 0xfffd);
        i += len ? len : bad;
    }
    return out;
}

bool StringUtil::fromUtf8Strict(const std::string& text, std::wstring& out)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        unsigned long c = 0;
        size_t bad = 0;
        const size_t len = decodeOne(s + i, text.size() - i, c, bad);
        if (!len)
            return false;
        out += static_cast<wchar_t>(c);
        i += len;
    }
    return true;
}

} // namespace Base
