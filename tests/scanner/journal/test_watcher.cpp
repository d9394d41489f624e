// The change-journal watcher on a live ntfs-3g mount: files made, written,
// renamed and deleted in the root and two folders deep reach the queue with
// their paths, forced, and as status texts; parent folders come from the
// directory cache after their first load; a journal that dropped records
// before they were read is read on from its oldest record left.
#include "Quillfen/DiskFileScanner.h"
#include "Quillfen/FileQueue.h"
#include "Quillfen/SendFileWorkerV2.h"

#include "Ledgerwick/FileDataService.h"
#include "Ledgerwick/GroupTagTypeService.h"

#include "MountJournals.h"
#include "VolumeApi.h"
#include "VolumeDevice.h"

#include "NtfsImage.h"
#include "../ScannerHarness.h"
#include "../TestDatabase.h"

#include <QtTest>

#include <QRegularExpression>
#include <QScopeGuard>
#include <QWaitCondition>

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
    using DiskFileScanner::journalResumeUsn;
    using DiskFileScanner::getFullPathFromRecord;
    using DiskFileScanner::readDiskFileRecordImp;
    using DiskFileScanner::recordCache;
    using DiskFileScanner::activeFileRecords;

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

// A status listener that, once closed, holds every thread that shows a text
// until it is opened again.
class StatusGate : public Strandel::MessageListener
{
public:
    void dispatch(const QString&, bool) override
    {
        QMutexLocker lock(&m_mutex);
        while (m_closed) {
            ++m_held;
            m_changed.wakeAll();
            m_changed.wait(&m_mutex);
            --m_held;
        }
    }
    void close()
    {
        QMutexLocker lock(&m_mutex);
        m_closed = true;
    }
    void open()
    {
        QMutexLocker lock(&m_mutex);
        m_closed = false;
        m_changed.wakeAll();
    }
    bool waitUntilHolding(int timeoutMs)
    {
        QMutexLocker lock(&m_mutex);
        QDeadlineTimer deadline(timeoutMs);
        while (m_held == 0) {
            if (!m_changed.wait(&m_mutex, deadline))
                return m_held > 0;
        }
        return true;
    }

private:
    QMutex m_mutex;
    QWaitCondition m_changed;
    bool m_closed = false;
    int m_held = 0;
};

// The names in the journal's records, oldest first.
QStringList journalNames(UsnJournal::Journal& journal)
{
    QStringList names;
    READ_USN_JOURNAL_DATA_V1 request{};
    request.StartUsn = 0; // from the oldest record kept
    request.ReasonMask = 0xFFFFFFFF;
    request.UsnJournalID = journal.id();
    request.MinMajorVersion = 2;
    request.MaxMajorVersion = 2;
    QByteArray out(64 * 1024, '\0');
    for (int reads = 0; reads < 10000; ++reads) {
        uint32_t returned = 0;
        if (journal.read(reinterpret_cast<const uint8_t*>(&request), sizeof request,
                         reinterpret_cast<uint8_t*>(out.data()), uint32_t(out.size()), returned)
            != 0)
            break;
        UsnRecord::ReadOutput parsed;
        UsnRecord::parseReadOutput(reinterpret_cast<const uint8_t*>(out.constData()), returned, parsed);
        if (parsed.records.empty())
            break;
        for (const UsnRecord::Entry& e : parsed.records)
            names << QString::fromStdU16String(e.fileName);
        request.StartUsn = parsed.nextUsn;
    }
    return names;
}

constexpr const char* RecordsLost = "were dropped before they were read";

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
    void folderUnreadableAMoment();
    void unsupportedTypesShowTheirPath();
    void directoryRecords();
    void movedFolderQueuesItsFiles_data();
    void movedFolderQueuesItsFiles();
    void fileThenItsFolderRenamed();
    void folderReadAfterItsRename();
    void journalWrapsWhileReading();
    // Unmount the shared volume: last.
    void journalFilledWhileAway();
    void followsTheVolumeBack();

private:
    // Waits for rows of `path` until one carries every bit of `reason`; all rows taken are kept in `taken`.
    bool waitFor(const QString& path, quint32 reason, QList<Row>& taken, int timeoutMs = 5000);

    TestDatabase db;
    QSharedPointer<StatusRecorder> status;
    QSharedPointer<StatusGate> gate;
    LogRecorder* log = nullptr;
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
    new Base::Logger(15);
    log = new LogRecorder();
    Base::Logger::getSingleton().addListener(log);
    new Strandel::MessageDispatcher();
    status.reset(new StatusRecorder());
    Strandel::MessageDispatcher::getSingleton().addListener(status);
    gate.reset(new StatusGate());
    Strandel::MessageDispatcher::getSingleton().addListener(gate);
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
    QVERIFY(QDir(mnt).mkpath(QStringLiteral("cold")));
    writeFile(mnt + QStringLiteral("/cold/f.txt"), "cold");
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
    log->clear();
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

// A folder whose record could not be read for one record (here: its
// volume's image away a moment) is read again for later records, so that
// its files get their paths.
void TestWatcher::folderUnreadableAMoment()
{
    QVERIFY(QDir(mnt).mkpath(QStringLiteral("moment")));
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(mnt + QStringLiteral("/moment")).constData(), &st) == 0);
    Watcher probe(&scanMutex);
    // The folder's reference, as the table gives it.
    HANDLE volume = openVolumeDevice(QLatin1Char('W'), 0);
    QVERIFY(volume != INVALID_HANDLE_VALUE);
    NTFS_VOLUME_DATA_BUFFER data{};
    DWORD returned = 0;
    QVERIFY(DeviceIoControl(volume, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data, &returned, nullptr));
    const QSharedPointer<DiskFileUSNRecord> folder = probe.readDiskFileRecordImp(data, volume, st.st_ino);
    CloseHandle(volume);
    QVERIFY(folder);
    auto file = QSharedPointer<DiskFileUSNRecord>::create();
    file->fileName = QStringLiteral("a.txt");
    file->parentRef = folder->fileRef;

    const QString away = image->path() + QStringLiteral(".away");
    QVERIFY(QFile::rename(image->path(), away));
    const QString unread = probe.getFullPathFromRecord(file);
    QVERIFY(QFile::rename(away, image->path()));
    QCOMPARE(unread, QString());
    probe.activeFileRecords({}); // the next records read
    QCOMPARE(probe.getFullPathFromRecord(file), mnt + QStringLiteral("/moment/a.txt"));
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

    // A parent that cannot be read (a folder deleted before its entries'
    // records were read) gives no path, never the root and the name; it
    // is not read again for the other records handled with it.
    auto orphan = QSharedPointer<DiskFileUSNRecord>::create();
    orphan->fileName = QStringLiteral("orphan.txt");
    orphan->fileRef = 0x0001000000000100ULL;
    orphan->parentRef = (quint64(1) << 48) | unused;
    const int before = scanner.fileRecordReads.load();
    QCOMPARE(scanner.getFullPathFromRecord(orphan), QString());
    QCOMPARE(scanner.fileRecordReads.load() - before, 1);
    QCOMPARE(scanner.getFullPathFromRecord(orphan), QString());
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

// A file renamed and then its folder, back to back while the watcher is
// held: the folder, not cached yet, is named in the file's rows as it was
// when they were written, not as its table record names it now.
void TestWatcher::fileThenItsFolderRenamed()
{
    auto journal = UsnJournal::Registry::instance().find(mnt.toStdString());
    QVERIFY(journal);
    auto open = qScopeGuard([&] { gate->open(); });
    gate->close();
    writeFile(mnt + QStringLiteral("/hold.txt"), "hold");
    QVERIFY(gate->waitUntilHolding(10000));
    QVERIFY(renameEntry(mnt + QStringLiteral("/cold/f.txt"), mnt + QStringLiteral("/cold/g.txt")));
    QVERIFY(renameEntry(mnt + QStringLiteral("/cold"), mnt + QStringLiteral("/warm")));
    QVERIFY(journal->settle(5000));
    gate->open();

    QList<Row> taken;
    QVERIFY(waitFor(mnt + QStringLiteral("/warm/g.txt"), 0, taken));
    QStringList told;
    for (const Row& r : taken) {
        if (r.path.startsWith(mnt + QStringLiteral("/cold")) || r.path.startsWith(mnt + QStringLiteral("/warm")))
            told << QStringLiteral("%1 %2 %3").arg(r.path.mid(mnt.size())).arg(r.reason, 0, 16).arg(r.forceUpdate);
    }
    const QStringList expected{"/cold/f.txt 1000 1", "/cold/g.txt 2000 1", "/cold/g.txt 80002000 1",
                               "/warm/g.txt 0 0"};
    QCOMPARE(told, expected);
    const QStringList texts = status->texts();
    for (const char* path : {"/cold", "/warm"})
        QVERIFY2(texts.contains(QStringLiteral("T:") + mnt + path), path);
}

// The records of a file's rename handled before those of its folder's
// rename, but with the folder's table record read after it: the file's move
// is followed with the folder's new name, then again once the folder's
// rename tells its old name. The stored record ends under the new path.
void TestWatcher::folderReadAfterItsRename()
{
    if (!FileDataService::getSingletonPtr()) {
        // Kept to the end: the running watcher asks for it as well.
        new GroupTagTypeService();
        new FileDataService();
        QVERIFY(GroupTagTypeService::getSingleton().createTable() && FileDataService::getSingleton().createTable());
    }
    QVERIFY(QDir(mnt).mkpath(QStringLiteral("ahead")));
    writeFile(mnt + QStringLiteral("/ahead/f.txt"), "ahead");
    QVERIFY(renameEntry(mnt + QStringLiteral("/ahead/f.txt"), mnt + QStringLiteral("/ahead/g.txt")));
    QVERIFY(renameEntry(mnt + QStringLiteral("/ahead"), mnt + QStringLiteral("/ahead2")));
    // The running watcher is done with these before the record is stored.
    QTRY_VERIFY(status->texts().contains(QStringLiteral("T:") + mnt + QStringLiteral("/ahead2")));
    FileDataPtr record(new FileData());
    record->fullPath = (mnt + QStringLiteral("/ahead/f.txt")).toStdWString();
    record->extension = L"txt";
    record->content = L"ahead";
    QVERIFY(FileDataService::getSingleton().addBatch({record}));

    // A scanner of its own, not started, with nothing cached.
    Watcher scanner(&scanMutex);
    struct stat folder;
    struct stat file;
    QCOMPARE(::stat(QFile::encodeName(mnt + QStringLiteral("/ahead2")).constData(), &folder), 0);
    QCOMPARE(::stat(QFile::encodeName(mnt + QStringLiteral("/ahead2/g.txt")).constData(), &file), 0);
    const quint64 folderRef = (quint64(1) << 48) | folder.st_ino;
    const auto entry = [](const QString& name, quint64 ref, quint64 parent, quint32 reason, quint32 attributes) {
        auto e = QSharedPointer<DiskFileUSNRecord>::create();
        e->fileName = name;
        e->fileRef = ref;
        e->parentRef = parent;
        e->reason = reason;
        e->attributes = attributes;
        return e;
    };
    const quint64 fileRef = (quint64(1) << 48) | file.st_ino;
    scanner.activeFileRecords({entry("f.txt", fileRef, folderRef, ReasonOldName, 0x20),
                               entry("g.txt", fileRef, folderRef, ReasonNewName, 0x20),
                               entry("g.txt", fileRef, folderRef, ReasonNewName | ReasonClose, 0x20)});
    const quint64 root = 0x0005000000000005ULL;
    scanner.activeFileRecords({entry("ahead", folderRef, root, ReasonOldName, 0x10),
                               entry("ahead2", folderRef, root, ReasonNewName, 0x10),
                               entry("ahead2", folderRef, root, ReasonNewName | ReasonClose, 0x10)});
    FileDataService& files = FileDataService::getSingleton();
    const FileDataPtr moved = files.getByFullPath((mnt + QStringLiteral("/ahead2/g.txt")).toStdWString());
    QVERIFY(moved);
    QCOMPARE(moved->id, record->id);
    QVERIFY(!files.getByFullPath((mnt + QStringLiteral("/ahead2/f.txt")).toStdWString()));
    QVERIFY(!files.getByFullPath((mnt + QStringLiteral("/ahead/f.txt")).toStdWString()));

    // With the folder cached under its name: a file renamed in it, its rows
    // taken by the store's worker under the old folder (where the file no
    // longer is), then the folder renamed: the file is queued again, forced,
    // under the new folder.
    scanner.activeFileRecords({entry("g.txt", fileRef, folderRef, ReasonOldName, 0x20),
                               entry("h.txt", fileRef, folderRef, ReasonNewName | ReasonClose, 0x20)});
    rows();
    scanner.activeFileRecords({entry("ahead2", folderRef, root, ReasonOldName, 0x10),
                               entry("ahead4", folderRef, root, ReasonNewName | ReasonClose, 0x10)});
    QCOMPARE(files.getByFullPath((mnt + QStringLiteral("/ahead4/h.txt")).toStdWString())->id, record->id);
    // Only these records name h.txt: the running watcher may still queue
    // rows of the real renames above meanwhile.
    QStringList forced;
    for (const Row& r : rows()) {
        if (r.forceUpdate == 1 && r.path.endsWith(QStringLiteral("/h.txt")))
            forced << r.path.mid(mnt.size());
    }
    QCOMPARE(forced, QStringList{"/ahead4/h.txt"});
}

// The watcher held in the middle of a batch while the journal, bounded at
// 16 KiB, takes some 80 KiB of records: its next read finds its position
// dropped, it says so once and reads on from the oldest record left.
void TestWatcher::journalWrapsWhileReading()
{
    auto journal = UsnJournal::Registry::instance().find(mnt.toStdString());
    QVERIFY(journal);
    journal->journal().setLimits(16 * 1024, 0);
    auto restore = qScopeGuard([&] {
        gate->open();
        journal->journal().setLimits(UsnJournal::DefaultMaximumSize, 0);
    });
    QVERIFY(QDir(mnt).mkpath(QStringLiteral("wrap")));
    QList<Row> taken;
    writeFile(mnt + QStringLiteral("/wrap/start.txt"), "start");
    QVERIFY(waitFor(mnt + QStringLiteral("/wrap/start.txt"), ReasonCreate | ReasonClose, taken));

    gate->close();
    writeFile(mnt + QStringLiteral("/held.txt"), "held");
    QVERIFY(gate->waitUntilHolding(5000));
    const int files = 300;
    for (int i = 0; i < files; ++i)
        writeFile(mnt + QStringLiteral("/wrap/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "wrap");
    QVERIFY(journal->settle(10000));
    const qint64 held = watcher->journalResumeUsn;
    QVERIFY2(held < journal->journal().firstUsn(),
             qPrintable(QStringLiteral("%1 %2").arg(held).arg(journal->journal().firstUsn())));
    const QStringList left = journalNames(journal->journal());
    gate->open();

    const QString last = mnt + QStringLiteral("/wrap/f%1.txt").arg(files - 1);
    QVERIFY(waitFor(last, ReasonCreate | ReasonClose, taken));
    const QString after = mnt + QStringLiteral("/after-wrap.txt");
    writeFile(after, "after");
    QVERIFY(waitFor(after, ReasonCreate | ReasonClose, taken));

    // The files whose records were left are queued, the others not.
    QSet<QString> queued;
    for (const Row& r : taken) {
        if (r.path.startsWith(mnt + QStringLiteral("/wrap/f")))
            queued.insert(r.path.section(QLatin1Char('/'), -1));
    }
    QSet<QString> expected;
    for (const QString& name : left) {
        if (name.startsWith(QLatin1Char('f')))
            expected.insert(name);
    }
    QVERIFY(expected.size() > 10 && expected.size() < files);
    QCOMPARE(queued, expected);
    const QStringList lost = log->normalTexts().filter(QLatin1String(RecordsLost));
    QCOMPARE(lost.size(), 1);
    QVERIFY2(lost.first().startsWith(QStringLiteral("change journal of W: records from USN %1 to ").arg(held)),
             qPrintable(lost.first()));
}

// While the volume is away its files change elsewhere, more than the journal
// keeps: the watcher comes back, says once that records were dropped, reads
// what is left from its start, and queues the changes after it.
void TestWatcher::journalFilledWhileAway()
{
    auto journal = UsnJournal::Registry::instance().find(mnt.toStdString());
    QVERIFY(journal);
    journal->journal().setLimits(16 * 1024, 0);
    auto restore = qScopeGuard([&] { journal->journal().setLimits(UsnJournal::DefaultMaximumSize, 0); });
    QList<Row> taken;
    const QString before = mnt + QStringLiteral("/before-full.txt");
    writeFile(before, "before");
    QVERIFY(waitFor(before, ReasonCreate | ReasonClose, taken));
    const int opens = watcher->journalOpens.load();

    QVERIFY2(image->run(QStringLiteral("fusermount"), {"-u", "-z", mnt}), qPrintable(image->error()));
    QTRY_VERIFY(!journal->feeding());
    QVERIFY2(image->letGo(), qPrintable(image->error()));
    const qint64 away = watcher->journalResumeUsn;
    const QString elsewhere = dir.path() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY2(image->run(QStringLiteral("ntfs-3g"), {image->path(), elsewhere}), qPrintable(image->error()));
    const int files = 600;
    QVERIFY(QDir(elsewhere).mkpath(QStringLiteral("full")));
    for (int i = 0; i < files; ++i)
        writeFile(elsewhere + QStringLiteral("/full/g%1.txt").arg(i, 3, 10, QLatin1Char('0')), "full");
    bool gone = false;
    QTRY_VERIFY2_WITH_TIMEOUT(gone || (gone = image->run(QStringLiteral("fusermount"), {"-u", elsewhere})),
                              qPrintable(image->error()), 30000);
    QVERIFY2(image->letGo(), qPrintable(image->error()));
    log->clear();

    QVERIFY2(image->mount(), qPrintable(image->error()));
    QTRY_VERIFY_WITH_TIMEOUT(watcher->journalOpens.load() > opens, 30000);
    QVERIFY(journal->settle(10000));
    // What the journal kept of the changes made away, as the watcher found it.
    const qint64 first = journal->journal().firstUsn();
    QVERIFY(away < first);
    const QStringList left = journalNames(journal->journal());
    QSet<QString> expected;
    for (const QString& name : left) {
        if (name.startsWith(QLatin1Char('g')))
            expected.insert(name);
    }
    QVERIFY(expected.size() > 10 && expected.size() < files);

    const QString later = mnt + QStringLiteral("/after-full.txt");
    writeFile(later, "later");
    QVERIFY(waitFor(later, ReasonCreate | ReasonClose, taken, 30000));
    QSet<QString> queued;
    for (const Row& r : taken) {
        if (r.path.startsWith(mnt + QStringLiteral("/full/")))
            queued.insert(r.path.section(QLatin1Char('/'), -1));
    }
    QCOMPARE(queued, expected);
    // From where the watcher stopped reading, which lies before the journal's new start.
    const QStringList lost = log->normalTexts().filter(QLatin1String(RecordsLost));
    QCOMPARE(lost.size(), 1);
    const QRegularExpression line(QStringLiteral("^change journal of W: records from USN (\\d+) to %1 %2, reading on from %1$")
                                      .arg(first)
                                      .arg(QLatin1String(RecordsLost)));
    const QRegularExpressionMatch match = line.match(lost.first());
    QVERIFY2(match.hasMatch(), qPrintable(lost.first()));
    QVERIFY(match.captured(1).toLongLong() >= away);
    QVERIFY(match.captured(1).toLongLong() < first);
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
