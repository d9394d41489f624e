/*
 * Splits typed extension lists into lower-case extensions without leading dots, each kept once in
 * first-seen order. Commas, including the full-width one, and Unicode white space end an entry.
 */
#include "Ledgerwick/ExtensionList.h"

#include "Base/StringUtil.h"

#include <algorithm>

namespace Ledgerwick {

namespace {

bool isSeparator(wchar_t c)
{
    switch (c) {
    case L',':
    case L'\xFF0C': // full-width comma
    // Unicode White_Space
    case L'\t':
    case L'\n':
    case L'\v':
    case L'\f':
    case L'\r':
    case L' ':
    case L'\x0085':
    case L'\x00A0':
    case L'\x1680':
    case L'\x2028':
    case L'\x2029':
    case L'\x202F':
    case L'\x205F':
    case L'\x3000': // ideographic space
        return true;
    default:
        // U+2000 to U+200A are the fixed-width Unicode spaces, tested as one range.
        return c >= L'\x2000' && c <= L'\x200A';
    }
}

} // namespace

std::vector<std::wstring> parseExtensionList(const std::wstring& text)
{
    std::vector<std::wstring> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSeparator(text[i]))
            ++i;
        size_t start = i;
        while (i < text.size() && !isSeparator(text[i]))
            ++i;
        // Leading dots are dropped, so ".PDF" and "pdf" both give "pdf"; an entry of dots alone
        // ends up empty and is skipped.
        while (start < i && text[start] == L'.')
            ++start;
        if (start == i)
            continue;
        std::wstring ext = Base::StringUtil::toLower(text.substr(start, i - start));
        // A linear search keeps first-seen order; e.g. "Txt, .TXT doc" gives {"txt", "doc"}.
        if (std::find(out.begin(), out.end(), ext) == out.end())
            out.push_back(std::move(ext));
    }
    return out;
}

} // namespace Ledgerwick
