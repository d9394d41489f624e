#include "NtfsImage.h"
#include "ProgramRun.h"

#include "Base/DateTime.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>

namespace {

using IngestTest::stored;
using IngestTest::writeFile;

void markScanned(const wchar_t* disk)
{
    DiskScanCachePtr record(new DiskScanCache());
    record->disk = disk;
    record->scanned = 1;
    DiskScanCacheService::getSingleton().add(record);
}

int storedCount(const QStringList& paths)
{
    int n = 0;
    for (const QString& path : paths)
        n += stored(path) ? 1 : 0;
    return n;
}

// Files stored with the text "text N", N their place in the list.
int storedWithText(const QStringList& paths)
{
    int n = 0;
    for (int i = 0; i < paths.size(); ++i) {
        const FileDataPtr record = stored(paths[i]);
        n += record && record->content == QStringLiteral("text %1").arg(i).toStdWString() ? 1 : 0;
    }
    return n;
}

QString rowsText(const std::vector<FileItemCachePtr>& rows)
{
    QStringList out;
    for (const FileItemCachePtr& row : rows)
        out << QStringLiteral("%1 %2").arg(row->id).arg(QString::fromStdWString(row->fullPath));
    return out.join('\n');
}

} // namespace

// Rows queued for a volume that is away while the program runs: they take
// no place in a batch, stay where they are untouched, and are stored from
// their own volume only (never from another one mounted in its place).
class TestAwayRows : public QObject
{
    Q_OBJECT

    // Declared before the runs, so that programs end before the unmounts.
    QTemporaryDir volumeDir;
    std::unique_ptr<NtfsImage> x; // away, its rows queued
    std::unique_ptr<NtfsImage> y; // mounted: new files come here
    std::unique_ptr<NtfsImage> z; // another image with some of x's paths
    std::unique_ptr<ProgramRun> run;
    QProcess* program = nullptr;

    static QString awayPath(NtfsImage& image, int i)
    {
        return image.mountPoint() + QStringLiteral("/away/%1/f%2.txt").arg(i / 100).arg(i);
    }

    // Fills an image through a mount, then leaves it unmounted.
    static bool fill(NtfsImage& image, int count, const QByteArray& text, int step = 1)
    {
        if (!image.mount())
            return false;
        for (int i = 0; i < count; i += step) {
            if (!writeFile(awayPath(image, i), text + QByteArray::number(i)))
                return false;
        }
        return image.unmount();
    }

    void startProgram(const QString& announcePeriod)
    {
        run = std::make_unique<ProgramRun>();
        QVERIFY(run->prepare() && run->openDatabase());
        IngestTest::addFileType("txt");
        markScanned(L"X");
        markScanned(L"Y");
        run->environment.insert("TAMSEL_ANNOUNCE_PERIOD", announcePeriod);
        run->volumes = QStringLiteral("X=%1,%2;Y=%3,%4").arg(x->path(), x->mountPoint(), y->path(), y->mountPoint());
    }

    void launch()
    {
        const int starts = run->startLines();
        program = run->start();
        QVERIFY(program);
        QTRY_COMPARE_WITH_TIMEOUT(run->startLines(), starts + 1, ProgramRun::HangMs);
    }

    // Writes a new file on y and returns the milliseconds until it is
    // stored; -1 when it is not stored within the hang bound.
    qint64 storeNewFile(const QString& name)
    {
        const QString path = y->mountPoint() + "/new/" + name;
        if (!writeFile(path, "new file"))
            return -1;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ProgramRun::HangMs) {
            if (stored(path))
                return timer.elapsed();
            QTest::qWait(20);
        }
        return -1;
    }

    // The first new files wait for the change journal to be read.
    void waitForJournal()
    {
        QVERIFY2(ProgramRun::probeUntilStored(y->mountPoint()), "no new file on the mounted volume was stored");
    }

    void stopProgram()
    {
        ProgramRun::signal(program, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(program), 0);
        program = nullptr;
    }

private slots:
    void init()
    {
        const QString unavailable = NtfsImage::unavailable(true);
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        QVERIFY(volumeDir.isValid());
        x = std::make_unique<NtfsImage>(volumeDir.filePath("x"));
        y = std::make_unique<NtfsImage>(volumeDir.filePath("y"));
        z = std::make_unique<NtfsImage>(volumeDir.filePath("z"));
        for (NtfsImage* image : {x.get(), y.get(), z.get()}) {
            QVERIFY(QDir().mkpath(QFileInfo(image->path()).path()));
            if (!image->create(16))
                QSKIP(qPrintable(image->error()));
        }
        if (!y->mount())
            QSKIP(qPrintable("ntfs-3g cannot mount here: " + y->error()));
    }

    void cleanup()
    {
        if (program)
            stopProgram();
        run.reset();
        // z mounted by hand at x's mount point.
        while (QProcess::execute("fusermount", {"-u", x->mountPoint()}) == 0) {
        }
        QVERIFY2(z->letGo(), qPrintable(z->error()));
        x.reset();
        y.reset();
        z.reset();
    }

    // 600 rows of an away volume, the default announce period: a new file
    // on a mounted volume is stored as with an empty queue, the away rows
    // stay queued as they were, with no attempt counted.
    void newFileIsStoredPastAwayRows()
    {
        const int count = 600;
        QVERIFY2(fill(*x, count, "x text "), qPrintable(x->error()));
        startProgram(QString()); // the program's own period
        for (int i = 0; i < count; ++i)
            IngestTest::queueRow(awayPath(*x, i));
        const std::vector<FileItemCachePtr> before = FileItemCacheSerivice::getSingleton().getDatas(count + 1);
        QCOMPARE(int(before.size()), count);
        launch();

        waitForJournal();
        const qint64 ms = storeNewFile("n1.txt");
        QVERIFY2(ms >= 0, "the new file was not stored");
        qInfo("new file stored %.2f s after it was written, %d away rows queued", ms / 1000.0, count);

        std::vector<FileItemCachePtr> after = FileItemCacheSerivice::getSingleton().getDatas(count + 100);
        after.erase(std::remove_if(after.begin(), after.end(),
                                   [this](const FileItemCachePtr& row) {
                                       return !QString::fromStdWString(row->fullPath).startsWith(x->mountPoint());
                                   }),
                    after.end());
        QCOMPARE(rowsText(after), rowsText(before));
        std::vector<int> ids;
        for (const FileItemCachePtr& row : before)
            ids.push_back(row->id);
        QCOMPARE(FileItemCacheSerivice::getSingleton().getAttempts(ids), std::vector<int>(ids.size(), 0));
        for (int i = 0; i < count; i += 37)
            QVERIFY(!stored(awayPath(*x, i)));
    }

    // Files deleted from a mounted volume while the program runs: the last
    // file of a folder, which leaves an empty folder as unmounting leaves a
    // mount point, and one file of a fuller folder. Their change rows leave
    // the queue within a few announcements, nothing is stored for them, and
    // the first page of the next start removes their records.
    void deletedFilesLeaveTheQueue()
    {
        startProgram("300");
        launch();
        waitForJournal();
        const QString lone = y->mountPoint() + "/lone/only.txt";
        const QString fuller = y->mountPoint() + "/fuller/a.txt";
        const QString kept = y->mountPoint() + "/fuller/b.txt";
        for (const QString& path : {lone, fuller, kept})
            QVERIFY(writeFile(path, "text"));
        QTRY_VERIFY_WITH_TIMEOUT(stored(lone) && stored(fuller) && stored(kept), ProgramRun::HangMs);
        QTRY_COMPARE_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count(), 0, ProgramRun::HangMs);
        // The deletions come later than the records on the millisecond clock.
        const FileDataPtr loneBefore = stored(lone);
        const FileDataPtr fullerBefore = stored(fuller);
        QTRY_VERIFY(Base::DateTime::now().toMSecsSinceEpoch() > loneBefore->updateTime.toMSecsSinceEpoch()
                    && Base::DateTime::now().toMSecsSinceEpoch() > fullerBefore->updateTime.toMSecsSinceEpoch());

        QVERIFY(QFile::remove(lone) && QFile::remove(fuller));
        QVERIFY(QDir(y->mountPoint() + "/lone").isEmpty());
        // Written after the deletions: the journal queues its row behind theirs.
        const QString after = y->mountPoint() + "/after.txt";
        QVERIFY(writeFile(after, "after"));
        QTRY_VERIFY_WITH_TIMEOUT(stored(after), ProgramRun::HangMs);
        QTRY_COMPARE_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count(), 0, ProgramRun::HangMs);
        // Left as they were: nothing read or stored for a file that is gone.
        for (const FileDataPtr& before : {loneBefore, fullerBefore}) {
            const FileDataPtr now = stored(QString::fromStdWString(before->fullPath));
            QVERIFY(now);
            QCOMPARE(now->updateTime.toMSecsSinceEpoch(), before->updateTime.toMSecsSinceEpoch());
            QCOMPARE(now->content, before->content);
        }
        stopProgram();

        launch();
        QTRY_VERIFY_WITH_TIMEOUT(!stored(lone) && !stored(fuller), ProgramRun::HangMs);
        QVERIFY(stored(kept) && stored(after));
        QCOMPARE(FileItemCacheSerivice::getSingleton().count(), 0);
        stopProgram();
    }

    // Another image mounted where the away volume belongs: none of the away
    // rows is stored, from it or empty; once the right volume is back,
    // every row is stored with its own text.
    void anotherImageAtTheMountPointStoresNothing()
    {
        const int count = 200;
        QVERIFY2(fill(*x, count, "x text "), qPrintable(x->error()));
        // Every other path is on z too, with another text.
        QVERIFY2(fill(*z, count, "z text ", 2), qPrintable(z->error()));
        QVERIFY(QProcess::execute("ntfs-3g", {z->path(), x->mountPoint()}) == 0);
        QVERIFY(QFile::exists(awayPath(*x, 0)));

        startProgram("300");
        for (int i = 0; i < count; ++i)
            IngestTest::queueRow(awayPath(*x, i));
        launch();
        waitForJournal();
        // More new files than a few batches hold: batches pass while z is there.
        QStringList news;
        for (int i = 0; i < 100; ++i) {
            news << y->mountPoint() + QStringLiteral("/more/m%1.txt").arg(i);
            QVERIFY(writeFile(news.last(), "more"));
        }
        // Not stored with nothing queued for them: lost on the way, not slow.
        const auto stalled = [&](const QStringList& paths) {
            return QStringLiteral("%1 of %2 stored, %3 rows queued")
                .arg(storedCount(paths))
                .arg(paths.size())
                .arg(FileItemCacheSerivice::getSingleton().count());
        };
        QVERIFY2(ProgramRun::waitForCount([&] { return storedCount(news); }, int(news.size())), qPrintable(stalled(news)));
        QStringList away;
        for (int i = 0; i < count; ++i)
            away << awayPath(*x, i);
        QCOMPARE(storedCount(away), 0);
        // A new file's row of a later change may still be queued a moment:
        // only the away rows stay.
        const auto queued = [] { return FileItemCacheSerivice::getSingleton().count(); };
        QVERIFY2(ProgramRun::waitForCount([&] { return count - queued(); }, 0), qPrintable(stalled(news)));
        QCOMPARE(queued(), count);
        QCOMPARE(storedCount(away), 0);

        // The right volume back.
        // A reader outside the test (a sync of every mount) makes it busy
        // for a moment.
        QDeadlineTimer busy(ProgramRun::HangMs);
        while (QProcess::execute("fusermount", {"-u", x->mountPoint()}) != 0) {
            QVERIFY2(!busy.hasExpired(), "the image at the mount point stays busy");
            QTest::qWait(100);
        }
        QElapsedTimer unmounted;
        unmounted.start();
        QVERIFY2(z->letGo(), qPrintable(z->error()));
        qInfo("the other image's ntfs-3g ended %.1f s after its unmount", unmounted.elapsed() / 1000.0);
        QVERIFY2(x->mount(), qPrintable(x->error()));
        QVERIFY2(ProgramRun::waitForCount([&] { return storedCount(away); }, count), qPrintable(stalled(away)));
        for (int i = 0; i < count; ++i)
            QCOMPARE(QString::fromStdWString(stored(away[i])->content), QStringLiteral("x text %1").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count(), 0, ProgramRun::HangMs);
        stopProgram();
    }

    // A stored folder of 90 files, three levels deep, deleted; then a file
    // written. Half the files were there before the program started: their
    // folders are read from the volume only when their deletions come, gone
    // by then. The others were written while it ran: the journal knows
    // their folders. Each row of a deleted file leaves the queue at its
    // first pass: none is taken a second time while the new file waits,
    // none says "given up", none is made for the volume root and the bare
    // name.
    void deletedFolderLeavesTheQueueAtOnce()
    {
        const QString folder = y->mountPoint() + "/gone";
        QStringList paths;
        const auto writeHalf = [&](const QString& half) {
            for (int i = paths.size(), end = paths.size() + 45; i < end; ++i) {
                paths << folder + QStringLiteral("/%1/d%2/e/f%3.txt").arg(half).arg(i % 3).arg(i);
                if (!writeFile(paths.last(), QByteArray("text ") + QByteArray::number(i)))
                    return false;
            }
            return true;
        };
        QVERIFY(writeHalf("before"));
        startProgram("2000");
        // Queued as the full scan queues them.
        for (const QString& path : paths)
            IngestTest::queueRow(path);
        launch();
        waitForJournal();
        QVERIFY(writeHalf("while"));
        QTRY_COMPARE_WITH_TIMEOUT(storedWithText(paths), int(paths.size()), ProgramRun::HangMs);
        QTRY_COMPARE_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count(), 0, ProgramRun::HangMs);

        QVERIFY(QDir(folder).removeRecursively());
        const QString after = y->mountPoint() + "/after.txt";
        QVERIFY(writeFile(after, "after"));
        // Until the new file is stored and the queue is empty: the attempts
        // of the deleted files' rows, and when the new file's row came.
        int mostAttempts = 0;
        QElapsedTimer timer;
        timer.start();
        qint64 queuedAt = -1;
        qint64 storedAt = -1;
        QDeadlineTimer stalled(ProgramRun::HangMs);
        int left = -1;
        for (;;) {
            if (storedAt < 0 && stored(after))
                storedAt = timer.elapsed();
            const std::vector<FileItemCachePtr> rows = FileItemCacheSerivice::getSingleton().getDatas(1000);
            if (storedAt >= 0 && rows.empty())
                break;
            std::vector<int> ids;
            for (const FileItemCachePtr& row : rows) {
                const QString path = QString::fromStdWString(row->fullPath);
                if (path.startsWith(folder + '/'))
                    ids.push_back(row->id);
                else if (path == after && queuedAt < 0)
                    queuedAt = timer.elapsed();
            }
            for (int attempts : FileItemCacheSerivice::getSingleton().getAttempts(ids))
                mostAttempts = std::max(mostAttempts, attempts);
            // The bound runs from the last row that left.
            if (int(rows.size()) != left) {
                left = int(rows.size());
                stalled.setRemainingTime(ProgramRun::HangMs);
            }
            QVERIFY2(!stalled.hasExpired(), storedAt < 0 ? "the new file was not stored" : "rows stay queued");
            QTest::qWait(20);
        }
        qInfo("new file stored %lld ms after it was written, %lld ms after its row was seen queued "
              "(announce period 2000 ms)",
              storedAt, queuedAt < 0 ? -1LL : storedAt - queuedAt);
        QVERIFY2(mostAttempts <= 1,
                 qPrintable(QStringLiteral("a deleted file's row was taken %1 times").arg(mostAttempts + 1)));
        // The worker writes a debug line with the path of each row it reads.
        static const QRegularExpression bare(QStringLiteral("^f\\d+\\.txt$"));
        QStringList wrong;
        QStringList givenUp;
        for (const QString& line : run->logLines()) {
            const int at = line.indexOf(y->mountPoint() + '/');
            if (at >= 0 && bare.match(line.mid(at + y->mountPoint().size() + 1)).hasMatch())
                wrong << line;
            if (line.contains("given up"))
                givenUp << line;
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 5).join('\n')));
        QVERIFY2(givenUp.isEmpty(), qPrintable(givenUp.mid(0, 5).join('\n')));
        stopProgram();
    }

    // New files (no record yet) of a volume that only the mount table
    // names, found there at the start or mounted later, queued while it is
    // unplugged: a file elsewhere is stored past them, they wait untouched,
    // and once it is back each is stored with its text.
    void newFilesWaitForTheirVolume_data()
    {
        QTest::addColumn<bool>("mountedAtStart");
        QTest::newRow("in the mount table at the start") << true;
        QTest::newRow("mounted after the start") << false;
    }

    void newFilesWaitForTheirVolume()
    {
        QFETCH(bool, mountedAtStart);
        startProgram("2000");
        // No volume table: where volumes belong, only the mount table tells.
        run->volumes.clear();
        if (!mountedAtStart)
            QVERIFY2(y->unmount(), qPrintable(y->error()));
        launch();
        if (!mountedAtStart)
            QVERIFY2(y->mount(), qPrintable(y->error()));
        // A file of it stored: the program has seen it mounted.
        const QString seen = y->mountPoint() + "/seen.txt";
        QVERIFY(writeFile(seen, "seen"));
        IngestTest::queueRow(seen, 1);
        QTRY_VERIFY_WITH_TIMEOUT(stored(seen), ProgramRun::HangMs);

        const int count = 100;
        QStringList news;
        for (int i = 0; i < count; ++i) {
            news << y->mountPoint() + QStringLiteral("/new/n%1.txt").arg(i);
            QVERIFY(writeFile(news.last(), QByteArray("text ") + QByteArray::number(i)));
        }
        QVERIFY2(y->unmount(), qPrintable(y->error()));
        for (const QString& path : news)
            IngestTest::queueRow(path, 1);
        const QString elsewhere = run->path("files/elsewhere.txt");
        QVERIFY(writeFile(elsewhere, "elsewhere"));
        IngestTest::queueRow(elsewhere, 1);
        QTRY_VERIFY_WITH_TIMEOUT(stored(elsewhere), ProgramRun::HangMs);
        QCOMPARE(storedCount(news), 0);
        QCOMPARE(FileItemCacheSerivice::getSingleton().count(), count);

        QVERIFY2(y->mount(), qPrintable(y->error()));
        QTRY_COMPARE_WITH_TIMEOUT(storedWithText(news), count, ProgramRun::HangMs);
        QTRY_COMPARE_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count(), 0, ProgramRun::HangMs);
        stopProgram();
    }

    // A file in a folder of mode 000, the program run as a user who may not
    // look into it: its row is not taken as gone. It waits, a file queued
    // behind it is stored, and once the folder is opened the file is stored
    // with its text.
    void closedFolderWaitsUntilOpened()
    {
        if (!ProgramRun::canRunAsUser())
            QSKIP("needs root and setpriv (util-linux) to run the program as another user");
        startProgram("2000");
        run->volumes.clear();
        run->user = 61873;
        const QString closed = run->path("files/closed");
        const QString inside = closed + "/inside.txt";
        QVERIFY(writeFile(inside, "text 0"));
        QVERIFY(QFile::setPermissions(closed, QFileDevice::Permissions()));
        const QString open = run->path("files/open.txt");
        QVERIFY(writeFile(open, "open"));
        // Full-scan rows, as the scan queues them.
        IngestTest::queueRow(inside);
        IngestTest::queueRow(open);
        launch();
        QTRY_VERIFY_WITH_TIMEOUT(stored(open), ProgramRun::HangMs);
        QVERIFY(!stored(inside));
        QCOMPARE(FileItemCacheSerivice::getSingleton().count(), 1);

        QVERIFY(QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                  | QFileDevice::ReadOther | QFileDevice::ExeOther));
        QTRY_COMPARE_WITH_TIMEOUT(storedWithText({inside}), 1, ProgramRun::HangMs);
        QTRY_COMPARE_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count(), 0, ProgramRun::HangMs);
        stopProgram();
    }
};

QTEST_GUILESS_MAIN(TestAwayRows)
#include "test_away_rows.moc"
