#include "StorePasses.h"
#include "TmpfsMount.h"
#include "VolumeProgram.h"

#include <sqlite3.h>

namespace {

using IngestTest::stored;
using IngestTest::writeFile;

// A tag or a group record, stored.
int addRecord(const std::wstring& name, int type, int parentId = 0)
{
    GroupTagTypeDataPtr record(new GroupTagTypeData());
    record->name = name;
    record->type = type;
    record->parentId = parentId;
    return GroupTagTypeService::getSingleton().add(record) ? record->id : 0;
}

} // namespace

// What the user gave a file on a real ntfs-3g volume stays when the program
// moves its record: a file saved through a new copy renamed over it, and
// renames the store refused (its disk full) across a kill or a stop.
class TestStoreMoves : public QObject, private VolumeProgram
{
    Q_OBJECT

private:
    // Records under `folder` (a path ending with "/").
    static int storedUnder(const QString& folder)
    {
        const FileDataInfo all = FileDataService::getSingleton().getPageDatas(0, -1, {}, {}, false, false, 1, 1 << 30);
        return int(std::count_if(all.fileDatas.begin(), all.fileDatas.end(), [&](const FileDataPtr& record) {
            return QString::fromStdWString(record->fullPath).startsWith(folder);
        }));
    }

private slots:
    void init() { initVolume(); }
    void cleanup() { cleanupVolume(); }

    // report.txt tagged and grouped; its new text written to
    // report-save.txt, stored, then renamed over it.
    void savedThroughANewFile()
    {
        QString why;
        if (!makeVolume(16, {}, why))
            QSKIP(qPrintable(why));
        startProgram();
        if (QTest::currentTestFailed())
            return;
        const int tag = addRecord(L"已签", 1);
        const int group = addRecord(L"董事会", 0, addRecord(L"合同", 0));
        QVERIFY(tag && group);
        const QString report = m + "docs/report.txt";
        const QString save = m + "docs/report-save.txt";
        QVERIFY(writeFile(report, "first text"));
        QCOMPARE(waitAllStored({{report, "first text"}}, ProgramRun::HangMs), 1);
        const int id = stored(report)->id;
        FileDataService& files = FileDataService::getSingleton();
        QVERIFY(files.addTagRelation(id, tag));
        QVERIFY(files.addGroupRelation(id, group));
        QVERIFY(writeFile(save, "second text"));
        QCOMPARE(waitAllStored({{save, "second text"}}, ProgramRun::HangMs), 1);
        QVERIFY(StorePasses::queueEmptied(ProgramRun::HangMs));

        QVERIFY(renameEntry(save, report));
        // A row of the new file still in the ingestion's hands when the move
        // is written stores a record at the old name again (its file is
        // gone): the pages drop it, as they drop any such record.
        const auto moved = [&] { return !stored(save) && stored(report) && stored(report)->content == L"second text"; };
        QElapsedTimer waited;
        waited.start();
        while (!moved() && waited.elapsed() < ProgramRun::HangMs) {
            QTest::qWait(50);
            QVERIFY(StorePasses::queueEmptied(ProgramRun::HangMs));
            QVERIFY(StorePasses::dropMissing(run->volumes));
        }
        QVERIFY(moved());
        const FileDataPtr kept = stored(report);
        QVERIFY(kept);
        const bool keptAll = kept->id == id && kept->content == L"second text" && files.tagExists(id, tag)
            && GroupTagTypeService::getSingleton().loadGroupByFileDataId(id).size() == 1;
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
        const int tag = addRecord(L"已签", 1);
        QVERIFY(tag);
        // Stored and tagged before the program starts; old path -> id.
        std::vector<FileDataPtr> batch;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            FileDataPtr record(new FileData());
            record->fullPath = (m + it.key()).toStdWString();
            record->extension = L"txt";
            record->updateTime = Base::DateTime::now();
            record->content = it.value().toStdWString();
            batch.push_back(record);
        }
        QVERIFY(FileDataService::getSingleton().addBatch(batch));
        QMap<QString, int> ids;
        for (const FileDataPtr& record : batch) {
            QVERIFY(FileDataService::getSingleton().addTagRelation(record->id, tag));
            ids.insert(QString::fromStdWString(record->fullPath), record->id);
        }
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
        int found = 0, atOldNames = 0;
        for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
            const FileDataPtr record = stored(renamed(it.key()));
            found += record && record->id == it.value() && FileDataService::getSingleton().tagExists(record->id, tag)
                    && QString::fromStdWString(record->content) == files.value(it.key().mid(m.size()))
                ? 1
                : 0;
            atOldNames += stored(it.key()) ? 1 : 0;
        }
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
