#include "browser/MissingFileCleaner.h"

#include "Quillfen/FileVolumes.h"

#include "Ledgerwick/FileDataService.h"

#include <QString>

bool MissingFileCleaner::removeMissing(std::vector<FileDataPtr>& records)
{
    const FileVolumes volumes;
    FileDataService* service = FileDataService::getSingletonPtr();
    std::vector<FileDataPtr> kept;
    kept.reserve(records.size());
    bool removed = false;
    for (const FileDataPtr& record : records) {
        if (record && volumes.isMissing(QString::fromStdWString(record->fullPath), record->updateTime.toMSecsSinceEpoch())) {
            removed = true;
            if (service)
                service->removeAtPath(record->id, record->fullPath);
            continue;
        }
        kept.push_back(record);
    }
    records.swap(kept);
    return removed;
}
