#include "NtfsImage.h"
#include "ProgramRun.h"

#include <QElapsedTimer>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

using IngestTest::addFileType;
using IngestTest::stored;
using IngestTest::writeFile;

// A rename of the file system itself (QFile::rename may copy instead).
bool renameEntry(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}


// Files by path with their texts.
using Files = QMap<QString, QString>;

} // namespace

// The program on a real ntfs-3g volume that changes under it while it runs:
// the volume unmounted and mounted again, folders renamed and moved.
class TestVolumeChanges : public QObject
{
    Q_OBJECT

private:
    // Declared before the run, so that the program ends before the unmount.
    QTemporaryDir volumeDir;
    std::unique_ptr<NtfsImage> image;
    QString m; // mount point with a trailing "/"
    std::unique_ptr<ProgramRun> run;
    QProcess* program = nullptr;

    // Mounts a new image holding `files`, flushed to the image before the
    // program starts.
    bool makeVolume(int megabytes, const Files& files, QString& why)
    {
        image = std::make_unique<NtfsImage>(volumeDir.path());
        if (!image->create(megabytes) || !image->mount()) {
            why = "ntfs-3g cannot mount here: " + image->error();
            return false;
        }
        m = image->mountPoint() + '/';
        QDir().mkpath(m + "docs");
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (!writeFile(m + it.key(), it.value().toUtf8())) {
                why = "cannot fill the image";
                return false;
            }
        }
        if (!image->unmount() || !image->mount()) {
            why = image->error();
            return false;
        }
        return true;
    }

    // Starts the program on the volume, marked as scanned, and waits until
    // its change journal is read: a probe file written then is stored.
    void startProgram()
    {
        run = std::make_unique<ProgramRun>();
        QVERIFY(run->prepare() && run->openDatabase());
        addFileType("txt");
        DiskScanCachePtr disk(new DiskScanCache());
        disk->disk = L"X";
        disk->scanned = 1;
        QVERIFY(DiskScanCacheService::getSingleton().add(disk));
        run->volumes = QStringLiteral("X=%1,%2").arg(image->path(), image->mountPoint());
        program = run->start();
        QVERIFY(program);
        QTRY_COMPARE_WITH_TIMEOUT(run->startLines(), 1, ProgramRun::HangMs);
        waitForJournal();
    }

    // Probe files until one is stored: the journal is read from then on.
    void waitForJournal()
    {
        QVERIFY2(ProgramRun::probeUntilStored(image->mountPoint()), "the change journal was never read");
    }

    void stopProgram()
    {
        ProgramRun::signal(program, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(program), 0);
        run.reset();
        program = nullptr;
    }

    // Waits until every file is stored with its text; returns how many are.
    static int waitAllStored(const Files& files, int timeoutMs)
    {
        Files left = files;
        QElapsedTimer timer;
        timer.start();
        while (!left.isEmpty() && timer.elapsed() < timeoutMs) {
            for (auto it = left.begin(); it != left.end();) {
                const FileDataPtr record = stored(it.key());
                if (record && QString::fromStdWString(record->content) == it.value())
                    it = left.erase(it);
                else
                    ++it;
            }
            if (!left.isEmpty())
                QTest::qWait(200);
        }
        return int(files.size() - left.size());
    }

    static Files folderOf(const QString& folder, int count, const QString& text)
    {
        Files files;
        for (int i = 0; i < count; ++i)
            files.insert(QStringLiteral("%1/f%2.txt").arg(folder).arg(i), text + QString::number(i));
        return files;
    }

    Files under(const QString& newFolder, const Files& files, const QString& oldFolder)
    {
        Files moved;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            moved.insert(m + newFolder + it.key().mid(oldFolder.size()), it.value());
        return moved;
    }

private slots:
    void init()
    {
        const QString unavailable = NtfsImage::unavailable(true);
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        QVERIFY(volumeDir.isValid());
    }

    void cleanup()
    {
        if (program)
            stopProgram();
        run.reset();
        image.reset();
    }

    void journalFollowsTheVolumeBack_data()
    {
        QTest::addColumn<QStringList>("unmount");
        QTest::newRow("unmounted") << QStringList{"fusermount", "-u"};
        QTest::newRow("lazily unmounted") << QStringList{"umount", "-l"};
    }

    void journalFollowsTheVolumeBack()
    {
        QFETCH(QStringList, unmount);
        QString why;
        if (!makeVolume(16, {{"docs/old.txt", "old"}}, why))
            QSKIP(qPrintable(why));
        startProgram();
        if (QTest::currentTestFailed())
            return;

        for (int round = 1; round <= 2; ++round) {
            QTRY_COMPARE_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count(), 0, 30000);
            // Busy while the program reads a folder of it: tried until it lets go.
            bool gone = false;
            QTRY_VERIFY2_WITH_TIMEOUT(gone || (gone = image->run(unmount.first(), {unmount.at(1), image->mountPoint()})),
                                      qPrintable(image->error()), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(!image->served(), 30000);
            QVERIFY2(image->mount(), qPrintable(image->error()));
            // Made as soon as the volume is back, in an old folder and a new one.
            const Files files{{m + QStringLiteral("docs/after%1.txt").arg(round), QStringLiteral("back %1").arg(round)},
                              {m + QStringLiteral("new%1/inner.txt").arg(round), QStringLiteral("inner %1").arg(round)}};
            for (auto it = files.cbegin(); it != files.cend(); ++it)
                QVERIFY(writeFile(it.key(), it.value().toUtf8()));
            QElapsedTimer timer;
            timer.start();
            QCOMPARE(waitAllStored(files, 60000), int(files.size()));
            qInfo("round %d: %d files made after the volume was back stored with their text %lld ms after",
                  round, int(files.size()), timer.elapsed());
        }
        QVERIFY(!stored(m + "docs/old.txt")); // never changed, never scanned
        QCOMPARE(program->state(), QProcess::Running);
    }

    void movedFoldersAreFoundUnderTheirNewPaths()
    {
        QString why;
        if (!makeVolume(32, {{"parent/keep.txt", "parent"}}, why))
            QSKIP(qPrintable(why));
        startProgram();
        if (QTest::currentTestFailed())
            return;

        // 200 files in each of two folders, stored through the journal.
        const Files first = folderOf("docs/first", 200, "first ");
        const Files second = folderOf("docs/second", 200, "second ");
        Files all;
        for (const Files* files : {&first, &second}) {
            for (auto it = files->cbegin(); it != files->cend(); ++it) {
                QVERIFY(writeFile(m + it.key(), it.value().toUtf8()));
                all.insert(m + it.key(), it.value());
            }
        }
        QCOMPARE(waitAllStored(all, 120000), 400);
        QTRY_COMPARE_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count(), 0, 30000);

        // One renamed, the other moved under another parent.
        QElapsedTimer timer;
        timer.start();
        QVERIFY(renameEntry(m + "docs/first", m + "docs/first renamed"));
        QVERIFY(renameEntry(m + "docs/second", m + "parent/second"));
        Files moved = under("docs/first renamed", first, "docs/first");
        moved.insert(under("parent/second", second, "docs/second"));
        const int found = waitAllStored(moved, 120000);
        qInfo("%d of %d files of a renamed and a moved folder stored under their new paths %lld ms after the moves",
              found, int(moved.size()), timer.elapsed());
        QCOMPARE(found, 400);
        // Only the moved folders are walked.
        QVERIFY(!stored(m + "parent/keep.txt"));
    }

    void renamedFolderOfFiveThousandFiles()
    {
        const int total = 5000;
        const Files files = folderOf("docs/storm", total, "storm file ");
        QString why;
        if (!makeVolume(128, files, why))
            QSKIP(qPrintable(why));
        startProgram();
        if (QTest::currentTestFailed())
            return;

        QElapsedTimer timer;
        timer.start();
        QVERIFY(renameEntry(m + "docs/storm", m + "docs/storm renamed"));
        const Files moved = under("docs/storm renamed", files, "docs/storm");
        const int found = waitAllStored(moved, 240000);
        qInfo("%d of %d files of a renamed folder stored under the new path %lld ms after the rename; peak resident "
              "memory %ld KiB",
              found, total, timer.elapsed(), ProgramRun::peakMemoryKiB(program));
        QCOMPARE(found, total);
        QTRY_COMPARE_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count(), 0, 30000);
    }
};

QTEST_GUILESS_MAIN(TestVolumeChanges)
#include "test_volume_changes.moc"
