#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <memory>
#include <string>

class ZipArchive;

namespace office {

// Most characters the text of one document may hold; the text up to it is kept.
constexpr std::size_t MaxTextChars = 16u * 1024 * 1024;
// Most memory the parsed tree of one XML part may take.
constexpr std::size_t MaxXmlTreeBytes = 256u * 1024 * 1024;

// Length of the longest prefix of the XML text whose parsed tree is sure to
// stay within the budget (a tree node per tag and text, an attribute per '=').
std::size_t xmlPrefixWithinBudget(const char* data, std::size_t size, std::size_t budget = MaxXmlTreeBytes);

// Reads the open entry of the archive and parses it in place as UTF-8 with
// pugixml's default options; a part too large for the tree budget is parsed
// up to the budget. The buffer must outlive the document. False when the
// entry cannot be read.
bool loadXmlEntry(ZipArchive& archive, std::unique_ptr<char[]>& buffer, pugi::xml_document& document);

// Appends UTF-8 text, converted strictly to wide characters, to the result
// without letting it grow past MaxTextChars. False once the result is full.
// Throws std::range_error("bad conversion") for invalid UTF-8 before the cap.
bool appendCapped(std::wstring& result, const char* utf8);

} // namespace office
