#pragma once

// A scanner with its protected steps opened up, and listeners that record
// the status texts and the log lines.

#include "Quillfen/DiskFileScanner.h"

#include "Base/Logger.h"
#include "Strandel/MessageDispatcher.h"
#include "Strandel/MessageListener.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QStringList>

class TestScanner : public DiskFileScanner
{
public:
    TestScanner(QChar letter, QMutex* mutex, const QList<QString>& ignore = {}, bool full = true)
        : DiskFileScanner(letter, mutex, ignore, QDateTime::currentDateTime(), full)
    {
    }

    using DiskFileScanner::buildBaseFileRecords;
    using DiskFileScanner::childRecords;
    using DiskFileScanner::diskLetter;
    using DiskFileScanner::ignorePaths;
    using DiskFileScanner::isIgnorePath;
    using DiskFileScanner::isRestrictPath;
    using DiskFileScanner::processFile;
    using DiskFileScanner::rebuildFile;
    using DiskFileScanner::recordExists;

    struct Result
    {
        bool read = false;
        QStringList roots;  // entries directly under the root, as the rebuild found them
        QStringList leaves; // paths handed to the leaf function, in order
    };

    // Read and rebuild as a full scan does, leaves also queued.
    Result scan(bool queueLeaves = true)
    {
        Result r;
        childRecords.clear();
        r.read = buildBaseFileRecords();
        for (const auto& e : childRecords.values(0x0005000000000005ULL))
            r.roots << e->fileName;
        rebuildFile([&](const QString& path, QSharedPointer<DiskFileUSNRecord> entry) {
            r.leaves << path;
            if (queueLeaves)
                processFile(path, entry, 0);
        });
        childRecords.clear();
        return r;
    }
};

class StatusRecorder : public Strandel::MessageListener
{
public:
    void dispatch(const QString& message, bool header) override
    {
        QMutexLocker lock(&m_mutex);
        m_texts << (header ? QStringLiteral("H:") : QStringLiteral("T:")) + message;
    }
    QStringList texts()
    {
        QMutexLocker lock(&m_mutex);
        return m_texts;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_texts.clear();
    }

private:
    QMutex m_mutex;
    QStringList m_texts;
};

class LogRecorder : public Base::LogListener
{
public:
    LogRecorder() : Base::LogListener(15) {}
    void write(long long level, const std::wstring& line) override
    {
        QMutexLocker lock(&m_mutex);
        m_lines << QStringLiteral("%1 %2").arg(level).arg(QString::fromStdWString(line));
    }
    // The texts of the normal lines, without time and level.
    QStringList normalTexts()
    {
        QMutexLocker lock(&m_mutex);
        QStringList texts;
        for (const QString& line : m_lines) {
            if (line.startsWith(QStringLiteral("%1 ").arg(Base::LogNormal)))
                texts << line.section(QStringLiteral("] "), 1);
        }
        return texts;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    QMutex m_mutex;
    QStringList m_lines;
};

// The five headers of one full scan of a letter.
inline QStringList fullScanTexts(QChar letter)
{
    return {QStringLiteral("H:开始扫描%1盘...").arg(letter), QStringLiteral("H:开始重建%1盘路径...").arg(letter),
            QStringLiteral("H:结束重建%1盘路径...").arg(letter), QStringLiteral("H:结束扫描%1盘...").arg(letter),
            QStringLiteral("H:")};
}
