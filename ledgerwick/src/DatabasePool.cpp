#include "Ledgerwick/DatabasePool.h"

#include "Sql.h"

#include <atomic>
#include <cstdlib>
#include <memory>

#include <unistd.h>

BASE_SINGLETON_DEFINE(DatabasePool)

namespace {

// Every initialize() takes a new number, so connections of an earlier
// database (or an earlier pool) are replaced on their thread's next use.
std::atomic<unsigned long long> g_generations {0};

// The calling thread's connection; closed when the thread ends.
thread_local std::unique_ptr<Ledger::Connection> t_connection;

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
    sqlite3_finalize(stmt);
    return wal;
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
    sqlite3* db = Ledger::openDatabase(path);
    if (!db)
        return nullptr;
    t_connection.reset(new Ledger::Connection(db, generation));
    return db;
}

namespace Ledger {

Connection* current()
{
    DatabasePool* pool = DatabasePool::getSingletonPtr();
    if (!pool || !pool->connection())
        return nullptr;
    return t_connection.get();
}

} // namespace Ledger
