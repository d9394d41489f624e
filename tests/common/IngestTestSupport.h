#pragma once

// Shared set-up of the ingestion tests: a fresh database file behind the
// real record services, and a log listener that keeps the lines it gets.

#include "Base/Logger.h"
#include "Ledgerwick/DatabasePool.h"
#include "Ledgerwick/DiskScanCacheService.h"
#include "Ledgerwick/FileDataService.h"
#include "Ledgerwick/FileItemCacheSerivice.h"
#include "Ledgerwick/GroupTagTypeService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include <string>

#include <sys/stat.h>

namespace IngestTest {

// Opens (and creates) the database at `path` with every table.
inline bool openDatabase(const QString& path)
{
    qputenv("TAMSEL_DB", QFile::encodeName(path));
    if (!DatabasePool::getSingletonPtr())
        new DatabasePool();
    if (!DatabasePool::getSingleton().initialize())
        return false;
    if (!GroupTagTypeService::getSingletonPtr()) {
        new GroupTagTypeService();
        new FileDataService();
        new FileItemCacheSerivice();
        new DiskScanCacheService();
    }
    return GroupTagTypeService::getSingleton().createTable() && FileDataService::getSingleton().createTable()
        && FileItemCacheSerivice::getSingleton().createTable() && DiskScanCacheService::getSingleton().createTable();
}

inline GroupTagTypeDataPtr addFileType(const QString& extName)
{
    GroupTagTypeDataPtr type(new GroupTagTypeData());
    type->name = extName.toStdWString() + L" files";
    type->type = 2;
    type->extName = extName.toStdWString();
    GroupTagTypeService::getSingleton().add(type);
    return type;
}

// Puts a row straight into the queued-file table, past the format gate.
inline void queueRow(const QString& path, int forceUpdate = 0)
{
    FileItemCachePtr item(new FileItemCache());
    item->fullPath = path.toStdWString();
    item->queueTime = 1;
    item->forceUpdate = forceUpdate;
    FileItemCacheSerivice::getSingleton().add(item);
}

// Writes the file (and its folder) and flushes it.
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

inline FileDataPtr stored(const QString& path)
{
    return FileDataService::getSingleton().getByFullPath(path.toStdWString());
}

class CapturingListener : public Base::LogListener
{
public:
    CapturingListener() : Base::LogListener(15) {}

    void write(long long, const std::wstring& line) override
    {
        QMutexLocker locker(&mutex);
        lines.append(QString::fromStdWString(line));
    }
    QStringList take()
    {
        QMutexLocker locker(&mutex);
        QStringList taken;
        taken.swap(lines);
        return taken;
    }

private:
    QMutex mutex;
    QStringList lines;
};

// Lines that end with `text` (log lines start with a time and a level).
inline int countEndingWith(const QStringList& lines, const QString& text)
{
    int n = 0;
    for (const QString& line : lines)
        n += line.endsWith(text) ? 1 : 0;
    return n;
}

// This process's POSIX locks on the file, from /proc/locks (type and range).
inline QStringList locksOn(const QString& path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return {};
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QString inode = QStringLiteral(":%1").arg(static_cast<qulonglong>(st.st_ino));
    QStringList found;
    for (const QByteArray& raw : locks.readAll().split('\n')) {
        const QStringList f = QString::fromLatin1(raw).split(' ', Qt::SkipEmptyParts);
        // "1: POSIX ADVISORY READ 1234 08:01:5678 128 128"
        if (f.size() >= 8 && f[1] == "POSIX" && f[4] == pid && f[5].endsWith(inode))
            found.append(f[3] + ' ' + f[6] + ' ' + f[7]);
    }
    found.sort();
    return found;
}

} // namespace IngestTest
