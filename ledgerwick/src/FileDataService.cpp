#include "Ledgerwick/FileDataService.h"

#include "Base/Logger.h"
#include "Base/StringUtil.h"
#include "Ledgerwick/ExtensionList.h"
#include "Ledgerwick/StoreError.h"
#include "Ledgerwick/DatabasePool.h"
#include "Ledgerwick/FileItemCacheSerivice.h"
#include "KeptMoves.h"
#include "PathRange.h"
#include "RecordTimes.h"
#include "Schema.h"
#include "Sql.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <set>

BASE_SINGLETON_DEFINE(FileDataService)

using namespace Ledger;

// Keyword search. Contents and file names are indexed in FTS5 tables with the
// tokenizer ledger_ngram (runs of characters, ASCII letters lower-cased):
// file_text holds the trigrams of the contents with their positions,
// file_short_text the runs of one and two characters (no positions), both
// external content (the text itself is stored once, in file_data), and
// file_name_text the runs of one to three characters of the names with their
// positions (contentless). A keyword of up to three characters, folded the
// same way, is one token and its matches are exactly the token's rows; a
// longer one is the phrase of its trigrams, which matches exactly where the
// keyword occurs. Either way a keyword ignores the case of ASCII letters and
// must match every other character (Chinese, accented letters, punctuation,
// blanks) exactly.

namespace {

// The last path component in plain SQL (text after the last '/' or '\'): what
// the name index holds of a path.
#define LEDGER_NAME(p) "substr(" p ", length(rtrim(" p ", replace(replace(" p ", '\\', ''), '/', ''))) + 1)"

// The keyword tables as they are made now; a store whose tables differ has
// them dropped and made again.
#define LEDGER_CONTENT_TABLE(name, detail, grams)                                                          \
    "CREATE VIRTUAL TABLE " name " USING fts5(content, content='file_data', content_rowid='id',"            \
    " detail=" detail ", columnsize=0, tokenize='ledger_ngram " grams "')"
const char* const kContentTable = LEDGER_CONTENT_TABLE("file_text", "full", "3 3");
const char* const kShortTable = LEDGER_CONTENT_TABLE("file_short_text", "none", "1 2");
#undef LEDGER_CONTENT_TABLE
const char* const kNameTable = "CREATE VIRTUAL TABLE file_name_text USING fts5(name, content='', detail=full,"
                               " columnsize=0, tokenize='ledger_ngram 1 3')";

const std::string kTextSchema = std::string(
    "DROP TRIGGER IF EXISTS file_data_text_insert;"
    "DROP TRIGGER IF EXISTS file_data_text_delete;"
    "DROP TRIGGER IF EXISTS file_data_text_update;"
    "DROP TRIGGER IF EXISTS file_data_name_update;"
    "DROP TABLE IF EXISTS file_text;"
    "DROP TABLE IF EXISTS file_short_text;"
    "DROP TABLE IF EXISTS file_name_text;")
    + kContentTable + ";" + kShortTable + ";" + kNameTable + ";"
    + "INSERT INTO file_text(file_text) VALUES('rebuild');"
      "INSERT INTO file_short_text(file_short_text) VALUES('rebuild');"
      "INSERT INTO file_name_text(rowid, name) SELECT id, " LEDGER_NAME("full_path") " FROM file_data;";

const char* const kTextTriggers =
    "CREATE TRIGGER IF NOT EXISTS file_data_text_insert AFTER INSERT ON file_data BEGIN"
    " INSERT INTO file_text(rowid, content) VALUES(new.id, new.content);"
    " INSERT INTO file_short_text(rowid, content) VALUES(new.id, new.content);"
    " INSERT INTO file_name_text(rowid, name) VALUES(new.id, " LEDGER_NAME("new.full_path") ");"
    " END;"
    "CREATE TRIGGER IF NOT EXISTS file_data_text_delete AFTER DELETE ON file_data BEGIN"
    " INSERT INTO file_text(file_text, rowid, content) VALUES('delete', old.id, old.content);"
    " INSERT INTO file_short_text(file_short_text, rowid, content) VALUES('delete', old.id, old.content);"
    " INSERT INTO file_name_text(file_name_text, rowid, name)"
    "  VALUES('delete', old.id, " LEDGER_NAME("old.full_path") ");"
    " END;"
    "CREATE TRIGGER IF NOT EXISTS file_data_text_update AFTER UPDATE OF id, content ON file_data"
    " WHEN old.id IS NOT new.id OR old.content IS NOT new.content BEGIN"
    " INSERT INTO file_text(file_text, rowid, content) VALUES('delete', old.id, old.content);"
    " INSERT INTO file_text(rowid, content) VALUES(new.id, new.content);"
    " INSERT INTO file_short_text(file_short_text, rowid, content) VALUES('delete', old.id, old.content);"
    " INSERT INTO file_short_text(rowid, content) VALUES(new.id, new.content);"
    " END;"
    "CREATE TRIGGER IF NOT EXISTS file_data_name_update AFTER UPDATE OF id, full_path ON file_data"
    " WHEN old.id IS NOT new.id OR old.full_path IS NOT new.full_path BEGIN"
    " INSERT INTO file_name_text(file_name_text, rowid, name)"
    "  VALUES('delete', old.id, " LEDGER_NAME("old.full_path") ");"
    " INSERT INTO file_name_text(rowid, name) VALUES(new.id, " LEDGER_NAME("new.full_path") ");"
    " END;";

#undef LEDGER_NAME

const char* const kColumns = "f.id, f.full_path, f.extension, f.update_time, f.content";

// Keywords of up to this many characters are one token of the indexes.
constexpr size_t kTokenChars = 3;
constexpr long long kMsPerDay = 24LL * 60 * 60 * 1000;

// A record of kColumns; without the content column (the first four only)
// when `withContent` is false.
FileDataPtr readRecord(const Statement& stmt, bool withContent = true)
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

// Binds the stored fields of record from parameter 1 on (4 parameters).
void bindFile(Statement& stmt, const FileData& record)
{
    stmt.bind(1, record.fullPath)
        .bind(2, record.extension)
        .bind(3, record.updateTime.toMSecsSinceEpoch())
        .bind(4, record.content);
}

// A bound value of the page query.
struct Param
{
    bool isText;
    long long number;
    std::string text;
};

// The extensions named by the file-type texts. A text naming none stands for
// files without an extension.
std::set<std::wstring> extensionsOf(const std::vector<std::wstring>& fileTypes)
{
    std::set<std::wstring> out;
    for (const std::wstring& text : fileTypes) {
        const std::vector<std::wstring> named = Ledgerwick::parseExtensionList(text);
        if (named.empty())
            out.insert(std::wstring());
        out.insert(named.begin(), named.end());
    }
    return out;
}

size_t utf8Chars(const std::string& text)
{
    size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xc0) != 0x80)
            ++n;
    }
    return n;
}

// An FTS5 string (quotes doubled) that is one token of the indexes.
std::string quoted(const std::string& token)
{
    std::string out = "\"";
    for (char c : token) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

// The FTS5 query for a folded keyword in a table of n-grams of up to three
// characters with positions: itself when it is one token, else the phrase of
// all its trigrams in order.
std::string ngramQuery(const std::string& keyword, size_t chars)
{
    if (chars <= kTokenChars)
        return quoted(keyword);
    std::vector<size_t> starts;
    for (size_t i = 0; i < keyword.size(); ++i) {
        if ((static_cast<unsigned char>(keyword[i]) & 0xc0) != 0x80)
            starts.push_back(i);
    }
    starts.push_back(keyword.size());
    std::string query;
    for (size_t k = 0; k + kTokenChars < starts.size(); ++k)
        query += (query.empty() ? "" : " + ") + quoted(keyword.substr(starts[k], starts[k + kTokenChars] - starts[k]));
    return query;
}

// The conditions of one page query over file_data f, and how to run it.
struct Filter
{
    // Conditions that name sets of ids (group, tags, indexed keyword), as
    // SELECTs of ids; their intersection holds the matches. Relations and
    // index rows exist only for stored files, so it can be counted alone.
    std::vector<std::string> idSets;
    std::vector<Param> idParams;
    // Conditions on the columns of f.
    std::string columns;
    std::vector<Param> columnParams;
    // A keyword's matches, as SELECTs of ids in ascending order, any of
    // which holds a match (names, contents); they are read apart and joined
    // here rather than by the store.
    std::vector<std::pair<std::string, Param>> keywordSets;
    // The column conditions again, for checks outside the store.
    bool bySince = false;
    long long since = 0;
    std::set<std::string> types; // none: any type

    void idSet(std::string select, std::vector<Param> values)
    {
        idSets.push_back(std::move(select));
        idParams.insert(idParams.end(), values.begin(), values.end());
    }
    void column(const std::string& condition) { columns += " AND " + condition; }

    std::string intersection() const
    {
        std::string sql;
        for (const std::string& set : idSets)
            sql += (sql.empty() ? "" : " INTERSECT ") + set;
        return sql;
    }
    std::string where() const
    {
        std::string sql = " WHERE 1";
        if (!idSets.empty())
            sql += " AND f.id IN (" + intersection() + ")";
        return sql + columns;
    }
    std::vector<Param> params() const
    {
        std::vector<Param> all = idParams;
        all.insert(all.end(), columnParams.begin(), columnParams.end());
        return all;
    }
};

Param number(long long value)
{
    return {false, value, {}};
}

Param text(std::string value)
{
    return {true, 0, std::move(value)};
}

Filter buildFilter(const std::wstring& keyword, int groupId, int days, const std::vector<int>& tagIds,
                   const std::vector<std::wstring>& fileTypes, bool byName, bool byContent)
{
    Filter f;
    if (groupId > 0)
        f.idSet("SELECT file_id FROM file_group WHERE group_id = ?", {number(groupId)});
    for (int tagId : std::set<int>(tagIds.begin(), tagIds.end()))
        f.idSet("SELECT file_id FROM file_tag WHERE tag_id = ?", {number(tagId)});
    if (days > 0) {
        f.column("f.update_time >= ?");
        f.bySince = true;
        f.since = Base::DateTime::now().toMSecsSinceEpoch() - days * kMsPerDay;
        f.columnParams.push_back(number(f.since));
    }
    if (!fileTypes.empty()) {
        std::string list;
        for (const std::wstring& ext : extensionsOf(fileTypes)) {
            list += list.empty() ? "?" : ", ?";
            f.columnParams.push_back(text(Base::StringUtil::toUtf8(ext)));
            f.types.insert(f.columnParams.back().text);
        }
        f.column("f.extension IN (" + list + ")");
    }
    if (keyword.empty() || (!byName && !byContent))
        return f;
    const std::string folded = Base::StringUtil::toUtf8(asciiLower(keyword));
    const size_t chars = utf8Chars(folded);
    const Param match = text(ngramQuery(folded, chars));
    if (byName)
        f.keywordSets.emplace_back("SELECT rowid FROM file_name_text WHERE file_name_text MATCH ?", match);
    if (byContent) {
        const char* table = chars < kTokenChars ? "file_short_text" : "file_text";
        f.keywordSets.emplace_back(std::string("SELECT rowid FROM ") + table + " WHERE " + table + " MATCH ?", match);
    }
    return f;
}

// Binds params from parameter `first` on.
void bindFrom(Statement& stmt, int first, const std::vector<Param>& params)
{
    for (const Param& p : params) {
        if (p.isText)
            stmt.bindUtf8(first++, p.text);
        else
            stmt.bind(first++, p.number);
    }
}

void bindAll(Statement& stmt, const std::vector<Param>& params)
{
    bindFrom(stmt, 1, params);
}

// Reads one number from a query; false when it failed.
bool scalar(Connection* conn, const std::string& sql, const std::vector<Param>& params, long long& value)
{
    Statement stmt(conn, sql);
    bindAll(stmt, params);
    if (!stmt.next())
        return false;
    value = stmt.int64(0);
    return true;
}

// The ids a query reads, in ascending order.
bool readIds(Connection* conn, const std::string& sql, const std::vector<Param>& params, std::vector<long long>& ids)
{
    Statement stmt(conn, sql);
    bindAll(stmt, params);
    while (stmt.next())
        ids.push_back(stmt.int64(0));
    return !stmt.failed();
}

// A bound on the number of records, read from the end of the id order (a
// count would read every entry of an index).
bool recordBound(Connection* conn, long long& rows)
{
    return scalar(conn, "SELECT coalesce(max(id), 0) FROM file_data", {}, rows);
}

// The ids that match every id set of the filter and the keyword, ascending.
bool matchingIds(Connection* conn, const Filter& filter, std::vector<long long>& ids)
{
    for (const auto& set : filter.keywordSets) {
        std::vector<long long> found, joined;
        if (!readIds(conn, set.first + " ORDER BY rowid", {set.second}, found))
            return false;
        std::set_union(ids.begin(), ids.end(), found.begin(), found.end(), std::back_inserter(joined));
        ids.swap(joined);
    }
    if (filter.idSets.empty() || ids.empty())
        return true;
    std::vector<long long> others, both;
    if (!readIds(conn, "SELECT * FROM (" + filter.intersection() + ") ORDER BY 1", filter.idParams, others))
        return false;
    std::set_intersection(ids.begin(), ids.end(), others.begin(), others.end(), std::back_inserter(both));
    ids.swap(both);
    return true;
}

// Ids as a JSON array, for json_each().
std::string jsonList(const std::vector<long long>& ids)
{
    std::string list = "[";
    for (long long id : ids) {
        if (list.size() > 1)
            list += ',';
        list += std::to_string(id);
    }
    return list + ']';
}

// The page of (time, id) pairs in display order (newest first), and their number.
bool pageOfTimed(std::vector<std::pair<long long, long long>>& timed, long long offset, int pageSize,
                 long long& total, std::vector<long long>& ids)
{
    total = static_cast<long long>(timed.size());
    if (pageSize <= 0 || offset >= total)
        return true;
    const auto end = timed.begin() + std::min(total, offset + pageSize);
    std::partial_sort(timed.begin(), end, timed.end(), std::greater<>());
    for (auto it = timed.begin() + offset; it != end; ++it)
        ids.push_back(it->second);
    return true;
}

// The ids of one page of a keyword's matches. The indexes give the matching
// ids; when they are many, the page is taken by walking the time order and
// keeping the ids of the set; when few, each one's time is looked up and
// the few are sorted.
bool keywordPageIds(Connection* conn, const Filter& filter, long long offset, int pageSize, long long& total,
                    std::vector<long long>& ids)
{
    std::vector<long long> matches;
    if (!matchingIds(conn, filter, matches))
        return false;
    long long rows = 0;
    if (!recordBound(conn, rows))
        return false;
    const IdSet set(matches);
    const long long found = static_cast<long long>(matches.size());
    // Walking pays when the page is reached within about twice as many
    // entries as the set holds; a count under column conditions scans their
    // index, which pays when the set is not small either.
    const bool walk = static_cast<double>(offset + std::max(pageSize, 0)) * rows <= 2.0 * found * found
        && (filter.columns.empty() || found * 8 > rows);
    // With the records' times at hand, the matches are checked and ordered
    // here; a walk of the time order stays cheaper for a dense set.
    RecordTimes& times = RecordTimes::ofThread();
    const bool timesReady = (!walk || !filter.columns.empty()) && times.ready(conn);
    const std::vector<bool> typeMask = timesReady && !filter.types.empty() ? times.codesOf(filter.types) : std::vector<bool>();
    auto passes = [&](long long id) {
        const long long slot = times.slot(id);
        return slot >= 0 && (!filter.bySince || times.timeAt(slot) >= filter.since)
            && (filter.types.empty() || times.extensionInAt(slot, typeMask));
    };
    if (timesReady)
        RecordTimes::noteUse();
    if (!walk && timesReady) {
        std::vector<std::pair<long long, long long>> timed; // (time, id)
        for (long long id : matches) {
            if (passes(id))
                timed.emplace_back(times.timeAt(times.slot(id)), id);
        }
        return pageOfTimed(timed, offset, pageSize, total, ids);
    }
    if (!walk) {
        // One statement looks up every match's time (a step per match
        // costs more than the lookup itself).
        std::vector<std::pair<long long, long long>> timed; // (time, id)
        Statement time(conn, "SELECT f.update_time, f.id FROM json_each(?) j"
                             " JOIN file_data f INDEXED BY file_data_lookup ON f.id = j.value WHERE 1"
                           + filter.columns);
        time.bindUtf8(1, jsonList(matches));
        bindFrom(time, 2, filter.columnParams);
        while (time.next())
            timed.emplace_back(time.int64(0), time.int64(1));
        if (time.failed())
            return false;
        return pageOfTimed(timed, offset, pageSize, total, ids);
    }
    if (filter.columns.empty()) {
        total = found;
    } else if (timesReady) {
        total = std::count_if(matches.begin(), matches.end(), passes);
    } else {
        Statement count(conn, "SELECT count(*) FROM file_data f WHERE id_in(?, f.id)" + filter.columns);
        count.bind(1, set);
        bindFrom(count, 2, filter.columnParams);
        if (!count.next())
            return false;
        total = count.int64(0);
    }
    if (pageSize <= 0 || offset >= total)
        return true;
    Statement page(conn, "SELECT f.id FROM file_data f INDEXED BY file_data_order WHERE id_in(?, f.id)"
                       + filter.columns + " ORDER BY f.update_time DESC, f.id DESC LIMIT ? OFFSET ?");
    page.bind(1, set);
    bindFrom(page, 2, filter.columnParams);
    const int next = 2 + static_cast<int>(filter.columnParams.size());
    page.bind(next, static_cast<long long>(pageSize)).bind(next + 1, offset);
    while (page.next())
        ids.push_back(page.int64(0));
    return !page.failed();
}

// The ids of one page in display order, and the number of all matches.
// Slim indexes carry the filtering and ordering; the wide rows (with their
// content) are read only to check a long keyword, and for the records of the
// page.
bool pageIds(Connection* conn, const Filter& filter, long long offset, int pageSize, long long& total,
             std::vector<long long>& ids)
{
    if (!filter.keywordSets.empty())
        return keywordPageIds(conn, filter, offset, pageSize, total, ids);
    const std::string where = filter.where();
    const std::vector<Param> params = filter.params();
    const bool ofIds = !filter.idSets.empty();

    bool counted = false;
    if (ofIds && filter.columns.empty())
        counted = scalar(conn, "SELECT count(*) FROM (" + filter.intersection() + ")", filter.idParams, total);
    else
        counted = scalar(conn, std::string("SELECT count(*) FROM file_data f")
                             + (ofIds ? " INDEXED BY file_data_lookup" : "") + where,
                         params, total);
    if (!counted)
        return false;
    if (pageSize <= 0 || offset >= total)
        return true;

    std::string from = " FROM file_data f";
    if (ofIds) {
        // Walking the time order until the page is full pays when matches are
        // dense; otherwise each match is looked up and the few are sorted.
        long long rows = 0;
        if (!recordBound(conn, rows))
            return false;
        const double walked = static_cast<double>(offset + pageSize) * rows / static_cast<double>(total);
        from += walked <= 2.0 * total ? " INDEXED BY file_data_order" : " INDEXED BY file_data_lookup";
    }
    std::vector<Param> paged = params;
    paged.push_back(number(pageSize));
    paged.push_back(number(offset));
    Statement stmt(conn, "SELECT f.id" + from + where + " ORDER BY f.update_time DESC, f.id DESC LIMIT ? OFFSET ?");
    bindAll(stmt, paged);
    while (stmt.next())
        ids.push_back(stmt.int64(0));
    return !stmt.failed();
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

// The store's user_version from which on the keyword indexes are known to
// hold no token with a NUL byte.
constexpr long long kTextIndexVersion = 2;

// Whether FTS5 finds both keyword indexes consistent with their documents.
// Runs the check quietly: a failure here is what it looks for.
bool indexesIntact(Connection* conn)
{
    for (const char* sql : {"INSERT INTO file_text(file_text, rank) VALUES('integrity-check', 0)",
                            "INSERT INTO file_short_text(file_short_text, rank) VALUES('integrity-check', 0)",
                            "INSERT INTO file_name_text(file_name_text, rank) VALUES('integrity-check', 0)"}) {
        if (sqlite3_exec(conn->db(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
    }
    return true;
}

// After the keyword indexes were rebuilt, the pages of the older (larger)
// ones are given back to the file system when they are a good part of it. A
// failure here loses nothing: the pages stay free for later use.
bool compactStore()
{
    Connection* conn = current();
    if (!conn || !sqlite3_get_autocommit(conn->db()))
        return false;
    long long free = 0, pages = 0;
    if (!scalar(conn, "PRAGMA freelist_count", {}, free) || !scalar(conn, "PRAGMA page_count", {}, pages))
        return false;
    return free * 4 <= pages || conn->exec("VACUUM");
}

} // namespace

bool FileDataService::createTable()
{
    bool rebuilt = false;
    bool fresh = false;
    const bool made = guarded(false, [&rebuilt, &fresh] {
        return writeTransaction([&rebuilt, &fresh](Connection* conn) {
            rebuilt = false;
            // A new store gets its indexes made, not made again.
            long long tables = 0;
            if (!scalar(conn, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'file_data'", {},
                        tables))
                return false;
            fresh = tables == 0;
            if (!conn->exec("CREATE TABLE IF NOT EXISTS file_data("
                            " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                            " full_path TEXT NOT NULL UNIQUE,"
                            " extension TEXT NOT NULL DEFAULT '',"
                            " update_time INTEGER NOT NULL DEFAULT 0," // ms since 1970 UTC
                            " content TEXT NOT NULL DEFAULT '');"
                            // Slim indexes, so that page queries rarely touch the wide rows.
                            "CREATE INDEX IF NOT EXISTS file_data_order ON file_data(update_time, extension, full_path);"
                            "CREATE INDEX IF NOT EXISTS file_data_lookup ON file_data(id, update_time, extension);"
                            "CREATE INDEX IF NOT EXISTS file_data_by_extension ON file_data(extension, update_time);")
                || !conn->exec(kRelationSchema))
                return false;
            // A store made before the keyword indexes, or with the older
            // ones, gets them (re)built from the records now.
            long long current = 0;
            if (!scalar(conn, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND sql IN (?, ?, ?)",
                        {text(kContentTable), text(kShortTable), text(kNameTable)}, current))
                return false;
            rebuilt = current != 3;
            long long version = 0;
            if (!scalar(conn, "PRAGMA user_version", {}, version))
                return false;
            // Indexes written before NUL characters were kept out of the
            // tokens may be damaged: checked once, rebuilt when they fail.
            if (!rebuilt && version < kTextIndexVersion)
                rebuilt = !indexesIntact(conn);
            if (rebuilt && !conn->exec(kTextSchema.c_str()))
                return false;
            if (version < kTextIndexVersion
                && !conn->exec(("PRAGMA user_version = " + std::to_string(kTextIndexVersion)).c_str()))
                return false;
            return conn->exec(kTextTriggers);
        });
    });
    if (made && rebuilt && !fresh) {
        if (Base::Logger* logger = Base::Logger::getSingletonPtr())
            logger->writeNormal(L"keyword indexes made again from the stored records");
        guarded(false, [] { return compactStore(); });
    }
    return made;
}

bool FileDataService::repairIndexes()
{
    bool rebuilt = false;
    const bool ok = guarded(false, [&rebuilt] {
        return writeTransaction([&rebuilt](Connection* conn) {
            rebuilt = !indexesIntact(conn);
            return !rebuilt || (conn->exec(kTextSchema.c_str()) && conn->exec(kTextTriggers));
        });
    });
    if (ok && rebuilt)
        guarded(false, [] { return compactStore(); });
    return ok;
}

FileDataPtr FileDataService::getByFullPath(const std::wstring& fullPath)
{
    return guarded(FileDataPtr(), [&] {
        Statement stmt(current(), std::string("SELECT ") + kColumns + " FROM file_data f WHERE f.full_path = ?");
        stmt.bind(1, fullPath);
        return stmt.next() ? readRecord(stmt) : FileDataPtr();
    });
}

namespace {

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

bool movesWrittenBeforeRecords();

} // namespace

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

FileDataInfo FileDataService::getPageDatas(int groupId, int days, const std::vector<int>& tagIds,
                                           const std::vector<std::wstring>& fileTypes, bool byName,
                                           bool byContent, int pageIndex, int pageSize)
{
    return getPageDatas(std::wstring(), groupId, days, tagIds, fileTypes, byName, byContent, pageIndex, pageSize);
}

namespace {

// A page's records leave their texts out: a page holds what the window shows.
const char* const kPageColumns = "f.id, f.full_path, f.extension, f.update_time";

// The failure of the last statement of conn, as SQLite reported it.
[[noreturn]] void throwStoreError(Connection* conn)
{
    if (!conn) {
        std::string message;
        lastFailure(&message);
        throw StoreError(SQLITE_CANTOPEN, message.empty() ? sqlite3_errstr(SQLITE_CANTOPEN) : message);
    }
    const int rc = conn->lastError() != SQLITE_OK ? conn->lastError() : sqlite3_extended_errcode(conn->db());
    const bool own = sqlite3_extended_errcode(conn->db()) == rc;
    throw StoreError(rc, own ? sqlite3_errmsg(conn->db()) : sqlite3_errstr(rc));
}

} // namespace

FileDataInfo FileDataService::getPageDatas(const std::wstring& keyword, int groupId, int days,
                                           const std::vector<int>& tagIds,
                                           const std::vector<std::wstring>& fileTypes, bool byName,
                                           bool byContent, int pageIndex, int pageSize)
{
    FileDataInfo info;
    const Filter filter = buildFilter(keyword, groupId, days, tagIds, fileTypes, byName, byContent);
    Connection* conn = current();
    if (!conn)
        throwStoreError(conn);
    conn->setLastError(SQLITE_OK);
    ReadTransaction snapshot(conn); // the total and the page agree

    const long long offset = static_cast<long long>(std::max(pageIndex, 1) - 1) * std::max(pageSize, 0);
    long long total = 0;
    std::vector<long long> ids;
    if (!pageIds(conn, filter, offset, pageSize, total, ids))
        throwStoreError(conn);
    // The page's records in one statement, in the page's order.
    Statement rows(conn, std::string("SELECT ") + kPageColumns
                       + " FROM json_each(?) j JOIN file_data f ON f.id = j.value ORDER BY j.key");
    rows.bindUtf8(1, jsonList(ids));
    while (rows.next())
        info.fileDatas.push_back(readRecord(rows, false));
    if (rows.failed())
        throwStoreError(conn);
    info.total = static_cast<int>(total);
    return info;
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

namespace {

// Changes the store refused (moves, queue rows), kept in order for the store
// the pool has open; a copy in its kept file when the user has a private
// runtime folder. The mutex also keeps moves, queued rows and their replays
// in one order across threads.
std::mutex g_moveMutex;
KeptChanges g_kept;
std::atomic<int> g_keptCount{0};     // moves and rows
std::atomic<int> g_keptMoveCount{0};
std::atomic<int> g_keptCode{SQLITE_OK}; // why the oldest kept change waits
bool g_rowsRefusalLogged = false;
// When kept changes were last tried on the way (steady clock, ms); a long
// spell of refusals tries them this often, not at every change.
long long g_keptTriedMs = 0;
constexpr long long kKeptTryPeriodMs = 500;

void logMove(const std::wstring& what, const Move& move, const std::string& why = std::string())
{
    Base::Logger* logger = Base::Logger::getSingletonPtr();
    if (!logger)
        return;
    std::wstring line = what + L": " + move.from + L" -> " + move.to;
    if (!why.empty())
        line += L" (" + Base::StringUtil::fromUtf8(why) + L")";
    logger->writeNormal(line);
}

// The kept changes belong to one store: another one opened since starts
// without them (they stay in the other store's file). Caller holds
// g_moveMutex.
void followStore()
{
    DatabasePool* pool = DatabasePool::getSingletonPtr();
    g_kept.follow(pool ? pool->path() : std::string());
}

// The counts follow the kept changes. Caller holds g_moveMutex.
void keptCounted()
{
    g_keptMoveCount.store(static_cast<int>(g_kept.moveCount()));
    g_keptCount.store(static_cast<int>(g_kept.moveCount() + g_kept.rowCount()));
    if (g_kept.empty())
        g_keptCode.store(SQLITE_OK);
}

// Whether a record or a queued row is at the path or below it.
bool occupied(const std::wstring& path, wchar_t separator)
{
    return guarded(true, [&] {
        const PathRange range(path, separator);
        for (const char* table : {"file_data", "file_item_cache"}) {
            Statement any(current(), std::string("SELECT 1 FROM ") + table + " WHERE "
                                         + PathRange::condition("full_path", 1) + " LIMIT 1");
            if (any.bind(1, range.exact).bind(2, range.lower).bind(3, range.upper).next() || any.failed())
                return true;
        }
        return false;
    });
}

// One move in one write transaction; the failure's code in `code`. A record
// already at a new path stays with its id, tags and groups, takes those of
// the record moved onto it, and its text and time when they are not older;
// the moved record goes. Other records under the new path stay.
bool writeMove(const Move& move, int& code, std::string& message)
{
    const PathRange from(move.from, move.separator);
    const std::wstring extension = Base::StringUtil::toLower(Base::StringUtil::getFileExtension(move.to));
    const std::string moved = PathRange::condition("s.full_path", 1);
    // Each moved record s with the record d at its new path.
    const std::string join = " FROM file_data s JOIN file_data d ON d.full_path = ?4 || substr(s.full_path, length(?1) + 1)";
    const std::string where = " WHERE " + moved + " AND NOT " + PathRange::condition("d.full_path", 1);
    const std::string pairs = join + where;
    const auto bindMove = [&](Statement& stmt) -> Statement& {
        return stmt.bind(1, from.exact).bind(2, from.lower).bind(3, from.upper).bind(4, move.to);
    };
    const bool ok = writeTransaction([&](Connection* conn) {
        FileItemCacheSerivice* rows = FileItemCacheSerivice::getSingletonPtr();
        if (rows && !rows->movePath(move.from, move.to, move.separator))
            return false;
        Statement any(conn, "SELECT 1 FROM file_data s WHERE " + moved + " LIMIT 1");
        if (!any.bind(1, from.exact).bind(2, from.lower).bind(3, from.upper).next())
            return !any.failed();
        Statement tags(conn, "INSERT OR IGNORE INTO file_tag(file_id, tag_id) SELECT d.id, r.tag_id" + join
                                 + " JOIN file_tag r ON r.file_id = s.id" + where);
        Statement groups(conn, "INSERT OR IGNORE INTO file_group(file_id, group_id) SELECT d.id, r.group_id" + join
                                   + " JOIN file_group r ON r.file_id = s.id" + where);
        Statement text(conn, "UPDATE file_data AS t SET content = p.content, update_time = p.update_time"
                             " FROM (SELECT d.id AS id, s.content AS content, s.update_time AS update_time" + pairs
                                 + " AND s.update_time >= d.update_time) p WHERE t.id = p.id");
        Statement goneTags(conn, "DELETE FROM file_tag WHERE file_id IN (SELECT s.id" + pairs + ")");
        Statement goneGroups(conn, "DELETE FROM file_group WHERE file_id IN (SELECT s.id" + pairs + ")");
        Statement gone(conn, "DELETE FROM file_data WHERE id IN (SELECT s.id" + pairs + ")");
        for (Statement* stmt : {&tags, &groups, &text, &goneTags, &goneGroups, &gone}) {
            if (!bindMove(*stmt).run())
                return false;
        }
        Statement rest(conn, "UPDATE file_data SET full_path = ?4 || substr(full_path, length(?1) + 1) WHERE "
                                 + PathRange::condition("full_path", 1));
        if (!bindMove(rest).run())
            return false;
        // A file's new name may have another extension.
        Statement renamed(conn, "UPDATE file_data SET extension = ? WHERE full_path = ? AND extension IS NOT ?");
        return renamed.bind(1, extension).bind(2, move.to).bind(3, extension).run();
    });
    code = ok ? SQLITE_OK : lastFailure(&message);
    if (!ok && code == SQLITE_OK)
        code = SQLITE_ERROR;
    return ok;
}

// Writes the kept moves in order, then queues the kept rows; true when
// nothing is left. Caller holds g_moveMutex.
bool writeKeptChanges()
{
    bool changed = false;
    bool done = true;
    while (g_kept.moveCount() > 0) {
        const Move& move = g_kept.firstMove();
        int code = SQLITE_OK;
        std::string message;
        if (writeMove(move, code, message)) {
            logMove(L"file move written after the store refused it", move);
        } else if (DatabasePool::refusesEveryWrite(code)) {
            g_keptCode.store(code);
            done = false;
            break;
        } else {
            logMove(L"file move failed, given up", move, message);
        }
        g_kept.dropFirstMove();
        changed = true;
    }
    if (done && g_kept.rowCount() > 0) {
        const std::vector<FileItemCachePtr> rows = g_kept.rows();
        FileItemCacheSerivice* queue = FileItemCacheSerivice::getSingletonPtr();
        std::string message;
        if (queue && queue->insert(rows)) {
            if (Base::Logger* logger = Base::Logger::getSingletonPtr())
                logger->writeNormal(L"files kept while the store refused them queued: " + std::to_wstring(rows.size()));
            g_rowsRefusalLogged = false;
        } else if (const int code = lastFailure(&message); queue && DatabasePool::refusesEveryWrite(code)) {
            g_keptCode.store(code);
            done = false;
        } else if (Base::Logger* logger = Base::Logger::getSingletonPtr()) {
            logger->writeError(L"files kept while the store refused them not queued, given up: "
                               + std::to_wstring(rows.size()) + L" (" + Base::StringUtil::fromUtf8(message) + L")");
        }
        if (done) {
            g_kept.dropRows();
            changed = true;
        }
    }
    if (changed)
        g_kept.saveAll();
    keptCounted();
    return done;
}

// Writes the kept changes on the way of a new change, at most once in the
// try period while the store refuses them; true when none is left. Caller
// holds g_moveMutex.
bool keptWrittenOnTheWay()
{
    if (g_kept.empty())
        return true;
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    if (g_keptTriedMs != 0 && now - g_keptTriedMs < kKeptTryPeriodMs)
        return false;
    g_keptTriedMs = now;
    return guarded(false, [] { return writeKeptChanges(); });
}

// Kept moves are written before any record: one stored meanwhile at a path
// a kept move goes to would take the place of the moved record. False, with
// the refusal noted for the calling thread, while one is left.
bool movesWrittenBeforeRecords()
{
    if (FileDataService::getSingleton().writePendingMoves() || g_keptMoveCount.load() == 0)
        return true;
    const int code = g_keptCode.load();
    noteFailure(code != SQLITE_OK ? code : SQLITE_BUSY, "file moves the store refused are not written yet");
    return false;
}

} // namespace

bool FileDataService::movePath(const std::wstring& from, const std::wstring& to, wchar_t separator)
{
    if (from.empty() || to.empty() || from == to)
        return true;
    const Move move{from, to, separator};
    std::lock_guard<std::mutex> lock(g_moveMutex);
    followStore();
    int code = SQLITE_OK;
    std::string message;
    const bool written = keptWrittenOnTheWay() && guarded(false, [&] { return writeMove(move, code, message); });
    if (written)
        return true;
    if (!g_kept.empty() || DatabasePool::refusesEveryWrite(code)) {
        if (code == SQLITE_OK)
            message = "an earlier change is not written yet";
        else
            g_keptCode.store(code);
        logMove(L"file move refused by the store, kept to write later", move, message);
        g_kept.keepMove(move, occupied);
        keptCounted();
    } else {
        logMove(L"file move failed", move, message);
    }
    return false;
}

bool FileDataService::queueRows(const std::vector<FileItemCachePtr>& rows)
{
    FileItemCacheSerivice* queue = FileItemCacheSerivice::getSingletonPtr();
    if (!queue)
        return false;
    std::lock_guard<std::mutex> lock(g_moveMutex);
    followStore();
    // Inside a transaction of the caller the kept changes would wait for it.
    Connection* conn = current();
    const bool inTransaction = conn && !sqlite3_get_autocommit(conn->db());
    // Why the rows wait: the store refused them, or changes before them.
    std::string message = "an earlier change is not written yet";
    if (g_kept.empty() || (!inTransaction && keptWrittenOnTheWay())) {
        if (queue->insert(rows))
            return true;
        const int code = lastFailure(&message);
        if (!DatabasePool::refusesEveryWrite(code))
            return false;
        g_keptCode.store(code);
    }
    g_kept.keepRows(rows);
    keptCounted();
    if (!g_rowsRefusalLogged) {
        g_rowsRefusalLogged = true;
        if (Base::Logger* logger = Base::Logger::getSingletonPtr()) {
            std::wstring line = L"files to queue refused by the store, kept to queue later";
            line += g_kept.saved() ? L" in " + Base::StringUtil::fromUtf8(g_kept.file()) : L" in memory only";
            line += L": " + std::to_wstring(g_kept.rowCount()) + L" so far (" + Base::StringUtil::fromUtf8(message)
                + L")";
            logger->writeNormal(line);
        }
    }
    return false;
}

bool FileDataService::writePendingMoves()
{
    if (g_keptCount.load() == 0)
        return true;
    // Inside a transaction of the caller the changes would wait for it.
    Connection* conn = current();
    if (!conn || !sqlite3_get_autocommit(conn->db()))
        return false;
    std::lock_guard<std::mutex> lock(g_moveMutex);
    followStore();
    return guarded(false, [] { return writeKeptChanges(); });
}

int FileDataService::restoreKeptMoves(const std::function<std::wstring(const std::wstring& path)>& volumeRootOf)
{
    std::lock_guard<std::mutex> lock(g_moveMutex);
    followStore();
    // Changes kept in this process are in the file already.
    if (!g_kept.empty())
        return 0;
    const KeptChanges::Loaded loaded = g_kept.load(volumeRootOf, occupied);
    keptCounted();
    if (loaded.moves + loaded.rows == 0)
        return 0;
    guarded(false, [] { return writeKeptChanges(); });
    // How many were taken, and whether the store took them all.
    const auto say = [](const wchar_t* what, int taken, size_t left, const wchar_t* done) {
        Base::Logger* logger = Base::Logger::getSingletonPtr();
        if (!logger || taken == 0)
            return;
        logger->writeNormal(what + std::to_wstring(taken)
                            + (left == 0 ? std::wstring(done)
                                         : L", " + std::to_wstring(left) + L" still refused by the store"));
    };
    say(L"file moves kept from the last run: ", loaded.moves, g_kept.moveCount(), L", all written");
    say(L"files to queue kept from the last run: ", loaded.rows, g_kept.rowCount(), L", all queued");
    return loaded.moves;
}

bool FileDataService::pendingMovesSaved()
{
    std::lock_guard<std::mutex> lock(g_moveMutex);
    return g_kept.saved();
}

int FileDataService::pendingMoves()
{
    return g_keptCount.load();
}

std::wstring FileDataService::pendingChangesNote()
{
    std::lock_guard<std::mutex> lock(g_moveMutex);
    return std::to_wstring(g_kept.moveCount()) + L" file move(s) and " + std::to_wstring(g_kept.rowCount())
        + L" file(s) to queue"
        + (g_kept.saved() ? L", kept for the next start in " + Base::StringUtil::fromUtf8(g_kept.file())
                          : g_kept.file().empty() ? L", lost: no private runtime folder to keep them in"
                                                  : L", lost: they could not be saved to "
                                + Base::StringUtil::fromUtf8(g_kept.file()));
}

unsigned long long FileDataService::keptBytesWritten()
{
    std::lock_guard<std::mutex> lock(g_moveMutex);
    return g_kept.bytesWritten();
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
