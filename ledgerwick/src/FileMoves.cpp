#include "Ledgerwick/FileDataService.h"

#include "Base/Logger.h"
#include "Base/StringUtil.h"
#include "Ledgerwick/DatabasePool.h"
#include "Ledgerwick/FileItemCacheSerivice.h"
#include "KeptMoves.h"
#include "PathRange.h"
#include "Sql.h"

#include <atomic>
#include <chrono>
#include <mutex>

using namespace Ledgerwick;

namespace Ledgerwick {

// Changes the store refused (moves, queue rows), kept in order for the store
// the pool has open; a copy in its kept file when the user has a private
// runtime folder. The mutex also keeps moves, queued rows and their replays
// in one order across threads. Owned by FileDataService.
class MoveWriter
{
public:
    bool movePath(const Move& move);
    bool queueRows(FileItemCacheSerivice& queue, const std::vector<FileItemCachePtr>& rows);
    bool writePending();
    int restore(const std::function<std::wstring(const std::wstring& path)>& volumeRootOf);
    bool writtenBeforeRecords();
    bool saved();
    int pending() const { return m_keptCount.load(); }
    std::wstring note();
    unsigned long long bytesWritten();

private:
    void followStore();
    void counted();
    bool writeKept();
    bool writtenOnTheWay();

    std::mutex m_mutex;
    KeptChanges m_kept;
    std::atomic<int> m_keptCount{0};     // moves and rows
    std::atomic<int> m_keptMoveCount{0};
    std::atomic<int> m_keptCode{SQLITE_OK}; // why the oldest kept change waits
    bool m_rowsRefusalLogged = false;
    // When kept changes were last tried on the way (steady clock, ms); a long
    // spell of refusals tries them this often, not at every change.
    long long m_triedMs = 0;
};

} // namespace Ledgerwick

namespace {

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

} // namespace

namespace Ledgerwick {

// The kept changes belong to one store: another one opened since starts
// without them (they stay in the other store's file). Caller holds m_mutex.
void MoveWriter::followStore()
{
    DatabasePool* pool = DatabasePool::getSingletonPtr();
    m_kept.follow(pool ? pool->path() : std::string());
}

// The counts follow the kept changes. Caller holds m_mutex.
void MoveWriter::counted()
{
    m_keptMoveCount.store(static_cast<int>(m_kept.moveCount()));
    m_keptCount.store(static_cast<int>(m_kept.moveCount() + m_kept.rowCount()));
    if (m_kept.empty())
        m_keptCode.store(SQLITE_OK);
}

// Writes the kept moves in order, then queues the kept rows; true when
// nothing is left. Caller holds m_mutex.
bool MoveWriter::writeKept()
{
    bool changed = false;
    bool done = true;
    while (m_kept.moveCount() > 0) {
        const Move& move = m_kept.firstMove();
        int code = SQLITE_OK;
        std::string message;
        if (writeMove(move, code, message)) {
            logMove(L"file move written after the store refused it", move);
        } else if (DatabasePool::refusesEveryWrite(code)) {
            m_keptCode.store(code);
            done = false;
            break;
        } else {
            logMove(L"file move failed, given up", move, message);
        }
        m_kept.dropFirstMove();
        changed = true;
    }
    if (done && m_kept.rowCount() > 0) {
        const std::vector<FileItemCachePtr> rows = m_kept.rows();
        FileItemCacheSerivice* queue = FileItemCacheSerivice::getSingletonPtr();
        std::string message;
        if (queue && queue->insert(rows)) {
            if (Base::Logger* logger = Base::Logger::getSingletonPtr())
                logger->writeNormal(L"files kept while the store refused them queued: " + std::to_wstring(rows.size()));
            m_rowsRefusalLogged = false;
        } else if (const int code = lastFailure(&message); queue && DatabasePool::refusesEveryWrite(code)) {
            m_keptCode.store(code);
            done = false;
        } else if (Base::Logger* logger = Base::Logger::getSingletonPtr()) {
            logger->writeError(L"files kept while the store refused them not queued, given up: "
                               + std::to_wstring(rows.size()) + L" (" + Base::StringUtil::fromUtf8(message) + L")");
        }
        if (done) {
            m_kept.dropRows();
            changed = true;
        }
    }
    if (changed)
        m_kept.saveAll();
    counted();
    return done;
}

// Writes the kept changes on the way of a new change, at most once in the
// try period while the store refuses them; true when none is left. Caller
// holds m_mutex.
bool MoveWriter::writtenOnTheWay()
{
    if (m_kept.empty())
        return true;
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    if (m_triedMs != 0 && now - m_triedMs < kKeptTryPeriodMs)
        return false;
    m_triedMs = now;
    return guarded(false, [this] { return writeKept(); });
}

// Kept moves are written before any record: one stored meanwhile at a path
// a kept move goes to would take the place of the moved record. False, with
// the refusal noted for the calling thread, while one is left.
bool MoveWriter::writtenBeforeRecords()
{
    if (writePending() || m_keptMoveCount.load() == 0)
        return true;
    const int code = m_keptCode.load();
    noteFailure(code != SQLITE_OK ? code : SQLITE_BUSY, "file moves the store refused are not written yet");
    return false;
}

bool MoveWriter::movePath(const Move& move)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    followStore();
    int code = SQLITE_OK;
    std::string message;
    const bool written = writtenOnTheWay() && guarded(false, [&] { return writeMove(move, code, message); });
    if (written)
        return true;
    if (!m_kept.empty() || DatabasePool::refusesEveryWrite(code)) {
        if (code == SQLITE_OK)
            message = "an earlier change is not written yet";
        else
            m_keptCode.store(code);
        logMove(L"file move refused by the store, kept to write later", move, message);
        m_kept.keepMove(move, occupied);
        counted();
    } else {
        logMove(L"file move failed", move, message);
    }
    return false;
}

bool MoveWriter::queueRows(FileItemCacheSerivice& queue, const std::vector<FileItemCachePtr>& rows)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    followStore();
    // Inside a transaction of the caller the kept changes would wait for it.
    Connection* conn = current();
    const bool inTransaction = conn && !sqlite3_get_autocommit(conn->db());
    // Why the rows wait: the store refused them, or changes before them.
    std::string message = "an earlier change is not written yet";
    if (m_kept.empty() || (!inTransaction && writtenOnTheWay())) {
        if (queue.insert(rows))
            return true;
        const int code = lastFailure(&message);
        if (!DatabasePool::refusesEveryWrite(code))
            return false;
        m_keptCode.store(code);
    }
    m_kept.keepRows(rows);
    counted();
    if (!m_rowsRefusalLogged) {
        m_rowsRefusalLogged = true;
        if (Base::Logger* logger = Base::Logger::getSingletonPtr()) {
            std::wstring line = L"files to queue refused by the store, kept to queue later";
            line += m_kept.saved() ? L" in " + Base::StringUtil::fromUtf8(m_kept.file()) : L" in memory only";
            line += L": " + std::to_wstring(m_kept.rowCount()) + L" so far (" + Base::StringUtil::fromUtf8(message)
                + L")";
            logger->writeNormal(line);
        }
    }
    return false;
}

bool MoveWriter::writePending()
{
    if (m_keptCount.load() == 0)
        return true;
    // Inside a transaction of the caller the changes would wait for it.
    Connection* conn = current();
    if (!conn || !sqlite3_get_autocommit(conn->db()))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    followStore();
    return guarded(false, [this] { return writeKept(); });
}

int MoveWriter::restore(const std::function<std::wstring(const std::wstring& path)>& volumeRootOf)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    followStore();
    // Changes kept in this process are in the file already.
    if (!m_kept.empty())
        return 0;
    const KeptChanges::Loaded loaded = m_kept.load(volumeRootOf, occupied);
    counted();
    if (loaded.moves + loaded.rows == 0)
        return 0;
    guarded(false, [this] { return writeKept(); });
    // How many were taken, and whether the store took them all.
    const auto say = [](const wchar_t* what, int taken, size_t left, const wchar_t* done) {
        Base::Logger* logger = Base::Logger::getSingletonPtr();
        if (!logger || taken == 0)
            return;
        logger->writeNormal(what + std::to_wstring(taken)
                            + (left == 0 ? std::wstring(done)
                                         : L", " + std::to_wstring(left) + L" still refused by the store"));
    };
    say(L"file moves kept from the last run: ", loaded.moves, m_kept.moveCount(), L", all written");
    say(L"files to queue kept from the last run: ", loaded.rows, m_kept.rowCount(), L", all queued");
    return loaded.moves;
}

bool MoveWriter::saved()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kept.saved();
}

std::wstring MoveWriter::note()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::to_wstring(m_kept.moveCount()) + L" file move(s) and " + std::to_wstring(m_kept.rowCount())
        + L" file(s) to queue"
        + (m_kept.saved() ? L", kept for the next start in " + Base::StringUtil::fromUtf8(m_kept.file())
                          : m_kept.file().empty() ? L", lost: no private runtime folder to keep them in"
                                                  : L", lost: they could not be saved to "
                                + Base::StringUtil::fromUtf8(m_kept.file()));
}

unsigned long long MoveWriter::bytesWritten()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kept.bytesWritten();
}

} // namespace Ledgerwick

FileDataService::FileDataService()
    : m_moves(new MoveWriter())
{
}

FileDataService::~FileDataService() = default;

bool FileDataService::movePath(const std::wstring& from, const std::wstring& to, wchar_t separator)
{
    if (from.empty() || to.empty() || from == to)
        return true;
    return m_moves->movePath(Move{from, to, separator});
}

bool FileDataService::queueRows(const std::vector<FileItemCachePtr>& rows)
{
    FileItemCacheSerivice* queue = FileItemCacheSerivice::getSingletonPtr();
    return queue && m_moves->queueRows(*queue, rows);
}

bool FileDataService::writePendingMoves()
{
    return m_moves->writePending();
}

int FileDataService::restoreKeptMoves(const std::function<std::wstring(const std::wstring& path)>& volumeRootOf)
{
    return m_moves->restore(volumeRootOf);
}

bool FileDataService::pendingMovesSaved()
{
    return m_moves->saved();
}

int FileDataService::pendingMoves()
{
    return m_moves->pending();
}

std::wstring FileDataService::pendingChangesNote()
{
    return m_moves->note();
}

unsigned long long FileDataService::keptBytesWritten()
{
    return m_moves->bytesWritten();
}

bool FileDataService::movesWrittenBeforeRecords()
{
    return m_moves->writtenBeforeRecords();
}
