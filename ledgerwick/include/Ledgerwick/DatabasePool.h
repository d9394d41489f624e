#pragma once

#include "Base/Singleton.h"

#include <mutex>
#include <string>

struct sqlite3;

// Hands out one SQLite connection per thread (opened on first use in that
// thread, closed when the thread ends). The database file is $TAMSEL_DB when
// set, otherwise "tamsel.db" in the program's folder. WAL mode, busy timeout.
class DatabasePool : public Base::Singleton<DatabasePool>
{
public:
    DatabasePool();
    // Opens the database once (creates the file); false when it cannot.
    bool initialize();

    // The database file in use.
    std::string path() const;
    // The calling thread's connection, or nullptr when the file cannot be opened.
    sqlite3* connection();

    static std::string defaultPath();

private:
    mutable std::mutex m_mutex;
    std::string m_path;
    unsigned long long m_generation;
};

BASE_SINGLETON_DECLARE(DatabasePool)
