#pragma once

#include <algorithm>
#include <string>

namespace Base {

class StringUtil
{
public:
    // Text after the last dot of the last path component, without the dot and
    // in its own case; empty when the name has no dot. A name that only
    // starts with a dot (".profile") has no extension.
    static std::wstring getFileExtension(const std::wstring& path);
    // Lower-cased copy (the argument is left unchanged), by Unicode case
    // mapping whatever the locale.
    static std::wstring toLower(const std::wstring& text);

    // UTF-8 <-> wide. Invalid UTF-8 bytes become U+FFFD.
    static std::string toUtf8(const std::wstring& text);
    static std::wstring fromUtf8(const std::string& text);
    // Appends the characters of `text` to `out` up to the first invalid
    // sequence; false when there was one.
    static bool fromUtf8Strict(const std::string& text, std::wstring& out);

    // Paths below a folder. Written for any string type with size(),
    // begin(), end() and appending one character (std::wstring, QString).
    //
    // The beginning of every path below `folder`: the folder followed by
    // `separator`, or the folder alone when it ends with the separator (a
    // root such as "/").
    template <class Text, class Char>
    static Text folderPrefix(const Text& folder, Char separator)
    {
        if (folder.size() > 0 && *(folder.end() - 1) == separator)
            return folder;
        Text prefix = folder;
        prefix += separator;
        return prefix;
    }
    // True when `path` lies below `folder`: it begins with the folder's
    // prefix (above) and is not the folder itself. Exact comparison.
    template <class Text, class Char>
    static bool isUnder(const Text& path, const Text& folder, Char separator)
    {
        const Text prefix = folderPrefix(folder, separator);
        return path.size() > folder.size() && path.size() >= prefix.size()
            && std::equal(prefix.begin(), prefix.end(), path.begin());
    }
};

} // namespace Base
