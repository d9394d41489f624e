#include "StorePasses.h"
#include "TaggedFiles.h"
#include "TmpfsMount.h"
#include "VolumeProgram.h"

#include <sqlite3.h>

namespace {

using IngestTest::stored;
using IngestTest::writeFile;
using TaggedFiles::Records;
using TaggedFiles::storedUnder;

} // namespace

// Files and folders renamed or moved on a real ntfs-3g volume while the
// program runs: their records keep ids, tags and groups, also when the
// program is killed or the store refuses writes meanwhile.
class TestRenames : public QObject, private VolumeProgram
{
    Q_OBJECT

private:
    TaggedFiles::TagAndGroup marks;

    // The page's pass over the records, as the work area runs it: records of
    // files that are gone are removed, until a pass removes none.
    void showPages() { QVERIFY2(StorePasses::dropMissing(run->volumes), "pages kept finding missing files"); }

    void waitQueueEmpty() { QVERIFY(StorePasses::queueEmptied(ProgramRun::HangMs)); }

    std::function<QString(const QString&)> folderMove(const QString& from, const QString& to)
    {
        return [this, from, to](const QString& path) { return m + to + path.mid(m.size() + from.size()); };
    }

private slots:
    void init() { initVolume(); }
    void cleanup() { cleanupVolume(); }

    // A file with a tag and a group renamed in its folder, then moved to
    // another; then a file renamed twice within a second.
    void renamedFileKeepsTagAndGroup()
    {
        if (!startOnNewVolume(16))
            return;
        QVERIFY(marks.make());
        const QString first = m + QString::fromUtf8("docs/董事会决议.txt");
        const QString a = m + "docs/a.txt";
        const Files files{{first, QString::fromUtf8("第一次董事会决议")}, {a, "a b c"}};
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY(writeFile(it.key(), it.value().toUtf8()));
        QCOMPARE(waitAllStored(files, ProgramRun::HangMs), int(files.size()));
        waitQueueEmpty();
        const Records kept = marks.tagStored(files, true);
        QCOMPARE(kept.size(), files.size());

        const QString renamed = m + QString::fromUtf8("docs/董事会决议-定稿.txt");
        const QString moved = m + QString::fromUtf8("archive/2024/董事会决议-定稿.txt");
        QVERIFY(QDir().mkpath(m + "archive/2024"));
        const QString c = m + "docs/c.txt";
        struct Step
        {
            QString from;
            QString to;
            QString file;
        };
        const QList<Step> steps{{first, renamed, first}, {renamed, moved, first}};
        for (const Step& step : steps) {
            QVERIFY(renameEntry(step.from, step.to));
            QTRY_VERIFY_WITH_TIMEOUT(stored(step.to) && stored(step.to)->id == kept[step.file].id, ProgramRun::HangMs);
            waitQueueEmpty();
            showPages();
            const int found = marks.keptUnderNewPaths({{step.file, kept[step.file]}},
                                                [&](const QString&) { return step.to; }, true, true);
            qInfo("renamed %s -> %s: %d of 1 record with its id, text, tag and group", qPrintable(step.from),
                  qPrintable(step.to), found);
            QCOMPARE(found, 1);
            QVERIFY(!stored(step.from));
        }

        // a -> b -> c at once.
        const QString b = m + "docs/b.txt";
        QVERIFY(renameEntry(a, b));
        QVERIFY(renameEntry(b, c));
        QTRY_VERIFY_WITH_TIMEOUT(stored(c) && stored(c)->id == kept[a].id, ProgramRun::HangMs);
        waitQueueEmpty();
        showPages();
        const int found = marks.keptUnderNewPaths({{a, kept[a]}}, [&](const QString&) { return c; }, true, true);
        qInfo("renamed a -> b -> c: %d of 1 record with its id, text, tag and group", found);
        QCOMPARE(found, 1);
        QVERIFY(!stored(a));
        QVERIFY(!stored(b));

        // Saved the way editors save: the file put aside under a backup name,
        // the new text written under a temporary one and renamed into place.
        QVERIFY(renameEntry(c, c + ".bak"));
        QVERIFY(writeFile(m + "docs/c.tmp", "saved again"));
        QVERIFY(renameEntry(m + "docs/c.tmp", c));
        QVERIFY(QFile::remove(c + ".bak"));
        QTRY_VERIFY_WITH_TIMEOUT(stored(c) && stored(c)->content == L"saved again", ProgramRun::HangMs);
        waitQueueEmpty();
        showPages();
        const int saved = marks.keptUnderNewPaths({{c, {kept[a].id, "saved again"}}}, [](const QString& p) { return p; },
                                            true, true);
        qInfo("saved through a backup and a temporary name: %d of 1 record with its id, new text, tag and group",
              saved);
        QCOMPARE(saved, 1);
        QCOMPARE(program->state(), QProcess::Running);
    }

    // A folder of 200 tagged files renamed, and another moved under a new
    // parent (only the moved folders are walked).
    void renamedFoldersKeepTheirFilesTags()
    {
        if (!startOnNewVolume(32, {{"parent/keep.txt", "parent"}}))
            return;
        QVERIFY(marks.make());
        const Files first = folderOf("docs/first", 200, "first ");
        const Files second = folderOf("docs/second/inner", 200, "second ");
        Files all;
        for (const Files* files : {&first, &second}) {
            for (auto it = files->cbegin(); it != files->cend(); ++it) {
                QVERIFY(writeFile(m + it.key(), it.value().toUtf8()));
                all.insert(m + it.key(), it.value());
            }
        }
        const int storedNew = waitAllStored(all);
        // Not stored with nothing queued for them: lost on the way, not slow.
        QVERIFY2(storedNew == 400, qPrintable(QStringLiteral("%1 of 400 stored, %2 rows queued")
                                                  .arg(storedNew)
                                                  .arg(FileItemCacheSerivice::getSingleton().count())));
        waitQueueEmpty();
        const Records kept = marks.tagStored(all, false);
        QCOMPARE(kept.size(), 400);

        QElapsedTimer timer;
        timer.start();
        QVERIFY(renameEntry(m + "docs/first", m + "docs/first renamed"));
        QVERIFY(renameEntry(m + "docs/second", m + "parent/second"));
        const auto newPath = [this](const QString& path) {
            const QString rel = path.mid(m.size());
            return rel.startsWith("docs/first/") ? m + "docs/first renamed" + rel.mid(10)
                                                 : m + "parent/second" + rel.mid(11);
        };
        QVERIFY(ProgramRun::waitForCount([&] { return marks.keptUnderNewPaths(kept, newPath, true, false); }, 400));
        const qint64 movedMs = timer.elapsed();
        waitQueueEmpty();
        showPages();
        const int found = marks.keptUnderNewPaths(kept, newPath, true, false);
        qInfo("renamed folder and moved folder: 400 records under the new paths %lld ms after the moves, %d of 400 "
              "with their ids, texts and tags after a page",
              movedMs, found);
        QCOMPARE(found, 400);
        QCOMPARE(storedUnder(m + "docs/first/"), 0);
        QCOMPARE(storedUnder(m + "docs/second/"), 0);

        // Files changed in the folders afterwards are found under the new
        // names, also below a subfolder.
        const QString inFirst = m + "docs/first renamed/f7.txt";
        const QString inSecond = m + "parent/second/inner/f9.txt";
        QVERIFY(writeFile(inFirst, "changed first"));
        QVERIFY(writeFile(inSecond, "changed second"));
        QCOMPARE(waitAllStored({{inFirst, "changed first"}, {inSecond, "changed second"}}, ProgramRun::HangMs), 2);
        QCOMPARE(stored(inFirst)->id, kept[m + "docs/first/f7.txt"].id);
        QCOMPARE(stored(inSecond)->id, kept[m + "docs/second/inner/f9.txt"].id);
        waitQueueEmpty();
        QCOMPARE(storedUnder(m + "docs/first/"), 0);
        QCOMPARE(storedUnder(m + "docs/second/"), 0);
        QVERIFY(!stored(m + "parent/keep.txt")); // only the moved folders are walked
    }

    // The program killed or stopped right after it moved the records of a
    // renamed folder of 5,000 stored files, while it walks the folder:
    // started again, every file is under the new path with its text.
    void killAfterFolderRename_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGKILL") << int(SIGKILL);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }

    void killAfterFolderRename()
    {
        QFETCH(int, signal);
        const Files files = folderOf("docs/storm", 5000, "storm file ");
        QString why;
        if (!makeVolume(128, files, why))
            QSKIP(qPrintable(why));
        prepareRun();
        if (QTest::currentTestFailed())
            return;
        const Records kept = TaggedFiles::storeRecords(files, m);
        QCOMPARE(kept.size(), 5000);
        startPrepared();
        if (QTest::currentTestFailed())
            return;

        QElapsedTimer timer;
        timer.start();
        QVERIFY(renameEntry(m + "docs/storm", m + "docs/storm renamed"));
        const QString probe = m + "docs/storm renamed/f0.txt";
        QTRY_VERIFY_WITH_TIMEOUT(stored(probe), ProgramRun::HangMs);
        const qint64 movedMs = timer.elapsed();
        ProgramRun::signal(program, signal);
        QVERIFY(program->state() == QProcess::NotRunning || program->waitForFinished(ProgramRun::HangMs));
        const int atKill = marks.keptUnderNewPaths(kept, folderMove("docs/storm", "docs/storm renamed"), false, false);

        startPrepared();
        if (QTest::currentTestFailed())
            return;
        waitQueueEmpty();
        showPages();
        const int found = marks.keptUnderNewPaths(kept, folderMove("docs/storm", "docs/storm renamed"), false, false);
        qInfo("signal %d %lld ms after the rename (records moved then): %d of 5000 under the new path when it "
              "ended, %d with id and text after a restart and a page",
              signal, movedMs, atKill, found);
        QCOMPARE(found, 5000);
        QCOMPARE(storedUnder(m + "docs/storm/"), 0);
    }

    // The store's disk full while a folder of 5,000 stored files is
    // renamed: the move is kept, said once, and written once there is room.
    void fullStoreDuringFolderRename()
    {
        const Files files = folderOf("docs/storm", 5000, "storm file ");
        QString why;
        if (!makeVolume(128, files, why))
            QSKIP(qPrintable(why));
        QTemporaryDir storeDir;
        TmpfsMount disk(storeDir.filePath("disk"), 32768);
        if (!disk.mount())
            QSKIP(qPrintable(disk.error()));
        prepareRun(storeDir.filePath("disk/tamsel.db"));
        if (QTest::currentTestFailed())
            return;
        const Records kept = TaggedFiles::storeRecords(files, m);
        QCOMPARE(kept.size(), 5000);
        QCOMPARE(sqlite3_exec(DatabasePool::getSingleton().connection(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr,
                              nullptr, nullptr),
                 SQLITE_OK);
        startPrepared();
        if (QTest::currentTestFailed())
            return;
        waitQueueEmpty();

        // No room left on the store's disk.
        QVERIFY(StorePasses::fillUp(storeDir.filePath("disk/filler")));

        QVERIFY(renameEntry(m + "docs/storm", m + "docs/storm renamed"));
        const auto refused = [this] { return run->logLines().filter("file move refused by the store").size(); };
        QTRY_COMPARE_WITH_TIMEOUT(refused(), 1, ProgramRun::HangMs);
        const int whileFull = marks.keptUnderNewPaths(kept, folderMove("docs/storm", "docs/storm renamed"), false, false);
        QCOMPARE(storedUnder(m + "docs/storm/"), 5000);

        QVERIFY(QFile::remove(storeDir.filePath("disk/filler")));
        QTRY_COMPARE_WITH_TIMEOUT(marks.keptUnderNewPaths(kept, folderMove("docs/storm", "docs/storm renamed"), false, false),
                                  5000, ProgramRun::HangMs);
        const QStringList lines = run->logLines();
        QCOMPARE(lines.filter("file move written after the store refused it").size(), 1);
        QCOMPARE(refused(), 1);
        waitQueueEmpty();
        showPages();
        const int found = marks.keptUnderNewPaths(kept, folderMove("docs/storm", "docs/storm renamed"), false, false);
        qInfo("store full during the rename: %d of 5000 under the new path while full, %d with id and text after "
              "room was made and a page",
              whileFull, found);
        QCOMPARE(found, 5000);
        QCOMPARE(storedUnder(m + "docs/storm/"), 0);
        stopProgram();
        // This process lets go of the store before the disk goes.
        QVERIFY(IngestTest::openDatabase(volumeDir.filePath("after.db")));
    }
};

QTEST_GUILESS_MAIN(TestRenames)
#include "test_renames.moc"
