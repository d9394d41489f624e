#include "NtfsImage.h"
#include "ProgramRun.h"
#include "TmpfsMount.h"

#include "Base/DateTime.h"

#include <QtTest>

#include <csignal>
#include <memory>

namespace {

using IngestTest::stored;
using IngestTest::writeFile;

FileDataPtr addRecord(const QString& path, qint64 updateTime)
{
    FileDataPtr record(new FileData());
    record->fullPath = path.toStdWString();
    record->extension = L"txt";
    record->updateTime = Base::DateTime(updateTime);
    record->content = L"text";
    return FileDataService::getSingleton().add(record) ? record : FileDataPtr();
}

void markScanned(const wchar_t* disk)
{
    DiskScanCachePtr record(new DiskScanCache());
    record->disk = disk;
    record->scanned = 1;
    DiskScanCacheService::getSingleton().add(record);
}

} // namespace

// Files that went while the program was stopped: its first page removes the
// records of files gone from mounted volumes (a file, a folder deleted, a
// folder renamed) and keeps those of volumes that are away (an NTFS image of
// the volume table unmounted, a share unmounted from its folder).
class TestMissingFiles : public QObject
{
    Q_OBJECT

    // Declared before the runs, so that programs end before the unmounts.
    QTemporaryDir volumeDir;
    std::unique_ptr<NtfsImage> x;
    std::unique_ptr<NtfsImage> y;
    std::unique_ptr<TmpfsMount> share; // mounted by hand where no table looks: a share

private slots:
    void init()
    {
        const QString unavailable = NtfsImage::unavailable(true);
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        QVERIFY(volumeDir.isValid());
        x = std::make_unique<NtfsImage>(volumeDir.filePath("x"));
        y = std::make_unique<NtfsImage>(volumeDir.filePath("y"));
        QVERIFY(QDir().mkpath(volumeDir.filePath("x")) && QDir().mkpath(volumeDir.filePath("y")));
        if (!x->create(16) || !y->create(16))
            QSKIP(qPrintable(x->error() + y->error()));
        if (!x->mount() || !y->mount())
            QSKIP(qPrintable("ntfs-3g cannot mount here: " + x->error() + y->error()));
        share = std::make_unique<TmpfsMount>(volumeDir.filePath("share"), 1024);
        if (!share->mount())
            QSKIP(qPrintable("cannot mount a tmpfs here (root only): " + share->error()));
    }

    void cleanup()
    {
        share.reset();
        x.reset();
        y.reset();
    }

    void goneRemovedAwayKept()
    {
        const QString mx = x->mountPoint() + '/';
        const QString my = y->mountPoint() + '/';
        const QString ms = volumeDir.filePath("share") + '/';
        const QStringList kept{mx + "docs/keep.txt", my + "docs/a.txt", my + "b.txt", ms + "docs/s.txt",
                               ms + "t.txt"};
        const QStringList removed{mx + "docs/single.txt", mx + "docs/sub/a.txt", mx + "proj/gone/a.txt",
                                  mx + "proj/gone/b.txt", mx + "old/c.txt"};
        for (const QString& path : kept + removed)
            QVERIFY2(writeFile(path, "text"), qPrintable(path));

        ProgramRun run;
        QVERIFY(run.prepare() && run.openDatabase());
        IngestTest::addFileType("txt");
        markScanned(L"X");
        markScanned(L"Y");
        // Stored while everything was there. The records to remove are the
        // oldest, so the page's check reaches them last: once they are gone,
        // the others were judged.
        const qint64 now = Base::DateTime::now().toMSecsSinceEpoch();
        for (const QString& path : kept)
            QVERIFY(addRecord(path, now));
        for (const QString& path : removed)
            QVERIFY(addRecord(path, now - 3600 * 1000));

        // While the program is stopped: a file deleted, a folder deleted
        // beside other files, the only folder of a folder deleted, a folder
        // renamed; the second volume and the share unmounted.
        QVERIFY(QFile::remove(mx + "docs/single.txt"));
        QVERIFY(QDir(mx + "docs/sub").removeRecursively());
        QVERIFY(QDir(mx + "proj/gone").removeRecursively());
        QVERIFY(QDir().rename(mx + "old", mx + "new"));
        QVERIFY2(y->unmount(), qPrintable(y->error()));
        QVERIFY2(share->unmount(), qPrintable(share->error()));
        QVERIFY(QDir(ms).isEmpty() && QDir(my).isEmpty());

        run.volumes = QStringLiteral("X=%1,%2;Y=%3,%4").arg(x->path(), x->mountPoint(), y->path(), y->mountPoint());
        QProcess* program = run.start();
        QVERIFY(program);
        QTRY_COMPARE_WITH_TIMEOUT(run.startLines(), 1, ProgramRun::HangMs);
        const auto left = [](const QStringList& paths) {
            QStringList out;
            for (const QString& path : paths) {
                if (stored(path))
                    out << path;
            }
            return out;
        };
        QTRY_COMPARE_WITH_TIMEOUT(left(removed), QStringList(), 30000);
        QCOMPARE(left(kept), kept);

        ProgramRun::signal(program, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(program), 0);
        QCOMPARE(left(kept), kept);
        QCOMPARE(FileDataService::getSingleton().getPageDatas(-1, -1, {}, {}, false, false, 1, 100).total,
                 kept.size());
    }
};

QTEST_GUILESS_MAIN(TestMissingFiles)
#include "test_missing_files.moc"
