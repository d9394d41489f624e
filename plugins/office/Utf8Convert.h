#pragma once

#include <stdexcept>
#include <string>

namespace office {

// Strict conversions between UTF-8 and wide text (one wchar_t per code point).
// Input that cannot be converted throws std::range_error("bad conversion").

// Appends the UTF-8 form of one code point (at most U+10FFFF).
inline void appendUtf8(std::string& out, unsigned long c)
{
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

inline std::string toUtf8Strict(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (const wchar_t wc : text) {
        const unsigned long c = static_cast<unsigned long>(wc);
        if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            throw std::range_error("bad conversion");
        appendUtf8(out, c);
    }
    return out;
}

// Appends the wide form of UTF-8 text.
inline void appendUtf8Strict(const char* data, size_t size, std::wstring& out)
{
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    const size_t start = out.size();
    out.resize(start + size); // never more characters than bytes
    wchar_t* w = &out[start];
    size_t i = 0;
    while (i < size) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            *w++ = static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        unsigned long c;
        size_t len;
        unsigned long min;
        if ((b & 0xe0) == 0xc0) {
            c = b & 0x1f; len = 2; min = 0x80;
        } else if ((b & 0xf0) == 0xe0) {
            c = b & 0x0f; len = 3; min = 0x800;
        } else if ((b & 0xf8) == 0xf0) {
            c = b & 0x07; len = 4; min = 0x10000;
        } else {
            out.resize(start);
            throw std::range_error("bad conversion");
        }
        bool valid = size - i >= len;
        for (size_t k = 1; valid && k < len; ++k) {
            valid = (s[i + k] & 0xc0) == 0x80;
            c = (c << 6) | (s[i + k] & 0x3f);
        }
        if (!valid || c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
            out.resize(start);
            throw std::range_error("bad conversion");
        }
        *w++ = static_cast<wchar_t>(c);
        i += len;
    }
    out.resize(static_cast<size_t>(w - out.data()));
}

inline std::wstring fromUtf8Strict(const char* data, size_t size)
{
    std::wstring out;
    out.reserve(size);
    appendUtf8Strict(data, size, out);
    return out;
}

inline std::wstring fromUtf8Strict(const std::string& text)
{
    return fromUtf8Strict(text.data(), text.size());
}

} // namespace office
