// The change-journal watcher on a live ntfs-3g mount: files made, written,
// renamed and deleted in the root and two folders deep reach the queue with
// their paths, forced, and as status texts; parent folders come from the
// directory cache after their first load.
#include "Quillfen/DiskFileScanner.h"
#include "Quillfen/FileQueue.h"
#include "Quillfen/SendFileWorkerV2.h"

#include "UsnJournalLinux.h"
#include "VolumeApi.h"
#include "VolumeDevice.h"

#include "../NtfsImage.h"
#include "../ScannerHarness.h"
#include "../TestDatabase.h"

#include <QtTest>

#include <cstdio>

#include <sys/stat.h>

namespace {

class Watcher : public DiskFileScanner
{
public:
    explicit Watcher(QMutex* mutex)
        : DiskFileScanner(QLatin1Char('W'), mutex, {}, QDateTime::currentDateTime(), false)
    {
    }
    using DiskFileScanner::fileRecordReads;
    using DiskFileScanner::journalOpens;
    using DiskFileScanner::getFullPathFromRecord;
    using DiskFileScanner::readDiskFileRecordImp;
    using DiskFileScanner::recordCache;

    void stop()
    {
        requestInterruption();
        stopScan();
        QVERIFY(QThread::wait(30000));
    }
};

struct Row
{
    QString path;
    quint32 reason;
    int forceUpdate;
    quint32 attributes;
};

QList<Row> rows()
{
    QList<Row> list;
    for (const FileItemCachePtr& item : TestDatabase::drain())
        list.append({QString::fromStdWString(item->fullPath), item->reason, item->forceUpdate, item->attributes});
    return list;
}

// A rename of the file system itself (QFile::rename may link and unlink instead).
bool renameEntry(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

void writeFile(const QString& path, const QByteArray& data, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile f(path);
    QVERIFY2(f.open(mode), qPrintable(path));
    QCOMPARE(f.write(data), qint64(data.size()));
}

constexpr quint32 ReasonClose = 0x80000000;
constexpr quint32 ReasonCreate = 0x100;
constexpr quint32 ReasonDelete = 0x200;
constexpr quint32 ReasonOldName = 0x1000;
constexpr quint32 ReasonNewName = 0x2000;

} // namespace

class TestWatcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void rootChanges();
    void deepChangesUseTheCache();
    void unsupportedTypesShowTheirPath();
    void directoryRecords();
    void movedFolderQueuesItsFiles_data();
    void movedFolderQueuesItsFiles();
    // Unmounts the shared volume: last.
    void followsTheVolumeBack();

private:
    // Waits for rows of `path` until one carries every bit of `reason`; all rows taken are kept in `taken`.
    bool waitFor(const QString& path, quint32 reason, QList<Row>& taken, int timeoutMs = 5000);

    TestDatabase db;
    QSharedPointer<StatusRecorder> status;
    QTemporaryDir dir;
    std::unique_ptr<NtfsImage> image;
    QString mnt;
    QMutex scanMutex;
    Watcher* watcher = nullptr;
};

bool TestWatcher::waitFor(const QString& path, quint32 reason, QList<Row>& taken, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        taken += rows();
        for (const Row& r : taken) {
            if (r.path == path && (r.reason & reason) == reason)
                return true;
        }
        QTest::qWait(20);
    }
    return false;
}

void TestWatcher::initTestCase()
{
    const QString why = NtfsImage::unavailable(true);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QVERIFY(db.open());
    new Strandel::MessageDispatcher();
    status.reset(new StatusRecorder());
    Strandel::MessageDispatcher::getSingleton().addListener(status);
    new FileQueue();
    new SendFileWorkerV2();
    FileQueue::getSingleton().addSupportFormat(QStringLiteral("txt"));
    FileQueue::getSingleton().addSupportFormat(QStringLiteral("docx"));

    image = std::make_unique<NtfsImage>(dir.path());
    QVERIFY2(image->create(16), qPrintable(image->error()));
    if (!image->mount())
        QSKIP(qPrintable(QStringLiteral("FUSE mounting failed: ") + image->error()));
    mnt = image->mountPoint();
    // Folders that exist before the watcher starts: their records are not cached yet.
    QVERIFY(QDir(mnt).mkpath(QStringLiteral("old/deep")));
    writeFile(mnt + QStringLiteral("/old/deep/before.txt"), "before");
    qputenv("TAMSEL_VOLUMES", QStringLiteral("W=%1,%2").arg(image->path(), mnt).toLocal8Bit());

    watcher = new Watcher(&scanMutex);
    watcher->setRunPeriod(200);
    watcher->start(QThread::InheritPriority);
    // The watcher reads from the journal's end as it was when it started:
    // probe until a change reaches the queue.
    QList<Row> taken;
    bool seen = false;
    for (int i = 0; i < 50 && !seen; ++i) {
        writeFile(mnt + QStringLiteral("/probe.txt"), QByteArray::number(i));
        seen = waitFor(mnt + QStringLiteral("/probe.txt"), 0, taken, 200);
    }
    QVERIFY(seen);
    QVERIFY(QFile::remove(mnt + QStringLiteral("/probe.txt")));
}

void TestWatcher::cleanupTestCase()
{
    if (watcher)
        watcher->stop();
    if (!mnt.isEmpty())
        UsnJournal::Registry::instance().discard(mnt.toStdString());
    if (image)
        QVERIFY2(image->unmount(), qPrintable(image->error()));
    qunsetenv("TAMSEL_VOLUMES");
}

void TestWatcher::init()
{
    QTest::qWait(300);
    rows();
    status->clear();
}

void TestWatcher::rootChanges()
{
    const QString a = mnt + QStringLiteral("/a.txt");
    const QString b = mnt + QStringLiteral("/b.txt");
    QList<Row> taken;
    writeFile(a, "hello");
    QVERIFY(waitFor(a, ReasonCreate | ReasonClose, taken));
    QVERIFY(renameEntry(a, b));
    QVERIFY(waitFor(a, ReasonOldName, taken));
    QVERIFY(waitFor(b, ReasonNewName | ReasonClose, taken));
    QVERIFY(QFile::remove(b));
    QVERIFY(waitFor(b, ReasonDelete | ReasonClose, taken));

    // Every row is forced, and its path was shown; one change brings several rows.
    int ofA = 0;
    for (const Row& r : taken) {
        QCOMPARE(r.forceUpdate, 1);
        QVERIFY2(r.path == a || r.path == b, qPrintable(r.path));
        if (r.path == a)
            ++ofA;
    }
    QVERIFY(ofA >= 3); // created, written, closed, old name
    const QStringList texts = status->texts();
    QVERIFY(texts.contains(QStringLiteral("T:") + a));
    QVERIFY(texts.contains(QStringLiteral("T:") + b));
    QCOMPARE(texts.filter(QStringLiteral("H:")).size(), 0);
}

void TestWatcher::deepChangesUseTheCache()
{
    // Two folders deep, with both folders unknown to the cache: one load reads both.
    const QString first = mnt + QStringLiteral("/old/deep/first.txt");
    const QString second = mnt + QStringLiteral("/old/deep/second.txt");
    QList<Row> taken;
    const int before = watcher->fileRecordReads.load();
    writeFile(first, "1");
    QVERIFY(waitFor(first, ReasonCreate | ReasonClose, taken));
    QCOMPARE(watcher->fileRecordReads.load() - before, 2);

    // A second change in the same folder reads no record.
    writeFile(second, "2");
    QVERIFY(waitFor(second, ReasonCreate | ReasonClose, taken));
    QVERIFY(QFile::remove(mnt + QStringLiteral("/old/deep/before.txt")));
    QVERIFY(waitFor(mnt + QStringLiteral("/old/deep/before.txt"), ReasonDelete, taken));
    QCOMPARE(watcher->fileRecordReads.load() - before, 2);

    // Folders made while watching, a rename across folders, and the folders' own rows.
    QVERIFY(QDir(mnt).mkpath(QStringLiteral("新 文件夹/子")));
    const QString made = mnt + QStringLiteral("/新 文件夹/子/报告.docx");
    writeFile(made, "docx");
    QVERIFY(waitFor(made, ReasonCreate, taken));
    const QString moved = mnt + QStringLiteral("/old/deep/报告.docx");
    QVERIFY(renameEntry(made, moved));
    QVERIFY(waitFor(made, ReasonOldName, taken));
    QVERIFY(waitFor(moved, ReasonNewName | ReasonClose, taken));
    for (const Row& r : taken)
        QCOMPARE(r.forceUpdate, 1);
    const QStringList texts = status->texts();
    for (const QString& path : {first, second, made, moved, mnt + QStringLiteral("/新 文件夹/子")})
        QVERIFY2(texts.contains(QStringLiteral("T:") + path), qPrintable(path));
}

void TestWatcher::unsupportedTypesShowTheirPath()
{
    // Not queued, but shown.
    const QString path = mnt + QStringLiteral("/old/notes.bin");
    writeFile(path, "bin");
    QTRY_VERIFY(status->texts().contains(QStringLiteral("T:") + path));
    QTest::qWait(300);
    for (const Row& r : rows())
        QVERIFY2(r.path != path, qPrintable(r.path));
}

void TestWatcher::directoryRecords()
{
    // A scanner of its own, not started: its cache is the test's alone.
    Watcher scanner(&scanMutex);
    struct stat old;
    struct stat deep;
    QCOMPARE(::stat(QFile::encodeName(mnt + QStringLiteral("/old")).constData(), &old), 0);
    QCOMPARE(::stat(QFile::encodeName(mnt + QStringLiteral("/old/deep")).constData(), &deep), 0);

    HANDLE volume = openVolumeDevice(QLatin1Char('W'), 0);
    QVERIFY(volume != INVALID_HANDLE_VALUE);
    NTFS_VOLUME_DATA_BUFFER data;
    DWORD returned = 0;
    QVERIFY(DeviceIoControl(volume, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data, &returned, nullptr));
    QSharedPointer<DiskFileUSNRecord> record = scanner.readDiskFileRecordImp(data, volume, deep.st_ino);
    QVERIFY(record);
    QCOMPARE(record->fileName, QStringLiteral("deep"));
    QCOMPARE(record->fileRef & 0xFFFFFFFFFFFFULL, quint64(deep.st_ino));
    QCOMPARE(record->parentRef & 0xFFFFFFFFFFFFULL, quint64(old.st_ino));
    // A number not in use answers with a lower record, which is not taken.
    const quint64 unused = quint64(data.MftValidDataLength.QuadPart / data.BytesPerFileRecordSegment) + 500;
    QVERIFY(!scanner.readDiskFileRecordImp(data, volume, unused));
    // The root's own record names no entry.
    QVERIFY(!scanner.readDiskFileRecordImp(data, volume, 0x0005000000000005ULL));
    CloseHandle(volume);

    // A parent that cannot be read leaves the path without the folders above
    // it, and stays unread.
    auto orphan = QSharedPointer<DiskFileUSNRecord>::create();
    orphan->fileName = QStringLiteral("orphan.txt");
    orphan->fileRef = 0x0001000000000100ULL;
    orphan->parentRef = (quint64(1) << 48) | unused;
    const int before = scanner.fileRecordReads.load();
    QCOMPARE(scanner.getFullPathFromRecord(orphan), mnt + QStringLiteral("/orphan.txt"));
    QCOMPARE(scanner.fileRecordReads.load() - before, 1);
    QVERIFY(scanner.recordCache.contains(orphan->parentRef));
    QVERIFY(!scanner.recordCache.value(orphan->parentRef));
    QCOMPARE(scanner.getFullPathFromRecord(orphan), mnt + QStringLiteral("/orphan.txt"));
    QCOMPARE(scanner.fileRecordReads.load() - before, 1);

    // Directly in the root: the mount point and the name.
    auto top = QSharedPointer<DiskFileUSNRecord>::create();
    top->fileName = QStringLiteral("top.txt");
    top->parentRef = 0x0005000000000005ULL;
    QCOMPARE(scanner.getFullPathFromRecord(top), mnt + QStringLiteral("/top.txt"));
    QCOMPARE(scanner.fileRecordReads.load() - before, 1);
}

void TestWatcher::movedFolderQueuesItsFiles_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("renamed") << "batch1" << "batch1 renamed";
    QTest::newRow("moved under a new parent") << "batch2" << "old/deep/batch2";
    QTest::newRow("renamed and moved") << "old/batch3" << "新 batch3";
}

void TestWatcher::movedFolderQueuesItsFiles()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    const QStringList supported{"a.txt", "b.TXT", "sub/c.txt", "sub/deeper/d.docx"};
    const QStringList others{"e.bin", "sub/noext"};
    QVERIFY(QDir(mnt).mkpath(from + QStringLiteral("/sub/deeper")));
    QList<Row> taken;
    for (const QString& name : supported + others)
        writeFile(mnt + '/' + from + '/' + name, name.toUtf8());
    QVERIFY(waitFor(mnt + '/' + from + QStringLiteral("/sub/deeper/d.docx"), ReasonCreate | ReasonClose, taken));
    // A file renamed is no folder: no rows of the full scan's kind.
    QVERIFY(renameEntry(mnt + '/' + from + QStringLiteral("/e.bin"), mnt + '/' + from + QStringLiteral("/f.txt")));
    QVERIFY(waitFor(mnt + '/' + from + QStringLiteral("/f.txt"), ReasonNewName | ReasonClose, taken));
    for (const Row& r : taken)
        QCOMPARE(r.forceUpdate, 1);

    QStringList expected;
    for (const QString& name : supported + QStringList{"f.txt"})
        expected << mnt + '/' + to + '/' + name;
    expected.sort();
    taken.clear();
    QVERIFY(renameEntry(mnt + '/' + from, mnt + '/' + to));
    // Every supported file below the new path, once, as the full scan queues it.
    QStringList scanned;
    QElapsedTimer timer;
    timer.start();
    while (scanned.size() < expected.size() && timer.elapsed() < 10000) {
        QTest::qWait(20);
        for (const Row& r : rows()) {
            if (r.forceUpdate == 0) {
                QCOMPARE(r.reason, 0u);
                QCOMPARE(r.attributes, 0u);
                scanned << r.path;
            }
        }
    }
    QVERIFY(status->texts().contains(QStringLiteral("T:") + mnt + '/' + to));
    for (const Row& r : rows()) {
        if (r.forceUpdate == 0)
            scanned << r.path;
    }
    scanned.sort();
    QCOMPARE(scanned, expected);
}

void TestWatcher::followsTheVolumeBack()
{
    QList<Row> taken;
    const QString before = mnt + QStringLiteral("/old/deep/before-away.txt");
    writeFile(before, "before");
    QVERIFY(waitFor(before, ReasonCreate | ReasonClose, taken));
    auto journal = UsnJournal::Registry::instance().find(mnt.toStdString());
    QVERIFY(journal);
    const int opens = watcher->journalOpens.load();
    const int reads = watcher->fileRecordReads.load();

    // Lazily unmounted: the watcher gives up its journal and tries again
    // until the volume is back.
    QVERIFY2(image->run(QStringLiteral("fusermount"), {"-u", "-z", mnt}), qPrintable(image->error()));
    QTRY_VERIFY(!journal->feeding());
    QVERIFY2(image->mount(), qPrintable(image->error()));
    // Made at once, perhaps before the watcher opened the journal again.
    const QString back = mnt + QStringLiteral("/old/deep/back.txt");
    writeFile(back, "back");
    QVERIFY(waitFor(back, ReasonCreate | ReasonClose, taken, 30000));
    QTRY_VERIFY(watcher->journalOpens.load() > opens);
    // The directory cache was emptied: the folders were read again.
    QVERIFY(watcher->fileRecordReads.load() > reads);
    const QString later = mnt + QStringLiteral("/later.txt");
    writeFile(later, "later");
    QVERIFY(waitFor(later, ReasonCreate | ReasonClose, taken));
    for (const Row& r : taken)
        QCOMPARE(r.forceUpdate, 1);
}

QTEST_GUILESS_MAIN(TestWatcher)
#include "test_watcher.moc"
