/*
 * Holds the extraction queue in file_item_cache and a separate attempt count per row in
 * file_item_attempt, keyed by the queue row's id. Rows enter through add, which hands them to
 * FileDataService::queueRows when that singleton exists and otherwise inserts them at once.
 * Readers take rows by ascending id, a worker finishes or removes them, and movePath rewrites
 * their paths when folders move. Writes run in writeTransaction or insertAllReturningIds, and the
 * store calls are wrapped in guarded with the value to return on failure.
 */
#include "Ledgerwick/FileItemCacheSerivice.h"

#include "Ledgerwick/FileDataService.h"

#include "PathRange.h"
#include "Sql.h"

BASE_SINGLETON_DEFINE(FileItemCacheSerivice)

using namespace Ledgerwick;

bool FileItemCacheSerivice::createTable()
{
    return guarded(false, [] {
        return writeTransaction([](Connection* conn) {
            // The final DELETE drops attempt counts whose queue row is gone. AUTOINCREMENT keeps
            // the ids of deleted rows from being reused, so a later row never inherits a stale
            // count.
            return conn->exec("CREATE TABLE IF NOT EXISTS file_item_cache("
                              " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                              " full_path TEXT NOT NULL DEFAULT '',"
                              " queue_time INTEGER NOT NULL DEFAULT 0," // ms since 1970 UTC
                              " reason INTEGER NOT NULL DEFAULT 0,"
                              " attributes INTEGER NOT NULL DEFAULT 0,"
                              " force_update INTEGER NOT NULL DEFAULT 0);"
                              // Extraction attempts of rows not finished yet.
                              "CREATE TABLE IF NOT EXISTS file_item_attempt("
                              " item_id INTEGER PRIMARY KEY,"
                              " attempts INTEGER NOT NULL DEFAULT 0);"
                              "DELETE FROM file_item_attempt WHERE item_id NOT IN (SELECT id FROM file_item_cache);");
        });
    });
}

namespace {

// The five parameters follow the order bindItem binds them, and RETURNING id gives each new row's
// id to insertAllReturningIds.
const char* const kInsertItem = "INSERT INTO file_item_cache(full_path, queue_time, reason, attributes, force_update)"
                                " VALUES(?, ?, ?, ?, ?) RETURNING id";

void bindItem(Statement& stmt, const FileItemCache& item)
{
    // reason and attributes are unsigned int, widened to long long so that values above INT_MAX
    // are stored unchanged rather than as negatives.
    stmt.bind(1, item.fullPath)
        .bind(2, item.queueTime)
        .bind(3, static_cast<long long>(item.reason))
        .bind(4, static_cast<long long>(item.attributes))
        .bind(5, item.forceUpdate);
}

} // namespace

bool FileItemCacheSerivice::add(FileItemCachePtr item)
{
    // A null item stores nothing and returns false; the vector overload passes its items on
    // without this check.
    if (!item)
        return false;
    return add(std::vector<FileItemCachePtr>{item});
}

bool FileItemCacheSerivice::add(const std::vector<FileItemCachePtr>& items)
{
    if (FileDataService* files = FileDataService::getSingletonPtr())
        return files->queueRows(items);
    return insert(items);
}

bool FileItemCacheSerivice::insert(const std::vector<FileItemCachePtr>& items)
{
    return guarded(false, [&] { return insertAllReturningIds(kInsertItem, items, bindItem, [] { return true; }); });
}

namespace {

std::vector<FileItemCachePtr> readItems(Statement& stmt)
{
    std::vector<FileItemCachePtr> items;
    while (stmt.next()) {
        FileItemCachePtr item(new FileItemCache());
        item->id = stmt.int32(0);
        item->fullPath = stmt.text(1);
        item->queueTime = stmt.int64(2);
        item->reason = static_cast<unsigned int>(stmt.int64(3));
        item->attributes = static_cast<unsigned int>(stmt.int64(4));
        item->forceUpdate = stmt.int32(5);
        items.push_back(item);
    }
    // A step that fails part way yields no rows at all rather than a partial list, so a cut-short
    // read never looks like the end of the queue.
    if (stmt.failed())
        items.clear();
    return items;
}

} // namespace

std::vector<FileItemCachePtr> FileItemCacheSerivice::getDatas(int max)
{
    return guarded(std::vector<FileItemCachePtr>(), [max] {
        // A max of zero or less returns nothing without a query; in SQLite a negative LIMIT would
        // mean no limit.
        if (max <= 0)
            return std::vector<FileItemCachePtr>();
        Statement stmt(current(), "SELECT id, full_path, queue_time, reason, attributes, force_update"
                                  " FROM file_item_cache ORDER BY id LIMIT ?");
        stmt.bind(1, max);
        return readItems(stmt);
    });
}

std::vector<FileItemCachePtr> FileItemCacheSerivice::getDatasAfter(int afterId, int max,
                                                                   const std::vector<std::wstring>& skippedFolders)
{
    return guarded(std::vector<FileItemCachePtr>(), [&] {
        if (max <= 0)
            return std::vector<FileItemCachePtr>();
        // The folders come from the volumes of this system: '/' separates.
        std::string sql = "SELECT id, full_path, queue_time, reason, attributes, force_update"
                          " FROM file_item_cache WHERE id > ?";
        // Each skipped folder adds one range test; e.g. two folders give id > ?, two pairs of
        // bounds, then LIMIT ?, six parameters in all.
        for (size_t i = 0; i < skippedFolders.size(); ++i)
            sql += " AND NOT (full_path >= ? AND full_path < ?)";
        sql += " ORDER BY id LIMIT ?";
        Statement stmt(current(), sql.c_str());
        int index = 1;
        stmt.bind(index++, afterId);
        for (const std::wstring& folder : skippedFolders) {
            // Rows whose path lies between the lower and upper bounds are left out. The index
            // advances by two per folder, so LIMIT binds last.
            const PathRange range(folder, L'/');
            stmt.bind(index++, range.lower);
            stmt.bind(index++, range.upper);
        }
        stmt.bind(index, max);
        return readItems(stmt);
    });
}

bool FileItemCacheSerivice::remove(const std::vector<int>& ids)
{
    // An empty list returns true without opening a transaction.
    if (ids.empty())
        return true;
    return guarded(false, [&] {
        return writeTransaction([&](Connection* conn) {
            // Both statements are prepared once and reset after each id. An id with no row deletes
            // nothing, and the loop stops at the first failing delete.
            Statement stmt(conn, "DELETE FROM file_item_cache WHERE id = ?");
            Statement attempts(conn, "DELETE FROM file_item_attempt WHERE item_id = ?");
            for (int id : ids) {
                if (!stmt.bind(1, id).run() || !attempts.bind(1, id).run())
                    return false;
                stmt.reset();
                attempts.reset();
            }
            return true;
        });
    });
}

bool FileItemCacheSerivice::finishRows(const std::vector<int>& ids,
                                       const std::function<bool(const std::vector<std::wstring>& paths)>& finish)
{
    return guarded(false, [&] {
        return writeTransaction([&](Connection* conn) {
            std::vector<std::wstring> paths;
            paths.reserve(ids.size());
            {
                // The statement goes out of scope before finish runs. It is reset before each
                // bind, so one prepared statement serves every id.
                Statement stmt(conn, "SELECT full_path FROM file_item_cache WHERE id = ?");
                for (int id : ids) {
                    stmt.reset();
                    // A missing row gives an empty path at its place, so paths stays aligned with
                    // ids; e.g. ids {4, 9} with row 9 gone give {path of 4, L""}.
                    paths.push_back(stmt.bind(1, id).next() ? stmt.text(0) : std::wstring());
                    // A failed step returns false, so finish is never called with an incomplete
                    // list.
                    if (stmt.failed())
                        return false;
                }
            }
            return finish(paths);
        });
    });
}

int FileItemCacheSerivice::count()
{
    return guarded(0, [] {
        Statement stmt(current(), "SELECT count(*) FROM file_item_cache");
        return stmt.next() ? stmt.int32(0) : 0;
    });
}

std::vector<int> FileItemCacheSerivice::getAttempts(const std::vector<int>& ids)
{
    // The fallback given to guarded holds one zero per id, so it matches ids in length.
    return guarded(std::vector<int>(ids.size(), 0), [&] {
        std::vector<int> counts;
        counts.reserve(ids.size());
        Statement stmt(current(), "SELECT attempts FROM file_item_attempt WHERE item_id = ?");
        for (int id : ids) {
            stmt.reset();
            // An id with no attempt row counts as 0.
            counts.push_back(stmt.bind(1, id).next() ? stmt.int32(0) : 0);
        }
        return counts;
    });
}

bool FileItemCacheSerivice::addAttempt(const std::vector<int>& ids, int delta)
{
    if (ids.empty())
        return true;
    return guarded(false, [&] {
        return writeTransaction([&](Connection* conn) {
            // ?2 is used twice: a new row starts at delta clamped to 0, and an existing one adds
            // delta and is clamped at 0. For example, 1 attempt with delta -3 gives 0, and a fresh
            // row with delta 2 gives 2.
            Statement stmt(conn, "INSERT INTO file_item_attempt(item_id, attempts) VALUES(?1, max(?2, 0))"
                                 " ON CONFLICT(item_id) DO UPDATE SET attempts = max(attempts + ?2, 0)");
            for (int id : ids) {
                if (!stmt.bind(1, id).bind(2, delta).run())
                    return false;
                stmt.reset();
            }
            return true;
        });
    });
}

bool FileItemCacheSerivice::movePath(const std::wstring& from, const std::wstring& to, wchar_t separator)
{
    // The range is built from `from` and separator, and its exact, lower and upper strings fill
    // parameters 1 to 3 of the condition PathRange::condition writes.
    const PathRange range(from, separator);
    return guarded(false, [&] {
        return writeTransaction([&](Connection* conn) {
            // The new path is `to` followed by the old path minus its first length(exact)
            // characters; e.g. with an exact bound of "/a/b" and `to` "/x", "/a/b/c.txt" becomes
            // "/x/c.txt".
            Statement stmt(conn, "UPDATE file_item_cache SET full_path = ?4 || substr(full_path, length(?1) + 1)"
                                 " WHERE "
                                     + PathRange::condition("full_path"));
            return stmt.bind(1, range.exact).bind(2, range.lower).bind(3, range.upper).bind(4, to).run();
        });
    });
}
