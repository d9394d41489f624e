#include "Ledgerwick/FileDataService.h"

#include "FileDataParts.h"
#include "Sql.h"

#include <functional>
#include <string>

BASE_SINGLETON_DEFINE(FileDataService)

using namespace Ledgerwick;

// Records by path and by id, and their relations to groups and tags. Writes
// of records wait for moves kept from refused writes (FileMoves.cpp).

namespace {

const char* const kColumns = "f.id, f.full_path, f.extension, f.update_time, f.content";

// Binds the stored fields of record from parameter 1 on (4 parameters).
void bindFile(Statement& stmt, const FileData& record)
{
    stmt.bind(1, record.fullPath)
        .bind(2, record.extension)
        .bind(3, record.updateTime.toMSecsSinceEpoch())
        .bind(4, record.content);
}

// Stores the relation when both the file and the group or tag (of the type)
// exist; true when the relation is stored afterwards.
bool addRelation(const char* table, const char* column, int fileId, int otherId, int type)
{
    const std::string insert = std::string("INSERT OR IGNORE INTO ") + table + "(file_id, " + column
        + ") SELECT ?1, ?2 WHERE EXISTS(SELECT 1 FROM file_data WHERE id = ?1)"
          " AND EXISTS(SELECT 1 FROM group_tag_type WHERE id = ?2 AND type = ?3)";
    const std::string check =
        std::string("SELECT 1 FROM ") + table + " WHERE file_id = ? AND " + column + " = ?";
    return writeTransaction([&](Connection* conn) {
        Statement add(conn, insert);
        if (!add.bind(1, fileId).bind(2, otherId).bind(3, type).run())
            return false;
        Statement stored(conn, check);
        return stored.bind(1, fileId).bind(2, otherId).next();
    });
}

bool removeRelation(const char* table, const char* column, int fileId, int otherId)
{
    const std::string sql = std::string("DELETE FROM ") + table + " WHERE file_id = ? AND " + column + " = ?";
    return writeTransaction([&](Connection* conn) {
        Statement stmt(conn, sql);
        return stmt.bind(1, fileId).bind(2, otherId).run();
    });
}

// A stored path is updated in place (its record keeps its id, and no id is
// taken); a new one is inserted. Writes are serialised, so the two
// statements of one transaction keep one record per path.
const char* const kUpdateByPath = "UPDATE file_data SET extension = ?2, update_time = ?3, content = ?4"
                                  " WHERE full_path = ?1 RETURNING id";
const char* const kInsertFile = "INSERT INTO file_data(full_path, extension, update_time, content)"
                                " VALUES(?1, ?2, ?3, ?4)"
                                " ON CONFLICT(full_path) DO UPDATE SET extension = excluded.extension,"
                                " update_time = excluded.update_time, content = excluded.content"
                                " RETURNING id";

// Stores one record by its path inside the caller's write transaction.
bool storeByPath(Connection* conn, const FileData& record, long long& id)
{
    for (const char* sql : {kUpdateByPath, kInsertFile}) {
        Statement stmt(conn, sql);
        bindFile(stmt, record);
        if (stmt.next()) {
            id = stmt.int64(0);
            return stmt.run();
        }
        if (stmt.failed())
            return false;
    }
    return false;
}

// Stores the records in order in one write transaction, then runs more();
// the ids are written into the records when it committed.
bool storeAll(const std::vector<FileDataPtr>& records, const std::function<bool()>& more)
{
    std::vector<long long> ids(records.size(), 0);
    const bool ok = writeTransaction([&](Connection* conn) {
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i] && !storeByPath(conn, *records[i], ids[i]))
                return false;
        }
        return !more || more();
    });
    if (!ok)
        return false;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i])
            records[i]->id = static_cast<int>(ids[i]);
    }
    return true;
}

} // namespace

FileDataPtr Ledgerwick::readRecord(const Statement& stmt, bool withContent)
{
    FileDataPtr record(new FileData());
    record->id = stmt.int32(0);
    record->fullPath = stmt.text(1);
    record->extension = stmt.text(2);
    record->updateTime = Base::DateTime(stmt.int64(3));
    if (withContent)
        record->content = stmt.text(4);
    return record;
}

FileDataPtr FileDataService::getByFullPath(const std::wstring& fullPath)
{
    return guarded(FileDataPtr(), [&] {
        Statement stmt(current(), std::string("SELECT ") + kColumns + " FROM file_data f WHERE f.full_path = ?");
        stmt.bind(1, fullPath);
        return stmt.next() ? readRecord(stmt) : FileDataPtr();
    });
}

bool FileDataService::add(FileDataPtr record)
{
    if (!record || !movesWrittenBeforeRecords())
        return false;
    return guarded(false, [&] { return storeAll({record}, {}); });
}

bool FileDataService::addBatch(const std::vector<FileDataPtr>& records, const std::function<bool()>& alsoDo)
{
    if (!movesWrittenBeforeRecords())
        return false;
    return guarded(false, [&] { return storeAll(records, alsoDo); });
}

bool FileDataService::update(FileDataPtr record)
{
    if (!record || !movesWrittenBeforeRecords())
        return false;
    return guarded(false, [&] {
        return writeTransaction([&](Connection* conn) {
            Statement stmt(conn, "UPDATE file_data SET full_path = ?, extension = ?, update_time = ?, content = ?"
                                 " WHERE id = ?");
            bindFile(stmt, *record);
            stmt.bind(5, record->id);
            return stmt.run() && sqlite3_changes(conn->db()) == 1;
        });
    });
}

bool FileDataService::remove(int id)
{
    // A record whose move is not written yet would be lost with its relations.
    if (!movesWrittenBeforeRecords())
        return false;
    return guarded(false, [id] {
        return writeTransaction([id](Connection* conn) {
            Statement groups(conn, "DELETE FROM file_group WHERE file_id = ?");
            Statement tags(conn, "DELETE FROM file_tag WHERE file_id = ?");
            Statement record(conn, "DELETE FROM file_data WHERE id = ?");
            return groups.bind(1, id).run() && tags.bind(1, id).run() && record.bind(1, id).run();
        });
    });
}

bool FileDataService::removeAtPath(int id, const std::wstring& fullPath)
{
    if (!movesWrittenBeforeRecords())
        return false;
    return guarded(false, [&] {
        return writeTransaction([&](Connection* conn) {
            Statement groups(conn, "DELETE FROM file_group WHERE file_id IN"
                                   " (SELECT id FROM file_data WHERE id = ?1 AND full_path = ?2)");
            Statement tags(conn, "DELETE FROM file_tag WHERE file_id IN"
                                 " (SELECT id FROM file_data WHERE id = ?1 AND full_path = ?2)");
            Statement record(conn, "DELETE FROM file_data WHERE id = ?1 AND full_path = ?2");
            return groups.bind(1, id).bind(2, fullPath).run() && tags.bind(1, id).bind(2, fullPath).run()
                && record.bind(1, id).bind(2, fullPath).run();
        });
    });
}

bool FileDataService::addGroupRelation(int fileId, int groupId)
{
    return guarded(false, [&] { return addRelation("file_group", "group_id", fileId, groupId, 0); });
}

bool FileDataService::removeGroupRelation(int fileId, int groupId)
{
    return guarded(false, [&] { return removeRelation("file_group", "group_id", fileId, groupId); });
}

bool FileDataService::tagExists(int fileId, int tagId)
{
    return guarded(false, [&] {
        Statement stmt(current(), "SELECT 1 FROM file_tag WHERE file_id = ? AND tag_id = ?");
        stmt.bind(1, fileId).bind(2, tagId);
        return stmt.next();
    });
}

bool FileDataService::addTagRelation(int fileId, int tagId)
{
    return guarded(false, [&] { return addRelation("file_tag", "tag_id", fileId, tagId, 1); });
}

bool FileDataService::removeTagRelation(int fileId, int tagId)
{
    return guarded(false, [&] { return removeRelation("file_tag", "tag_id", fileId, tagId); });
}
