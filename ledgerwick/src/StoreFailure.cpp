/*
 * Sorts SQLite result codes into the store's failure kinds by their primary code, so
 * SQLITE_BUSY_SNAPSHOT counts as Busy, and builds a StoreFailure from a code and a message.
 */
#include "Ledgerwick/StoreFailure.h"

#include "Ledgerwick/DatabasePool.h"

#include <sqlite3.h>

StoreFailure::Kind StoreFailure::kindOf(int engineCode)
{
    switch (engineCode & 0xff) {
    case SQLITE_OK:
        return None;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Busy;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return ReadOnly;
    case SQLITE_FULL:
        return Full;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Corrupt;
    case SQLITE_CANTOPEN:
        return CantOpen;
    default:
        return Other;
    }
}

StoreFailure StoreFailure::fromEngine(int engineCode, const std::string& message)
{
    StoreFailure failure;
    failure.kind = kindOf(engineCode);
    // A code that maps to None gives a failure with an empty message.
    if (failure.kind == None)
        return failure;
    // An empty message is replaced by SQLite's generic text for the code; refusesEveryWrite is
    // decided by DatabasePool.
    failure.message = message.empty() ? sqlite3_errstr(engineCode) : message;
    failure.refusesEveryWrite = DatabasePool::refusesEveryWrite(engineCode);
    return failure;
}

StoreFailure StoreFailure::unexplained()
{
    // Used when no result code is known: the kind is Other, with SQLite's text for SQLITE_ERROR.
    return fromEngine(SQLITE_ERROR);
}
