#pragma once

#include <QString>

// The store's failures in the window's language. Whether it can be written
// is asked through the pool, waiting at most a second for another writer.
class StoreStatus
{
public:
    // Empty when the store opens and takes a write transaction; otherwise
    // the reason, in the window's language.
    static QString reason();
    // The reason for an SQLite result code, in the window's language;
    // `message` (SQLite's own text) names codes without a text of their own.
    static QString describe(int sqliteCode, const QString& message = QString());

    // When the store cannot be written: one status text and one log line
    // with the reason. True when the store is fine.
    static bool check();
};
