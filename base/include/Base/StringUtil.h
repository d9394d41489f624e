#pragma once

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
};

} // namespace Base
