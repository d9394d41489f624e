/*
 * Keeps group, tag and type records in the group_tag_type table, where parent_id links a record to
 * the one above it and type 0 marks the groups that nest in categories. Every read selects
 * kColumns under the alias g and turns rows into records through readRecord, so the two must keep
 * one column order. Writes bind the eight stored fields in one order through bindFields and run
 * inside writeTransaction. remove walks the hierarchy in SQL with the recursive kSubtree query,
 * while getTreeData reads all records of a type once and links them into a tree in memory through
 * fillChildren.
 */
#include "Ledgerwick/GroupTagTypeService.h"

#include "Schema.h"
#include "Sql.h"

#include <map>
#include <set>

BASE_SINGLETON_DEFINE(GroupTagTypeService)

using namespace Ledgerwick;

namespace {

// The order here is the column order readRecord reads by position (0 to 8); a column added or
// moved must be changed in both places.
const char* const kColumns =
    "g.id, g.parent_id, g.name, g.type, g.days, g.fore_color, g.back_color, g.ext_name, g.rule_text";

// Reads the row the statement stands on, so the caller must have stepped it with next() first;
// each call makes a new record.
GroupTagTypeDataPtr readRecord(const Statement& stmt)
{
    GroupTagTypeDataPtr record(new GroupTagTypeData());
    record->id = stmt.int32(0);
    record->parentId = stmt.int32(1);
    record->name = stmt.text(2);
    record->type = stmt.int32(3);
    record->days = stmt.int32(4);
    record->foreColor = stmt.text(5);
    record->backColor = stmt.text(6);
    record->extName = stmt.text(7);
    record->ruleText = stmt.text(8);
    return record;
}

// A step that fails partway gives an empty list, not the rows read so far, so callers get the same
// result for an error and for no rows.
std::vector<GroupTagTypeDataPtr> readAll(Statement& stmt)
{
    std::vector<GroupTagTypeDataPtr> records;
    while (stmt.next())
        records.push_back(readRecord(stmt));
    if (stmt.failed())
        records.clear();
    return records;
}

// Binds the stored fields of record from parameter 1 on (8 parameters).
void bindFields(Statement& stmt, const GroupTagTypeData& record)
{
    // The order matches both the INSERT column list in add and the SET list in update; id is not
    // bound here, so update binds it as parameter 9.
    stmt.bind(1, record.parentId)
        .bind(2, record.name)
        .bind(3, record.type)
        .bind(4, record.days)
        .bind(5, record.foreColor)
        .bind(6, record.backColor)
        .bind(7, record.extName)
        .bind(8, record.ruleText);
}

// The record and, for a group category, every group below it.
const char* const kSubtree =
    "WITH RECURSIVE sub(id, type) AS ("
    " SELECT id, type FROM group_tag_type WHERE id = ?1"
    " UNION"
    " SELECT g.id, g.type FROM group_tag_type g JOIN sub s ON g.parent_id = s.id"
    " WHERE s.type = 0 AND g.type = 0) ";

// Depth first: the children of record are the records in byParent under its id, in id order, each
// given its own children before the next sibling. seen stops a record being added twice, so parent
// ids that form a loop end the recursion instead of repeating it.
void fillChildren(GroupTagTypeData& record, std::map<int, std::vector<GroupTagTypeDataPtr>>& byParent,
                  std::set<int>& seen)
{
    auto it = byParent.find(record.id);
    if (it == byParent.end())
        return;
    for (const GroupTagTypeDataPtr& child : it->second) {
        // insert reports false when the id is already in seen, as when record 5 names 6 as parent
        // and 6 names 5.
        if (!seen.insert(child->id).second)
            continue; // a loop in parent ids: each record appears once
        record.children.push_back(child);
        fillChildren(*child, byParent, seen);
    }
}

} // namespace

// IF NOT EXISTS makes this safe to run at every start. The index on (type, parent_id) serves
// getChildren and nameExists, and kRelationSchema is the same schema FileDataService::createTable
// runs, so either service may make it first.
bool GroupTagTypeService::createTable()
{
    return guarded(false, [] {
        return writeTransaction([](Connection* conn) {
            return conn->exec("CREATE TABLE IF NOT EXISTS group_tag_type("
                              " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                              " parent_id INTEGER NOT NULL DEFAULT 0,"
                              " name TEXT NOT NULL DEFAULT '',"
                              " type INTEGER NOT NULL DEFAULT 0,"
                              " days INTEGER NOT NULL DEFAULT -1,"
                              " fore_color TEXT NOT NULL DEFAULT '#222',"
                              " back_color TEXT NOT NULL DEFAULT '#e1e1e1',"
                              " ext_name TEXT NOT NULL DEFAULT '',"
                              " rule_text TEXT NOT NULL DEFAULT '{}');"
                              "CREATE INDEX IF NOT EXISTS group_tag_type_by_parent"
                              " ON group_tag_type(type, parent_id);")
                && conn->exec(kRelationSchema);
        });
    });
}

// A missing id gives a null pointer.
GroupTagTypeDataPtr GroupTagTypeService::getById(int id)
{
    return guarded(GroupTagTypeDataPtr(), [id] {
        Statement stmt(current(), std::string("SELECT ") + kColumns + " FROM group_tag_type g WHERE g.id = ?");
        stmt.bind(1, id);
        return stmt.next() ? readRecord(stmt) : GroupTagTypeDataPtr();
    });
}

// Parameters are numbered so ?1 and ?3 can each be used twice. For a type other than 0 the name
// clashes with any record of that type. For type 0 the scope is one parent: when excludeId is
// above 0 and names a stored type-0 record, that record's own parent_id is used, otherwise
// parentId. Example: renaming group 7, stored under 3, while the caller passes parentId 0 checks
// the siblings under 3. An excludeId of 0 excludes no row, since AUTOINCREMENT ids start at 1.
bool GroupTagTypeService::nameExists(const std::wstring& name, int excludeId, int parentId, int type)
{
    return guarded(false, [&] {
        // Groups and categories clash only with their siblings. A rename names
        // the record it excludes; its own category is the scope then, whatever
        // parentId the caller knew.
        Statement stmt(current(),
                       "SELECT 1 FROM group_tag_type g"
                       " WHERE g.type = ?1 AND g.name = ?2 AND g.id <> ?3"
                       " AND (?1 <> 0 OR g.parent_id = coalesce("
                       "   (SELECT e.parent_id FROM group_tag_type e WHERE e.id = ?3 AND e.type = 0 AND ?3 > 0),"
                       "   ?4))"
                       " LIMIT 1");
        stmt.bind(1, type).bind(2, name).bind(3, excludeId).bind(4, parentId);
        return stmt.next();
    });
}

// On success insertReturningId writes the new id into record->id, so the caller's record can be
// updated or removed afterwards.
bool GroupTagTypeService::add(GroupTagTypeDataPtr record)
{
    if (!record)
        return false;
    return guarded(false, [&] {
        return insertReturningId("INSERT INTO group_tag_type(parent_id, name, type, days, fore_color, back_color,"
                                 " ext_name, rule_text) VALUES(?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
                                 [&](Statement& stmt) { bindFields(stmt, *record); }, record->id);
    });
}

// Succeeds only when exactly one row matches, so an id with no stored row makes it fail.
bool GroupTagTypeService::update(GroupTagTypeDataPtr record)
{
    if (!record)
        return false;
    return guarded(false, [&] {
        return writeTransaction([&](Connection* conn) {
            Statement stmt(conn, "UPDATE group_tag_type SET parent_id = ?, name = ?, type = ?, days = ?,"
                                 " fore_color = ?, back_color = ?, ext_name = ?, rule_text = ? WHERE id = ?");
            bindFields(stmt, *record);
            stmt.bind(9, record->id);
            return stmt.run() && sqlite3_changes(conn->db()) == 1;
        });
    });
}

// For a type-0 record the subtree holds it and every type-0 record below it; for any other type it
// is the record alone. Links in file_group and file_tag go first because each statement recomputes
// sub from group_tag_type: deleting the records first would leave their links unfound. The three
// steps run in one write transaction.
bool GroupTagTypeService::remove(int id)
{
    return guarded(false, [id] {
        return writeTransaction([id](Connection* conn) {
            const std::string sub = kSubtree;
            Statement groups(conn, sub + "DELETE FROM file_group WHERE group_id IN (SELECT id FROM sub)");
            Statement tags(conn, sub + "DELETE FROM file_tag WHERE tag_id IN (SELECT id FROM sub)");
            Statement records(conn, sub + "DELETE FROM group_tag_type WHERE id IN (SELECT id FROM sub)");
            return groups.bind(1, id).run() && tags.bind(1, id).run() && records.bind(1, id).run();
        });
    });
}

// Direct children only, ordered by id; use getTreeData for the whole tree.
std::vector<GroupTagTypeDataPtr> GroupTagTypeService::getChildren(int parentId, int type)
{
    return guarded(std::vector<GroupTagTypeDataPtr>(), [&] {
        Statement stmt(current(), std::string("SELECT ") + kColumns
                                      + " FROM group_tag_type g WHERE g.parent_id = ? AND g.type = ? ORDER BY g.id");
        stmt.bind(1, parentId).bind(2, type);
        return readAll(stmt);
    });
}

// Records of the type whose parent chain never reaches parentId are left out. An error and an
// empty type both give an empty vector.
std::vector<GroupTagTypeDataPtr> GroupTagTypeService::getTreeData(int parentId, int type)
{
    return guarded(std::vector<GroupTagTypeDataPtr>(), [&] {
        // One read of every record of the type; the tree is built here.
        Statement stmt(current(), std::string("SELECT ") + kColumns
                                      + " FROM group_tag_type g WHERE g.type = ? ORDER BY g.id");
        stmt.bind(1, type);
        std::map<int, std::vector<GroupTagTypeDataPtr>> byParent;
        bool any = false;
        while (stmt.next()) {
            GroupTagTypeDataPtr record = readRecord(stmt);
            byParent[record->parentId].push_back(record);
            any = true;
        }
        std::vector<GroupTagTypeDataPtr> roots;
        if (stmt.failed() || !any)
            return roots;
        // top stands for parentId and is never stored; seen starts with parentId so a record whose
        // id equals parentId is not attached below itself.
        GroupTagTypeData top;
        top.id = parentId;
        std::set<int> seen {parentId};
        fillChildren(top, byParent, seen);
        return top.children;
    });
}

// r.rowid is the link row's rowid, so groups come in the order the links were inserted.
std::vector<GroupTagTypeDataPtr> GroupTagTypeService::loadGroupByFileDataId(int fileId)
{
    return guarded(std::vector<GroupTagTypeDataPtr>(), [fileId] {
        // In the order the file joined them.
        Statement stmt(current(), std::string("SELECT ") + kColumns
                                      + " FROM file_group r JOIN group_tag_type g ON g.id = r.group_id"
                                        " WHERE r.file_id = ? ORDER BY r.rowid");
        stmt.bind(1, fileId);
        return readAll(stmt);
    });
}

// As loadGroupByFileDataId, for tag links.
std::vector<GroupTagTypeDataPtr> GroupTagTypeService::loadTagByFileDataId(int fileId)
{
    return guarded(std::vector<GroupTagTypeDataPtr>(), [fileId] {
        Statement stmt(current(), std::string("SELECT ") + kColumns
                                      + " FROM file_tag r JOIN group_tag_type g ON g.id = r.tag_id"
                                        " WHERE r.file_id = ? ORDER BY r.rowid");
        stmt.bind(1, fileId);
        return readAll(stmt);
    });
}
