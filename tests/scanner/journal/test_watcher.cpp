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
};

QList<Row> rows()
{
    QList<Row> list;
    for (const FileItemCachePtr& item : TestDatabase::drain())
        list.append({QString::fromStdWString(item->fullPath), item->reason, item->forceUpdate});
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

QTEST_GUILESS_MAIN(TestWatcher)
#include "test_watcher.moc"
