// Feeds arbitrary bytes to the docx and pptx readers: the first byte chooses
// whether the rest is a whole package or the main part inside a valid one.
#include "DocxDocument.h"
#include "DocxProcessor.h"
#include "PptxProcessor.h"
#include "ZipArchive.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "../zip/scratch_dir.h"

namespace {

void extract(const std::string& path)
{
    const std::wstring wide(path.begin(), path.end());
    try {
        DocxProcessor().text(wide);
    } catch (const std::range_error&) {
    }
    try {
        PptxProcessor().text(wide);
    } catch (const std::range_error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t selector = data[0];
    const bool wholePackage = selector & 1;
    ++data;
    --size;
    const std::string path = fuzzscratch::path("input.docx");
    if (wholePackage) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file)
            return 0;
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    } else {
        auto zip = ZipArchive::open(path, 0, 'w');
        if (!zip)
            return 0;
        for (const char* name : {"word/document.xml", "ppt/slides/slide1.xml"}) {
            zip->openEntry(name);
            zip->writeEntry(data, size);
            zip->closeEntry();
        }
        if (zip->close() != 0)
            std::abort();
    }
    extract(path);

    // Editing and writing back must keep a readable package.
    DocxDocument document(path);
    if (document.load() && (selector & 2)) {
        DocxParagraph& paragraph = document.firstParagraph();
        if (paragraph.isValid()) {
            paragraph.appendRun("added");
            paragraph.addParagraphBelow("below");
        }
        if (document.writeBack()) {
            DocxDocument again(path);
            if (!again.load())
                std::abort();
        }
    }
    return 0;
}
