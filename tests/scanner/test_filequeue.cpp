/*
 * Tests the file queue, which filters scanned rows by extension and stores them in the test
 * database, and the worker thread that announces through sigFileComming. initTestCase makes the
 * one FileQueue singleton that the queue tests share. init empties its format set and drains the
 * table before each test, so every count starts at zero. Queue tests add formats and rows built by
 * row(), then read back what was stored through TestDatabase::drain or the FileItemCacheSerivice
 * singleton. Worker tests count announcements from a receiver connected directly, so it runs on
 * the worker's thread, and an AnnouncerStopper ends each started thread before its worker is
 * destroyed.
 */
#include "Quillfen/FileQueue.h"
#include "Quillfen/SendFileWorkerV2.h"

#include "TestDatabase.h"

#include "Base/StringUtil.h"

#include <QElapsedTimer>
#include <QMetaType>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <stdexcept>

namespace {

// Builds a row with only a path and a fixed queue time of 1234; keptRowIsStoredUnchanged checks
// that this time comes back unchanged.
FileItemCachePtr row(const QString& path)
{
    FileItemCachePtr item(new FileItemCache());
    item->fullPath = path.toStdWString();
    item->queueTime = 1234;
    return item;
}

// Stops an announcing thread at the end of a test.
struct AnnouncerStopper
{
    SendFileWorkerV2* worker;
    // Each test declares the stopper after worker.start(), so it is destroyed first and the thread
    // has ended before the worker's own destructor runs.
    ~AnnouncerStopper()
    {
        // Asks the loop to end, then wakes it every 20 ms until the thread finishes, so the test
        // does not sit out a whole announcement period (50 s by default) before the loop sees the
        // request.
        worker->requestInterruption();
        // The qualified call picks QThread's own wait.
        while (!worker->QThread::wait(20))
            worker->wakeup();
    }
};

} // namespace

class TestFileQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void formatRules_data();
    void formatRules();
    void formatSetChanges();
    void keptRowIsStoredUnchanged();
    void batchesOfThirty();
    void waitingRowsArePassedOver();
    void groupedRowsAreStoredPerGroupAndWakeTheAnnouncer();
    void concurrentScannersAndRegistration();

    void metaTypeAliases();
    void announcesAtStartAndOnWakeup();
    void announcesAfterThePeriod();
    void exceptionInReceiverIsSwallowed();

private:
    // Kept open for the whole run, from initTestCase on.
    TestDatabase db;
    // The singleton under test, made in initTestCase and deleted in cleanupTestCase.
    FileQueue* queue = nullptr;
};

void TestFileQueue::initTestCase()
{
    QVERIFY(db.open());
    // Constructing the queue registers it as the singleton; cleanupTestCase checks the reverse
    // after deletion.
    queue = new FileQueue();
    QCOMPARE(FileQueue::getSingletonPtr(), queue);
    // A fresh worker starts with a 50000 ms period, the 50 seconds that
    // announcesAtStartAndOnWakeup relies on.
    QCOMPARE(SendFileWorkerV2().announcePeriod(), 50000);
}

void TestFileQueue::init()
{
    // Runs before every test function and every data row, so one row's formats and stored rows
    // never reach the next.
    queue->clearSuportFormat();
    // The returned rows are thrown away; only the emptied table matters.
    TestDatabase::drain();
}

void TestFileQueue::cleanupTestCase()
{
    delete queue;
    // Deleting the queue clears the singleton pointer.
    QVERIFY(!FileQueue::getSingletonPtr());
}

void TestFileQueue::formatRules_data()
{
    QTest::addColumn<QStringList>("formats");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("stored");

    // The file's extension is lower-cased before the lookup, while formats are kept as given:
    // B.TXT matches txt, but a format TXT or Doc can never match.
    QTest::newRow("upper-case file, lower-case format") << QStringList{"txt"} << "C:\\a\\B.TXT" << true;
    QTest::newRow("upper-case format never matches") << QStringList{"TXT"} << "C:\\a\\b.TXT" << false;
    QTest::newRow("mixed-case format never matches") << QStringList{"Doc"} << "/mnt/c/a.doc" << false;
    // A format is one key and is never split: doc;docx matches only a file whose text after the
    // last dot is doc;docx, as in the next row.
    QTest::newRow("list text is one key") << QStringList{"doc;docx"} << "C:\\a.doc" << false;
    QTest::newRow("list text matches itself") << QStringList{"doc;docx"} << "C:\\a.doc;docx" << true;
    // A name without a dot has the empty extension, which only an empty format matches.
    QTest::newRow("no extension, empty key") << QStringList{""} << "C:\\a\\README" << true;
    QTest::newRow("no extension, no empty key") << QStringList{"txt"} << "C:\\a\\README" << false;
    // Only the last path segment counts: the dot in the folder a.txt gives notes no extension.
    QTest::newRow("dot in a folder only") << QStringList{"txt"} << "C:\\a.txt\\notes" << false;
    // x.tar.gz has the extension gz, taken after the last dot.
    QTest::newRow("last dot counts") << QStringList{"gz"} << "/mnt/c/x.tar.gz" << true;
    QTest::newRow("non-ASCII extension") << QStringList{"文档"} << "C:\\报告.文档" << true;
    // With no formats at all, nothing is stored.
    QTest::newRow("no formats") << QStringList{} << "C:\\a.txt" << false;
}

void TestFileQueue::formatRules()
{
    QFETCH(QStringList, formats);
    QFETCH(QString, path);
    QFETCH(bool, stored);
    // Formats are added afresh for each row, since init cleared the set.
    for (const QString& f : formats)
        queue->addSupportFormat(f);
    queue->addItem(row(path));
    // Takes out what the single addItem stored: one row or none.
    const auto rows = TestDatabase::drain();
    QCOMPARE(rows.size(), stored ? size_t(1) : size_t(0));
    if (stored)
        QCOMPARE(QString::fromStdWString(rows[0]->fullPath), path);
}

void TestFileQueue::formatSetChanges()
{
    // Removing from an empty set does nothing.
    queue->removeSupportFormat("txt");
    queue->clearSuportFormat();
    QVERIFY(queue->getSupportFormats().empty());

    queue->addSupportFormat("txt");
    // A second add of the same key leaves one entry, so only two keys exist once pdf is added.
    queue->addSupportFormat("txt");
    queue->addSupportFormat("pdf");
    QCOMPARE(queue->getSupportFormats().size(), size_t(2));
    QVERIFY(queue->isSupportFormat("txt"));
    // Lookups are exact and case-sensitive: neither TXT nor the prefix tx matches.
    QVERIFY(!queue->isSupportFormat("TXT"));
    QVERIFY(!queue->isSupportFormat("tx"));

    // Removing an absent key changes nothing.
    queue->removeSupportFormat("missing");
    QCOMPARE(queue->getSupportFormats().size(), size_t(2));
    queue->removeSupportFormat("txt");
    QVERIFY(!queue->isSupportFormat("txt"));
    QVERIFY(queue->isSupportFormat("pdf"));
    // The set maps each key to a flag; the only key left is pdf, flagged true.
    QCOMPARE(queue->getSupportFormats().begin()->first, QString("pdf"));
    QVERIFY(queue->getSupportFormats().begin()->second);

    queue->clearSuportFormat();
    QVERIFY(!queue->isSupportFormat("pdf"));
}

void TestFileQueue::keptRowIsStoredUnchanged()
{
    queue->addSupportFormat("docx");
    FileItemCachePtr item = row("C:\\报告\\季度 报告.docx");
    // Reason, attributes and forceUpdate are set so that each field can be checked after storage.
    item->reason = 0x80000102u;
    item->attributes = 0x20;
    item->forceUpdate = 1;
    queue->addItem(item);
    queue->addItem(FileItemCachePtr()); // an empty pointer is ignored
    const auto rows = TestDatabase::drain();
    // Only the docx row is stored, and its non-ASCII path with a space comes back intact.
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows[0]->fullPath, item->fullPath);
    QCOMPARE(rows[0]->queueTime, 1234LL);
    QCOMPARE(rows[0]->reason, 0x80000102u);
    QCOMPARE(rows[0]->attributes, 0x20u);
    QCOMPARE(rows[0]->forceUpdate, 1);
}

void TestFileQueue::batchesOfThirty()
{
    queue->addSupportFormat("txt");
    // Zero-padded names f00 to f74 make the expected order easy to rebuild below.
    for (int i = 0; i < 75; ++i)
        queue->addItem(row(QString("C:\\dir\\f%1.txt").arg(i, 2, 10, QLatin1Char('0'))));
    QCOMPARE(FileItemCacheSerivice::getSingleton().count(), 75);

    // A batch stays in the table until its taker removes it.
    QCOMPARE(int(queue->getReadyItems().size()), 30);
    QCOMPARE(FileItemCacheSerivice::getSingleton().count(), 75);

    // Reading does not consume rows: the loop's first read starts at f00 again. After each removal
    // the next read moves on, giving 30, 30, the last 15 of 75, then nothing.
    const int expected[] = {30, 30, 15, 0};
    int next = 0;
    for (int batchSize : expected) {
        const auto batch = queue->getReadyItems();
        QCOMPARE(int(batch.size()), batchSize);
        std::vector<int> ids;
        for (const auto& item : batch) {
            // Stored rows carry positive ids, and remove() takes those ids.
            QVERIFY(item->id > 0);
            ids.push_back(item->id);
            QCOMPARE(QString::fromStdWString(item->fullPath),
                     QString("C:\\dir\\f%1.txt").arg(next++, 2, 10, QLatin1Char('0')));
        }
        QVERIFY(FileItemCacheSerivice::getSingleton().remove(ids));
        // After each removal, 75 - next rows remain: 45, 15, 0.
        QCOMPARE(FileItemCacheSerivice::getSingleton().count(), 75 - next);
    }
    QCOMPARE(next, 75);
}

// Rows under a folder that waits take no place in a batch and are read
// once: the reads that follow leave out the whole folder, and nothing else,
// however close its names come.
void TestFileQueue::waitingRowsArePassedOver()
{
    queue->addSupportFormat("txt");
    // The 35 rows spread over the folders /mnt/x/0, /mnt/x/1 and /mnt/x/2, all of them under
    // /mnt/x.
    for (int i = 0; i < 35; ++i)
        queue->addItem(row(QString("/mnt/x/%1/f%2.txt").arg(i % 3).arg(i)));
    // Paths that start like /mnt/x but lie outside it, plus one that lies under it only as
    // written.
    const QStringList others{"/mnt/xy/a.txt", "/mnt/x0/b.txt", "/mnt/x.txt", "/mnt/x/../c.txt", "/other/d.txt"};
    for (const QString& path : others)
        queue->addItem(row(path));
    // Added last, far behind the first batch, yet still left out by the folder rule.
    queue->addItem(row("/mnt/x/late.txt"));

    int asked = 0;
    // Counts the rows it is asked about and names /mnt/x as the folder a row waits under, or
    // returns an empty string for a row that does not wait.
    const auto waitsUnder = [&asked](const FileItemCachePtr& item) {
        ++asked;
        const QString path = QString::fromStdWString(item->fullPath);
        return Base::StringUtil::isUnder(path, QStringLiteral("/mnt/x"), QLatin1Char('/')) ? QStringLiteral("/mnt/x")
                                                                                             : QString();
    };
    QStringList taken;
    // The first 30 rows all wait, so that batch yields nothing; later reads skip every row under
    // /mnt/x without asking, and the four other rows fill the result.
    for (const auto& item : queue->getReadyItemsAfter(0, waitsUnder))
        taken << QString::fromStdWString(item->fullPath);
    // A path is compared as written: "/mnt/x/../c.txt" lies under /mnt/x.
    QStringList expected = others;
    expected.removeOne("/mnt/x/../c.txt");
    QCOMPARE(taken, expected);
    // The first read of thirty, then the rows that are not under the folder.
    QCOMPARE(asked, 30 + int(expected.size()));
    // Nothing was removed: all 41 rows (35 + 5 + 1) stay stored.
    QCOMPARE(FileItemCacheSerivice::getSingleton().count(), 35 + int(others.size()) + 1);
}

void TestFileQueue::groupedRowsAreStoredPerGroupAndWakeTheAnnouncer()
{
    queue->addSupportFormat("txt");
    SendFileWorkerV2 worker;
    std::atomic<int> count{0};
    // The direct connection runs the counter on the worker's thread at each announcement; count is
    // atomic because the main thread reads it.
    connect(&worker, &SendFileWorkerV2::sigFileComming, &worker, [&] { ++count; }, Qt::DirectConnection);
    worker.start(QThread::InheritPriority);
    AnnouncerStopper stopper{&worker};
    // The first announcement comes at start, before any row is added.
    QTRY_COMPARE(count.load(), 1);

    // Five rows more than a group, so one full group is stored early and five are left for the
    // end.
    const int total = FileQueue::GroupSize + 5;
    {
        // While a Grouping lives, this thread's rows are held and stored together rather than one
        // by one.
        FileQueue::Grouping grouping;
        {
            FileQueue::Grouping nested; // the outer grouping keeps the rows
            queue->addItem(row("/g/first.txt"));
        }
        // Held rows are not in the table yet, even after the nested grouping has ended.
        QCOMPARE(FileItemCacheSerivice::getSingleton().count(), 0);
        for (int i = 1; i < total; ++i) {
            queue->addItem(row(QString("/g/f%1.txt").arg(i)));
            queue->addItem(row(QString("/g/f%1.bin").arg(i))); // still dropped
        }
        // A full group is stored at once, with one announcement per batch.
        QCOMPARE(FileItemCacheSerivice::getSingleton().count(), FileQueue::GroupSize);
        // Stored in batches of BatchSize, a group of GroupSize rows gives ceiling(GroupSize /
        // BatchSize) announcements; with 100 and 30, for example, that is 4.
        const int batches = (FileQueue::GroupSize + FileQueue::BatchSize - 1) / FileQueue::BatchSize;
        QCOMPARE(count.load(), 1 + batches);
        // Another thread is not grouped.
        QThread* other = QThread::create([this] { queue->addItem(row("/g/other.txt")); });
        other->start();
        // Waits at most 10 s for the other thread's single add.
        QVERIFY(other->wait(10000));
        delete other;
        // That row was stored at once, in addition to the five still held here.
        QCOMPARE(FileItemCacheSerivice::getSingleton().count(), FileQueue::GroupSize + 1);
    }
    // Ending the outer grouping stores the five held rows, giving every grouped txt row plus the
    // other thread's one.
    QCOMPARE(FileItemCacheSerivice::getSingleton().count(), total + 1);
    // One announcement more than there was right after the full group.
    QCOMPARE(count.load(), 1 + (FileQueue::GroupSize + FileQueue::BatchSize - 1) / FileQueue::BatchSize + 1);
    // In the order added, ids given.
    const auto batch = FileItemCacheSerivice::getSingleton().getDatas(2);
    // first.txt, added under the nested grouping, keeps the first place.
    QCOMPARE(QString::fromStdWString(batch[0]->fullPath), QStringLiteral("/g/first.txt"));
    QCOMPARE(QString::fromStdWString(batch[1]->fullPath), QStringLiteral("/g/f1.txt"));
}

void TestFileQueue::concurrentScannersAndRegistration()
{
    queue->addSupportFormat("txt");
    // Released all at once, so the four scanners and the registration loop overlap.
    std::atomic<bool> go{false};
    std::atomic<int> misses{0};
    QList<QThread*> threads;
    for (int t = 0; t < 4; ++t) {
        threads.append(QThread::create([this, t, &go, &misses] {
            while (!go.load())
                QThread::yieldCurrentThread();
            for (int i = 0; i < 100; ++i) {
                queue->addItem(row(QString("/mnt/c/t%1/f%2.txt").arg(t).arg(i)));
                // Each .bin row is dropped, so only the 400 txt rows count.
                queue->addItem(row(QString("/mnt/c/t%1/f%2.bin").arg(t).arg(i)));
                // txt stays registered the whole time, so a false answer here would mean that
                // writes to other keys hid it.
                if (!queue->isSupportFormat("txt"))
                    ++misses;
            }
        }));
        threads.last()->start();
    }
    go.store(true);
    // Registration writes while the scanners read.
    for (int i = 0; i < 200; ++i) {
        // Keys x0 to x199 come and go while the scanners read the set.
        queue->addSupportFormat(QString("x%1").arg(i));
        queue->removeSupportFormat(QString("x%1").arg(i));
    }
    for (QThread* t : threads) {
        // Waits up to 60 s per thread.
        QVERIFY(t->wait(60000));
        delete t;
    }
    QCOMPARE(misses.load(), 0);
    QCOMPARE(FileItemCacheSerivice::getSingleton().count(), 400);
}

void TestFileQueue::metaTypeAliases()
{
    // Checked while a worker exists: each type name must resolve to the same QMetaType as the type
    // itself.
    SendFileWorkerV2 worker;
    const QMetaType row = QMetaType::fromName("FileItemCachePtr");
    QVERIFY(row.isValid());
    QCOMPARE(row, QMetaType::fromType<FileItemCachePtr>());
    const QMetaType rows = QMetaType::fromName("std::vector<FileItemCachePtr>");
    QVERIFY(rows.isValid());
    QCOMPARE(rows, QMetaType::fromType<std::vector<FileItemCachePtr>>());
    // A living worker is the singleton.
    QCOMPARE(SendFileWorkerV2::getSingletonPtr(), &worker);
}

void TestFileQueue::announcesAtStartAndOnWakeup()
{
    SendFileWorkerV2 worker;
    // DefaultAnnouncePeriod equals the 50000 ms checked in initTestCase.
    QCOMPARE(worker.announcePeriod(), SendFileWorkerV2::DefaultAnnouncePeriod);
    std::atomic<int> count{0};
    connect(&worker, &SendFileWorkerV2::sigFileComming, &worker, [&] { ++count; }, Qt::DirectConnection);
    worker.start(QThread::InheritPriority);
    AnnouncerStopper stopper{&worker};

    // One announcement as the loop starts.
    QTRY_COMPARE(count.load(), 1);
    // Without a wake-up, the next announcement waits for the 50-second period.
    QTest::qWait(300);
    QCOMPARE(count.load(), 1);

    // Every wake-up that finds the loop waiting gives one announcement.
    for (int expected = 2; expected <= 4; ++expected) {
        QElapsedTimer timer;
        timer.start();
        // Sends a wake-up every 10 ms, for up to 5 s, until the expected announcement arrives.
        while (count.load() < expected && timer.elapsed() < 5000) {
            worker.wakeup();
            QThread::msleep(10);
        }
        QCOMPARE(count.load(), expected);
        // No further announcement follows within 50 ms, whatever wake-ups the loop above sent.
        QTest::qWait(50);
        QCOMPARE(count.load(), expected);
    }
}

void TestFileQueue::announcesAfterThePeriod()
{
    SendFileWorkerV2 worker;
    // 150 ms keeps the test short; announcements come at start and then once per period.
    worker.setAnnouncePeriod(150);
    std::atomic<int> count{0};
    QElapsedTimer sinceStart;
    std::atomic<qint64> thirdAt{0};
    connect(&worker, &SendFileWorkerV2::sigFileComming, &worker, [&] {
        // Records the time of the third announcement, measured from just before start.
        if (++count == 3)
            thirdAt = sinceStart.elapsed();
    }, Qt::DirectConnection);
    sinceStart.start();
    worker.start(QThread::InheritPriority);
    AnnouncerStopper stopper{&worker};
    // With announcements at about 0, 150 and 300 ms, the third is due near 300 ms; the check below
    // allows it to come 20 ms early.
    QTRY_VERIFY_WITH_TIMEOUT(count.load() >= 3, 10000);
    // Two full periods lie between the first and the third announcement.
    QVERIFY2(thirdAt.load() >= 280, qPrintable(QString::number(thirdAt.load())));
}

void TestFileQueue::exceptionInReceiverIsSwallowed()
{
    SendFileWorkerV2 worker;
    worker.setAnnouncePeriod(50);
    std::atomic<int> count{0};
    connect(&worker, &SendFileWorkerV2::sigFileComming, &worker, [&] {
        // Only the first receiver call throws; the later calls must still arrive.
        if (++count == 1)
            throw std::runtime_error("receiver failed");
    }, Qt::DirectConnection);
    worker.start(QThread::InheritPriority);
    AnnouncerStopper stopper{&worker};
    // Three announcements and a running thread show that the loop went on past the exception.
    QTRY_VERIFY_WITH_TIMEOUT(count.load() >= 3, 10000);
    QVERIFY(worker.isRunning());
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestFileQueue)
#include "test_filequeue.moc"
