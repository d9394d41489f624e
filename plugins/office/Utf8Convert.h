#pragma once

#include "Base/Utf8.h"

#include <stdexcept>
#include <string>

namespace office {

// Strict conversions between UTF-8 and wide text (one wchar_t per code point)
// on the codec of Base. Input that cannot be converted throws
// std::range_error("bad conversion").

inline std::string toUtf8Strict(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (const wchar_t wc : text) {
        const char32_t c = static_cast<char32_t>(wc);
        if (!Base::Utf8::isScalar(c))
            throw std::range_error("bad conversion");
        Base::Utf8::append(out, c);
    }
    return out;
}

// Appends the wide form of UTF-8 text; `out` is left as it was when it throws.
inline void appendUtf8Strict(const char* data, size_t size, std::wstring& out)
{
    const size_t start = out.size();
    if (!Base::Utf8::appendWide(data, size, out)) {
        out.resize(start);
        throw std::range_error("bad conversion");
    }
}

} // namespace office
