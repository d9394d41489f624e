#include "Ledgerwick/FileDataService.h"

#include "Base/Logger.h"
#include "Schema.h"
#include "Sql.h"
#include "FileDataParts.h"

#include <string>

using namespace Ledgerwick;

// The keyword indexes. Contents and file names are indexed in FTS5 tables
// with the tokenizer ledger_ngram (runs of characters, ASCII letters
// lower-cased): file_text holds the trigrams of the contents with their
// positions, file_short_text the runs of one and two characters (no
// positions), both external content (the text itself is stored once, in
// file_data), and file_name_text the runs of one to three characters of the
// names with their positions (contentless). Triggers on file_data keep them
// in step; a store whose tables differ from these, or fail their check, has
// them made again from the records.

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
