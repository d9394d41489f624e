/*
 * Reads the system clock as milliseconds and formats a stored time in local time.
 */
#include "Base/DateTime.h"

#include <chrono>
#include <ctime>

namespace Base {

DateTime DateTime::now()
{
    using namespace std::chrono;
    return DateTime(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::wstring DateTime::toString() const
{
    // Integer division drops the milliseconds. The 32-character buffer holds the 19-character
    // result.
    std::time_t secs = static_cast<std::time_t>(m_msecs / 1000);
    std::tm parts {};
    localtime_r(&secs, &parts);
    wchar_t buf[32];
    std::wcsftime(buf, sizeof(buf) / sizeof(buf[0]), L"%Y-%m-%d %H:%M:%S", &parts);
    return buf;
}

} // namespace Base
