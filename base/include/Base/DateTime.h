#pragma once

#include <string>

namespace Base {

// A point in time, kept as milliseconds since 1970-01-01 00:00 UTC.
class DateTime
{
public:
    DateTime() = default;
    explicit DateTime(long long msecsSinceEpoch) : m_msecs(msecsSinceEpoch) {}

    static DateTime now();

    long long toMSecsSinceEpoch() const { return m_msecs; }
    // "YYYY-MM-DD hh:mm:ss" in local time.
    std::wstring toString() const;

    bool operator==(const DateTime& other) const { return m_msecs == other.m_msecs; }
    bool operator!=(const DateTime& other) const { return m_msecs != other.m_msecs; }
    bool operator<(const DateTime& other) const { return m_msecs < other.m_msecs; }

private:
    long long m_msecs = 0;
};

} // namespace Base
