// Disk discovery and scan scheduling: which letters get scanners, the texts
// and log lines per disk, the scanned-disk records and the stagger of the
// full scans. The volumes are real mkntfs images named by TAMSEL_VOLUMES.
#include "Quillfen/DiskFileScanWorker.h"
#include "Quillfen/DiskFileScanner.h"
#include "Quillfen/FileQueue.h"
#include "Quillfen/SendFileWorkerV2.h"

#include "Base/Logger.h"
#include "Ledgerwick/DiskScanCacheService.h"

#include "NtfsImage.h"
#include "../ScannerHarness.h"
#include "../TestDatabase.h"

#include <QElapsedTimer>
#include <QtTest>

#include <boost/make_shared.hpp>

namespace {

// Subclass used only by these tests: it opens the protected disks and scanners lists to the checks
// and shortens the worker's timings so the stagger between full scans can be measured in well
// under a second.
class TestWorker : public DiskFileScanWorker
{
public:
    using DiskFileScanWorker::disks;
    using DiskFileScanWorker::scanners;

    TestWorker()
    {
        // With a 400 ms interval the test below expects N's full scan about 400 ms and O's about
        // 800 ms after startWork; its bounds of 380 and 760 are those values less 5%.
        setScanInterval(400);
        setScannerRunPeriod(200);
    }

    // Signals every scanner to stop before waiting on any of them, so no scanner keeps running
    // while the test is blocked on an earlier one.
    void stopAll()
    {
        for (DiskFileScanner* scanner : scanners) {
            scanner->requestInterruption();
            scanner->stopScan();
        }
        // Each wait is capped at 30 s, so a scanner that ignores the stop fails the test instead
        // of hanging it.
        for (DiskFileScanner* scanner : scanners)
            QVERIFY(scanner->QThread::wait(30000));
    }
};

// A file whose boot sector says FAT32.
bool makeFat32(const QString& path)
{
    // Writes one 512-byte sector 64 times, 32,768 bytes in all, and returns false if the file
    // cannot be opened or the write comes up short.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray sector(512, '\0');
    sector.replace(0, 3, QByteArray("\xEB\x58\x90", 3));
    sector.replace(3, 8, "MSDOS5.0");
    // The type text is padded with spaces to fill all 8 bytes of its field.
    sector.replace(82, 8, "FAT32   ");
    sector[510] = char(0x55);
    sector[511] = char(0xAA);
    return file.write(sector.repeated(64)) == 512 * 64;
}

} // namespace

class TestDiskFileScanWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noNtfsVolumeNoScanner();
    void discoveryAndStagger();

private:
    // Test database opened once in initTestCase and shared by every test function.
    TestDatabase db;
    QSharedPointer<StatusRecorder> status;
    LogRecorder* log = nullptr;
    // Temporary directory holding the images for the whole run; the images of both tests live side
    // by side in it.
    QTemporaryDir dir;
};

// Runs once per run and creates the singletons in dependency order: each one is built before it is
// reached through getSingleton, and each recorder is attached as a listener right after its source
// exists.
void TestDiskFileScanWorker::initTestCase()
{
    QVERIFY(db.open());
    new Base::Logger(15);
    log = new LogRecorder();
    Base::Logger::getSingleton().addListener(log);
    new Strandel::MessageDispatcher();
    status.reset(new StatusRecorder());
    Strandel::MessageDispatcher::getSingleton().addListener(status);
    new FileQueue();
    new SendFileWorkerV2();
    FileQueue::getSingleton().addSupportFormat(QStringLiteral("txt"));
}

void TestDiskFileScanWorker::init()
{
    // Clears both recorders so each test compares only the texts and log lines it caused itself.
    status->clear();
    log->clear();
}

void TestDiskFileScanWorker::cleanup()
{
    // Drops the volume list so one test's TAMSEL_VOLUMES cannot leak into the next.
    qunsetenv("TAMSEL_VOLUMES");
}

// Covers three volumes that are not NTFS: a FAT32 image, 4,096 repeated bytes with no boot sector,
// and a path that is never created. startWork must then record no disk, create no scanner, and
// emit no status text or normal log line.
void TestDiskFileScanWorker::noNtfsVolumeNoScanner()
{
    const QString fat = dir.filePath(QStringLiteral("fat.img"));
    QVERIFY(makeFat32(fat));
    QFile garbage(dir.filePath(QStringLiteral("garbage.img")));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, '\x5A'));
    garbage.close();
    // The variable holds letter=path pairs separated by ';'.
    qputenv("TAMSEL_VOLUMES", QStringLiteral("E=%1;F=%2;G=%3")
                                  .arg(fat, garbage.fileName(), dir.filePath(QStringLiteral("missing.img")))
                                  .toLocal8Bit());

    TestWorker worker;
    worker.startWork();
    QVERIFY(worker.disks.isEmpty());
    QVERIFY(worker.scanners.isEmpty());
    // Gives any queued status or log message time to arrive, so an empty result is not merely an
    // early one.
    QTest::qWait(100);
    QCOMPARE(status->texts(), QStringList());
    QCOMPARE(log->normalTexts(), QStringList());
}

void TestDiskFileScanWorker::discoveryAndStagger()
{
    // An empty reason means NTFS images can be built here; any other text is passed to QSKIP.
    const QString why = NtfsImage::unavailable(false);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    // M is marked as scanned, N was never seen, O is known but its scan did not finish.
    QStringList entries;
    std::vector<std::unique_ptr<NtfsImage>> images;
    for (const QString& letter : {QStringLiteral("M"), QStringLiteral("N"), QStringLiteral("O")}) {
        QVERIFY(QDir(dir.path()).mkpath(letter));
        images.push_back(std::make_unique<NtfsImage>(dir.filePath(letter)));
        QVERIFY2(images.back()->create(8), qPrintable(images.back()->error()));
        entries << letter + QLatin1Char('=') + images.back()->path();
    }
    const QString fat = dir.filePath(QStringLiteral("fat32.img"));
    QVERIFY(makeFat32(fat));
    entries << QStringLiteral("P=") + fat;
    qputenv("TAMSEL_VOLUMES", entries.join(QLatin1Char(';')).toLocal8Bit());

    auto marked = boost::make_shared<DiskScanCache>();
    marked->disk = L"M";
    marked->scanned = 1;
    QVERIFY(DiskScanCacheService::getSingleton().add(marked));
    auto unfinished = boost::make_shared<DiskScanCache>();
    unfinished->disk = L"O";
    unfinished->scanned = 0;
    QVERIFY(DiskScanCacheService::getSingleton().add(unfinished));
    QVERIFY(!DiskScanCacheService::getSingleton().getByDisk(L"N"));

    TestWorker worker;
    QElapsedTimer clock;
    clock.start();
    worker.startWork();
    // The stagger bounds below are lowered by this duration; for example, if startWork took 30 ms,
    // N's scanner must start at 350 ms or later on this clock.
    const qint64 returnedAfter = clock.elapsed();

    // P, the FAT32 image, is left out, and the NTFS letters come in the order M, N, O.
    QCOMPARE(worker.disks, (QList<QChar>{QLatin1Char('M'), QLatin1Char('N'), QLatin1Char('O')}));
    // Three watchers running at once, then the two full scans, not yet started.
    QCOMPARE(worker.scanners.size(), 5);
    // A watcher may already have finished by now, so either state is accepted.
    for (int i = 0; i < 3; ++i)
        QVERIFY(worker.scanners[i]->isRunning() || worker.scanners[i]->isFinished());
    // -1 means not started yet. The slots are atomic because the scanner threads write them while
    // the test thread reads them.
    std::atomic<qint64> startedAt[2] = {{-1}, {-1}};
    for (int i = 0; i < 2; ++i) {
        DiskFileScanner* scanner = worker.scanners[3 + i];
        QVERIFY(!scanner->isRunning() && !scanner->isFinished());
        // A direct connection runs the lambda in the new scanner thread as soon as it starts, so
        // the time is recorded without depending on the test's event loop.
        connect(scanner, &QThread::started, scanner, [&clock, &startedAt, i] { startedAt[i] = clock.elapsed(); },
                Qt::DirectConnection);
    }
    // One status text per disk: M shows the scanned text, while N and O both show the not-scanned
    // text.
    QCOMPARE(status->texts(),
             (QStringList{QStringLiteral("T:M:盘已经扫描..."), QStringLiteral("T:N:盘未扫描.."),
                          QStringLiteral("T:O:盘未扫描..")}));
    // M logs nothing, N logs the add and O logs that its record already exists; the strings must
    // match exactly, including the double space.
    QCOMPARE(log->normalTexts(),
             (QStringList{QStringLiteral("N ADD  TO DATABASE!"), QStringLiteral("O DISK EXIST IN DATABASE!")}));
    DiskScanCachePtr added = DiskScanCacheService::getSingleton().getByDisk(L"N");
    QVERIFY(added);
    // The record created for N starts with scanned set to 0.
    QCOMPARE(added->scanned, 0);

    // N's scan 1 interval after startWork, O's 2 intervals after (timers may
    // fire up to 5% early).
    QTRY_VERIFY_WITH_TIMEOUT(startedAt[1] >= 0, 10000);
    QVERIFY2(startedAt[0] >= 380 - returnedAfter, qPrintable(QString::number(startedAt[0])));
    QVERIFY2(startedAt[1] >= 760 - returnedAfter, qPrintable(QString::number(startedAt[1])));
    // O's scan must start strictly after N's, not at the same time.
    QVERIFY(startedAt[1] > startedAt[0]);

    // Both scans run to the end, one after the other, and mark their disks.
    QTRY_VERIFY_WITH_TIMEOUT(worker.scanners[3]->isFinished() && worker.scanners[4]->isFinished(), 20000);
    // Each full scan sets scanned to 1 on its disk's record when it finishes.
    QCOMPARE(DiskScanCacheService::getSingleton().getByDisk(L"N")->scanned, 1);
    QCOMPARE(DiskScanCacheService::getSingleton().getByDisk(L"O")->scanned, 1);
    const QStringList texts = status->texts();
    QStringList expected{QStringLiteral("T:M:盘已经扫描..."), QStringLiteral("T:N:盘未扫描.."),
                         QStringLiteral("T:O:盘未扫描..")};
    // The full-scan texts must follow the three opening texts, all of N's before all of O's, so
    // the two scans may not interleave their texts.
    expected << fullScanTexts(QLatin1Char('N')) << fullScanTexts(QLatin1Char('O'));
    QCOMPARE(texts, expected);
    // The watchers still try their journals (unmounted volumes have none).
    for (int i = 0; i < 3; ++i)
        QVERIFY(worker.scanners[i]->isRunning());
    // Needed because the three watchers are still running at this point.
    worker.stopAll();
}

QTEST_GUILESS_MAIN(TestDiskFileScanWorker)
#include "test_diskfilescanworker.moc"
