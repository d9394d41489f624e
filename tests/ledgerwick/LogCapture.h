/*
 * Collects each line that its own logger writes, under a mutex, so a test can count the lines
 * containing a text while other threads may still log; the listener registers itself on
 * construction.
 */
#pragma once

#include "Base/Logger.h"

#include <QString>
#include <QStringList>

#include <mutex>

// A logger of its own that collects its lines while it lives.
struct LogCapture : Base::LogListener
{
    LogCapture() : Base::LogListener(15) { logger.addListener(this); }
    void write(long long, const std::wstring& line) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines << QString::fromStdWString(line);
    }
    int count(const QString& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const QString& line : lines)
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    Base::Logger logger {15};
    std::mutex mutex;
    QStringList lines;
};
