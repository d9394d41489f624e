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

// What the user gave a file on a real ntfs-3g volume stays when the program
// moves its record: a file saved through a new copy renamed over it, and
// renames the store refused (its disk full) across a kill or a stop.
class TestStoreMoves : public QObject, private VolumeProgram
{
    Q_OBJECT

    TaggedFiles::TagAndGroup marks;

private slots:
    void init() { initVolume(); }
    void cleanup() { cleanupVolume(); }

    // report.txt tagged and grouped; its new text written to
    // report-save.txt, stored, then renamed over it.
    void savedThroughANewFile()
    {
        if (!startOnNewVolume(16))
            return;
        QVERIFY(marks.make());
        const QString report = m + "docs/report.txt";
        const QString save = m + "docs/report-save.txt";
        QVERIFY(writeFile(report, "first text"));
        QCOMPARE(waitAllStored({{report, "first text"}}, ProgramRun::HangMs), 1);
        const int id = marks.tagStored({{report, "first text"}}, true).value(report).id;
        QVERIFY(id);
        QVERIFY(writeFile(save, "second text"));
        QCOMPARE(waitAllStored({{save, "second text"}}, ProgramRun::HangMs), 1);
        QVERIFY(StorePasses::queueEmptied(ProgramRun::HangMs));

        QVERIFY(renameEntry(save, report));
        // The record moves to report.txt with the new text, and none is
        // written for report-save.txt, which is gone: no page runs before the
        // check.
        const auto moved = [&] {
            const FileDataPtr record = stored(report);
            return !stored(save) && record && record->content == L"second text";
        };
        QVERIFY(TaggedFiles::waitUntil(moved, ProgramRun::HangMs));
        QVERIFY(StorePasses::queueEmptied(ProgramRun::HangMs));
        const bool keptAll = marks.keeps(stored(report), {id, "second text"}, true, true);
        qInfo("saved through report-save.txt: %d of 1 record kept its id, tag and group with the new text; %d "
              "record(s) in the folder",
              keptAll ? 1 : 0, storedUnder(m + "docs/"));
        QVERIFY(keptAll);
        QVERIFY(!stored(save));
        QCOMPARE(storedUnder(m + "docs/"), 1);
        QCOMPARE(FileDataService::getSingleton().getPageDatas(L"report-save", 0, 0, {}, {}, true, false, 1, 10).total, 0);
    }

    // 300 tagged files renamed while the store's disk is full; the program
    // killed or stopped, room made, started again: every file is found
    // under its new name with its id, tag and text.
    void renamesWhileFullSurviveARestart_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGKILL") << int(SIGKILL);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }

    void renamesWhileFullSurviveARestart()
    {
        QFETCH(int, signal);
        constexpr int count = 300;
        const Files files = folderOf("docs/many", count, "many file ");
        QString why;
        if (!makeVolume(32, files, why))
            QSKIP(qPrintable(why));
        QTemporaryDir storeDir;
        QTemporaryDir runtime; // mode 0700: a private runtime folder
        TmpfsMount disk(storeDir.filePath("disk"), 16384);
        if (!disk.mount())
            QSKIP(qPrintable(disk.error()));
        prepareRun(storeDir.filePath("disk/tamsel.db"));
        if (QTest::currentTestFailed())
            return;
        run->environment.insert("TAMSEL_RUNTIME_DIR", runtime.path());
        QVERIFY(marks.make());
        // Stored and tagged before the program starts; by old path.
        Files onVolume;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            onVolume.insert(m + it.key(), it.value());
        QCOMPARE(int(TaggedFiles::storeRecords(onVolume).size()), count);
        const Records ids = marks.tagStored(onVolume, false);
        QCOMPARE(int(ids.size()), count);
        QCOMPARE(sqlite3_exec(DatabasePool::getSingleton().connection(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr,
                              nullptr, nullptr),
                 SQLITE_OK);
        startPrepared();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(StorePasses::queueEmptied(ProgramRun::HangMs));

        QVERIFY(StorePasses::fillUp(storeDir.filePath("disk/filler")));

        const auto renamed = [](const QString& path) { return QString(path).replace("/many/f", "/many/renamed-f"); };
        for (auto it = ids.cbegin(); it != ids.cend(); ++it)
            QVERIFY(renameEntry(it.key(), renamed(it.key())));
        const auto refused = [this] { return run->logLines().filter("file move refused by the store").size(); };
        QTRY_COMPARE_WITH_TIMEOUT(refused(), count, ProgramRun::HangMs);
        QCOMPARE(QDir(runtime.path()).entryList({"ledgerwick-moves-*"}, QDir::Files).size(), 1);

        ProgramRun::signal(program, signal);
        QVERIFY(program->state() == QProcess::NotRunning || program->waitForFinished(ProgramRun::HangMs));
        if (signal == SIGTERM)
            QCOMPARE(run->logLines().filter("file moves the store refused are not written: 300, kept for the next start").size(), 1);
        QVERIFY(QFile::remove(storeDir.filePath("disk/filler")));

        startPrepared();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(run->logLines().filter("file moves kept from the last run: 300, all written").size(), 1);
        QVERIFY(QDir(runtime.path()).entryList({"ledgerwick-moves-*"}, QDir::Files).isEmpty());
        QVERIFY(StorePasses::queueEmptied(ProgramRun::HangMs));
        QVERIFY(StorePasses::dropMissing(run->volumes));
        const int found = marks.keptUnderNewPaths(ids, renamed, true, false);
        const int atOldNames = int(std::count_if(ids.keyBegin(), ids.keyEnd(),
                                                 [](const QString& path) { return bool(stored(path)); }));
        qInfo("signal %d with %d renames refused: %d of %d under the new names with id, tag and text after a "
              "restart and a page; %d left at old names",
              signal, count, found, count, atOldNames);
        QCOMPARE(found, count);
        QCOMPARE(atOldNames, 0);
        stopProgram();
        // This process lets go of the store before the disk goes.
        QVERIFY(IngestTest::openDatabase(volumeDir.filePath("after.db")));
    }
};

QTEST_GUILESS_MAIN(TestStoreMoves)
#include "test_store_moves.moc"
