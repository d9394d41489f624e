#pragma once

#include "Ledgerwick/StoreFailure.h"

#include <stdexcept>
#include <string>

// A read that the store could not answer: the kind of failure and SQLite's
// message (what()).
class StoreError : public std::runtime_error
{
public:
    StoreError(int sqliteCode, const std::string& message)
        : std::runtime_error(message), m_kind(StoreFailure::kindOf(sqliteCode))
    {
    }

    StoreFailure::Kind kind() const { return m_kind; }

private:
    StoreFailure::Kind m_kind;
};
