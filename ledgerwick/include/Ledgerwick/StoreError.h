#pragma once

#include <stdexcept>
#include <string>

// A read that the store could not answer: SQLite's result code and its
// message (what()).
class StoreError : public std::runtime_error
{
public:
    StoreError(int sqliteCode, const std::string& message)
        : std::runtime_error(message), m_code(sqliteCode)
    {
    }

    int sqliteCode() const { return m_code; }

private:
    int m_code;
};
