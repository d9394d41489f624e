#pragma once

#include <string>
#include <vector>

namespace ToText {

// The entries of a plug-in list file: one per line, without the line feed and
// a carriage return right before it; nothing else is removed. A line that is
// not UTF-8 ends the list with what it held up to the first bad byte. Empty
// for a missing, unreadable or directory path.
std::vector<std::wstring> readPluginList(const std::wstring& listFile);

} // namespace ToText
