// Long: one suite over one mounted image per case; the cases share its fixture and readers.
// The live journal of a mount point, fed by inotify and read through the
// volume layer's DeviceIoControl: the feed arming on what is mounted, the
// records of an ntfs-3g mount, the journal following its volume away and
// back, and renames held and paired by the feed.
#include "JournalReads.h"

#include "MountJournals.h"
#include "NtfsFormat.h"
#include "UsnRecord.h"
#include "VolumeApi.h"

#include "NtfsImage.h"

#include <QProcess>
#include <QScopeGuard>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>

using namespace UsnJournal;
using namespace NtfsFormat;

namespace {

// One record of the live journal as the tests compare it.
struct Seen
{
    QString name;
    quint32 reason;
    quint64 fileRef;
    quint64 parentRef;
    quint32 attributes;
};

// The records of one read's output appended to `seen`, and `start` set to
// the next USN; false when there were none.
bool takeRecords(const QByteArray& out, uint32_t returned, qint64& start, QList<Seen>& seen)
{
    UsnRecord::ReadOutput parsed;
    UsnRecord::parseReadOutput(bytes(out), returned, parsed);
    start = parsed.nextUsn;
    for (const auto& e : parsed.records)
        seen.append({QString::fromStdU16String(e.fileName), e.reason, e.fileReference, e.parentFileReference,
                     e.fileAttributes});
    return !parsed.records.empty();
}

} // namespace

class TestChangeFeed : public QObject
{
    Q_OBJECT

private slots:
    // Tests named live* get a new image mounted with ntfs-3g.
    void init();
    void cleanup();

    void feedArmsOnWhatIsMounted();

    void liveJournalOnNtfsMount();
    void liveJournalFollowsTheVolume_data();
    void liveJournalFollowsTheVolume();
    void liveRenamesHeldByTheFeed_data();
    void liveRenamesHeldByTheFeed();
    void liveRenamesAmidOtherEvents();
    void renameBurstPastTheQueue();

private:
    std::unique_ptr<QTemporaryDir> imageDir;
    std::unique_ptr<NtfsImage> image;

    // Every record of the live journal from `start`, read through the layer.
    QList<Seen> readAll(HANDLE volume, quint64 id, qint64& start);
};

void TestChangeFeed::init()
{
    if (!QByteArray(QTest::currentTestFunction()).startsWith("live"))
        return;
    const QString why = NtfsImage::unavailable(true);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    imageDir = std::make_unique<QTemporaryDir>();
    image = std::make_unique<NtfsImage>(imageDir->path());
    QVERIFY2(image->create(16), qPrintable(image->error()));
    if (!image->mount())
        QSKIP(qPrintable(QStringLiteral("FUSE mounting failed: ") + image->error()));
}

void TestChangeFeed::cleanup()
{
    image.reset();
    imageDir.reset();
    qunsetenv("TAMSEL_VOLUMES");
}

QList<Seen> TestChangeFeed::readAll(HANDLE volume, quint64 id, qint64& start)
{
    QList<Seen> seen;
    for (int reads = 0; reads < 1000; ++reads) {
        QByteArray in = readRequest(start, id);
        QByteArray out(4096, '\0');
        DWORD returned = 0;
        if (!DeviceIoControl(volume, FSCTL_READ_USN_JOURNAL, in.data(), DWORD(in.size()), out.data(), 4096,
                             &returned, nullptr))
            break;
        if (!takeRecords(out, returned, start, seen))
            break;
    }
    return seen;
}

namespace {

// The file reference of a path: inode number and the sequence number of its
// master-file-table record, read through the layer.
quint64 referenceOf(HANDLE volume, const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    NTFS_FILE_RECORD_INPUT_BUFFER in;
    in.FileReferenceNumber.QuadPart = LONGLONG(st.st_ino);
    QByteArray out(4096 + 16, '\0');
    DWORD returned = 0;
    if (!DeviceIoControl(volume, FSCTL_GET_NTFS_FILE_RECORD, &in, sizeof in, out.data(), DWORD(out.size()),
                         &returned, nullptr))
        return 0;
    const quint16 seq = qFromLittleEndian<quint16>(out.constData() + 12 + 16);
    return (quint64(seq) << 48) | quint64(st.st_ino);
}

QString describe(const QList<Seen>& list)
{
    QStringList lines;
    for (const Seen& s : list)
        lines << QStringLiteral("%1 %2").arg(s.name).arg(s.reason, 8, 16, QLatin1Char('0'));
    return lines.join(QLatin1Char('\n'));
}

// A rename of the file system itself (QFile::rename may link and unlink instead).
bool renameEntry(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

void writeFile(const QString& path, const QByteArray& data, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile f(path);
    QVERIFY(f.open(mode));
    QCOMPARE(f.write(data), qint64(data.size()));
}

// Drive J with its journal created and queried: the journal and its next USN.
HANDLE openJournal(quint64& id, qint64& next)
{
    HANDLE volume = CreateFileW(L"\\\\.\\J:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_READONLY, nullptr);
    uint8_t create[16] = {};
    QByteArray data(64, '\0');
    DWORD returned = 0;
    if (volume == INVALID_HANDLE_VALUE
        || !DeviceIoControl(volume, FSCTL_CREATE_USN_JOURNAL, create, 16, nullptr, 0, &returned, nullptr)
        || !DeviceIoControl(volume, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, data.data(), 64, &returned, nullptr)
        || returned != 64) {
        CloseHandle(volume);
        return INVALID_HANDLE_VALUE;
    }
    id = qFromLittleEndian<quint64>(data.constData());
    next = qFromLittleEndian<qint64>(data.constData() + 16);
    return volume;
}

} // namespace

// The volume comes back while the feed starts again: the feed must watch the
// volume's root, not the folder the volume covers. Here the mount happens
// inside the feed's own mount check, the moment a mount can fall between the
// check and the look at the mount point.
void TestChangeFeed::feedArmsOnWhatIsMounted()
{
    if (::geteuid() != 0)
        QSKIP("needs root to bind-mount a folder");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString vol = dir.filePath("vol");
    const QString mnt = dir.filePath("mnt");
    QVERIFY(QDir().mkpath(vol + "/sub") && QDir().mkpath(mnt));
    writeFile(vol + "/sub/kept.txt", "kept");
    const QByteArray volPath = QFile::encodeName(vol);
    const QByteArray mntPath = QFile::encodeName(mnt);
    const auto bind = [&] { return QProcess::execute("mount", {"--bind", vol, mnt}) == 0; };
    const auto unbind = [&] { return QProcess::execute("umount", {"-q", mnt}) == 0; };
    if (!bind())
        QSKIP("bind mounts are not allowed here");
    auto unmountAtEnd = qScopeGuard([&] {
        Registry::instance().discard(mntPath.toStdString());
        while (unbind()) {
        }
    });

    struct stat volStat {};
    QVERIFY(::stat(volPath.constData(), &volStat) == 0);
    std::atomic<bool> mountInCheck{false};
    const MountCheck mounted = [&] {
        if (mountInCheck.exchange(false))
            std::system(("mount --bind '" + volPath + "' '" + mntPath + "'").constData());
        struct stat st {};
        return ::stat(mntPath.constData(), &st) == 0 && st.st_dev == volStat.st_dev && st.st_ino == volStat.st_ino;
    };
    QCOMPARE(Registry::instance().create(mntPath.toStdString(), nullptr, mounted, 0, 0), 0u);
    auto journal = Registry::instance().find(mntPath.toStdString());
    QVERIFY(journal && journal->feeding());

    QVERIFY(unbind());
    QTRY_VERIFY(!journal->feeding());
    const int64_t whileAway = journal->journal().nextUsn();
    mountInCheck = true;
    QVERIFY(journal->settle(10000));
    QVERIFY(journal->feeding());
    QVERIFY(!mountInCheck);

    // A file made on the volume now is told, and nothing else: the volume did
    // not change while away, and the feed started again once.
    writeFile(mnt + "/sub/new.txt", "new");
    QVERIFY(journal->settle(10000));
    QCOMPARE(journal->restarts(), 1);
    QCOMPARE(journal->watchedFolders(), size_t(2));
    QByteArray out(64 * 1024, '\0');
    uint32_t returned = 0;
    const QByteArray in = readRequest(whileAway, journal->journal().id());
    QCOMPARE(journal->journal().read(bytes(in), uint32_t(in.size()), reinterpret_cast<uint8_t*>(out.data()),
                                     uint32_t(out.size()), returned),
             0u);
    UsnRecord::ReadOutput read;
    UsnRecord::parseReadOutput(bytes(out), returned, read);
    QStringList told = names(read);
    told.removeDuplicates();
    QCOMPARE(told, QStringList{"new.txt"});
}

void TestChangeFeed::liveJournalOnNtfsMount()
{
    const QString mnt = image->mountPoint();
    QVERIFY(QDir(mnt).mkpath(QStringLiteral("old/deep")));
    writeFile(mnt + QStringLiteral("/old/deep/kept.txt"), "kept");

    // J is mounted; K is the same image without a mount point; L names a
    // mount point where it is not mounted (an empty folder).
    const QString empty = imageDir->path() + QStringLiteral("/empty");
    QVERIFY(QDir().mkpath(empty));
    qputenv("TAMSEL_VOLUMES",
            QStringLiteral("J=%1,%2;K=%1;L=%1,%3").arg(image->path(), mnt, empty).toLocal8Bit());
    uint8_t create[16] = {};
    DWORD returned = 0;
    for (const auto& [device, error] : {std::make_pair(L"\\\\.\\K:", ErrorNotSupported),
                                        std::make_pair(L"\\\\.\\L:", ErrorNotReady)}) {
        HANDLE unmounted = CreateFileW(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_READONLY, nullptr);
        QVERIFY(unmounted != INVALID_HANDLE_VALUE);
        QVERIFY(!DeviceIoControl(unmounted, FSCTL_CREATE_USN_JOURNAL, create, 16, nullptr, 0, &returned, nullptr));
        QCOMPARE(GetLastError(), DWORD(error));
        CloseHandle(unmounted);
    }
    QVERIFY(!Registry::instance().find(empty.toStdString()));

    quint64 id = 0;
    qint64 start = 0;
    HANDLE volume = openJournal(id, start);
    QVERIFY(volume != INVALID_HANDLE_VALUE);
    auto journal = Registry::instance().find(mnt.toStdString());
    QVERIFY(journal && journal->feeding());

    const quint64 root = referenceOf(volume, mnt);
    QCOMPARE(root, 0x0005000000000005ULL);
    const quint64 oldDeep = referenceOf(volume, mnt + QStringLiteral("/old/deep"));

    // Root file: made, written, extended, renamed, deleted.
    // (Settled between steps: an entry renamed or gone before its event is
    // handled has no file reference, or no size to compare.)
    writeFile(mnt + QStringLiteral("/a.txt"), "hello");
    QVERIFY(journal->settle(5000));
    const quint64 aRef = referenceOf(volume, mnt + QStringLiteral("/a.txt"));
    writeFile(mnt + QStringLiteral("/a.txt"), " more", QIODevice::Append);
    QVERIFY(journal->settle(5000)); // its new size is read while it still has its name
    QVERIFY(renameEntry(mnt + QStringLiteral("/a.txt"), mnt + QStringLiteral("/b.txt")));
    QVERIFY(QFile::remove(mnt + QStringLiteral("/b.txt")));
    // Two folders deep, in folders made after the journal.
    QVERIFY(QDir(mnt).mkpath(QStringLiteral("x/y")));
    // New folders are watched once the feed has seen them.
    QVERIFY(journal->settle(5000));
    const quint64 yRef = referenceOf(volume, mnt + QStringLiteral("/x/y"));
    writeFile(mnt + QStringLiteral("/x/y/报告 一.txt"), "deep");
    QVERIFY(journal->settle(5000));
    // Into an old folder, and an old file changed.
    QVERIFY(renameEntry(mnt + QStringLiteral("/x/y/报告 一.txt"), mnt + QStringLiteral("/old/deep/moved.txt")));
    writeFile(mnt + QStringLiteral("/old/deep/kept.txt"), "kept!", QIODevice::WriteOnly | QIODevice::Truncate);
    const quint64 keptRef = referenceOf(volume, mnt + QStringLiteral("/old/deep/kept.txt"));
    QVERIFY(QDir(mnt + QStringLiteral("/x")).removeRecursively());
    QVERIFY(journal->settle(5000));

    const QList<Seen> seen = readAll(volume, id, start);
    QCOMPARE(start, journal->journal().nextUsn());
    auto find = [&](const QString& name, quint32 reason) -> const Seen* {
        for (const Seen& s : seen) {
            if (s.name == name && s.reason == reason)
                return &s;
        }
        return nullptr;
    };
    const struct
    {
        QString name;
        quint32 reason;
        quint64 fileRef;
        quint64 parentRef;
    } expected[] = {
        {"a.txt", ReasonFileCreate, aRef, root},
        {"a.txt", ReasonFileCreate | ReasonDataExtend | ReasonClose, aRef, root},
        {"a.txt", ReasonDataExtend, aRef, root},
        {"a.txt", ReasonDataExtend | ReasonClose, aRef, root},
        {"a.txt", ReasonRenameOldName, aRef, root},
        {"b.txt", ReasonRenameNewName, aRef, root},
        {"b.txt", ReasonRenameNewName | ReasonClose, aRef, root},
        {"b.txt", ReasonFileDelete | ReasonClose, aRef, root},
        {"x", ReasonFileCreate | ReasonClose, 0, root},
        {"y", ReasonFileCreate | ReasonClose, yRef, 0},
        {"报告 一.txt", ReasonFileCreate, 0, yRef},
        {"报告 一.txt", ReasonRenameOldName, 0, yRef},
        {"moved.txt", ReasonRenameNewName | ReasonClose, 0, oldDeep},
        {"kept.txt", ReasonDataOverwrite, keptRef, oldDeep},
        {"y", ReasonFileDelete | ReasonClose, yRef, 0},
        {"x", ReasonFileDelete | ReasonClose, 0, root},
    };
    int last = -1;
    for (const auto& e : expected) {
        const Seen* s = find(e.name, e.reason);
        QVERIFY2(s, qPrintable(QStringLiteral("no %1 %2 in\n%3").arg(e.name).arg(e.reason, 0, 16).arg(describe(seen))));
        if (e.fileRef)
            QCOMPARE(s->fileRef, e.fileRef);
        if (e.parentRef)
            QCOMPARE(s->parentRef, e.parentRef);
        const bool isDir = e.name == QLatin1String("x") || e.name == QLatin1String("y");
        QCOMPARE(bool(s->attributes & AttributeDirectory), isDir);
        // In the order the changes were made.
        const int at = int(s - seen.constData());
        QVERIFY2(at > last, qPrintable(describe(seen)));
        last = at;
    }

    // A tree made faster than its folders can be watched: what was made
    // before a folder's watch is told when the folder is read.
    QVERIFY(QDir(mnt).mkpath(QStringLiteral("t/u/v")));
    writeFile(mnt + QStringLiteral("/t/u/v/quick.txt"), "quick");
    writeFile(mnt + QStringLiteral("/t/u/quick2.txt"), "");
    QVERIFY(journal->settle(5000));
    const quint64 vRef = referenceOf(volume, mnt + QStringLiteral("/t/u/v"));
    const quint64 uRef = referenceOf(volume, mnt + QStringLiteral("/t/u"));
    const QList<Seen> quick = readAll(volume, id, start);
    auto closed = [&](const QString& name, quint64 parent) {
        for (const Seen& s : quick) {
            if (s.name == name && s.parentRef == parent && (s.reason & ReasonFileCreate) && (s.reason & ReasonClose))
                return true;
        }
        return false;
    };
    QVERIFY2(closed(QStringLiteral("quick.txt"), vRef), qPrintable(describe(quick)));
    QVERIFY2(closed(QStringLiteral("quick2.txt"), uRef), qPrintable(describe(quick)));
    QVERIFY2(closed(QStringLiteral("v"), uRef), qPrintable(describe(quick)));

    // Unmounted, the feed stops; mounted again, creating the journal feeds
    // the same journal anew.
    CloseHandle(volume);
    QVERIFY2(image->unmount(), qPrintable(image->error()));
    QTRY_VERIFY(!journal->feeding());
    QVERIFY(image->mount());
    volume = CreateFileW(L"\\\\.\\J:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_READONLY, nullptr);
    QVERIFY(volume != INVALID_HANDLE_VALUE);
    QVERIFY(DeviceIoControl(volume, FSCTL_CREATE_USN_JOURNAL, create, 16, nullptr, 0, &returned, nullptr));
    QVERIFY(journal->feeding());
    QCOMPARE(Registry::instance().find(mnt.toStdString()), journal);
    writeFile(mnt + QStringLiteral("/old/again.txt"), "again");
    QVERIFY(journal->settle(5000));
    const QList<Seen> again = readAll(volume, id, start);
    QVERIFY2(!again.isEmpty() && again.first().name == QLatin1String("again.txt"), qPrintable(describe(again)));

    CloseHandle(volume);
    Registry::instance().discard(mnt.toStdString());
    QVERIFY(!Registry::instance().find(mnt.toStdString()));
    QVERIFY2(image->unmount(), qPrintable(image->error()));
    qunsetenv("TAMSEL_VOLUMES");
}

namespace {

// inotify watches held by this process, counted in the kernel's own tables.
int inotifyWatches()
{
    int watches = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        char target[64] = {};
        if (::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1) <= 0
            || QByteArray(target) != "anon_inode:inotify")
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (info.open(QIODevice::ReadOnly))
            watches += int(info.readAll().count("inotify wd:"));
    }
    return watches;
}


} // namespace

void TestChangeFeed::liveJournalFollowsTheVolume_data()
{
    QTest::addColumn<QString>("away");
    QTest::addColumn<bool>("changedMeanwhile");
    QTest::newRow("unmounted") << "umount" << true;
    QTest::newRow("lazily unmounted") << "lazy" << true;
    // No unmount event while a file is open: the mount table tells.
    QTest::newRow("lazily unmounted while a file is open") << "lazy-open" << true;
    QTest::newRow("covered by another mount") << "cover" << false;
}

void TestChangeFeed::liveJournalFollowsTheVolume()
{
    QFETCH(QString, away);
    QFETCH(bool, changedMeanwhile);
    const QString mnt = image->mountPoint();
    QVERIFY(QDir(mnt).mkpath(QStringLiteral("a/b")));
    writeFile(mnt + QStringLiteral("/a/kept.txt"), "kept");
    writeFile(mnt + QStringLiteral("/a/gone.txt"), "gone");
    writeFile(mnt + QStringLiteral("/a/b/held.txt"), "held");
    qputenv("TAMSEL_VOLUMES", QStringLiteral("J=%1,%2").arg(image->path(), mnt).toLocal8Bit());

    quint64 id = 0;
    qint64 start = 0;
    HANDLE volume = openJournal(id, start);
    QVERIFY(volume != INVALID_HANDLE_VALUE);
    uint8_t create[16] = {};
    DWORD returned = 0;
    auto journal = Registry::instance().find(mnt.toStdString());
    QVERIFY(journal && journal->feeding());
    QCOMPARE(journal->watchedFolders(), size_t(3));
    QCOMPARE(inotifyWatches(), 3);

    const QString cover = imageDir->path() + QStringLiteral("/cover");
    const QString elsewhere = imageDir->path() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(cover) && QDir().mkpath(elsewhere));
    for (int round = 1; round <= 2; ++round) {
        // Away: the feed stops by itself, and its watches go.
        std::unique_ptr<QFile> held;
        if (away == QLatin1String("umount")) {
            QVERIFY2(image->unmount(), qPrintable(image->error()));
        } else if (away == QLatin1String("cover")) {
            QVERIFY2(image->run(QStringLiteral("mount"), {"--bind", cover, mnt}), qPrintable(image->error()));
        } else {
            if (away == QLatin1String("lazy-open")) {
                held = std::make_unique<QFile>(mnt + QStringLiteral("/a/b/held.txt"));
                QVERIFY(held->open(QIODevice::ReadOnly));
            }
            QVERIFY2(image->run(QStringLiteral("fusermount"), {"-u", "-z", mnt}), qPrintable(image->error()));
        }
        QTRY_VERIFY(!journal->feeding());
        QCOMPARE(inotifyWatches(), 0);
        held.reset();
        if (away != QLatin1String("cover"))
            QVERIFY2(image->letGo(), qPrintable(image->error()));

        // What was kept is read, then the read fails as on a volume that is
        // not there, and the journal cannot be created until it is back.
        const QList<Seen> beforeAway = readAll(volume, id, start);
        QVERIFY2(beforeAway.isEmpty(), qPrintable(describe(beforeAway)));
        QByteArray in = readRequest(start, id);
        QByteArray out(4096, '\0');
        QVERIFY(!DeviceIoControl(volume, FSCTL_READ_USN_JOURNAL, in.data(), DWORD(in.size()), out.data(), 4096,
                                 &returned, nullptr));
        QCOMPARE(GetLastError(), DWORD(ERROR_NOT_READY));
        QVERIFY(!DeviceIoControl(volume, FSCTL_CREATE_USN_JOURNAL, create, 16, nullptr, 0, &returned, nullptr));
        QCOMPARE(GetLastError(), DWORD(ERROR_NOT_READY));

        // Changed while mounted somewhere else.
        const QString tag = QString::number(round);
        if (changedMeanwhile) {
            QVERIFY2(image->run(QStringLiteral("ntfs-3g"), {image->path(), elsewhere}), qPrintable(image->error()));
            writeFile(elsewhere + QStringLiteral("/a/away") + tag + QStringLiteral(".txt"), "away");
            QVERIFY(QDir(elsewhere).mkpath(QStringLiteral("new") + tag));
            writeFile(elsewhere + QStringLiteral("/new") + tag + QStringLiteral("/inner.txt"), "inner");
            if (round == 1)
                QVERIFY(QFile::remove(elsewhere + QStringLiteral("/a/gone.txt")));
            // Busy while a reader of it finishes: tried until it lets go.
            bool gone = false;
            QTRY_VERIFY2_WITH_TIMEOUT(gone || (gone = image->run(QStringLiteral("fusermount"), {"-u", elsewhere})),
                                      qPrintable(image->error()), 30000);
            QVERIFY2(image->letGo(), qPrintable(image->error()));
        }

        // Back: the feed starts again by itself; a file made at once is in the journal.
        if (away == QLatin1String("cover")) {
            // Busy while a reader of it finishes: tried until it lets go.
            bool gone = false;
            QTRY_VERIFY2_WITH_TIMEOUT(gone || (gone = image->run(QStringLiteral("umount"), {mnt})),
                                      qPrintable(image->error()), 30000);
        } else {
            QVERIFY2(image->mount(), qPrintable(image->error()));
        }
        writeFile(mnt + QStringLiteral("/after") + tag + QStringLiteral(".txt"), "after");
        QTRY_VERIFY(journal->feeding());
        QVERIFY(journal->settle(5000));
        QCOMPARE(journal->restarts(), round);
        // As on a dismounted volume, the handle of before stays no good until
        // the journal is created through it again.
        QVERIFY(!DeviceIoControl(volume, FSCTL_READ_USN_JOURNAL, in.data(), DWORD(in.size()), out.data(), 4096,
                                 &returned, nullptr));
        QCOMPARE(GetLastError(), DWORD(ERROR_NOT_READY));
        QVERIFY(DeviceIoControl(volume, FSCTL_CREATE_USN_JOURNAL, create, 16, nullptr, 0, &returned, nullptr));
        QCOMPARE(Registry::instance().find(mnt.toStdString()), journal);

        // What differs is told once; what stayed gives no record. The file
        // made at once may be told again when its writing is seen as well.
        const QList<Seen> seen = readAll(volume, id, start);
        const QString after = QStringLiteral("after") + tag + QStringLiteral(".txt");
        QMap<QString, int> closes;
        for (const Seen& s : seen) {
            if (s.reason & ReasonClose)
                ++closes[s.name];
        }
        QStringList expected{after};
        if (changedMeanwhile) {
            expected << QStringLiteral("away") + tag + QStringLiteral(".txt") << QStringLiteral("new") + tag
                     << QStringLiteral("inner.txt");
            if (round == 1)
                expected << QStringLiteral("gone.txt");
        }
        expected.sort();
        QVERIFY2(closes.keys() == expected, qPrintable(describe(seen)));
        for (auto it = closes.cbegin(); it != closes.cend(); ++it)
            QVERIFY2(it.key() == after || it.value() == 1, qPrintable(describe(seen)));
        for (const Seen& s : seen) {
            if (s.name == QLatin1String("gone.txt"))
                QVERIFY(s.reason & ReasonFileDelete);
            else
                QVERIFY2(!(s.reason & ReasonFileDelete), qPrintable(describe(seen)));
        }

        // Every folder watched once: the old watches are gone with their volume.
        const size_t folders = changedMeanwhile ? 3 + round : 3;
        QCOMPARE(journal->watchedFolders(), folders);
        QCOMPARE(inotifyWatches(), int(folders));
    }

    CloseHandle(volume);
    Registry::instance().discard(mnt.toStdString());
    QCOMPARE(inotifyWatches(), 0);
    QVERIFY2(image->unmount(), qPrintable(image->error()));
    qunsetenv("TAMSEL_VOLUMES");
}


namespace {

// Holds the feed's thread while a test changes the tree, so that the changes
// are all queued before the feed handles them: the feed asks for a sequence
// reader when it handles the first creation of a batch. Sequence numbers are
// 1 for every record.
class FeedGate
{
public:
    SequenceReaderFactory factory()
    {
        return [this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_armed) {
                m_armed = false;
                m_holding = true;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return !m_holding; });
            }
            return SequenceReader([](uint64_t, uint16_t& seq, bool& inUse) {
                seq = 1;
                inUse = true;
                return true;
            });
        };
    }
    void arm()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = true;
    }
    bool waitHolding(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_holding; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = false;
        m_holding = false;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_holding = false;
};

// The feed of a folder, started for a test and discarded after it, whose
// thread can be held while the tree changes.
class GatedFeed
{
public:
    explicit GatedFeed(const QString& root) : m_root(root), m_key(root.toStdString()) {}
    ~GatedFeed()
    {
        m_gate.release();
        Registry::instance().discard(m_key);
    }

    bool start()
    {
        if (Registry::instance().create(m_key, m_gate.factory(), nullptr, 0, 0) != 0)
            return false;
        m_journal = Registry::instance().find(m_key);
        return m_journal && m_journal->feeding();
    }

    MountJournal& journal() { return *m_journal; }

    // Holds the feed's thread while it handles a new file's creation, runs
    // `changes`, lets the feed go and waits until it handled everything.
    bool runHeld(const std::function<bool()>& changes, int settleMs)
    {
        m_gate.arm();
        QFile trigger(m_root + QStringLiteral("/trigger.txt"));
        if (!trigger.open(QIODevice::WriteOnly) || trigger.write("t") != 1)
            return false;
        trigger.close();
        if (!m_gate.waitHolding(10000))
            return false;
        const bool changed = changes();
        m_gate.release();
        return m_journal->settle(settleMs) && changed;
    }

private:
    const QString m_root;
    const std::string m_key;
    FeedGate m_gate;
    std::shared_ptr<MountJournal> m_journal;
};

// The reference the gated feed gives a path: its inode with sequence 1.
quint64 gatedRef(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return (quint64(1) << 48) | quint64(st.st_ino);
}

// Every record of a journal from `start` on.
QList<Seen> recordsFrom(Journal& journal, qint64 start)
{
    QList<Seen> seen;
    QByteArray out(64 * 1024, '\0');
    for (int reads = 0; reads < 100000; ++reads) {
        const QByteArray in = readRequest(start, journal.id());
        uint32_t returned = 0;
        if (journal.read(bytes(in), uint32_t(in.size()), reinterpret_cast<uint8_t*>(out.data()),
                         uint32_t(out.size()), returned)
            != 0)
            break;
        if (!takeRecords(out, returned, start, seen))
            break;
    }
    return seen;
}

quint32 reasonsOf(const QString& words)
{
    static const QMap<QString, quint32> bits{{"create", ReasonFileCreate}, {"delete", ReasonFileDelete},
                                             {"old", ReasonRenameOldName}, {"new", ReasonRenameNewName},
                                             {"close", ReasonClose}};
    quint32 reason = 0;
    for (const QString& word : words.split('+'))
        reason |= bits.value(word);
    return reason;
}

// Runs steps on the tree under `root`: "mkdir A", "mv A B", "write A".
bool runSteps(const QString& root, const QStringList& steps)
{
    for (const QString& step : steps) {
        const QStringList w = step.split(' ');
        const QString a = root + '/' + w.value(1);
        const QString b = root + '/' + w.value(2);
        bool ok = false;
        if (w[0] == "mkdir")
            ok = QDir().mkdir(a);
        else if (w[0] == "mv")
            ok = renameEntry(a, b);
        else if (w[0] == "write") {
            QFile f(a);
            ok = f.open(QIODevice::WriteOnly | QIODevice::Append) && f.write("more") == 4;
        }
        if (!ok) {
            qWarning("step failed: %s", qPrintable(step));
            return false;
        }
    }
    return true;
}

} // namespace

void TestChangeFeed::liveRenamesHeldByTheFeed_data()
{
    // Steps run while the feed is held, all queued before it reads them.
    // Records expected, of the names in `names`, in order: "NAME REASONS
    // PARENT FILE", PARENT and FILE paths as they are after the steps ("."
    // the root). `probe`, written afterwards, is told under its folder.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("probe");

    QTest::newRow("file into a folder made just before, other changes between")
        << QStringList{"mkdir new", "mv docs/a.txt new/a.txt", "write docs/b.txt", "write c.txt"}
        << QStringList{"new", "a.txt"}
        << QStringList{"new create . new", "new create+close . new", "a.txt old docs new/a.txt", "a.txt new new new/a.txt",
                       "a.txt new+close new new/a.txt"}
        << "new/a.txt";
    QTest::newRow("several renames held at once")
        << QStringList{"mkdir new", "mv docs/a.txt new/a.txt", "mv docs/b.txt docs/b2.txt", "mv c.txt new/c.txt"}
        << QStringList{"new", "a.txt", "b.txt", "b2.txt", "c.txt"}
        << QStringList{"new create . new", "new create+close . new",        "a.txt old docs new/a.txt",
                       "b.txt old docs docs/b2.txt",    "b2.txt new docs docs/b2.txt",
                       "b2.txt new+close docs docs/b2.txt", "c.txt old . new/c.txt",
                       "a.txt new new new/a.txt",       "a.txt new+close new new/a.txt",
                       "c.txt new new new/c.txt",       "c.txt new+close new new/c.txt"}
        << "new/c.txt";
    QTest::newRow("folder of two files into a folder made just before")
        << QStringList{"mkdir new", "mv docs/pack new/pack"} << QStringList{"new", "pack", "x.txt", "y.txt"}
        << QStringList{"new create . new", "new create+close . new", "pack old docs new/pack", "pack new new new/pack",
                       "pack new+close new new/pack"}
        << "new/pack/y.txt";
    QTest::newRow("file renamed, then its folder")
        << QStringList{"mv docs/pack/x.txt docs/pack/z.txt", "mv docs/pack docs/box"}
        << QStringList{"x.txt", "z.txt", "pack", "box"}
        << QStringList{"x.txt old docs/box docs/box/z.txt", "z.txt new docs/box docs/box/z.txt",
                       "z.txt new+close docs/box docs/box/z.txt", "pack old docs docs/box",
                       "box new docs docs/box", "box new+close docs docs/box"}
        << "docs/box/z.txt";
    QTest::newRow("folder made, a file moved in, the folder renamed")
        << QStringList{"mkdir new", "mv docs/a.txt new/a.txt", "mv new newer"}
        << QStringList{"new", "newer", "a.txt"}
        << QStringList{"new create . -", "new create+close . -", "a.txt old docs newer/a.txt", "new old . -",
                       "newer new . newer", "newer new+close . newer", "a.txt new newer newer/a.txt",
                       "a.txt new+close newer newer/a.txt"}
        << "newer/a.txt";
}

void TestChangeFeed::liveRenamesHeldByTheFeed()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, names);
    QFETCH(QStringList, expected);
    QFETCH(QString, probe);
    const QString mnt = image->mountPoint();
    QVERIFY(QDir(mnt).mkpath(QStringLiteral("docs/pack")));
    for (const QString& file : {"docs/a.txt", "docs/b.txt", "c.txt", "docs/pack/x.txt", "docs/pack/y.txt"})
        writeFile(mnt + '/' + file, "text");

    GatedFeed feed(mnt);
    QVERIFY(feed.start());
    MountJournal* journal = &feed.journal();
    const qint64 start = journal->journal().nextUsn();
    QVERIFY(feed.runHeld([&] { return runSteps(mnt, steps); }, 10000));

    const QList<Seen> all = recordsFrom(journal->journal(), start);
    QStringList got;
    QStringList want;
    const auto path = [&](const QString& rel) { return rel == "." ? mnt : mnt + '/' + rel; };
    // "-": handled after the entry was gone, so no reference.
    const auto ref = [&](const QString& rel) { return rel == "-" ? 0 : gatedRef(path(rel)); };
    for (const Seen& s : all) {
        if (names.contains(s.name))
            got << QStringLiteral("%1 %2 %3 %4").arg(s.name).arg(s.reason, 0, 16).arg(s.parentRef, 0, 16).arg(
                s.fileRef, 0, 16);
        QVERIFY2(!(s.reason & ReasonFileDelete), qPrintable(describe(all)));
    }
    for (const QString& line : expected) {
        const QStringList w = line.split(' ');
        want << QStringLiteral("%1 %2 %3 %4").arg(w[0]).arg(reasonsOf(w[1]), 0, 16).arg(ref(w[2]), 0, 16).arg(ref(w[3]), 0, 16);
    }
    QCOMPARE(got, want);

    // The moved entries are watched where they are now.
    const qint64 before = journal->journal().nextUsn();
    writeFile(path(probe), "probe", QIODevice::Append);
    QVERIFY(journal->settle(10000));
    const QList<Seen> after = recordsFrom(journal->journal(), before);
    const QString probeName = QFileInfo(probe).fileName();
    const quint64 probeParent = gatedRef(QFileInfo(path(probe)).path());
    QVERIFY2(std::any_of(after.cbegin(), after.cend(),
                         [&](const Seen& s) {
                             return s.name == probeName && s.parentRef == probeParent
                                 && s.fileRef == gatedRef(path(probe)) && (s.reason & ReasonClose);
                         }),
             qPrintable(describe(after)));
}

// Files renamed back and forth by three threads while a fourth reads other
// files: every rename is told as its two halves, never as a deletion and a
// creation, however the events of the threads fall between them.
void TestChangeFeed::liveRenamesAmidOtherEvents()
{
    const QString mnt = image->mountPoint();
    constexpr int Threads = 3;
    constexpr int Rounds = 150;
    QVERIFY(QDir(mnt).mkpath(QStringLiteral("read")));
    for (int t = 0; t < Threads; ++t) {
        QVERIFY(QDir(mnt).mkpath(QStringLiteral("t%1").arg(t)));
        writeFile(mnt + QStringLiteral("/t%1/a.txt").arg(t), "a");
    }
    for (int i = 0; i < 20; ++i)
        writeFile(mnt + QStringLiteral("/read/r%1.txt").arg(i), "r");
    GatedFeed feed(mnt);
    QVERIFY(feed.start());
    MountJournal* journal = &feed.journal();
    const qint64 start = journal->journal().nextUsn();

    std::atomic<bool> done{false};
    std::atomic<int> failed{0};
    std::thread reader([&] {
        char c;
        for (int i = 0; !done.load(); i = (i + 1) % 20) {
            const int fd = ::open(QFile::encodeName(mnt + QStringLiteral("/read/r%1.txt").arg(i)).constData(),
                                  O_RDONLY);
            if (fd >= 0) {
                [[maybe_unused]] ssize_t n = ::read(fd, &c, 1);
                ::close(fd);
            }
        }
    });
    std::vector<std::thread> renamers;
    for (int t = 0; t < Threads; ++t) {
        renamers.emplace_back([&, t] {
            const QByteArray a = QFile::encodeName(mnt + QStringLiteral("/t%1/a.txt").arg(t));
            const QByteArray b = QFile::encodeName(mnt + QStringLiteral("/t%1/b.txt").arg(t));
            for (int r = 0; r < Rounds; ++r) {
                if (::rename(a.constData(), b.constData()) != 0 || ::rename(b.constData(), a.constData()) != 0)
                    failed.fetch_add(1);
            }
        });
    }
    for (std::thread& t : renamers)
        t.join();
    done = true;
    reader.join();
    QCOMPARE(failed.load(), 0);
    QVERIFY(journal->settle(10000));

    const QList<Seen> all = recordsFrom(journal->journal(), start);
    for (int t = 0; t < Threads; ++t) {
        const QString dir = mnt + QStringLiteral("/t%1").arg(t);
        struct stat st;
        QVERIFY(::lstat(QFile::encodeName(dir).constData(), &st) == 0);
        const quint64 folderIno = st.st_ino;
        int olds = 0;
        int news = 0;
        int closes = 0;
        QString expectOld = QStringLiteral("a.txt");
        for (const Seen& s : all) {
            if ((s.parentRef & 0xFFFFFFFFFFFFULL) != folderIno)
                continue;
            QVERIFY2(!(s.reason & (ReasonFileDelete | ReasonFileCreate)), qPrintable(describe(all)));
            if (s.reason == ReasonRenameOldName) {
                QCOMPARE(s.name, expectOld);
                QCOMPARE(olds, news); // each old name follows the last rename's new name
                ++olds;
            } else if (s.reason == ReasonRenameNewName) {
                QCOMPARE(news + 1, olds);
                QVERIFY(s.name != expectOld);
                expectOld = s.name;
                ++news;
            } else if (s.reason == (ReasonRenameNewName | ReasonClose)) {
                ++closes;
            }
        }
        qInfo("thread %d: %d renames, told as %d old and %d new names", t, 2 * Rounds, olds, news);
        QCOMPARE(olds, 2 * Rounds);
        QCOMPARE(news, 2 * Rounds);
        QCOMPARE(closes, 2 * Rounds);
    }
}

// More renames than the kernel's event queue holds while the feed is held:
// the queue overflows, and the folders read again tell every file's rename
// as its old and new name, none as a deletion and a creation.
void TestChangeFeed::renameBurstPastTheQueue()
{
    QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    QVERIFY(limit.open(QIODevice::ReadOnly));
    const int queued = limit.readAll().trimmed().toInt();
    if (queued <= 0 || queued > 100000)
        QSKIP("the inotify queue is too long to fill here");
    // Two events a rename: half the queue and more.
    const int files = queued / 2 + 1000;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    QVERIFY(QDir(root).mkpath(QStringLiteral("from")) && QDir(root).mkpath(QStringLiteral("to")));
    for (int i = 0; i < files; ++i) {
        QFile f(root + QStringLiteral("/from/f%1.txt").arg(i));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    writeFile(root + QStringLiteral("/from/stays.txt"), "stays");
    GatedFeed feed(root);
    QVERIFY(feed.start());
    MountJournal* journal = &feed.journal();
    const qint64 start = journal->journal().nextUsn();
    const auto target = [&](int i) {
        return root + (i % 2 ? QStringLiteral("/to/g%1.txt") : QStringLiteral("/from/g%1.txt")).arg(i);
    };
    // Odd files to the other folder, even ones renamed in theirs.
    QVERIFY(feed.runHeld(
        [&] {
            for (int i = 0; i < files; ++i) {
                if (!renameEntry(root + QStringLiteral("/from/f%1.txt").arg(i), target(i)))
                    return false;
            }
            return true;
        },
        30000));
    QCOMPARE(journal->resyncs(), 1);

    const QList<Seen> all = recordsFrom(journal->journal(), start);
    QHash<quint64, QString> oldName;
    QHash<quint64, QString> newName;
    int deletions = 0;
    int creations = 0;
    for (const Seen& s : all) {
        if (s.name == QLatin1String("trigger.txt"))
            continue;
        deletions += (s.reason & ReasonFileDelete) ? 1 : 0;
        creations += (s.reason & ReasonFileCreate) ? 1 : 0;
        if (s.reason & ReasonRenameOldName)
            oldName.insert(s.fileRef, s.name);
        if (s.reason == (ReasonRenameNewName | ReasonClose) && oldName.contains(s.fileRef))
            newName.insert(s.fileRef, s.name);
    }
    int paired = 0;
    for (int i = 0; i < files; ++i) {
        const quint64 ref = gatedRef(target(i));
        if (oldName.value(ref) == QStringLiteral("f%1.txt").arg(i) && newName.value(ref) == QStringLiteral("g%1.txt").arg(i))
            ++paired;
    }
    qInfo("%d renames past a queue of %d events: %d told as renames, %d deletions, %d creations", files, queued,
          paired, deletions, creations);
    QCOMPARE(paired, files);
    QCOMPARE(deletions, 0);
    QCOMPARE(creations, 0);
}

QTEST_GUILESS_MAIN(TestChangeFeed)
#include "test_changefeed.moc"
