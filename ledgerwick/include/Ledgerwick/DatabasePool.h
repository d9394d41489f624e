#pragma once

#include "Base/Singleton.h"

#include <mutex>
#include <string>

struct sqlite3;

// Hands out one SQLite connection per thread (opened on first use in that
// thread, closed when the thread ends). The database file is $TAMSEL_DB when
// set, otherwise "tamsel.db" in the program's folder. WAL mode, busy timeout.
// The files are made readable by their owner alone (mode 0600). Every failure
// (opening the store, a statement) is logged once through Base's logger with
// SQLite's message; services report failed writes by returning false.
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

    // Whether the store can be written now: opens it and takes its write lock
    // for a moment (nothing is written), waiting at most timeoutMs for another
    // process's lock. Short timeouts suit the UI thread. On false, lastError()
    // says why.
    bool checkWritable(int timeoutMs);
    // SQLite's message for the latest failure in this process (opening the
    // store or a statement, any thread), e.g. "database is locked",
    // "attempt to write a readonly database", "database or disk is full",
    // "file is not a database", "unable to open database file"; empty when
    // nothing failed since the last initialize().
    std::string lastError() const;
    // The number of failures so far; it grows with every failure, so a caller
    // can tell that an operation it just ran failed in the store.
    unsigned long long failureCount() const;

    // While it lives, the calling thread's statements wait at most ms for
    // another process's lock and a busy write is not tried again: a locked
    // store then fails at once instead of holding the UI thread.
    class ShortWaits
    {
    public:
        explicit ShortWaits(int ms);
        ~ShortWaits();
        ShortWaits(const ShortWaits&) = delete;
        ShortWaits& operator=(const ShortWaits&) = delete;

    private:
        static void apply(int ms);
        int m_previous;
    };

private:
    mutable std::mutex m_mutex;
    std::string m_path;
    unsigned long long m_generation;
    unsigned long long m_openFailed = 0; // generation whose open failure was logged
};

BASE_SINGLETON_DECLARE(DatabasePool)
