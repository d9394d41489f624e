#pragma once

#include "Base/Singleton.h"
#include "Ledgerwick/StoreFailure.h"

#include <mutex>
#include <string>

struct sqlite3;

// Hands out one SQLite connection per thread (opened on first use in that
// thread, closed when the thread ends). The database file is $TAMSEL_DB when
// set, otherwise "tamsel.db" in the program's folder. WAL mode, busy timeout.
// The files are made readable by their owner alone (mode 0600). A failure of
// the store (opening it, a statement) is logged through Base's logger with
// SQLite's message when it starts, and once more when a write succeeds again;
// services report failed writes by returning false.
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

    // Whether the store can be written now: no failure, or why not. Takes
    // the store's write lock for a moment (nothing is written), waiting at
    // most timeoutMs for another process's lock; short timeouts suit the UI
    // thread.
    StoreFailure writeStatus(int timeoutMs);
    // The calling thread's latest failure (opening the store or a
    // statement), e.g. Full with "database or disk is full"; kind None when
    // nothing failed. Every write of a service starts afresh, so after a
    // refused write it tells why.
    static StoreFailure lastFailure();
    // Whether a failure with this SQLite result code means that the store
    // takes no write for now (full disk, read-only or locked file, ...),
    // rather than a fault of the write itself.
    static bool refusesEveryWrite(int sqliteCode);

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
