#include "Ledgerwick/FileDataService.h"

#include "Base/StringUtil.h"
#include "Ledgerwick/DatabasePool.h"
#include "Ledgerwick/ExtensionList.h"
#include "Ledgerwick/StoreError.h"
#include "FileDataParts.h"
#include "RecordTimes.h"
#include "Sql.h"

#include <algorithm>
#include <set>

using namespace Ledgerwick;

// Keyword search (the indexes are made in FileTextIndex.cpp). A keyword of up
// to three characters, folded the way the tokenizer folds text, is one token
// and its matches are exactly the token's rows; a longer one is the phrase of
// its trigrams, which matches exactly where the keyword occurs. Either way a
// keyword ignores the case of ASCII letters and must match every other
// character (Chinese, accented letters, punctuation, blanks) exactly.

namespace Ledgerwick {


Param number(long long value)
{
    return {false, value, {}};
}

Param text(std::string value)
{
    return {true, 0, std::move(value)};
}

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

bool scalar(Connection* conn, const std::string& sql, const std::vector<Param>& params, long long& value)
{
    Statement stmt(conn, sql);
    bindAll(stmt, params);
    if (!stmt.next())
        return false;
    value = stmt.int64(0);
    return true;
}

} // namespace Ledgerwick

namespace {

constexpr size_t kTokenChars = 3;
constexpr long long kMsPerDay = 24LL * 60 * 60 * 1000;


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

FileDataInfo FileDataService::getPageDatas(int groupId, int days, const std::vector<int>& tagIds,
                                           const std::vector<std::wstring>& fileTypes, bool byName,
                                           bool byContent, int pageIndex, int pageSize)
{
    return getPageDatas(std::wstring(), groupId, days, tagIds, fileTypes, byName, byContent, pageIndex, pageSize);
}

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
