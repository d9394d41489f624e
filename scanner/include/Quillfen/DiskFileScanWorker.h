#pragma once

#include "Base/Singleton.h"

#include <QChar>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

class DiskFileScanner;

// Starts disk scanning: finds the drives whose volume reports NTFS, starts one
// change-journal watcher per drive at once and schedules one full scan for
// every drive not yet marked as scanned, the scans one interval apart.
class DiskFileScanWorker : public QObject, public Base::Singleton<DiskFileScanWorker>
{
    Q_OBJECT
public:
    // The program's stagger between two full scans, in milliseconds.
    static constexpr int DefaultScanInterval = 20000;

    explicit DiskFileScanWorker(QObject* parent = nullptr);
    virtual ~DiskFileScanWorker();

    // Discovery and scheduling; call once, on a thread with an event loop.
    void startWork();

    // Scans every disk already marked as scanned again, as at its first scan
    // (unmarked until the scan has run, one interval apart), for files of
    // formats that were not supported then. A disk whose scan is scheduled
    // and has not begun is left to it. Call on the thread of startWork;
    // nothing happens before startWork.
    void rescanScannedDisks();

    // The stagger between full scans of this worker (0 or less:
    // DefaultScanInterval), and the run period of the scanners it makes (0 or
    // less: DiskFileScanner's default). Tests shorten them; the program keeps
    // the defaults.
    void setScanInterval(int ms);
    int scanInterval() const;
    void setScannerRunPeriod(int ms);

protected:
    void scanDisks();
    bool isNTFSDisk(const QString& root);

    QList<QChar> disks;
    QList<DiskFileScanner*> scanners;
    QMutex scanMutex;
    // Disks whose full scan is scheduled and has not begun.
    QList<QChar> pendingScans;

private:
    void scheduleFullScan(QChar letter, int delay);

    bool started = false;
    std::atomic<int> m_scanInterval{DefaultScanInterval};
    std::atomic<int> m_scannerRunPeriod{0};
};

BASE_SINGLETON_DECLARE(DiskFileScanWorker)
