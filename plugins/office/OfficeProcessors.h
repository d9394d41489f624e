#pragma once

#include "ToText/Processor.h"

#include <string>

// Processors of the office plug-in that the plug-in itself implements. The
// docx and pptx processors come from the docx reader library.

// Types whose text is not extracted: the file is not read and the text is
// empty.
class UnreadProcessor : public ToText::Processor
{
public:
    std::wstring text(const std::wstring& fullPath) override;
};

class DocProcessor : public UnreadProcessor {};
class PptProcessor : public UnreadProcessor {};
class WPSProcessor : public UnreadProcessor {};
// Paired with the plug-in's own XlsxCreator, which is never registered (the
// program reads xlsx itself).
class XlsxProcessor : public UnreadProcessor {};

// The texts of all non-blank cells of all sheets, joined without separators.
// Throws xls::XlsException when the workbook cannot be read and
// std::range_error("bad conversion") for a path or text that is not valid
// Unicode.
class XlsProcessor : public ToText::Processor
{
public:
    // At most this many characters come out of one workbook.
    static constexpr size_t kMaxTextLength = 16 * 1024 * 1024;

    std::wstring text(const std::wstring& fullPath) override;
};
