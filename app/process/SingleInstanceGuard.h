#pragma once

#include <QString>

#ifdef Q_OS_UNIX
#include "process/LockFileSegment.h"
#include "process/LockFileSemaphore.h"
#else
#include <QSharedMemory>
#include <QSystemSemaphore>
#endif

// Lets one instance of the program run at a time for each user. The running
// instance holds a small named segment; a system semaphore serialises every
// step that touches it, so two processes starting together cannot both win.
// On Unix both are file locks in the user's private runtime folder, else
// /tmp (see LockFileSegment.h and LockFiles.h), named from the key and the user id: every start of
// a user meets the same lock whatever its environment, and another user's
// instance never locks this user out.
class SingleInstanceGuard
{
public:
#ifdef Q_OS_UNIX
    using Segment = LockFileSegment;
    using Semaphore = LockFileSemaphore;
#else
    using Segment = QSharedMemory;
    using Semaphore = QSystemSemaphore;
#endif

    explicit SingleInstanceGuard(const QString& key);
    ~SingleInstanceGuard();

    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // True when this process now holds the segment and may run.
    bool tryRun();

    // SHA-1 of the UTF-8 key followed by the UTF-8 suffix, as 40 lower-case
    // hexadecimal digits.
    static QString hashName(const QString& key, const QString& suffix);

    // The key the names are made from: on Unix the key, "_" and the
    // effective user id; elsewhere, where the objects belong to the user's
    // session, the key itself.
    static QString userKey(const QString& key);
    // The names a guard on the key uses: hashName of userKey with the
    // suffixes "_memLockKey" and "_sharedmemKey".
    static QString semaphoreNameOf(const QString& key);
    static QString segmentNameOf(const QString& key);

    const QString& semaphoreName() const { return memLockKey; }
    const QString& segmentName() const { return sharedmemKey; }

private:
    void release();

    QString key;
    QString memLockKey;
    QString sharedmemKey;
    Segment sharedMem;
    Semaphore memLock;
};
