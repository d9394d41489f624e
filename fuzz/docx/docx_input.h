#pragma once

// Turns fuzz bytes into a package on disk: the first byte chooses whether the
// rest is a whole package or the main part inside a valid one.

#include "ZipArchive.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../zip/scratch_dir.h"

namespace docxfuzz {

// The path of the package written, or empty; `selector` gets the first byte.
inline std::string writeInput(const std::uint8_t* data, std::size_t size, std::uint8_t& selector)
{
    if (size == 0)
        return std::string();
    selector = data[0];
    ++data;
    --size;
    const std::string path = fuzzscratch::path("input.docx");
    if (selector & 1) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file)
            return std::string();
        std::fwrite(data, 1, size, file);
        std::fclose(file);
        return path;
    }
    auto zip = ZipArchive::open(path, 0, 'w');
    if (!zip)
        return std::string();
    for (const char* name : {"word/document.xml", "ppt/slides/slide1.xml"}) {
        zip->openEntry(name);
        zip->writeEntry(data, size);
        zip->closeEntry();
    }
    if (zip->close() != 0)
        std::abort();
    return path;
}

} // namespace docxfuzz
