// Feeds arbitrary bytes to the xls reader (compound file and workbook stream,
// through a file) and, as a workbook stream, straight to the record parser.
#include "BiffWorkbook.h"
#include "XlsReader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// One in-memory file reused for every input, reachable by path.
int scratchFile()
{
    static const int fd = [] {
        const int made = memfd_create("xls-fuzz", 0);
        if (made < 0)
            std::abort();
        return made;
    }();
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int fd = scratchFile();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    try {
        xls::XlsReader reader("/proc/self/fd/" + std::to_string(fd));
        for (unsigned int sheet = 0; sheet < reader.sheetCount(); ++sheet) {
            reader.startSheet(sheet);
            while (!reader.nextCell().blank) {
            }
        }
    } catch (const xls::XlsException&) {
    }
    try {
        xls::BiffWorkbook workbook(std::vector<unsigned char>(data, data + size));
        xls::BiffCell cell;
        for (size_t sheet = 0; sheet < workbook.sheetCount(); ++sheet) {
            workbook.startSheet(sheet);
            while (workbook.nextCell(cell)) {
            }
        }
    } catch (const xls::XlsException&) {
    }
    return 0;
}
