// Loads arbitrary packages (docx_input.h), edits the first paragraph and
// writes the document back: the result must load again.
#include "DocxDocument.h"
#include "docx_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::uint8_t selector = 0;
    const std::string path = docxfuzz::writeInput(data, size, selector);
    if (path.empty())
        return 0;
    DocxDocument document(path);
    if (!document.load())
        return 0;
    DocxParagraph& paragraph = document.firstParagraph();
    if (paragraph.isValid() && (selector & 2)) {
        paragraph.appendRun("added");
        paragraph.addParagraphBelow("below");
    }
    if (document.writeBack()) {
        DocxDocument again(path);
        if (!again.load())
            std::abort();
    }
    return 0;
}
