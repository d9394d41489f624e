/*
 * Logger drops levels outside its mask. It formats each line once, with timestamp, level name,
 * escaped text and a cut to kMaxLineBytes of UTF-8, then passes it to every listener whose own
 * mask has that level. Listeners are kept as plain pointers in the order added. The console
 * listener writes each line as UTF-8 to stderr.
 */
#include "Base/Logger.h"
#include "Base/StringUtil.h"

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <ctime>

BASE_SINGLETON_DEFINE(Base::Logger)

namespace Base {

namespace {

// Counts bytes as UTF-8 would, taking each wchar_t as one code point. For example, U+00E9 counts 2
// and U+20AC counts 3.
size_t utf8Length(wchar_t c)
{
    const unsigned long code = static_cast<unsigned long>(c);
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

// Cuts `line` so that its UTF-8 form, with the mark, fits `maxBytes`.
void cutLine(std::wstring& line, size_t maxBytes, const std::wstring& mark)
{
    size_t bytes = 0;
    for (wchar_t c : line)
        bytes += utf8Length(c);
    if (bytes <= maxBytes)
        return;
    // The mark " [...cut]" takes 9 bytes, so at most 4087 bytes of line are kept.
    size_t budget = maxBytes;
    for (wchar_t c : mark)
        budget -= utf8Length(c);
    size_t keep = 0;
    // Stops before the first character that would overflow the budget, so no character is split.
    for (size_t used = 0; keep < line.size() && used + utf8Length(line[keep]) <= budget; ++keep)
        used += utf8Length(line[keep]);
    line.resize(keep);
    line += mark;
}

// Appends `text` with every control character written as an escape, so that
// one call stays one line: \n, \r and \t, other C0 and C1 controls and DEL
// as \xNN, the Unicode line and paragraph separators as \uNNNN. All other
// text, backslashes included, is kept as it is.
void appendEscaped(std::wstring& line, const wchar_t* begin, const wchar_t* end)
{
    static const wchar_t digits[] = L"0123456789abcdef";
    for (const wchar_t* p = begin; p != end; ++p) {
        const unsigned long c = static_cast<unsigned long>(*p);
        if (c == L'\n') {
            line += L"\\n";
        } else if (c == L'\r') {
            line += L"\\r";
        } else if (c == L'\t') {
            line += L"\\t";
        } else if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
            line += L"\\x";
            // C0, DEL and C1 codes are all below 0x100, so two hex digits suffice. For example,
            // ESC (0x1b) becomes "\x1b".
            line += digits[c >> 4];
            line += digits[c & 0xf];
        } else if (c == 0x2028 || c == 0x2029) {
            // Only 0x2028 and 0x2029 get here, so their last hex digit completes the escape.
            line += L"\\u202";
            line += digits[c & 0xf];
        } else {
            line += *p;
        }
    }
}

} // namespace

const wchar_t* const Logger::kCutMark = L" [...cut]";

void ConsoleLoglistener::write(long long, const std::wstring& line)
{
    // The line break and text go out in one fwrite under the lock, so lines from different threads
    // do not mix.
    const std::string bytes = StringUtil::toUtf8(line) + '\n';
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
}

Logger::Logger(const long long& level) : m_level(level)
{
}

void Logger::addListener(LogListener* listener)
{
    if (!listener)
        return;
    // The lock keeps the list from changing while write() walks it.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.push_back(listener);
}

void Logger::writeDebug(const std::wstring& line) { write(LogDebug, line); }
// A null pointer is logged as empty text.
void Logger::writeDebug(const wchar_t* line) { write(LogDebug, line ? std::wstring(line) : std::wstring()); }
void Logger::writeNormal(const std::wstring& line) { write(LogNormal, line); }
void Logger::writeWarning(const std::wstring& line) { write(LogWarning, line); }
void Logger::writeError(const std::wstring& line) { write(LogError, line); }

std::wstring Logger::formatLine(long long level, const std::wstring& text)
{
    using namespace std::chrono;
    const long long ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm parts {};
    localtime_r(&secs, &parts);
    wchar_t stamp[48];
    std::swprintf(stamp, sizeof(stamp) / sizeof(stamp[0]), L"%04d-%02d-%02d %02d:%02d:%02d.%03d",
                  parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                  parts.tm_sec, static_cast<int>(ms % 1000));
    // Any level other than the three named ones, a combined mask included, is labelled DEBUG.
    const wchar_t* name = L"DEBUG";
    switch (level) {
    case LogNormal: name = L"INFO"; break;
    case LogWarning: name = L"WARN"; break;
    case LogError: name = L"ERROR"; break;
    default: break;
    }
    std::wstring line;
    // The extra 40 covers the 23-character timestamp and the level tag.
    line.reserve(std::min(text.size(), kMaxLineBytes) + 40);
    line += stamp;
    line += L" [";
    line += name;
    line += L"] ";
    // Past kMaxLineBytes characters the line is cut in any case.
    const size_t used = std::min(text.size(), kMaxLineBytes + 1);
    // Escapes can make the text longer than it was, so cutLine still decides the final length.
    appendEscaped(line, text.data(), text.data() + used);
    cutLine(line, kMaxLineBytes, kCutMark);
    return line;
}

void Logger::write(long long level, const std::wstring& text)
{
    // Filtering before formatting means a suppressed level costs no clock read or string work.
    if (!(m_level & level))
        return;
    const std::wstring line = formatLine(level, text);
    // The lock stays held while listeners run. std::mutex is not recursive, so a listener that
    // logs through this Logger would block forever.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (LogListener* listener : m_listeners) {
        if (listener->level() & level)
            listener->write(level, line);
    }
}

} // namespace Base
