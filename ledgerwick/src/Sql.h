#pragma once

// Private helpers shared by the services: the calling thread's connection with
// its cache of prepared statements, a statement handle that binds values and
// reads columns, and transactions that retry while the database is busy.

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ledgerwick {

// One SQLite connection, owned by one thread.
class Connection
{
public:
    Connection(sqlite3* db, unsigned long long generation);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* db() const { return m_db; }
    unsigned long long generation() const { return m_generation; }

    // Runs statements without parameters (schema, transaction control).
    bool exec(const char* sql);

    // Result code of the last failed step of this connection (SQLITE_OK when none).
    int lastError() const { return m_lastError; }
    void setLastError(int rc) { m_lastError = rc; }
    // Records a failure of sql: the result code, and SQLite's message for
    // reportFailure, except for a busy store while a retry follows (noted only).
    void fail(int rc, const std::string& sql);
    // Whether writeTransaction will try again after a busy failure.
    void setRetrying(bool retrying) { m_retrying = retrying; }

private:
    friend class Statement;
    struct Cached
    {
        sqlite3_stmt* stmt = nullptr;
        bool busy = false;
    };
    sqlite3_stmt* acquire(const std::string& sql, bool& cached);
    void release(const std::string& sql, sqlite3_stmt* stmt, bool cached);

    sqlite3* m_db;
    unsigned long long m_generation;
    int m_lastError = SQLITE_OK;
    bool m_retrying = false;
    std::unordered_map<std::string, Cached> m_cache;
};

// The calling thread's connection to the pool's database, made on first use;
// nullptr when there is no pool or the database cannot be opened.
Connection* current();

// A prepared statement taken from the connection's cache for the life of the
// handle; reset and handed back on destruction. Parameters are 1-based,
// columns 0-based. Every call is harmless on a statement that failed to prepare.
class Statement
{
public:
    Statement(Connection* conn, std::string sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, long long value);
    Statement& bind(int index, int value) { return bind(index, static_cast<long long>(value)); }
    Statement& bind(int index, const std::wstring& value);
    Statement& bindUtf8(int index, const std::string& value);
    // Binds the text without a copy by SQLite: the handle keeps it until the
    // next reset.
    Statement& bindUtf8(int index, std::string&& value);
    // Binds a set of ids for id_in() (see IdSet); the set outlives the run.
    Statement& bind(int index, const class IdSet& ids);

    // true while a row is available; false at the end or on error (see failed()).
    bool next();
    // Runs a statement that returns no rows (or ignores them); true on success.
    bool run();
    bool failed() const { return m_failed; }
    // Makes the statement ready to run again with new values.
    void reset();

    long long int64(int column) const;
    int int32(int column) const { return static_cast<int>(int64(column)); }
    std::wstring text(int column) const;
    std::string utf8(int column) const;

private:
    Connection* m_conn;
    std::string m_sql;
    sqlite3_stmt* m_stmt = nullptr;
    bool m_cached = false;
    bool m_failed = false;
    std::vector<std::string> m_kept; // large texts bound in place
};

// Records a failure of the store for the calling thread (lastFailure) and
// logs it when it starts: one error line in Base's log ("SQLite: " message,
// what failed) for the first failure, or one of another kind than the
// failure going on. Later failures of the same kind are not logged.
void reportFailure(int code, const std::string& message, const std::string& what);
// Records a failure of the calling thread without logging it.
void noteFailure(int code, const std::string& message);
// A write that changed rows committed: a failure going on has ended
// (logged once).
void reportWriteCommitted();
// Forgets the failure going on without a log line (another store was opened).
void forgetFailures();
// The result code and message of the calling thread's latest failure since
// clearLastFailure() on that thread (SQLITE_OK when none).
int lastFailure(std::string* message);
void clearLastFailure();

// Runs body inside BEGIN IMMEDIATE ... COMMIT (a savepoint when a transaction
// is already open). body returns false to roll back. The whole transaction is
// tried again while the database reports SQLITE_BUSY or SQLITE_LOCKED.
// False when there is no connection, body failed or the commit failed.
template <typename Body>
bool writeTransaction(Body&& body);

// Whether a write transaction of this process is under way (any thread).
bool ownWriteUnderWay();

// Implementation details of writeTransaction.
void countOwnWrite(int delta);
bool beginWrite(Connection* conn, bool nested);
bool endWrite(Connection* conn, bool nested, bool commit);
bool retryable(int rc);
void backOff(int attempt);
int writeRetries();

template <typename Body>
bool writeTransaction(Body&& body)
{
    Connection* conn = current();
    if (!conn)
        return false;
    const bool nested = !sqlite3_get_autocommit(conn->db());
    struct Quiet
    {
        Connection* conn;
        ~Quiet() { conn->setRetrying(false); }
    } quiet {conn};
    if (!nested)
        clearLastFailure();
    struct Counted
    {
        bool counted;
        explicit Counted(bool c) : counted(c) { if (counted) countOwnWrite(1); }
        ~Counted() { if (counted) countOwnWrite(-1); }
    } counted {!nested};
    const int retries = writeRetries();
    for (int attempt = 0;; ++attempt) {
        conn->setLastError(SQLITE_OK);
        conn->setRetrying(!nested && attempt < retries);
        const sqlite3_int64 changesBefore = sqlite3_total_changes64(conn->db());
        if (!beginWrite(conn, nested)) {
            if (!nested && retryable(conn->lastError()) && attempt < retries) {
                backOff(attempt);
                continue;
            }
            return false;
        }
        bool ok = false;
        try {
            ok = body(conn);
        } catch (...) {
            endWrite(conn, nested, false);
            throw;
        }
        const int bodyError = conn->lastError();
        if (ok && endWrite(conn, nested, true)) {
            // A transaction that changed rows has ended a failure going on.
            if (!nested && sqlite3_total_changes64(conn->db()) != changesBefore)
                reportWriteCommitted();
            return true;
        }
        const int rc = ok ? conn->lastError() : bodyError;
        endWrite(conn, nested, false);
        if (!nested && retryable(rc) && attempt < retries) {
            backOff(attempt);
            continue;
        }
        return false;
    }
}

// Runs an INSERT ... RETURNING id (values bound by bind(Statement&)) in a
// write transaction; on success the new id is written to id.
template <typename Bind>
bool insertReturningId(const char* sql, Bind&& bind, int& id)
{
    long long newId = 0;
    const bool ok = writeTransaction([&](Connection* conn) {
        Statement stmt(conn, sql);
        bind(stmt);
        if (!stmt.next())
            return false;
        newId = stmt.int64(0);
        return stmt.run();
    });
    if (ok)
        id = static_cast<int>(newId);
    return ok;
}

// Runs an INSERT ... RETURNING id once per non-empty record (values bound by
// bind(Statement&, const Record&)), then more(), all in one write transaction;
// on success each record's id is set.
template <typename Ptr, typename Bind, typename More>
bool insertAllReturningIds(const char* sql, const std::vector<Ptr>& records, Bind&& bind, More&& more)
{
    std::vector<long long> ids;
    const bool ok = writeTransaction([&](Connection* conn) {
        ids.clear();
        Statement stmt(conn, sql);
        for (const Ptr& record : records) {
            if (!record)
                continue;
            stmt.reset();
            bind(stmt, *record);
            if (!stmt.next())
                return false;
            ids.push_back(stmt.int64(0));
            if (!stmt.run())
                return false;
        }
        return more();
    });
    if (!ok)
        return false;
    size_t next = 0;
    for (const Ptr& record : records) {
        if (record)
            record->id = static_cast<int>(ids[next++]);
    }
    return true;
}

// Holds a read transaction so that several queries see one snapshot.
class ReadTransaction
{
public:
    explicit ReadTransaction(Connection* conn);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    Connection* m_conn;
    bool m_open = false;
};

// Opens a connection to path and sets it up (WAL, busy timeout, SQL
// functions); nullptr when the file cannot be opened (logged when report
// is set, noted for the calling thread in any case). The files SQLite makes (the store, -wal, -shm, -journal) are
// readable by their owner alone.
sqlite3* openDatabase(const std::string& path, bool report = true);

// How long a statement waits for another connection's lock.
constexpr int kBusyTimeoutMs = 30000;
// The calling thread's wait for a lock: kBusyTimeoutMs unless shortened
// (DatabasePool::ShortWaits); applies to its connection at once.
int busyTimeoutMs();
void setBusyTimeoutMs(int ms);
// How often writeTransaction tries a busy transaction again on this thread:
// never while the thread's waits are shortened.
int writeRetries();

// The FTS5 tokenizer of the keyword indexes (see NgramTokenizer.cpp),
// registered on every connection by openDatabase.
constexpr const char* kNgramTokenizer = "ledger_ngram";
bool registerNgramTokenizer(sqlite3* db);

// A set of record ids, for the SQL function id_in(set, id), which is 1
// when id is in the set bound as its first parameter (Statement::bind).
class IdSet
{
public:
    // From ids in ascending order.
    explicit IdSet(const std::vector<long long>& ascending);
    bool has(long long id) const
    {
        if (!m_sorted.empty())
            return std::binary_search(m_sorted.begin(), m_sorted.end(), id);
        return id >= 0 && static_cast<unsigned long long>(id) < m_size && (m_bits[id >> 6] >> (id & 63) & 1);
    }

private:
    // A bit per id up to the largest, or the ids themselves when they are
    // spread far apart.
    std::vector<unsigned long long> m_bits;
    unsigned long long m_size = 0;
    std::vector<long long> m_sorted;
};

// Lower-cases the ASCII letters A-Z only, like SQLite's lower().
std::wstring asciiLower(const std::wstring& text);

// Runs f and returns its result; any exception becomes fallback.
template <typename T, typename F>
T guarded(T fallback, F&& f)
{
    try {
        return f();
    } catch (...) {
        return fallback;
    }
}

} // namespace Ledgerwick
