#pragma once

#include "Base/Singleton.h"

#include <QReadWriteLock>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

// Announces through sigFileComming that queued rows may be waiting: once when
// the thread starts, again on every wakeup() and at the latest one announce
// period after the previous announcement. It never looks at the queue.
class SendFileWorkerV2 : public QThread, public Base::Singleton<SendFileWorkerV2>
{
    Q_OBJECT
public:
    // The program's announce period in milliseconds.
    static constexpr int DefaultAnnouncePeriod = 50000;

    explicit SendFileWorkerV2(QObject* parent = nullptr);
    virtual ~SendFileWorkerV2();

    // Wakes the announcing loop; safe from any thread. A wake-up that arrives
    // while the loop is emitting is lost.
    void wakeup();
    // Wakes the running loop `times` times, each time once it waits again,
    // so that none of them is lost: `times` more announcements. Gives up
    // when one does not come within timeoutMs. Returns at once when the
    // loop does not run.
    void wakeupTimes(int times, int timeoutMs = 1000);
    // Ends the announcing loop promptly (a wait in progress is cut short)
    // and waits for the thread; false when it has not ended in time.
    bool stop(int timeoutMs);

    // The longest wait between two announcements of this worker (0 or less:
    // DefaultAnnouncePeriod). Tests shorten it; the program keeps the default.
    void setAnnouncePeriod(int ms);
    int announcePeriod() const;

signals:
    void sigFileComming();

protected:
    void wait(int ms);
    // Announces until stop().
    void run() override;

private:
    QWaitCondition waitCondition;
    QReadWriteLock waitLock;
    // Announcements emitted so far.
    std::atomic<unsigned long long> announcements{0};

    std::atomic<int> m_announcePeriod{DefaultAnnouncePeriod};
};

BASE_SINGLETON_DECLARE(SendFileWorkerV2)
