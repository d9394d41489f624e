#pragma once

#include <cstddef>
#include <string>

// The one UTF-8 codec of the tree. Only well-formed UTF-8 decodes: a byte
// that cannot start a sequence, a sequence cut short, an overlong form, a
// surrogate and a value past U+10FFFF are refused. Inline: readers call it
// for every character.
namespace Base::Utf8 {

// A value that UTF-8 may carry: at most U+10FFFF and no surrogate.
inline bool isScalar(char32_t c)
{
    return c <= 0x10ffff && (c < 0xd800 || c > 0xdfff);
}

// Decodes the sequence at `p` (before `end`). Returns its length and sets
// `c`; returns 0 when it is not UTF-8, and then `span` is the count of bytes
// it takes up: the lead byte and the continuation bytes that follow it, at
// most as many as the lead byte announces.
inline std::size_t decode(const unsigned char* p, const unsigned char* end, char32_t& c, std::size_t& span)
{
    const unsigned char b = p[0];
    if (b < 0x80) {
        c = b;
        return 1;
    }
    std::size_t length;
    char32_t min;
    if ((b & 0xe0) == 0xc0) {
        c = b & 0x1f;
        length = 2;
        min = 0x80;
    } else if ((b & 0xf0) == 0xe0) {
        c = b & 0x0f;
        length = 3;
        min = 0x800;
    } else if ((b & 0xf8) == 0xf0) {
        c = b & 0x07;
        length = 4;
        min = 0x10000;
    } else {
        span = 1;
        return 0;
    }
    const std::size_t have = static_cast<std::size_t>(end - p);
    std::size_t k = 1;
    for (; k < length && k < have && (p[k] & 0xc0) == 0x80; ++k)
        c = (c << 6) | (p[k] & 0x3f);
    if (k < length || c < min || !isScalar(c)) {
        span = k;
        return 0;
    }
    return length;
}

inline std::size_t decode(const unsigned char* p, const unsigned char* end, char32_t& c)
{
    std::size_t span;
    return decode(p, end, c, span);
}

// Appends the UTF-8 form of a scalar value (see isScalar).
inline void append(std::string& out, char32_t c)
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

// Appends the wide form (one wchar_t per code point) of UTF-8 bytes up to
// the first sequence that is not UTF-8; false when there is one.
inline bool appendWide(const char* data, std::size_t size, std::wstring& out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* end = p + size;
    const std::size_t start = out.size();
    out.resize(start + size); // never more characters than bytes
    wchar_t* w = &out[0] + start;
    bool valid = true;
    while (p < end) {
        if (*p < 0x80) {
            *w++ = static_cast<wchar_t>(*p++);
            continue;
        }
        char32_t c;
        const std::size_t length = decode(p, end, c);
        if (length == 0) {
            valid = false;
            break;
        }
        *w++ = static_cast<wchar_t>(c);
        p += length;
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    return valid;
}

} // namespace Base::Utf8
