/*
 * Wraps SQLite for the services. openDatabase makes each connection with owner-only files, WAL
 * settings and the id_in function, and applies the calling thread's busy timeout. Connection
 * caches prepared statements by SQL text; Statement takes one on construction and hands it back on
 * destruction. Failures are kept per thread (lastFailure), and reportFailure logs one line per
 * kind of failure going on, shared across threads under a mutex until reportWriteCommitted ends
 * it. The header's writeTransaction builds on beginWrite, endWrite, retryable, backOff and
 * writeRetries, and counts top-level writes in a process-wide counter that ownWriteUnderWay reads.
 */
#include "Sql.h"

#include "Base/Logger.h"
#include "Base/StringUtil.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <atomic>
#include <mutex>
#include <thread>

#include <fcntl.h>

namespace Ledgerwick {

namespace {
// Dynamic page queries add statements; past this many, unused ones are dropped.
constexpr size_t kMaxCachedStatements = 160;
// The set-up of a new connection waits only this long for a lock, so that a
// store locked by another process is reported soon.
constexpr int kSetupBusyTimeoutMs = 1000;
// Statements longer than this are cut in log lines.
constexpr size_t kLoggedSqlChars = 300;

// The calling thread's wait for another connection's lock.
thread_local int t_busyTimeoutMs = kBusyTimeoutMs;

// The kind (primary result code) of the store failure going on, logged when
// it started; SQLITE_OK while writes succeed.
std::mutex g_failureMutex;
// Holds only a primary code (code & 0xff), so extended codes of one kind count as the same
// failure; guarded by g_failureMutex together with g_failingMessage.
int g_failing = SQLITE_OK;
std::string g_failingMessage;

// The calling thread's latest failure.
thread_local int t_lastFailureCode = SQLITE_OK;
// Unlike g_failing, these keep the full, possibly extended code; reportFailure and noteFailure
// both set them.
thread_local std::string t_lastFailureMessage;

// SQLite's unix VFS makes every file through this: the store's files are the
// owner's alone, whatever the umask (its companions take the store's mode).
sqlite3_syscall_ptr g_systemOpen = nullptr;

// Masks the requested mode to the owner's read and write bits, e.g. 0644 becomes 0600, then calls
// the open SQLite used before the swap.
int openPrivate(const char* path, int flags, int mode)
{
    return reinterpret_cast<int (*)(const char*, int, int)>(g_systemOpen)(path, flags, mode & 0600);
}

void makeFilesPrivate()
{
    static std::once_flag once;
    // Runs once per process, before the first sqlite3_open_v2, so every file SQLite makes goes
    // through openPrivate. Without a default VFS of version 3 that can swap system calls, files
    // keep their usual mode.
    std::call_once(once, [] {
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall || !vfs->xSetSystemCall)
            return;
        // The previous open must be saved before the swap, because openPrivate calls through it.
        g_systemOpen = vfs->xGetSystemCall(vfs, "open");
        if (g_systemOpen)
            vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(openPrivate));
    });
}

// Pointer type tag: sqlite3_value_pointer returns the IdSet only when it was bound with this same
// tag (Statement::bind), and null otherwise.
constexpr const char* kIdSetType = "ledger_id_set";

// id_in(set, id)
void idInFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    // ids is null when the first argument was not bound as an IdSet pointer; id_in is then 0 for
    // every row.
    const auto* ids = static_cast<const IdSet*>(sqlite3_value_pointer(argv[0], kIdSetType));
    sqlite3_result_int(ctx, ids && ids->has(sqlite3_value_int64(argv[1])) ? 1 : 0);
}
} // namespace

// Records the failure for the thread first, then logs only when its primary kind differs from the
// one going on. E.g. two SQLITE_BUSY failures in a row log once, and a following SQLITE_FULL logs
// again and becomes the failure going on.
void reportFailure(int code, const std::string& message, const std::string& what)
{
    noteFailure(code, message);
    {
        std::lock_guard<std::mutex> lock(g_failureMutex);
        if (g_failing == (code & 0xff))
            return;
        g_failing = code & 0xff;
        g_failingMessage = message;
    }
    if (Base::Logger* logger = Base::Logger::getSingletonPtr()) {
        // Long SQL is cut to kLoggedSqlChars plus an ellipsis; the log line is written after the
        // mutex is released.
        std::string cut = what.size() > kLoggedSqlChars ? what.substr(0, kLoggedSqlChars) + "..." : what;
        logger->writeError(Base::StringUtil::fromUtf8("SQLite: " + message + " (" + cut + ")"));
    }
}

void noteFailure(int code, const std::string& message)
{
    t_lastFailureCode = code;
    t_lastFailureMessage = message;
}

// Returns quietly when no failure is going on, so commits in normal running log nothing.
void reportWriteCommitted()
{
    std::string ended;
    {
        std::lock_guard<std::mutex> lock(g_failureMutex);
        if (g_failing == SQLITE_OK)
            return;
        g_failing = SQLITE_OK;
        // The message is swapped out under the lock so that the log line can be written after
        // releasing it.
        ended.swap(g_failingMessage);
    }
    if (Base::Logger* logger = Base::Logger::getSingletonPtr())
        logger->writeNormal(Base::StringUtil::fromUtf8("SQLite: writes succeed again (after: " + ended + ")"));
}

// Writes no log line, and because g_failing is reset, the first failure on the new store is logged
// even if it has the same kind as an earlier one.
void forgetFailures()
{
    std::lock_guard<std::mutex> lock(g_failureMutex);
    g_failing = SQLITE_OK;
    g_failingMessage.clear();
}

// message may be null when only the code is wanted.
int lastFailure(std::string* message)
{
    if (message)
        *message = t_lastFailureMessage;
    return t_lastFailureCode;
}

void clearLastFailure()
{
    t_lastFailureCode = SQLITE_OK;
    t_lastFailureMessage.clear();
}

sqlite3* openDatabase(const std::string& path, bool report)
{
    makeFilesPrivate();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // On failure sqlite3_open_v2 may still hand back a handle; its message is preferred, and the
    // handle is closed before returning null.
    if (rc != SQLITE_OK) {
        const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        if (report)
            reportFailure(rc, message, "open " + path);
        else
            noteFailure(rc, message);
        sqlite3_close_v2(db);
        return nullptr;
    }
    // Extended codes are switched on, so failures carry them; the comparisons elsewhere reduce
    // them with & 0xff.
    sqlite3_extended_result_codes(db, 1);
    // A short wait during set-up keeps a store locked elsewhere from stalling the open for the
    // full timeout; the thread's own timeout replaces it once set-up has run.
    sqlite3_busy_timeout(db, kSetupBusyTimeoutMs);
    const char* setup = "PRAGMA page_size=16384;" // a new file only: rows hold whole documents
                        "PRAGMA journal_mode=WAL;"
                        "PRAGMA synchronous=NORMAL;"
                        "PRAGMA temp_store=MEMORY;"
                        "PRAGMA cache_size=-16000;"
                        // Checkpoints at about 4 MB of log, as SQLite means
                        // its default for pages of 4 KB: positional indexes
                        // rewrite more when their segments merge.
                        "PRAGMA wal_autocheckpoint=256;";
    const int setupRc = sqlite3_exec(db, setup, nullptr, nullptr, nullptr);
    if (setupRc != SQLITE_OK)
        reportFailure(setupRc, sqlite3_errmsg(db), "set up " + path);
    sqlite3_busy_timeout(db, t_busyTimeoutMs);
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function_v2(db, "id_in", 2, flags, nullptr, idInFunction, nullptr, nullptr, nullptr);
    registerNgramTokenizer(db);
    return db;
}

Connection::Connection(sqlite3* db, unsigned long long generation)
    : m_db(db), m_generation(generation)
{
}

// Every cached statement is finalized before the close. Statement handles on this connection must
// be destroyed first, because their destructors call release on it.
Connection::~Connection()
{
    for (auto& entry : m_cache)
        sqlite3_finalize(entry.second.stmt);
    m_cache.clear();
    sqlite3_close_v2(m_db);
}

// The text may hold several statements separated by semicolons. On failure the code goes to fail,
// which sets lastError for writeTransaction's retry decision.
bool Connection::exec(const char* sql)
{
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, sql);
    return rc == SQLITE_OK;
}

void Connection::fail(int rc, const std::string& sql)
{
    m_lastError = rc;
    const int current = sqlite3_extended_errcode(m_db);
    // The connection's message is used only when its extended code still matches rc, because the
    // handle may describe a later call; otherwise SQLite's generic text for rc is used.
    const std::string message = current == rc ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
    // While a top-level write will be retried, busy or locked failures are only noted for the
    // thread, not logged.
    if (m_retrying && retryable(rc))
        noteFailure(rc, message);
    else
        reportFailure(rc, message, sql);
}

// A free cached statement is marked busy and returned. When the same SQL is cached but busy, a
// fresh statement is prepared and returned uncached, and release finalizes it. New SQL is prepared
// persistent and cached as busy. A failed prepare returns null with cached false.
sqlite3_stmt* Connection::acquire(const std::string& sql, bool& cached)
{
    cached = false;
    auto it = m_cache.find(sql);
    if (it != m_cache.end() && !it->second.busy) {
        it->second.busy = true;
        cached = true;
        return it->second.stmt;
    }
    sqlite3_stmt* stmt = nullptr;
    // The size includes the terminating NUL, which lets SQLite skip copying the text.
    const int rc = sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size() + 1),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        fail(rc, sql);
        sqlite3_finalize(stmt);
        return nullptr;
    }
    if (it != m_cache.end())
        return stmt; // the cached one is in use further up the stack
    // When the cache is full, every statement not in use is dropped at once, not only the oldest.
    // Busy ones stay, so the cache can grow past the limit: with 160 entries of which 3 are busy,
    // adding one leaves 4.
    if (m_cache.size() >= kMaxCachedStatements) {
        for (auto i = m_cache.begin(); i != m_cache.end();) {
            if (i->second.busy) {
                ++i;
            } else {
                sqlite3_finalize(i->second.stmt);
                i = m_cache.erase(i);
            }
        }
    }
    m_cache.emplace(sql, Cached {stmt, true});
    cached = true;
    return stmt;
}

void Connection::release(const std::string& sql, sqlite3_stmt* stmt, bool cached)
{
    if (!cached) {
        sqlite3_finalize(stmt);
        return;
    }
    // Cached statements are reset and their bindings cleared before being marked free, so the next
    // user starts clean. The entry is freed only when it still holds this exact statement.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    auto it = m_cache.find(sql);
    if (it != m_cache.end() && it->second.stmt == stmt)
        it->second.busy = false;
}

Statement::Statement(Connection* conn, std::string sql)
    : m_conn(conn), m_sql(std::move(sql))
{
    // With no connection or a failed prepare, m_stmt stays null and m_failed is set; every later
    // call then does nothing, and the binds report no error.
    if (m_conn)
        m_stmt = m_conn->acquire(m_sql, m_cached);
    m_failed = m_stmt == nullptr;
}

Statement::~Statement()
{
    if (m_stmt)
        m_conn->release(m_sql, m_stmt, m_cached);
}

Statement& Statement::bind(int index, long long value)
{
    const int rc = m_stmt ? sqlite3_bind_int64(m_stmt, index, value) : SQLITE_OK;
    if (rc != SQLITE_OK) {
        m_failed = true;
        m_conn->fail(rc, m_sql);
    }
    return *this;
}

Statement& Statement::bind(int index, const std::wstring& value)
{
    return bindUtf8(index, Base::StringUtil::toUtf8(value));
}

// Texts of 4096 bytes or more are moved into m_kept and bound with SQLITE_STATIC, which saves
// SQLite's copy; the bound bytes must stay in place until reset clears m_kept.
Statement& Statement::bindUtf8(int index, std::string&& value)
{
    // Short texts live inside the string object, which moves: SQLite copies them.
    if (value.size() < 4096 || !m_stmt)
        return bindUtf8(index, static_cast<const std::string&>(value));
    m_kept.push_back(std::move(value));
    const std::string& kept = m_kept.back();
    const int rc = sqlite3_bind_text64(m_stmt, index, kept.data(), kept.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK) {
        m_failed = true;
        m_conn->fail(rc, m_sql);
    }
    return *this;
}

Statement& Statement::bindUtf8(int index, const std::string& value)
{
    const int rc = m_stmt
        ? sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8)
        : SQLITE_OK;
    if (rc != SQLITE_OK) {
        m_failed = true;
        m_conn->fail(rc, m_sql);
    }
    return *this;
}

Statement& Statement::bind(int index, const IdSet& ids)
{
    // Binds only a tagged pointer with no destructor: the set is not copied and must outlive every
    // step of the statement.
    const int rc = m_stmt ? sqlite3_bind_pointer(m_stmt, index, const_cast<IdSet*>(&ids), kIdSetType, nullptr)
                          : SQLITE_OK;
    if (rc != SQLITE_OK) {
        m_failed = true;
        m_conn->fail(rc, m_sql);
    }
    return *this;
}

IdSet::IdSet(const std::vector<long long>& ascending)
{
    // An empty list, or one whose largest id is negative, leaves both forms empty, so has() is
    // false for every id.
    if (ascending.empty() || ascending.back() < 0)
        return;
    const unsigned long long size = static_cast<unsigned long long>(ascending.back()) + 1;
    // Bits while they take no more room than the ids themselves.
    if ((size + 63) / 64 > ascending.size() + 64) {
        m_sorted = ascending;
        return;
    }
    m_size = size;
    m_bits.assign((m_size + 63) / 64, 0);
    // Negative ids are skipped in the bitmap form; has() rejects them anyway.
    for (long long id : ascending) {
        if (id >= 0)
            m_bits[id >> 6] |= 1ULL << (id & 63);
    }
}

bool Statement::next()
{
    // After a failure, next stays false until reset clears m_failed, so a loop over rows ends at
    // the first error.
    if (!m_stmt || m_failed)
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE) {
        m_failed = true;
        m_conn->fail(rc, m_sql);
    }
    return false;
}

void Statement::reset()
{
    if (m_stmt) {
        sqlite3_reset(m_stmt);
        // Bindings are cleared only when large texts were bound in place, because those point into
        // m_kept, which is emptied below. Otherwise earlier values stay bound, and a caller that
        // rebinds some parameters keeps the rest.
        if (!m_kept.empty())
            sqlite3_clear_bindings(m_stmt);
        m_failed = false;
    }
    m_kept.clear();
}

bool Statement::run()
{
    // Steps through every row. The result is true only when stepping ended in SQLITE_DONE with no
    // failure, including one from an earlier bind.
    while (next()) {
    }
    return !m_failed;
}

long long Statement::int64(int column) const
{
    return m_stmt ? sqlite3_column_int64(m_stmt, column) : 0;
}

std::string Statement::utf8(int column) const
{
    if (!m_stmt)
        return std::string();
    // column_text is read before column_bytes so that the byte count is that of the text form;
    // NULL and empty columns both give an empty string.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data && size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

std::wstring Statement::text(int column) const
{
    if (!m_stmt)
        return std::wstring();
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    if (!data || size <= 0)
        return std::wstring();
    return Base::StringUtil::fromUtf8(std::string(data, static_cast<size_t>(size)));
}

int busyTimeoutMs()
{
    return t_busyTimeoutMs;
}

void setBusyTimeoutMs(int ms)
{
    // Zero and negative values both become 0.
    t_busyTimeoutMs = ms > 0 ? ms : 0;
}

int writeRetries()
{
    // Eight retries at the full timeout, and none once the thread's wait is shorter, so a
    // shortened wait fails at once instead of retrying.
    return t_busyTimeoutMs < kBusyTimeoutMs ? 0 : 8;
}

bool retryable(int rc)
{
    // Extended codes such as SQLITE_BUSY_SNAPSHOT reduce to their primary code here.
    const int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

namespace {
// Number of top-level write transactions open in the process; writeTransaction adds one on entry
// and removes it on exit, and nested writes are not counted.
std::atomic<int> g_ownWrites {0};
}

void countOwnWrite(int delta)
{
    g_ownWrites.fetch_add(delta);
}

bool ownWriteUnderWay()
{
    return g_ownWrites.load() > 0;
}

void backOff(int attempt)
{
    // Sleeps 5 ms doubled per attempt and capped at attempt 6: 5, 10, 20, 40, 80, 160, then 320 ms
    // for every later attempt.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 << (attempt < 6 ? attempt : 6)));
}

bool beginWrite(Connection* conn, bool nested)
{
    // BEGIN IMMEDIATE takes the write lock at once, so a busy store fails here, before the body
    // runs; a nested write uses a savepoint inside the open transaction.
    return conn->exec(nested ? "SAVEPOINT ledger_write" : "BEGIN IMMEDIATE");
}

bool endWrite(Connection* conn, bool nested, bool commit)
{
    if (nested) {
        if (commit)
            return conn->exec("RELEASE ledger_write");
        // Rolling back to a savepoint leaves it open, so RELEASE must follow to remove it; the
        // result is that of the RELEASE.
        conn->exec("ROLLBACK TO ledger_write");
        return conn->exec("RELEASE ledger_write");
    }
    if (commit)
        return conn->exec("COMMIT");
    // After some errors SQLite has already ended the transaction and autocommit is on again; a
    // ROLLBACK at that point would fail and be reported.
    if (sqlite3_get_autocommit(conn->db()))
        return true; // already rolled back by SQLite
    return conn->exec("ROLLBACK");
}

ReadTransaction::ReadTransaction(Connection* conn) : m_conn(conn)
{
    // Begins only when no transaction is open, so inside a write or another read it does nothing;
    // m_open records whether this object must commit.
    if (m_conn && sqlite3_get_autocommit(m_conn->db()))
        m_open = m_conn->exec("BEGIN");
}

ReadTransaction::~ReadTransaction()
{
    // The COMMIT is skipped when the transaction has already ended, e.g. when an error rolled it
    // back.
    if (m_open && !sqlite3_get_autocommit(m_conn->db()))
        m_conn->exec("COMMIT");
}

std::wstring asciiLower(const std::wstring& text)
{
    std::wstring out(text);
    // Other characters, including capitals outside ASCII, are left as they are.
    for (wchar_t& c : out) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return out;
}

} // namespace Ledgerwick
