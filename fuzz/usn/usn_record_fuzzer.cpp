// Change-journal record decoding on arbitrary bytes: one read's output walked
// as the watcher walks it, and single records decoded at every offset.
#include "UsnRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UsnRecord::ReadOutput output;
    if (UsnRecord::parseReadOutput(data, size, output)) {
        size_t total = 8;
        for (const UsnRecord::Entry& entry : output.records) {
            if (entry.recordLength < UsnRecord::CommonHeaderSize || entry.fileName.size() * 2 > entry.recordLength)
                std::abort();
            total += entry.recordLength;
        }
        if (total > size)
            std::abort();
    }
    for (size_t offset = 0; offset < size && offset < 64; ++offset) {
        UsnRecord::Entry entry;
        if (UsnRecord::decode(data + offset, size - offset, entry) != UsnRecord::Result::Malformed
            && entry.recordLength > size - offset)
            std::abort();
    }
    return 0;
}
