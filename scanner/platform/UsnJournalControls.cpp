// The journal's control codes, answered from the journals by mount point.

#include "UsnJournalLinux.h"

#include "NtfsLayout.h"

using NtfsLayout::le64;

namespace UsnJournal {

bool isJournalControl(uint32_t code)
{
    return code == FsctlCreateUsnJournal || code == FsctlQueryUsnJournal || code == FsctlReadUsnJournal;
}

uint32_t control(const std::string& mountPoint, const SequenceReaderFactory& sequences, const MountCheck& mounted,
                 uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                 uint32_t& returned)
{
    returned = 0;
    switch (code) {
    case FsctlCreateUsnJournal:
        if (!in || inSize < CreateDataSize)
            return ErrorInvalidParameter;
        return Registry::instance().create(mountPoint, sequences, mounted, le64(in), le64(in + 8));
    case FsctlQueryUsnJournal: {
        auto journal = Registry::instance().find(mountPoint);
        return journal ? journal->journal().query(out, outSize, returned) : ErrorJournalNotActive;
    }
    case FsctlReadUsnJournal: {
        auto journal = Registry::instance().find(mountPoint);
        if (!journal)
            return ErrorJournalNotActive;
        // Asked first: a record added after this answer is read next time.
        const bool feeding = journal->feeding();
        const uint32_t error = journal->journal().read(in, inSize, out, outSize, returned);
        if (!error && !feeding && returned <= sizeof(int64_t)
            && static_cast<int64_t>(le64(out)) >= journal->journal().nextUsn()) {
            // Everything kept is read and the volume is gone.
            returned = 0;
            return ErrorNotReady;
        }
        return error;
    }
    default:
        return ErrorInvalidFunction;
    }
}

} // namespace UsnJournal
