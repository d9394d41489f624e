// One master-file-table record segment: fix-ups, then the file-name decoder,
// on the fixed-up bytes and on the raw bytes alike.
#include "MftRecordDecoder.h"
#include "NtfsVolume.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    std::vector<uint8_t> record(data, data + size);
    size_t names = 0;
    auto count = [&](const MftRecordDecoder::Name& n) {
        names += static_cast<size_t>(n.text().size());
    };
    MftRecordDecoder::decode(record.data(), record.size(), 42, count);
    if (size >= 512) {
        const size_t fixed = size - size % 512;
        if (Ntfs::applyFixups(record.data(), fixed))
            MftRecordDecoder::decode(record.data(), fixed, 42, count);
    }
    std::vector<Ntfs::Run> runs;
    Ntfs::decodeRuns(data, size, 0, runs);
    return names > 0 ? 0 : 0;
}
