#pragma once

#include "Base/StringUtil.h"

#include <string>

namespace Ledgerwick {

// A path and everything below it as a folder: `path = ? OR (path >= ? AND
// path < ?)`, so that the path's index finds them without LIKE and its
// escaping. Bound values of the three parameters, in order.
struct PathRange
{
    PathRange(const std::wstring& folder, wchar_t separator)
        : exact(folder)
        , lower(Base::StringUtil::folderPrefix(folder, separator))
        , upper(lower)
    {
        // The separator's successor bounds the paths that begin with it.
        upper.back() = static_cast<wchar_t>(separator + 1);
    }

    // The condition on `column` with the parameters ?first to ?first+2.
    static std::string condition(const char* column, int first = 1)
    {
        const std::string c = column;
        const auto p = [first](int i) { return "?" + std::to_string(first + i); };
        return "(" + c + " = " + p(0) + " OR (" + c + " >= " + p(1) + " AND " + c + " < " + p(2) + "))";
    }

    std::wstring exact;
    std::wstring lower;
    std::wstring upper;
};

} // namespace Ledgerwick
