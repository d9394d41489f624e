#include "process/SingleInstanceGuard.h"

#include <QCryptographicHash>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

QString SingleInstanceGuard::hashName(const QString& key, const QString& suffix)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(key.toUtf8());
    hash.addData(suffix.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}

QString SingleInstanceGuard::userKey(const QString& key)
{
#ifdef Q_OS_UNIX
    return key + QLatin1Char('_') + QString::number(::geteuid());
#else
    return key;
#endif
}

QString SingleInstanceGuard::semaphoreNameOf(const QString& key)
{
    return hashName(userKey(key), QStringLiteral("_memLockKey"));
}

QString SingleInstanceGuard::segmentNameOf(const QString& key)
{
    return hashName(userKey(key), QStringLiteral("_sharedmemKey"));
}

SingleInstanceGuard::SingleInstanceGuard(const QString& key)
    : key(key)
    , memLockKey(semaphoreNameOf(key))
    , sharedmemKey(segmentNameOf(key))
    , sharedMem(sharedmemKey)
    , memLock(memLockKey, 1, Semaphore::Open)
{
    // A segment left by an instance that ended without detaching (a crash, a
    // kill) has no attachment left: attaching and detaching once removes it.
    // A live instance keeps its own attachment, so its segment survives this.
    // (A file lock leaves nothing behind; the step is harmless there.)
    memLock.acquire();
    {
        Segment stale(sharedmemKey);
        stale.attach(Segment::ReadWrite);
    }
    memLock.release();
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    release();
}

bool SingleInstanceGuard::tryRun()
{
    if (!sharedMem.isAttached()) {
        memLock.acquire();
        if (sharedMem.attach(Segment::ReadWrite)) {
            sharedMem.detach();
            memLock.release();
            return false;
        }
        memLock.release();
    }

    memLock.acquire();
    const bool created = sharedMem.create(8, Segment::ReadWrite);
    memLock.release();
    if (created)
        return true;

    memLock.acquire();
    if (sharedMem.isAttached())
        sharedMem.detach();
    memLock.release();
    return false;
}

void SingleInstanceGuard::release()
{
    memLock.acquire();
    if (sharedMem.isAttached())
        sharedMem.detach();
    memLock.release();
}
