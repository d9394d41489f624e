#pragma once

#include "Base/Singleton.h"
#include "Ledgerwick/Records.h"

#include <vector>

// The persistent queue of files waiting for text extraction.
class FileItemCacheSerivice : public Base::Singleton<FileItemCacheSerivice>
{
public:
    FileItemCacheSerivice() = default;
    bool createTable();

    // Writes the new id into the item.
    bool add(FileItemCachePtr item);
    // At most max rows, oldest first (by id).
    std::vector<FileItemCachePtr> getDatas(int max);
    bool remove(const std::vector<int>& ids);
    int count();
};

BASE_SINGLETON_DECLARE(FileItemCacheSerivice)
