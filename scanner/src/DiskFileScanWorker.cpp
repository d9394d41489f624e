/*
 * Finds the local NTFS drives and runs DiskFileScanner threads for them. startWork() starts one
 * journal-following scanner for every drive. It also schedules a full-table scanner for each drive
 * that the scan cache has not marked as scanned, adding a cache row when the drive has none.
 * rescanScannedDisks() unmarks drives that were scanned and schedules them again. All scanners get
 * scanMutex, which keeps full scans to one at a time, and their start times are spread apart by
 * scanInterval().
 */
#include "Quillfen/DiskFileScanWorker.h"

#include "Quillfen/DiskFileScanner.h"

#include "VolumeApi.h"

#include "Base/Logger.h"
#include "Ledgerwick/DiskScanCacheService.h"
#include "Ledgerwick/Records.h"
#include "Strandel/MessageDispatcher.h"

#include <QDateTime>
#include <QTimer>

#include <boost/make_shared.hpp>

#include <cstring>

BASE_SINGLETON_DEFINE(DiskFileScanWorker)


namespace {

void showStatus(const QString& text)
{
    if (Strandel::MessageDispatcher* dispatcher = Strandel::MessageDispatcher::getSingletonPtr())
        dispatcher->showMessage(text, false);
}

void writeNormal(const std::wstring& line)
{
    if (Base::Logger* logger = Base::Logger::getSingletonPtr())
        logger->writeNormal(line);
}

// A per-disk text whose first character stands for the drive letter.
QString diskText(const QString& pattern, QChar letter)
{
    QString text = pattern;
    // The placeholder first character becomes the drive letter, so a pattern starting "x:" gives
    // "D:" for D.
    text[0] = letter;
    return text;
}

} // namespace

DiskFileScanWorker::DiskFileScanWorker(QObject* parent)
    : QObject(parent)
{
}

DiskFileScanWorker::~DiskFileScanWorker() = default;

void DiskFileScanWorker::setScanInterval(int ms)
{
    // Atomic, so it may be set from another thread; zero or a negative value restores
    // DefaultScanInterval.
    m_scanInterval.store(ms > 0 ? ms : DefaultScanInterval);
}

void DiskFileScanWorker::setScannerRunPeriod(int ms)
{
    // Stored as given; the scanners' setRunPeriod replaces a non-positive value with their own
    // default.
    m_scannerRunPeriod.store(ms);
}

int DiskFileScanWorker::scanInterval() const
{
    return m_scanInterval.load();
}

bool DiskFileScanWorker::isNTFSDisk(const QString& root)
{
    char volumeName[260] = {};
    char fileSystemName[260] = {};
    DWORD serial = 0;
    DWORD maxComponent = 0;
    DWORD flags = 0;
    const QByteArray path = root.toLocal8Bit();
    if (!GetVolumeInformationA(path.constData(), volumeName, sizeof volumeName, &serial, &maxComponent, &flags,
                               fileSystemName, sizeof fileSystemName))
        return false;
    // Comparing five bytes includes the terminator, so only the exact name "NTFS" matches.
    return std::memcmp(fileSystemName, "NTFS", 5) == 0;
}

void DiskFileScanWorker::scanDisks()
{
    // Rebuilt from A to Z on each call; a letter without a readable volume fails
    // GetVolumeInformationA and is skipped.
    disks.clear();
    for (char c = 'A'; c <= 'Z'; ++c) {
        const QChar letter = QLatin1Char(c);
        if (isNTFSDisk(QStringLiteral("%1:\\").arg(letter)))
            disks.append(letter);
    }
}

void DiskFileScanWorker::startWork()
{
    scanDisks();

    for (const QChar& letter : qAsConst(disks)) {
        // Built with fullScan false, these follow each disk's journal and keep looping until
        // stopScan().
        auto* watcher = new DiskFileScanner(letter, &scanMutex, QList<QString>(), QDateTime::currentDateTime(), false);
        watcher->setRunPeriod(m_scannerRunPeriod.load());
        scanners.append(watcher);
        watcher->start(QThread::InheritPriority);
    }

    // Delays add up: with an interval of 5000 ms and C and D unscanned, their full scans start
    // after 5000 and 10000 ms.
    int delay = 0;
    for (const QChar& letter : qAsConst(disks)) {
        const std::wstring disk = QString(letter).toStdWString();
        DiskScanCacheService* service = DiskScanCacheService::getSingletonPtr();
        DiskScanCachePtr record = service ? service->getByDisk(disk) : DiskScanCachePtr();
        // A positive scanned value means a full scan finished before; that disk gets no full scan
        // at start.
        if (record && record->scanned > 0) {
            showStatus(diskText(QStringLiteral("x:盘已经扫描..."), letter));
            continue;
        }
        if (record) {
            writeNormal(disk + L" DISK EXIST IN DATABASE!");
        } else {
            auto added = boost::make_shared<DiskScanCache>();
            added->id = 0;
            added->disk = disk;
            added->scanned = 0;
            if (service)
                service->add(added);
            writeNormal(disk + L" ADD  TO DATABASE!");
        }
        delay += scanInterval();
        scheduleFullScan(letter, delay);
        showStatus(diskText(QStringLiteral("x:盘未扫描.."), letter));
    }
    // Until this is set, rescanScannedDisks() does nothing.
    started = true;
}

void DiskFileScanWorker::scheduleFullScan(QChar letter, int delay)
{
    auto* scanner = new DiskFileScanner(letter, &scanMutex, QList<QString>(), QDateTime::currentDateTime(), true);
    scanner->setRunPeriod(m_scannerRunPeriod.load());
    scanners.append(scanner);
    // The letter stays pending only until its timer fires, so rescanScannedDisks() skips a disk
    // that is waiting here but not one whose scan is already running.
    pendingScans.append(letter);
    // With this worker as the timer's context, the call is dropped if the worker is destroyed
    // first, and the scanner never starts.
    QTimer::singleShot(delay, this, [this, scanner, letter]() {
        pendingScans.removeOne(letter);
        scanner->start(QThread::InheritPriority);
    });
}

void DiskFileScanWorker::rescanScannedDisks()
{
    if (!started)
        return;
    DiskScanCacheService* service = DiskScanCacheService::getSingletonPtr();
    int delay = 0;
    for (const QChar& letter : qAsConst(disks)) {
        if (pendingScans.contains(letter))
            continue;
        const std::wstring disk = QString(letter).toStdWString();
        const DiskScanCachePtr record = service ? service->getByDisk(disk) : DiskScanCachePtr();
        // An unmarked disk already has a full scan pending, running, or left for the next start.
        if (!record || record->scanned <= 0)
            continue;
        // Unmarked first, so that a scan cut short is run again at the next start.
        service->setScan(disk, 0);
        delay += scanInterval();
        scheduleFullScan(letter, delay);
        showStatus(diskText(QStringLiteral("x:盘未扫描.."), letter));
    }
}
