#pragma once

// The three journal controls, answered from the journals by mount point.

#include "VolumeProbes.h"

#include <cstdint>
#include <string>

namespace UsnJournal {

constexpr uint32_t FsctlCreateUsnJournal = 0x000900E7;
constexpr uint32_t FsctlQueryUsnJournal = 0x000900F4;
constexpr uint32_t FsctlReadUsnJournal = 0x000900BB;

// Answers one of the three journal controls for the volume mounted at
// mountPoint (empty when it is not mounted). Returns 0 or a Windows error
// number; `returned` is the number of output bytes. `generation` belongs to
// the handle the control came through (-1 at first): as on a volume that was
// dismounted, a handle reads what was recorded before its volume went away,
// then fails with ErrorNotReady, also once the volume is back, until the
// journal is created through it again.
uint32_t control(const std::string& mountPoint, const SequenceReaderFactory& sequences, const MountCheck& mounted,
                 uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                 uint32_t& returned, int& generation);

} // namespace UsnJournal
