#include "Quillfen/SendFileWorkerV2.h"

#include "Ledgerwick/Records.h"

#include <QDeadlineTimer>
#include <QMetaType>
#include <QWriteLocker>

#include <vector>

BASE_SINGLETON_DEFINE(SendFileWorkerV2)


SendFileWorkerV2::SendFileWorkerV2(QObject* parent)
    : QThread(parent)
{
    // Aliases so that queue rows can cross threads in queued connections.
    qRegisterMetaType<FileItemCachePtr>("FileItemCachePtr");
    qRegisterMetaType<std::vector<FileItemCachePtr>>("std::vector<FileItemCachePtr>");
}

SendFileWorkerV2::~SendFileWorkerV2() = default;

void SendFileWorkerV2::wakeup()
{
    waitCondition.wakeAll();
}

void SendFileWorkerV2::setAnnouncePeriod(int ms)
{
    m_announcePeriod.store(ms > 0 ? ms : DefaultAnnouncePeriod);
}

int SendFileWorkerV2::announcePeriod() const
{
    return m_announcePeriod.load();
}

void SendFileWorkerV2::wakeupTimes(int times, int timeoutMs)
{
    for (int i = 0; i < times && isRunning() && !isInterruptionRequested(); ++i) {
        const unsigned long long before = announcements.load();
        const QDeadlineTimer deadline(timeoutMs);
        while (announcements.load() == before) {
            if (deadline.hasExpired() || !isRunning())
                return;
            {
                // Under the lock, a wake-up reaches a waiting loop; one that
                // comes while the loop emits is lost, so it is repeated.
                QWriteLocker locker(&waitLock);
                waitCondition.wakeAll();
            }
            if (announcements.load() == before)
                QThread::usleep(20);
        }
    }
}

bool SendFileWorkerV2::stop(int timeoutMs)
{
    requestInterruption();
    {
        // Under the lock: the loop is either waiting now, or sees the request
        // before it waits.
        QWriteLocker locker(&waitLock);
        waitCondition.wakeAll();
    }
    return QThread::wait(QDeadlineTimer(timeoutMs));
}

void SendFileWorkerV2::wait(int ms)
{
    QWriteLocker locker(&waitLock);
    if (isInterruptionRequested())
        return;
    waitCondition.wait(&waitLock, static_cast<unsigned long>(ms > 0 ? ms : 0));
}

void SendFileWorkerV2::run()
{
    for (;;) {
        try {
            emit sigFileComming();
        } catch (...) {
            // A receiver's failure must not end the announcements.
        }
        ++announcements;
        if (isInterruptionRequested())
            return;
        wait(announcePeriod());
        if (isInterruptionRequested())
            return;
    }
}
