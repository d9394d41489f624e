// Reads an arbitrary file as a zip archive: every entry is looked at, read
// whole, streamed, and small archives are extracted into a scratch folder,
// which must be the only place anything is written.
#include "ZipArchive.h"

#include "scratch_dir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string archivePath = fuzzscratch::path("input.zip");
    std::FILE* file = std::fopen(archivePath.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    std::int64_t count = 0;
    if (auto zip = ZipArchive::open(archivePath, 6, 'r')) {
        count = zip->entryCount();
        for (std::int64_t i = 0; i < count && i < 256; ++i) {
            if (zip->openEntryByIndex(i) != 0)
                continue;
            zip->entryIsDirectory();
            std::unique_ptr<char[]> buffer;
            std::size_t bytes = 0;
            const std::int64_t read = zip->readEntry(buffer, bytes);
            if (buffer && (read != static_cast<std::int64_t>(bytes) || bytes != zip->entrySize()))
                std::abort();
            std::uint64_t streamed = 0;
            zip->readEntryWithCallback([&](std::uint64_t offset, const char*, std::size_t n) {
                if (offset != streamed)
                    std::abort();
                streamed += n;
                return true;
            });
            if (streamed > zip->entrySize())
                std::abort();
            zip->closeEntry();
        }
        zip->openEntry("word/document.xml");
        zip->close();
    }

    if (count > 0 && count <= 16) {
        const std::string out = fuzzscratch::path("out");
        ZipArchive::extractAll(archivePath, out);
        fuzzscratch::removeAll(out);
    }
    return 0;
}
