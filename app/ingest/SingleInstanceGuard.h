#pragma once

#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

// Lets one instance of the program run at a time. The running instance holds
// a small named shared-memory segment; a system semaphore serialises every
// step that touches it, so two processes starting together cannot both win.
class SingleInstanceGuard
{
public:
    explicit SingleInstanceGuard(const QString& key);
    ~SingleInstanceGuard();

    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // True when this process now holds the segment and may run.
    bool tryRun();

    // SHA-1 of the UTF-8 key followed by the UTF-8 suffix, as 40 lower-case
    // hexadecimal digits.
    static QString hashName(const QString& key, const QString& suffix);

    const QString& semaphoreName() const { return memLockKey; }
    const QString& segmentName() const { return sharedmemKey; }

private:
    void release();

    QString key;
    QString memLockKey;
    QString sharedmemKey;
    QSharedMemory sharedMem;
    QSystemSemaphore memLock;
};
