/*
 * Keeps one row per disk in disk_scan_cache, recording whether that disk's full scan was done.
 * createTable makes the table, with the disk column UNIQUE. getByDisk reads a disk's row, add
 * inserts a new disk and writes its new id into the record, and setScan inserts or updates through
 * the same unique column, so a disk never gets a second row.
 */
#include "Ledgerwick/DiskScanCacheService.h"

#include "Sql.h"

BASE_SINGLETON_DEFINE(DiskScanCacheService)

using namespace Ledgerwick;

bool DiskScanCacheService::createTable()
{
    return guarded(false, [] {
        return writeTransaction([](Connection* conn) {
            return conn->exec("CREATE TABLE IF NOT EXISTS disk_scan_cache("
                              " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                              " disk TEXT UNIQUE,"
                              " scanned INTEGER NOT NULL DEFAULT 0);");
        });
    });
}

DiskScanCachePtr DiskScanCacheService::getByDisk(const std::wstring& disk)
{
    return guarded(DiskScanCachePtr(), [&] {
        Statement stmt(current(), "SELECT id, disk, scanned FROM disk_scan_cache WHERE disk = ?");
        stmt.bind(1, disk);
        // A disk with no row gives an empty pointer.
        if (!stmt.next())
            return DiskScanCachePtr();
        DiskScanCachePtr record(new DiskScanCache());
        record->id = stmt.int32(0);
        record->disk = stmt.text(1);
        record->scanned = stmt.int32(2);
        return record;
    });
}

bool DiskScanCacheService::add(DiskScanCachePtr record)
{
    if (!record)
        return false;
    // A disk that is already stored keeps its row: the add fails.
    return guarded(false, [&] {
        // RETURNING id passes the new row's id to insertReturningId, which writes it into
        // record->id. The UNIQUE disk column is what makes a second add of the same disk fail.
        return insertReturningId("INSERT INTO disk_scan_cache(disk, scanned) VALUES(?, ?) RETURNING id",
                                 [&](Statement& stmt) { stmt.bind(1, record->disk).bind(2, record->scanned); },
                                 record->id);
    });
}

bool DiskScanCacheService::setScan(const std::wstring& disk, int scanned)
{
    return guarded(false, [&] {
        // Stores the disk when it is not there yet.
        return writeTransaction([&](Connection* conn) {
            // excluded.scanned is the value this statement tried to insert, so a known disk keeps
            // its id and only its flag changes; e.g. setScan(L"C", 1) on an existing C row with
            // scanned 0 turns it to 1.
            Statement stmt(conn, "INSERT INTO disk_scan_cache(disk, scanned) VALUES(?, ?)"
                                 " ON CONFLICT(disk) DO UPDATE SET scanned = excluded.scanned");
            return stmt.bind(1, disk).bind(2, scanned).run();
        });
    });
}
