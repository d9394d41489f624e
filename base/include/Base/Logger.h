#pragma once

#include "Base/Singleton.h"

#include <mutex>
#include <string>
#include <vector>

namespace Base {

// Level bits; a mask of 15 passes every level.
enum LogLevel : long long {
    LogDebug = 1,
    LogNormal = 2,
    LogWarning = 4,
    LogError = 8,
};

// Receiver of log lines. `line` is the finished line (time, level, text),
// without the line break.
class LogListener
{
public:
    explicit LogListener(const long long& level) : m_level(level) {}
    virtual ~LogListener() = default;

    long long level() const { return m_level; }
    virtual void write(long long level, const std::wstring& line) = 0;

private:
    long long m_level;
};

class ConsoleLoglistener : public LogListener
{
public:
    explicit ConsoleLoglistener(const long long& level) : LogListener(level) {}
    void write(long long level, const std::wstring& line) override;

private:
    std::mutex m_mutex;
};

class Logger : public Singleton<Logger>
{
public:
    explicit Logger(const long long& level);

    void addListener(LogListener* listener);

    void writeDebug(const std::wstring& line);
    void writeDebug(const wchar_t* line);
    void writeNormal(const std::wstring& line);
    void writeWarning(const std::wstring& line);
    void writeError(const std::wstring& line);

    // At most this many bytes of UTF-8 per line; a longer text keeps its
    // start and ends with kCutMark.
    static constexpr size_t kMaxLineBytes = 4096;
    static const wchar_t* const kCutMark;

    // "2026-12-14 09:03:38.123 [DEBUG] text", with the control characters
    // of the text escaped ("\n", "\x1b"), cut to kMaxLineBytes.
    static std::wstring formatLine(long long level, const std::wstring& text);

private:
    void write(long long level, const std::wstring& text);

    long long m_level;
    std::mutex m_mutex;
    std::vector<LogListener*> m_listeners;
};

} // namespace Base

BASE_SINGLETON_DECLARE(Base::Logger)
