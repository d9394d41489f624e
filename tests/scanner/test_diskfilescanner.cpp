// The scanner thread: its path tests, the queue row, the run loop, the
// progress texts and the scan mutex.

#include "Quillfen/FileQueue.h"
#include "Quillfen/SendFileWorkerV2.h"

#include "NtfsImage.h"
#include "ScannerHarness.h"
#include "TestDatabase.h"

#include <QElapsedTimer>
#include <QSharedPointer>
#include <QtTest>

#include <atomic>

// Exercises the disk scanner through a TestScanner harness: the path filters, duplicate-record
// lookup, the per-parent entry table, queuing of single files, and the whole run loop on
// unreadable, image-backed and watcher volumes. Fixtures are built once and shared: a test
// database, a message dispatcher feeding a StatusRecorder that captures progress texts, the file
// queue, and an announcer thread whose sigFileComming signal bumps an atomic counter. init resets
// supported formats, drains stored rows and clears recorded texts, so each test starts empty.
// Because announcements only ever grow, tests read the counter first and then wait for it to rise
// by one.
class TestDiskFileScanner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void constructorKeepsEntries();
    void ignorePaths_data();
    void ignorePaths();
    void restrictPaths_data();
    void restrictPaths();
    void recordExists();
    void entryTable();

    void processFile_data();
    void processFile();

    void unreadableVolumeScan();
    void fullScansTakeTurns();
    void stopEndsWaitingRunLoop();

private:
    TestDatabase db;
    FileQueue* queue = nullptr;
    SendFileWorkerV2* announcer = nullptr;
    QSharedPointer<StatusRecorder> status;
    // Atomic because the increment runs on the announcer's thread while the test thread reads it.
    std::atomic<int> announcements{0};
    QTemporaryDir dir;
};

void TestDiskFileScanner::initTestCase()
{
    QVERIFY(db.open());
    // The dispatcher is constructed before getSingleton is used on the next line, and is reached
    // only through getSingleton afterwards.
    new Strandel::MessageDispatcher();
    status.reset(new StatusRecorder());
    Strandel::MessageDispatcher::getSingleton().addListener(status);
    queue = new FileQueue();
    announcer = new SendFileWorkerV2();
    // The direct connection runs the counter on whichever thread emits, so counting does not
    // depend on this thread's event loop.
    connect(announcer, &SendFileWorkerV2::sigFileComming, announcer, [this] { ++announcements; },
            Qt::DirectConnection);
    announcer->start(QThread::InheritPriority);
    // Waits for the announcer's first signal after start, so that signal cannot land inside a
    // later test's baseline.
    QTRY_COMPARE(announcements.load(), 1);
}

void TestDiskFileScanner::init()
{
    // Each test then adds only the extensions it needs, such as "txt" or the empty extension.
    queue->clearSuportFormat();
    TestDatabase::drain();
    status->clear();
}

void TestDiskFileScanner::cleanup()
{
    // Tests that set TAMSEL_VOLUMES, to image paths or to an empty value, must not leak it into
    // the next test.
    qunsetenv("TAMSEL_VOLUMES");
}

void TestDiskFileScanner::cleanupTestCase()
{
    announcer->requestInterruption();
    // The base-class thread wait is named explicitly; each 20 ms timeout wakes the announcer again
    // so a blocked wait can notice the interruption request.
    while (!announcer->QThread::wait(20))
        announcer->wakeup();
}

void TestDiskFileScanner::constructorKeepsEntries()
{
    // The letter is passed in lower case to show the constructor upper-cases it; the list mixes a
    // null, an empty and two forward-slash entries.
    TestScanner scanner('e', nullptr, {QString(), "", "/mnt/e/Temp/", "C:/Windows/Temp"});
    QCOMPARE(scanner.diskLetter, QChar('E'));
    // Null and empty entries are dropped; separators take the native form.
    QCOMPARE(scanner.ignorePaths, (QList<QString>{QDir::toNativeSeparators("/mnt/e/Temp/"),
                                                  QDir::toNativeSeparators("C:/Windows/Temp")}));
}

void TestDiskFileScanner::ignorePaths_data()
{
    QTest::addColumn<QStringList>("ignore");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ignored");

    QTest::newRow("empty path") << QStringList{} << "" << true;
    QTest::newRow("null path") << QStringList{} << QString() << true;
    QTest::newRow("ordinary path") << QStringList{} << "/mnt/e/docs/a.txt" << false;
    // A component that starts with a dot marks the path ignored, while a dot inside a name does
    // not (next rows).
    QTest::newRow("component starting with a dot") << QStringList{} << "/mnt/e/.git/config" << true;
    QTest::newRow("parent reference") << QStringList{} << "/mnt/e/a/../b.txt" << true;
    QTest::newRow("dot inside a name only") << QStringList{} << "/mnt/e/a.b/c.txt" << false;
    // Ignore entries match case-insensitively and as substrings, so "cache" also catches "Cache2".
    QTest::newRow("ignore entry, other case") << QStringList{"/MNT/E/TEMP"} << "/mnt/e/temp/x.txt" << true;
    QTest::newRow("ignore entry anywhere") << QStringList{"cache"} << "/mnt/e/app/Cache2/x" << true;
    QTest::newRow("no ignore entry matches") << QStringList{"cache"} << "/mnt/e/app/x" << false;
}

void TestDiskFileScanner::ignorePaths()
{
    QFETCH(QStringList, ignore);
    QFETCH(QString, path);
    QFETCH(bool, ignored);
    TestScanner scanner('E', nullptr, ignore);
    QCOMPARE(scanner.isIgnorePath(path), ignored);
}

void TestDiskFileScanner::restrictPaths_data()
{
    QTest::addColumn<QStringList>("restrict");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");

    QTest::newRow("no restriction") << QStringList{} << "/anything" << true;
    // A list holding only null or empty entries behaves like no restriction at all.
    QTest::newRow("only empty entries") << QStringList{"", QString()} << "/anything" << true;
    QTest::newRow("entry in other case") << QStringList{"/mnt/e/Docs"} << "/mnt/e/docs/a.txt" << true;
    QTest::newRow("outside") << QStringList{"/mnt/e/Docs"} << "/mnt/e/music/a.mp3" << false;
}

void TestDiskFileScanner::restrictPaths()
{
    QFETCH(QStringList, restrict);
    QFETCH(QString, path);
    QFETCH(bool, inside);
    TestScanner scanner('E', nullptr);
    scanner.setRestrictPaths(restrict);
    QCOMPARE(scanner.isRestrictPath(path), inside);
}

void TestDiskFileScanner::recordExists()
{
    TestScanner scanner('E', nullptr);
    auto make = [](const QString& name, quint64 ref, quint64 parent) {
        auto r = QSharedPointer<DiskFileUSNRecord>::create();
        r->fileName = name;
        r->fileRef = ref;
        r->parentRef = parent;
        return r;
    };
    // Both records are filed under parent 100, so the lookup must tell them apart by name and
    // reference.
    scanner.childRecords.insert(100, make("Report.TXT", 0x0002000000000200ULL, 100));
    scanner.childRecords.insert(100, make("other", 0x0001000000000201ULL, 100));

    DiskFileUSNRecord probe = *make("report.txt", 0x0002000000000200ULL, 100);
    // The probe differs from the stored record only in letter case, so name matching is
    // case-insensitive; the following checks show the full file reference, the parent and the
    // exact name must all agree.
    QVERIFY(scanner.recordExists(&probe));
    probe.fileRef = 0x0003000000000200ULL; // same record, other sequence number
    QVERIFY(!scanner.recordExists(&probe));
    probe.fileRef = 0x0002000000000200ULL;
    probe.parentRef = 101;
    QVERIFY(!scanner.recordExists(&probe));
    probe.parentRef = 100;
    probe.fileName = "report.txt2";
    QVERIFY(!scanner.recordExists(&probe));
    QVERIFY(!scanner.recordExists(nullptr));
}

void TestDiskFileScanner::entryTable()
{
    MftEntryTable table;
    table.reserve(16, 4096);
    auto add = [&](quint64 ref, quint64 parent, const QString& name) {
        QVERIFY(table.insert(parent, QSharedPointer<DiskFileUSNRecord>::create(DiskFileUSNRecord{name, ref, parent})));
    };
    auto names = [&](quint64 parent) {
        QStringList out;
        // Walks one chain from first to a zero index; a foreign parent in the chain would show up
        // as "(other parent)".
        for (MftEntryTable::Index i = table.first(parent); i; i = table.next(i))
            out << (table.parentRef(i) == parent ? table.name(i) : QStringLiteral("(other parent)"));
        return out;
    };
    const quint64 dirA = 0x0001000000000007ULL;
    const quint64 dirAOld = 0x0002000000000007ULL; // record 7 before it was reused
    const quint64 far = 0x0001000000100000ULL;     // beyond the table's records
    add(0x0001000000000008ULL, dirA, "one");
    add(0x0001000000000009ULL, dirAOld, "stale");
    add(0x000100000000000AULL, dirA, QString::fromUtf8("二 ü"));
    add(0x000100000000000BULL, far, "x");
    add(0x000100000000000CULL, dirA, QString(255, QChar(0xD800))); // a lone surrogate, kept as it is
    add(0x000100000000000DULL, far, "y");
    // Six records, and each one is counted even though two share the reused record number 7 as a
    // parent.
    QCOMPARE(table.size(), 6);
    // Newest first, each parent reference apart, whatever its record number.
    QCOMPARE(names(dirA), (QStringList{QString(255, QChar(0xD800)), QString::fromUtf8("二 ü"), "one"}));
    QCOMPARE(names(dirAOld), QStringList{"stale"});
    QCOMPARE(names(far), (QStringList{"y", "x"}));
    // A parent reference that was never inserted yields an empty chain.
    QCOMPARE(names(0x0003000000000007ULL), QStringList{});
    // values also lists newest first: 0x...0C was the last record added under dirA.
    QCOMPARE(table.values(dirA).first()->fileRef, 0x000100000000000CULL);
    table.remove(dirA);
    QCOMPARE(names(dirA), QStringList{});
    // Removing dirA leaves the chain of dirAOld intact, although both references carry record
    // number 7.
    QCOMPARE(names(dirAOld), QStringList{"stale"});
    table.remove(far);
    QCOMPARE(names(far), QStringList{});
    QVERIFY(!table.add(1, dirA, nullptr, 256));
    table.clear();
    QCOMPARE(table.size(), 0);
    // After clear, even chains that were never removed are gone.
    QCOMPARE(names(dirAOld), QStringList{});
}

void TestDiskFileScanner::processFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("forceUpdate");
    QTest::addColumn<bool>("stored");

    // "Notes.TXT" against the supported "txt" shows the extension check ignores case.
    QTest::newRow("full scan, supported") << "/mnt/e/a/Notes.TXT" << 0 << true;
    QTest::newRow("full scan, unsupported") << "/mnt/e/a/tool.exe" << 0 << false;
    // A Unicode path with a space must come back unchanged through the stored wide string.
    QTest::newRow("journal, supported") << "/mnt/e/报告 一.txt" << 1 << true;
    QTest::newRow("journal, unsupported") << "/mnt/e/a/tool.exe" << 1 << false;
}

void TestDiskFileScanner::processFile()
{
    QFETCH(QString, path);
    QFETCH(int, forceUpdate);
    QFETCH(bool, stored);
    queue->addSupportFormat("txt");
    TestScanner scanner('E', nullptr);
    auto record = QSharedPointer<DiskFileUSNRecord>::create();
    record->fileName = "x";
    // Reason and attributes are set only for journal rows, so the stored row can be checked for
    // carrying them over.
    record->reason = forceUpdate ? 0x00000102u : 0;
    record->attributes = forceUpdate ? 0x20u : 0;

    // Let the announcer settle into its wait, then count the wake-up.
    QTest::qWait(30);
    const int before = announcements.load();
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    scanner.processFile(path, record, forceUpdate);
    QTRY_COMPARE(announcements.load(), before + 1); // also when the row was dropped

    const auto rows = TestDatabase::drain();
    // One stored row for a supported extension, none otherwise.
    QCOMPARE(rows.size(), size_t(stored ? 1 : 0));
    if (stored) {
        QCOMPARE(QString::fromStdWString(rows[0]->fullPath), path);
        QCOMPARE(rows[0]->forceUpdate, forceUpdate);
        QCOMPARE(rows[0]->reason, record->reason);
        QCOMPARE(rows[0]->attributes, record->attributes);
        // queueTime is taken in milliseconds during the call, so it lies between start and now.
        QVERIFY(rows[0]->queueTime >= start && rows[0]->queueTime <= QDateTime::currentMSecsSinceEpoch());
    }
    // A change-journal row shows its path; a full-scan row shows nothing.
    QCOMPARE(status->texts(), forceUpdate ? QStringList{"T:" + path} : QStringList{});
}

void TestDiskFileScanner::unreadableVolumeScan()
{
    // Volume Y appears in no volume list, so this run covers a volume whose table cannot be read.
    qputenv("TAMSEL_VOLUMES", "");
    QMutex mutex;
    TestScanner scanner('Y', &mutex);
    scanner.setRunPeriod(300);
    QElapsedTimer timer;
    timer.start();
    scanner.start(QThread::InheritPriority);
    // A full scan emits five progress texts, the sequence fullScanTexts builds for the letter.
    QTRY_COMPARE(status->texts().size(), 5);
    const qint64 lastText = timer.elapsed();
    QCOMPARE(status->texts(), fullScanTexts('Y'));
    // The thread outlives its last text by one wait of the run loop.
    QVERIFY(scanner.isRunning() || timer.elapsed() - lastText >= 250);
    QVERIFY(scanner.QThread::wait(10000));
    // Total runtime covers at least one run-loop wait, with 20 ms of slack under the 300 ms
    // period.
    QVERIFY(timer.elapsed() >= 280);
    QVERIFY(TestDatabase::drain().empty());
    // A table that could not be read leaves the disk unmarked.
    const DiskScanCachePtr disk = DiskScanCacheService::getSingleton().getByDisk(L"Y");
    QVERIFY(!disk || disk->scanned == 0);
    // The scan mutex is free again after the thread exits.
    QVERIFY(mutex.tryLock());
    mutex.unlock();
}

void TestDiskFileScanner::fullScansTakeTurns()
{
    // The test is skipped where NTFS images cannot be made, with the reason reported.
    const QString why = NtfsImage::unavailable(false);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir tmp;
    QDir(tmp.path()).mkpath("g");
    QDir(tmp.path()).mkpath("h");
    NtfsImage g(tmp.filePath("g"));
    NtfsImage h(tmp.filePath("h"));
    QVERIFY2(g.create(16), qPrintable(g.error()));
    QVERIFY2(h.create(16), qPrintable(h.error()));
    // Maps each letter to its image as "letter=path" pairs separated by a semicolon.
    qputenv("TAMSEL_VOLUMES", QStringLiteral("G=%1;H=%2").arg(g.path(), h.path()).toLocal8Bit());
    // Supporting the empty extension lets files with none, such as $MFT, be queued.
    queue->addSupportFormat("");

    QMutex mutex;
    TestScanner first('G', &mutex);
    TestScanner second('H', &mutex);
    first.setRunPeriod(100);
    second.setRunPeriod(100);
    mutex.lock(); // both wait for the mutex: the one that gets it scans to its end first
    first.start(QThread::InheritPriority);
    second.start(QThread::InheritPriority);
    QTest::qWait(100);
    // While the test holds the mutex neither scanner has shown a text, so the mutex is taken
    // before any progress appears.
    QVERIFY(status->texts().isEmpty());
    mutex.unlock();
    QVERIFY(first.QThread::wait(20000));
    QVERIFY(second.QThread::wait(20000));

    const QStringList texts = status->texts();
    // Ten texts, five per volume, and the next two checks show they are not interleaved.
    QCOMPARE(texts.size(), 10);
    // Index 6 of the first text holds the volume letter; whichever scanner won the mutex supplies
    // it.
    const QChar a = texts[0].at(6);
    const QChar b = a == QLatin1Char('G') ? QChar('H') : QChar('G');
    QCOMPARE(texts.mid(0, 5), fullScanTexts(a));
    QCOMPARE(texts.mid(5, 5), fullScanTexts(b));
    for (const wchar_t* letter : {L"G", L"H"}) {
        const DiskScanCachePtr disk = DiskScanCacheService::getSingleton().getByDisk(letter);
        // Unlike the unreadable volume, each successfully scanned disk is marked with scanned set
        // to 1.
        QVERIFY(disk && disk->scanned == 1);
    }
    // With the empty extension supported, the system folders of both volumes were queued.
    const auto rows = TestDatabase::drain();
    QVERIFY(std::any_of(rows.begin(), rows.end(), [](const FileItemCachePtr& r) { return r->fullPath == L"G:\\$MFT"; }));
    QVERIFY(std::any_of(rows.begin(), rows.end(), [](const FileItemCachePtr& r) { return r->fullPath == L"H:\\$MFT"; }));
}

void TestDiskFileScanner::stopEndsWaitingRunLoop()
{
    qputenv("TAMSEL_VOLUMES", "");
    QMutex mutex;
    // The final false makes this scanner a watcher, one that retries after each wait instead of
    // scanning under the mutex.
    TestScanner watcher('W', &mutex, {}, false);
    watcher.start(QThread::InheritPriority);
    QTest::qWait(100);
    QVERIFY(watcher.isRunning()); // a watcher tries again after each wait
    // stopScan must report success and the thread must end within five seconds even though it was
    // waiting.
    QVERIFY(watcher.stopScan());
    QVERIFY(watcher.QThread::wait(5000));
    QVERIFY(status->texts().isEmpty()); // watchers never take the mutex or show progress
    QVERIFY(mutex.tryLock());
    mutex.unlock();
}

QTEST_GUILESS_MAIN(TestDiskFileScanner)
#include "test_diskfilescanner.moc"
