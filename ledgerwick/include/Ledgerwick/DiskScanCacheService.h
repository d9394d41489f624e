#pragma once

#include "Base/Singleton.h"
#include "Ledgerwick/Records.h"

#include <string>

// Which disks had their full scan.
class DiskScanCacheService : public Base::Singleton<DiskScanCacheService>
{
public:
    DiskScanCacheService() = default;
    bool createTable();

    DiskScanCachePtr getByDisk(const std::wstring& disk);
    // Writes the new id into the record.
    bool add(DiskScanCachePtr record);
    bool setScan(const std::wstring& disk, int scanned);
};

BASE_SINGLETON_DECLARE(DiskScanCacheService)
