// A whole volume in memory. An input that starts with an NTFS boot sector is
// the image itself (the seed is the head of a small mkntfs volume); any other
// input is the master file table behind a valid boot sector (512-byte
// clusters, 1 KiB records, table at cluster 2) whose geometry the input may
// change. Every record is asked for as the change-journal watcher asks, and
// decoded; then the full scan's pass reads the table in blocks into its table
// of entries and walks it from the root.
#include "Quillfen/MftEntryTable.h"

#include "MftRecordDecoder.h"
#include "NtfsLayout.h"
#include "NtfsVolume.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    std::vector<uint8_t> image;
    if (Ntfs::hasNtfsSignature(data, size)) {
        image.assign(data, data + size);
    } else {
        image.assign(1024 + size, 0);
        uint8_t* boot = image.data();
        std::memcpy(boot + 3, "NTFS    ", 8);
        boot[11] = 0x00; // 512 bytes per sector
        boot[12] = 0x02;
        boot[13] = 1;    // one sector per cluster
        NtfsLayout::putLe64(boot + 40, image.size() / 512);
        NtfsLayout::putLe64(boot + 48, 2); // table
        NtfsLayout::putLe64(boot + 56, 2); // mirror
        boot[64] = 0xF6;                   // 1 KiB records
        // An odd first byte lets the input rewrite the geometry fields too.
        size_t skip = 0;
        if ((data[0] & 1) && size > 72) {
            std::memcpy(boot + 11, data + 1, 70);
            skip = 71;
        }
        std::memcpy(image.data() + 1024, data + skip, size - skip);
    }

    auto volume = Ntfs::Volume::open(std::make_unique<Ntfs::MemorySource>(image.data(), image.size()));
    if (!volume)
        return 0;
    const uint64_t count = volume->recordCount() < 4096 ? volume->recordCount() : 4096;
    size_t names = 0;
    for (uint64_t i = 0; i < count + 2; ++i) {
        uint64_t found = 0;
        if (!volume->inUseAtOrBelow(i, found))
            continue;
        const uint8_t* record = volume->record(found);
        if (!record)
            continue;
        MftRecordDecoder::decode(record, volume->boot().bytesPerRecord, found,
                                 [&](const MftRecordDecoder::Name& n) { names += n.text().size(); });
    }

    MftEntryTable table;
    table.reserve(volume->recordCount(), volume->mftValidDataLength());
    for (uint64_t first = 0; first < count;) {
        size_t n = 0;
        const uint8_t* states = nullptr;
        const uint8_t* block = volume->scanBlock(first, n, states);
        if (!block || n == 0)
            break;
        for (size_t k = 0; k < n; ++k) {
            if (states[k] != Ntfs::Volume::RecordInUse)
                continue;
            MftRecordDecoder::decode(block + k * volume->boot().bytesPerRecord, volume->boot().bytesPerRecord,
                                     first + k, [&](const MftRecordDecoder::Name& n) {
                                         table.add(n.fileRef, n.parentRef, n.name, n.length);
                                     });
        }
        first += n;
    }
    // One level below every entry under the root.
    for (MftEntryTable::Index i = table.first(MftRecordDecoder::RootRef); i; i = table.next(i)) {
        names += table.name(i).size();
        for (MftEntryTable::Index j = table.first(table.fileRef(i)); j; j = table.next(j))
            names += table.nameLength(j);
    }
    return names > 0 ? 0 : 0;
}
