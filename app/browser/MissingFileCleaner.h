#pragma once

#include "Ledgerwick/Records.h"

#include <vector>

// Deletes the records of files that are gone. A file on a volume that is not
// mounted now only is out of reach and keeps its record (see FileVolumes).
class MissingFileCleaner
{
public:
    // Deletes from the database and drops from `records` every record whose
    // file is gone; true when any was dropped. A record that a rename moved
    // since it was read keeps its new path. Safe on any thread.
    static bool removeMissing(std::vector<FileDataPtr>& records);
};
