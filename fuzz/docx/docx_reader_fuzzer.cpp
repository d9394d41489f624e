// Feeds arbitrary bytes to the docx and pptx readers, as whole packages or as
// the main part inside a valid one (docx_input.h). Read path only; the
// write-back has its own target.
#include "DocxProcessor.h"
#include "PptxProcessor.h"
#include "docx_input.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::uint8_t selector = 0;
    const std::string path = docxfuzz::writeInput(data, size, selector);
    if (path.empty())
        return 0;
    const std::wstring wide(path.begin(), path.end());
    try {
        DocxProcessor().text(wide);
    } catch (const std::range_error&) {
    }
    try {
        PptxProcessor().text(wide);
    } catch (const std::range_error&) {
    }
    return 0;
}
