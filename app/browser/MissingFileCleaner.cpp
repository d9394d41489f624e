/*
 * Walks one page of records and drops each record that FileVolumes reports missing. The record is
 * removed both from the database through FileDataService and from the vector; the kept records
 * keep their order.
 */
#include "browser/MissingFileCleaner.h"

#include "Quillfen/FileVolumes.h"

#include "Ledgerwick/FileDataService.h"

#include <QString>

bool MissingFileCleaner::removeMissing(std::vector<FileDataPtr>& records)
{
    FileVolumes volumes;
    bool renewed = false;
    // A file found missing: asked again of the system's mount table as it
    // is now, once per page, before anything is removed.
    const auto isMissing = [&](const FileDataPtr& record) {
        const QString path = QString::fromStdWString(record->fullPath);
        const qint64 storedAt = record->updateTime.toMSecsSinceEpoch();
        if (!volumes.isMissing(path, storedAt))
            return false;
        if (!renewed) {
            renewed = true;
            // Renewed at most once per call, and only at the first apparent miss. A page without
            // misses never renews, and later records are judged against the renewed table.
            volumes = FileVolumes::renewed();
        }
        return volumes.isMissing(path, storedAt);
    };
    FileDataService* service = FileDataService::getSingletonPtr();
    std::vector<FileDataPtr> kept;
    kept.reserve(records.size());
    bool removed = false;
    for (const FileDataPtr& record : records) {
        // Null records are kept as they are.
        if (record && isMissing(record)) {
            removed = true;
            // With no service the record is still dropped from the page and counted as removed.
            if (service)
                service->removeAtPath(record->id, record->fullPath);
            continue;
        }
        kept.push_back(record);
    }
    records.swap(kept);
    return removed;
}
