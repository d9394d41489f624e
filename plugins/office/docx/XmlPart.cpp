#include "XmlPart.h"

#include "Utf8Convert.h"
#include "ZipArchive.h"

#include <cstring>

namespace office {

namespace {

// pugixml's tree: 64 bytes a node, 40 an attribute (names and values stay in
// the parsed buffer). Each '<' can open an element and end a text node.
constexpr std::size_t BytesPerTag = 2 * 64;
constexpr std::size_t BytesPerAttribute = 40;

} // namespace

std::size_t xmlPrefixWithinBudget(const char* data, std::size_t size, std::size_t budget)
{
    std::size_t used = 64;  // the document node
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '<')
            used += BytesPerTag;
        else if (data[i] == '=')
            used += BytesPerAttribute;
        else
            continue;
        if (used > budget)
            return i;
    }
    return size;
}

bool loadXmlEntry(ZipArchive& archive, std::unique_ptr<char[]>& buffer, pugi::xml_document& document)
{
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    archive.readEntry(data, size);
    if (!data)
        return false;
    const std::size_t parsed = xmlPrefixWithinBudget(data.get(), size);
    // The result is not examined: a part cut short or not well-formed keeps
    // the tree built up to the fault.
    document.load_buffer_inplace(data.get(), parsed, pugi::parse_default, pugi::encoding_utf8);
    buffer = std::move(data);
    return true;
}

bool appendCapped(std::wstring& result, const char* utf8)
{
    if (result.size() >= MaxTextChars)
        return false;
    const std::size_t room = MaxTextChars - result.size();
    // Convert no more than fits: stop at the lead byte of character room + 1.
    std::size_t length = 0;
    std::size_t characters = 0;
    for (; utf8[length] != '\0'; ++length) {
        if ((static_cast<unsigned char>(utf8[length]) & 0xC0) != 0x80 && ++characters > room)
            break;
    }
    // Converted on its own, then appended: widening `result` itself by the
    // byte count of every run costs about three times the page faults.
    std::wstring converted;
    appendUtf8Strict(utf8, length, converted);
    result += converted;
    return result.size() < MaxTextChars;
}

} // namespace office
