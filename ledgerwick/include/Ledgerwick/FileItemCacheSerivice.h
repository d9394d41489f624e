#pragma once

#include "Base/Singleton.h"
#include "Ledgerwick/Records.h"

#include <functional>
#include <string>
#include <vector>

// The persistent queue of files waiting for text extraction.
class FileItemCacheSerivice : public Base::Singleton<FileItemCacheSerivice>
{
public:
    FileItemCacheSerivice() = default;
    bool createTable();

    // Queues the items after the changes kept from refused writes (see
    // FileDataService::queueRows, which keeps what the store refuses). True
    // when they were stored now, in one write transaction, new ids written
    // into them.
    bool add(FileItemCachePtr item);
    bool add(const std::vector<FileItemCachePtr>& items);
    // Stores every item now in one write transaction, new ids written into
    // them; false (nothing stored) when the write failed.
    bool insert(const std::vector<FileItemCachePtr>& items);
    // At most max rows, oldest first (by id).
    std::vector<FileItemCachePtr> getDatas(int max);
    // At most max rows after the row `afterId`, oldest first, leaving out
    // the rows under any of `skippedFolders` (absolute folders, no trailing
    // separator).
    std::vector<FileItemCachePtr> getDatasAfter(int afterId, int max, const std::vector<std::wstring>& skippedFolders);
    // Deletes the rows and their attempt counts. Joins the calling thread's
    // open write transaction, if any.
    bool remove(const std::vector<int>& ids);
    // In one write transaction: reads the path each row of `ids` has now, in
    // the order of ids (empty for a row that is gone), and runs `finish` with
    // them; services called there join the transaction. A rename that moves
    // the rows waits for it, or has moved them already. Nothing is kept when
    // `finish` returns false.
    bool finishRows(const std::vector<int>& ids,
                    const std::function<bool(const std::vector<std::wstring>& paths)>& finish);
    int count();

    // How often each row's file was taken for extraction without the row
    // being finished (0 for none), in the order of ids.
    std::vector<int> getAttempts(const std::vector<int>& ids);
    // Counts `delta` more attempts for each row (never below 0).
    bool addAttempt(const std::vector<int>& ids, int delta = 1);
    // Rows of `from` and of paths below the folder `from` (going on with
    // `separator`) take the same place under `to`. Joins the calling
    // thread's open write transaction, if any.
    bool movePath(const std::wstring& from, const std::wstring& to, wchar_t separator);
};

BASE_SINGLETON_DECLARE(FileItemCacheSerivice)
