#include "Quillfen/SendFileWorkerV2.h"

#include "Ledgerwick/Records.h"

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

void SendFileWorkerV2::wait(int ms)
{
    QWriteLocker locker(&waitLock);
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
        if (isInterruptionRequested())
            return;
        wait(announcePeriod());
        if (isInterruptionRequested())
            return;
    }
}
