#pragma once

// A real database file in a temporary folder, reached through TAMSEL_DB, with
// the pool and the four services made and their tables created the way the
// program starts them.

#include "Ledgerwick/DatabasePool.h"
#include "Ledgerwick/DiskScanCacheService.h"
#include "Ledgerwick/FileDataService.h"
#include "Ledgerwick/FileItemCacheSerivice.h"
#include "Ledgerwick/GroupTagTypeService.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <memory>

class LedgerFixture
{
public:
    bool open()
    {
        if (!dir.isValid())
            return false;
        dbPath = dir.filePath("store.db");
        qputenv("TAMSEL_DB", dbPath.toUtf8());
        pool.reset(new DatabasePool());
        if (!pool->initialize())
            return false;
        groups.reset(new GroupTagTypeService());
        files.reset(new FileDataService());
        queue.reset(new FileItemCacheSerivice());
        disks.reset(new DiskScanCacheService());
        return groups->createTable() && files->createTable() && queue->createTable() && disks->createTable();
    }

    // Empties every table (through SQL, so the triggers keep the text index right).
    void clear()
    {
        exec("DELETE FROM file_data; DELETE FROM file_group; DELETE FROM file_tag;"
             "DELETE FROM group_tag_type; DELETE FROM file_item_cache; DELETE FROM disk_scan_cache;");
    }

    static bool exec(const char* sql)
    {
        return sqlite3_exec(DatabasePool::getSingleton().connection(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    // The first column of the first row as a number (-1 when the query fails).
    static long long scalar(const char* sql)
    {
        sqlite3_stmt* stmt = nullptr;
        long long value = -1;
        if (sqlite3_prepare_v2(DatabasePool::getSingleton().connection(), sql, -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            value = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return value;
    }

    // The record with this id, read by its path as the program reads one
    // record (empty when there is none).
    FileDataPtr byId(int id)
    {
        sqlite3_stmt* stmt = nullptr;
        std::wstring path;
        if (sqlite3_prepare_v2(DatabasePool::getSingleton().connection(), "SELECT full_path FROM file_data WHERE id = ?",
                               -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_bind_int(stmt, 1, id) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            path = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))).toStdWString();
        sqlite3_finalize(stmt);
        return path.empty() ? FileDataPtr() : files->getByFullPath(path);
    }

    static FileDataPtr makeFile(const std::wstring& path, const std::wstring& ext, long long time,
                                const std::wstring& content)
    {
        FileDataPtr f(new FileData());
        f->fullPath = path;
        f->extension = ext;
        f->updateTime = Base::DateTime(time);
        f->content = content;
        return f;
    }

    static GroupTagTypeDataPtr makeRecord(const std::wstring& name, int type, int parentId = 0)
    {
        GroupTagTypeDataPtr r(new GroupTagTypeData());
        r->name = name;
        r->type = type;
        r->parentId = parentId;
        return r;
    }

    QTemporaryDir dir;
    QString dbPath;
    std::unique_ptr<DatabasePool> pool;
    std::unique_ptr<GroupTagTypeService> groups;
    std::unique_ptr<FileDataService> files;
    std::unique_ptr<FileItemCacheSerivice> queue;
    std::unique_ptr<DiskScanCacheService> disks;
};
