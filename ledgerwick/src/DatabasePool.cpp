#include "Ledgerwick/DatabasePool.h"

#include "Sql.h"

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

BASE_SINGLETON_DEFINE(DatabasePool)

namespace {

// Every initialize() takes a new number, so connections of an earlier
// database (or an earlier pool) are replaced on their thread's next use.
std::atomic<unsigned long long> g_generations {0};

// The calling thread's connection; closed when the thread ends.
thread_local std::unique_ptr<Ledgerwick::Connection> t_connection;

// A store made before its files were private loses the access of others
// (by path: opening and closing it here would drop SQLite's locks on it).
void keepPrivate(const std::string& path)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string file = path + suffix;
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077))
            ::chmod(file.c_str(), st.st_mode & 0600);
    }
}

} // namespace

DatabasePool::DatabasePool() : m_generation(0) {}

std::string DatabasePool::defaultPath()
{
    const char* env = std::getenv("TAMSEL_DB");
    if (env && *env)
        return env;
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return "tamsel.db";
    std::string exe(buf, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos)
        return "tamsel.db";
    return exe.substr(0, slash + 1) + "tamsel.db";
}

bool DatabasePool::initialize()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_path = defaultPath();
        m_generation = ++g_generations;
    }
    Ledgerwick::forgetFailures();
    Ledgerwick::clearLastFailure();
    keepPrivate(path());
    sqlite3* db = connection();
    if (!db)
        return false;
    // WAL is a property of the file; make sure it took.
    sqlite3_stmt* stmt = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        wal = mode && std::string(mode) == "wal";
    }
    if (!wal && Ledgerwick::lastFailure(nullptr) == SQLITE_OK)
        Ledgerwick::reportFailure(sqlite3_extended_errcode(db), sqlite3_errmsg(db), "PRAGMA journal_mode=WAL");
    sqlite3_finalize(stmt);
    return wal;
}

StoreFailure DatabasePool::writeStatus(int timeoutMs)
{
    Ledgerwick::clearLastFailure();
    Ledgerwick::Connection* conn = Ledgerwick::current();
    if (!conn)
        return lastFailure();
    if (!sqlite3_get_autocommit(conn->db()))
        return lastFailure(); // this thread is inside a transaction: it holds the lock
    sqlite3_busy_timeout(conn->db(), std::max(timeoutMs, 0));
    // Reads the header and takes the write lock without writing. A lock held
    // by this process's own writer is waited for, quietly, while it writes
    // (up to the writers' own wait); one held by another is reported.
    const auto ownDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ledgerwick::kBusyTimeoutMs);
    conn->setRetrying(true);
    bool began = conn->exec("BEGIN IMMEDIATE");
    while (!began && Ledgerwick::retryable(conn->lastError()) && Ledgerwick::ownWriteUnderWay()
           && std::chrono::steady_clock::now() < ownDeadline) {
        Ledgerwick::clearLastFailure();
        began = conn->exec("BEGIN IMMEDIATE");
    }
    conn->setRetrying(false);
    if (!began && Ledgerwick::retryable(conn->lastError())) {
        Ledgerwick::clearLastFailure();
        began = conn->exec("BEGIN IMMEDIATE");
    }
    if (began) {
        Ledgerwick::Statement header(conn, "SELECT count(*) FROM sqlite_master");
        header.run();
        conn->exec("ROLLBACK");
    }
    sqlite3_busy_timeout(conn->db(), Ledgerwick::busyTimeoutMs());
    if (Ledgerwick::lastFailure(nullptr) == SQLITE_OK && sqlite3_db_readonly(conn->db(), "main") == 1)
        Ledgerwick::noteFailure(SQLITE_READONLY, sqlite3_errstr(SQLITE_READONLY));
    return lastFailure();
}

StoreFailure DatabasePool::lastFailure()
{
    std::string message;
    const int code = Ledgerwick::lastFailure(&message);
    return StoreFailure::fromEngine(code, message);
}

bool DatabasePool::refusesEveryWrite(int sqliteCode)
{
    switch (sqliteCode & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_NOTADB:
    case SQLITE_PROTOCOL:
    case SQLITE_AUTH:
        return true;
    default:
        return false;
    }
}

DatabasePool::ShortWaits::ShortWaits(int ms) : m_previous(Ledgerwick::busyTimeoutMs())
{
    apply(ms);
}

DatabasePool::ShortWaits::~ShortWaits()
{
    apply(m_previous);
}

void DatabasePool::ShortWaits::apply(int ms)
{
    Ledgerwick::setBusyTimeoutMs(ms);
    if (t_connection)
        sqlite3_busy_timeout(t_connection->db(), Ledgerwick::busyTimeoutMs());
}

std::string DatabasePool::path() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_path;
}

sqlite3* DatabasePool::connection()
{
    std::string path;
    unsigned long long generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_generation == 0) {
            m_path = defaultPath();
            m_generation = ++g_generations;
        }
        path = m_path;
        generation = m_generation;
    }
    if (t_connection && t_connection->generation() == generation)
        return t_connection->db();
    t_connection.reset();
    // A store that cannot be opened is tried again on every use, logged once.
    bool report = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        report = m_openFailed != generation;
    }
    sqlite3* db = Ledgerwick::openDatabase(path, report);
    if (!db) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_openFailed = generation;
        return nullptr;
    }
    t_connection.reset(new Ledgerwick::Connection(db, generation));
    return db;
}

namespace Ledgerwick {

Connection* current()
{
    DatabasePool* pool = DatabasePool::getSingletonPtr();
    if (!pool || !pool->connection())
        return nullptr;
    return t_connection.get();
}

} // namespace Ledgerwick
