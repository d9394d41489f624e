/*
 * Extracts pptx text by scanning the package's entry names for slide parts, sorting them by slide
 * number and parsing each one with pugixml. Each tree is walked in document order, and the content
 * of every a:t element goes through office::appendCapped, which ends the work once MaxTextChars is
 * reached. The declared inflated sizes are summed, and reading stops before the total passes
 * MaxInflatedBytes.
 */
#include "PptxProcessor.h"

#include "Utf8Convert.h"
#include "XmlPart.h"
#include "ZipArchive.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// Most bytes all slide parts of one presentation may inflate to, together.
constexpr std::uint64_t MaxInflatedBytes = 4 * ZipArchive::MaxReadEntryBytes;

struct Slide
{
    std::string number;  // decimal digits without leading zeros
    std::int64_t index;  // entry index in the package
};

// The N of "ppt/slides/slideN.xml" (ASCII case ignored), or false.
bool slideNumber(const char* name, std::string& number)
{
    static const char prefix[] = "ppt/slides/slide";
    static const char suffix[] = ".xml";
    const std::size_t prefixLength = sizeof prefix - 1;
    const std::size_t suffixLength = sizeof suffix - 1;
    const std::size_t length = std::strlen(name);
    if (length <= prefixLength + suffixLength || strncasecmp(name, prefix, prefixLength) != 0
        || strcasecmp(name + length - suffixLength, suffix) != 0)
        return false;
    // For "ppt/slides/slide012.xml" the digits are "012", stored as "12"; "slide000.xml" gives
    // "0". "ppt/slides/slide.xml" was already refused by the length check.
    const std::string digits(name + prefixLength, length - prefixLength - suffixLength);
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const std::size_t first = digits.find_first_not_of('0');
    number = first == std::string::npos ? "0" : digits.substr(first);
    return true;
}

bool numericallyBefore(const Slide& a, const Slide& b)
{
    // Without leading zeros a longer number is larger, so "9" sorts before "10" even though it
    // follows it as text.
    if (a.number.size() != b.number.size())
        return a.number.size() < b.number.size();
    return a.number < b.number;
}

// Appends the a:t texts below the node in document order; false once full.
// Walks without recursion: slide parts may nest elements very deeply.
bool appendTexts(pugi::xml_node root, std::wstring& result)
{
    pugi::xml_node node = root.first_child();
    while (node) {
        const bool isText = node.type() == pugi::node_element && std::strcmp(node.name(), "a:t") == 0;
        if (isText && !office::appendCapped(result, node.child_value()))
            return false;
        // An a:t is not descended into, because its first text child was already taken by
        // child_value.
        if (!isText && node.first_child()) {
            node = node.first_child();
            continue;
        }
        // After a leaf, climbs until a node with a following sibling is found; reaching root ends
        // the walk.
        while (node && node != root && !node.next_sibling())
            node = node.parent();
        if (!node || node == root)
            break;
        node = node.next_sibling();
    }
    return true;
}

} // namespace

PptxProcessor::PptxProcessor() = default;

PptxProcessor::~PptxProcessor() = default;

std::wstring PptxProcessor::text(const std::wstring& fullPath)
{
    const std::string path = office::toUtf8Strict(fullPath);
    std::wstring result;
    std::unique_ptr<ZipArchive> archive = ZipArchive::open(path, 6, 'r');
    if (!archive)
        return result;

    std::vector<Slide> slides;
    const std::int64_t count = archive->entryCount();
    for (std::int64_t i = 0; i < count; ++i) {
        std::string number;
        if (archive->openEntryByIndex(i) == 0 && slideNumber(archive->entryName(), number))
            slides.push_back({number, i});
    }
    // stable_sort keeps package order among equal numbers, such as slide1.xml and slide01.xml.
    std::stable_sort(slides.begin(), slides.end(), numericallyBefore);

    std::uint64_t inflated = 0;
    for (const Slide& slide : slides) {
        if (archive->openEntryByIndex(slide.index) != 0)
            continue;
        // The declared size is counted before the entry is read, so the part that would pass the
        // limit is never inflated.
        inflated += archive->entrySize();
        if (inflated > MaxInflatedBytes)
            break;
        std::unique_ptr<char[]> buffer;
        // buffer is declared before document, so the tree is destroyed before the bytes it points
        // into.
        pugi::xml_document document;
        if (!office::loadXmlEntry(*archive, buffer, document))
            continue;
        if (!appendTexts(document, result))
            break;
    }
    archive->close();
    return result;
}
