/*
 * Gives each test a real SQLite database in a temporary folder. open() points TAMSEL_DB at a file
 * there, initializes the pool, then creates the queued-file and scanned-disk tables, stopping at
 * the first failure. drain() then takes rows through the service singleton in batches of 1000.
 */
#pragma once

// A real SQLite file with the queued-file and scanned-disk tables, made once
// per test executable.

#include "Ledgerwick/DatabasePool.h"
#include "Ledgerwick/DiskScanCacheService.h"
#include "Ledgerwick/FileItemCacheSerivice.h"

#include <QTemporaryDir>

#include <memory>
#include <vector>

class TestDatabase
{
public:
    bool open()
    {
        if (!m_dir.isValid())
            return false;
        qputenv("TAMSEL_DB", m_dir.filePath(QStringLiteral("tamsel.db")).toLocal8Bit());
        m_pool = std::make_unique<DatabasePool>();
        if (!m_pool->initialize())
            return false;
        m_items = std::make_unique<FileItemCacheSerivice>();
        m_disks = std::make_unique<DiskScanCacheService>();
        // && short-circuits, so the disk table is not created when the item table fails.
        return m_items->createTable() && m_disks->createTable();
    }

    // Every queued row, oldest first; the table is left empty.
    static std::vector<FileItemCachePtr> drain()
    {
        std::vector<FileItemCachePtr> all;
        for (;;) {
            auto batch = FileItemCacheSerivice::getSingleton().getDatas(1000);
            if (batch.empty())
                return all;
            std::vector<int> ids;
            for (const auto& item : batch) {
                ids.push_back(item->id);
                all.push_back(item);
            }
            // The batch's ids are removed before the next getDatas call, which is what lets an
            // empty batch end the loop.
            FileItemCacheSerivice::getSingleton().remove(ids);
        }
    }

private:
    // Declared first, so it is destroyed last, after the services and the pool that use its file.
    QTemporaryDir m_dir;
    std::unique_ptr<DatabasePool> m_pool;
    std::unique_ptr<FileItemCacheSerivice> m_items;
    std::unique_ptr<DiskScanCacheService> m_disks;
};
