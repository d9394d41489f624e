#pragma once

#include "ToText/Processor.h"

#include <string>

class DocxParagraph;
class DocxTable;

// Text of a docx document: the runs of the body's paragraphs, then the runs of
// the paragraphs in the body's tables, joined without separators. A missing
// file, a file that is not a zip archive or a package without
// "word/document.xml" gives an empty text; a path or run text that is not
// valid Unicode throws std::range_error("bad conversion").
class DocxProcessor : public ToText::Processor
{
public:
    DocxProcessor();
    ~DocxProcessor() override;

    std::wstring text(const std::wstring& fullPath) override;

    // The two walking steps of text(): append the text of the paragraph (or
    // table) the cursor stands on to the result. Appending stops once the
    // result holds maxTextChars() characters.
    void appendParagraphText(DocxParagraph& paragraph, std::wstring& result);
    void appendTableText(DocxTable& table, std::wstring& result);

    // Most characters one document yields; the text up to it is kept.
    static std::size_t maxTextChars();
};
