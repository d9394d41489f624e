#pragma once

// What the change feed asks of its volume: the sequence numbers of its
// records, and whether it is still the volume at the mount point.

#include <cstdint>
#include <functional>

namespace UsnJournal {

// Reads the sequence number of a master-file-table record of the volume and
// whether the record is in use; false when it cannot be read.
using SequenceReader = std::function<bool(uint64_t record, uint16_t& sequence, bool& inUse)>;
// Opens a reader over the volume's current bytes. The feed opens one per batch
// of events, so that what it reads is no older than the events.
using SequenceReaderFactory = std::function<SequenceReader()>;
// Whether the volume is what is mounted at the mount point now.
using MountCheck = std::function<bool()>;

} // namespace UsnJournal
