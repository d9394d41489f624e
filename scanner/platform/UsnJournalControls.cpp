// The journal's control codes, answered from the journals by mount point.

#include "UsnJournalControls.h"

#include "MountJournals.h"

#include "Base/LittleEndian.h"

#include <algorithm>

using Base::le64;

namespace UsnJournal {

// Answers a journal control code from the registry's journal for the mount point, keeping a
// per-handle generation alongside. Create starts or adjusts the journal and sets the generation to
// the journal's current restart count. Query and read set it the same way only while it is still
// -1. Read refuses once the handle's volume went away and the requested USN reaches past what was
// recorded before.
uint32_t control(const std::string& mountPoint, const SequenceReaderFactory& sequences, const MountCheck& mounted,
                 uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                 uint32_t& returned, int& generation)
{
    // Cleared first so that every failure path reports zero output bytes.
    returned = 0;
    switch (code) {
    case FsctlCreateUsnJournal: {
        if (!in || inSize < CreateDataSize)
            return ErrorInvalidParameter;
        // The two 64-bit fields of CREATE_USN_JOURNAL_DATA are the maximum size and the allocation
        // delta.
        const uint32_t error = Registry::instance().create(mountPoint, sequences, mounted, le64(in), le64(in + 8));
        if (!error) {
            // Taking the new restart count makes this handle read again after a remount.
            if (auto journal = Registry::instance().find(mountPoint))
                generation = journal->restarts();
        }
        return error;
    }
    case FsctlQueryUsnJournal: {
        auto journal = Registry::instance().find(mountPoint);
        if (!journal)
            return ErrorJournalNotActive;
        if (generation < 0)
            generation = journal->restarts();
        return journal->journal().query(out, outSize, returned);
    }
    case FsctlReadUsnJournal: {
        auto journal = Registry::instance().find(mountPoint);
        if (!journal)
            return ErrorJournalNotActive;
        const int current = journal->restarts();
        if (generation < 0)
            generation = current;
        // Everything recorded before the volume went away is read: the
        // handle is no longer good.
        const bool away = !journal->feeding() || generation != current;
        // Example: breakUsn 500, nextUsn 800, feed stopped: StartUsn 400 still reads, while
        // StartUsn 600 gets ErrorNotReady.
        if (away && in && inSize >= ReadDataV0Size
            && static_cast<int64_t>(le64(in)) >= std::min(journal->breakUsn(), journal->journal().nextUsn()))
            return ErrorNotReady;
        return journal->journal().read(in, inSize, out, outSize, returned);
    }
    default:
        return ErrorInvalidFunction;
    }
}

} // namespace UsnJournal
