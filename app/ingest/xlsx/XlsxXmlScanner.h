#pragma once

#include "ingest/xlsx/XlsxPackage.h"

#include <string>
#include <string_view>
#include <vector>

// A pull scanner for the XML of one part, straight over its inflated bytes
// (UTF-8), for the large parts: worksheets and the shared-string table. It
// gives start tags (local name and attributes), end tags and character data
// (entities resolved, line ends normalised, as UTF-16), checks that tags
// nest, and ends at the first fault: bytes that are not UTF-8 or not XML
// characters, undeclared entities, a tag that does not match, deeper nesting
// than kMaxDepth, a tag longer than kMaxTag. Comments, processing
// instructions and the document type declaration are skipped (its entities
// are not declared here); CDATA sections are character data.
class XlsxXmlScanner
{
public:
    enum Token { StartElement, EndElement, Characters, End };

    XlsxXmlScanner(XlsxPackage& package, const QString& name);
    XlsxXmlScanner(const XlsxXmlScanner&) = delete;
    XlsxXmlScanner& operator=(const XlsxXmlScanner&) = delete;
    ~XlsxXmlScanner() { m_buffer.swap(m_shared); }

    Token next();

    // The start tag just read.
    bool isNamed(std::string_view localName) const { return m_localName == localName; }
    // The value of the attribute with this qualified name; empty when absent.
    std::string_view attribute(std::string_view qualifiedName);

    // The characters just read (a run of character data may come in pieces).
    std::u16string_view text() const { return m_text; }

private:
    static constexpr size_t kChunk = 256 * 1024;
    static constexpr size_t kMaxTag = 16 * 1024 * 1024;
    static constexpr size_t kMaxDepth = 4096;
    static constexpr size_t kTextPiece = 1024 * 1024;

    struct Attribute
    {
        size_t name;
        size_t nameLength;
        size_t value;
        size_t valueLength;
    };

    Token fail();
    // Appends the next inflated chunk; false at the end of the part or of
    // its budget. Bytes before m_pos are dropped first.
    bool feed();
    // True when `count` bytes from m_pos are in the buffer.
    bool available(size_t count);
    // The '>' that ends the tag at m_pos (outside quoted values), relative
    // to m_pos; 0 when the part ends first or the tag is too long.
    size_t tagEnd();
    // Whether the bytes of a tag are XML characters in UTF-8.
    bool isXmlText(size_t begin, size_t end) const;
    bool readStartTag();
    bool readEndTag();
    void pop();
    // Skips from m_pos past the first `terminator` after `skip` bytes.
    bool skipPast(size_t skip, const char* terminator);
    // Skips a processing instruction. The XML declaration may only come
    // first, and only for XML 1.0 in UTF-8.
    bool readProcessingInstruction(bool first);
    // Skips a declaration such as <!DOCTYPE ...[...]>.
    bool skipDeclaration();
    // Character data up to the next '<'. 1 with text, 0 with nothing to
    // give (white space outside the root), -1 on a fault.
    int readText();
    // The contents of a CDATA section, in pieces. 1 with text, 0 at its end,
    // -1 on a fault.
    int readCdata();
    // An end at or before `end` that splits no character, entity reference
    // or CR LF pair.
    size_t safeCut(size_t begin, size_t end) const;
    // Bytes [begin, end) of character data (or of a CDATA section, without
    // references) into m_text.
    bool decode(size_t begin, size_t end, bool cdata);
    // An attribute value with references resolved and white space
    // characters read as spaces, as UTF-8.
    bool decodeAttribute(std::string_view raw);

    XlsxPartReader m_part;
    size_t m_chunk = XlsxPartReader::kChunkSize;
    std::string& m_shared;
    std::string m_buffer;
    size_t m_pos = 0;
    bool m_started = false;
    bool m_pastStart = false;
    size_t m_documentStart = 0;
    bool m_failed = false;
    bool m_closeEmpty = false;
    bool m_inCdata = false;
    bool m_rootDone = false;
    // Qualified names of the open elements, one after another.
    std::string m_stack;
    std::vector<size_t> m_stackStarts;
    std::string_view m_localName;
    std::vector<Attribute> m_attributes;
    std::string m_attributeValue;
    std::u16string m_text;
};
