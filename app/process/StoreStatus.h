#pragma once

#include "Ledgerwick/StoreFailure.h"

#include <QString>

// The store's failures in the window's language. Whether it can be written
// is asked through the pool, waiting at most a second for another writer.
class StoreStatus
{
public:
    // Empty when the store opens and takes a write transaction; otherwise
    // the reason, in the window's language.
    static QString reason();
    // The reason for a kind of failure, in the window's language; `message`
    // (the store's own text) names the failures of kind Other.
    static QString describe(StoreFailure::Kind kind, const QString& message = QString());
    static QString describe(const StoreFailure& failure);

    // When the store cannot be written: one status text and one log line
    // with the reason. True when the store is fine.
    static bool check();
};
