#pragma once

#include "ToText/Processor.h"

#include <string>

// Text of a pptx presentation: the a:t texts of every slide part
// "ppt/slides/slideN.xml", N ascending numerically, joined without
// separators. A missing file or a file that is not a zip archive gives an
// empty text; a path or text that is not valid Unicode throws
// std::range_error("bad conversion").
class PptxProcessor : public ToText::Processor
{
public:
    PptxProcessor();
    ~PptxProcessor() override;

    std::wstring text(const std::wstring& fullPath) override;
};
