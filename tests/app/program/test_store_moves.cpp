#include "StorePasses.h"
#include "TaggedFiles.h"
#include "TmpfsMount.h"
#include "VolumeProgram.h"

#include <sqlite3.h>

#include <QSet>

#include <algorithm>

namespace {

using IngestTest::stored;
using IngestTest::writeFile;
using TaggedFiles::Records;
using TaggedFiles::storedUnder;

// What the kept file in a runtime folder holds: its moves, and the paths of
// its rows to queue.
struct KeptFile
{
    int moves = 0;
    QSet<QString> rows;
};

KeptFile keptIn(const QString& runtimeFolder)
{
    KeptFile kept;
    const QStringList files = QDir(runtimeFolder).entryList({"ledgerwick-moves-*"}, QDir::Files);
    if (files.size() != 1)
        return kept;
    QFile file(QDir(runtimeFolder).filePath(files.at(0)));
    if (!file.open(QIODevice::ReadOnly))
        return kept;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 3)
            ++kept.moves;
        else if (fields.size() == 6 && fields.at(0) == "R")
            kept.rows.insert(QString::fromUtf8(fields.at(1)));
    }
    return kept;
}

} // namespace

// What the user gave a file on a real ntfs-3g volume stays when the program
// moves its record: a file saved through a new copy renamed over it, and
// renames the store refused (its disk full) across a kill or a stop.
class TestStoreMoves : public QObject, private VolumeProgram
{
    Q_OBJECT

    TaggedFiles::TagAndGroup marks;

    // The store on a small tmpfs that fills up, and a private runtime folder.
    struct SmallDisk
    {
        QTemporaryDir storeDir;
        QTemporaryDir runtime; // mode 0700
        TmpfsMount disk {storeDir.filePath("disk"), 16384};
        QString filler() const { return storeDir.filePath("disk/filler"); }
    };

    // A run with its store on `small`, where the files of the volume are
    // stored (by their paths, into `records`) before the program starts;
    // false when the test cannot go on (skipped, or failed).
    bool prepareOnSmallDisk(SmallDisk& small, const Files& files, Records& records)
    {
        if (!small.disk.mount()) {
            QTest::qSkip(qPrintable(small.disk.error()), __FILE__, __LINE__);
            return false;
        }
        prepareRun(small.storeDir.filePath("disk/tamsel.db"));
        if (QTest::currentTestFailed())
            return false;
        run->environment.insert("TAMSEL_RUNTIME_DIR", small.runtime.path());
        Files onVolume;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            onVolume.insert(m + it.key(), it.value());
        records = TaggedFiles::storeRecords(onVolume);
        // The program reads the store from its file alone.
        return sqlite3_exec(DatabasePool::getSingleton().connection(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr,
                            nullptr, nullptr)
            == SQLITE_OK;
    }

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

    // Changes made while the store's disk is full: files edited in place,
    // saved through a new file renamed over them, and new files. The store
    // refuses their rows; they are kept in the private runtime folder and
    // queued once it has room, by the program running on or by the next
    // start after a kill. Each file is stored with its new text, the files
    // stored before under their own ids.
    void changesWhileFullAreStoredLater_data()
    {
        QTest::addColumn<bool>("kill");
        QTest::newRow("running on") << false;
        QTest::newRow("killed and started again") << true;
    }

    void changesWhileFullAreStoredLater()
    {
        QFETCH(bool, kill);
        constexpr int count = 100;
        Files files = folderOf("docs/edit", count, "old text ");
        const Files saves = folderOf("docs/save", count, "old text ");
        for (auto it = saves.cbegin(); it != saves.cend(); ++it)
            files.insert(it.key(), it.value());
        QString why;
        if (!makeVolume(32, files, why))
            QSKIP(qPrintable(why));
        QDir().mkpath(m + "docs/new");
        SmallDisk small;
        Records before;
        if (!prepareOnSmallDisk(small, files, before))
            return;
        QCOMPARE(int(before.size()), 2 * count);
        startPrepared();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(StorePasses::queueEmptied(ProgramRun::HangMs));

        QVERIFY(StorePasses::fillUp(small.filler()));
        Files changed;
        for (int i = 0; i < count; ++i) {
            const QString edit = m + QStringLiteral("docs/edit/f%1.txt").arg(i);
            const QString save = m + QStringLiteral("docs/save/f%1.txt").arg(i);
            const QString saveNew = m + QStringLiteral("docs/save/.f%1.txt.new").arg(i);
            const QString made = m + QStringLiteral("docs/new/f%1.txt").arg(i);
            QVERIFY(writeFile(edit, QStringLiteral("edited text %1").arg(i).toUtf8()));
            QVERIFY(writeFile(saveNew, QStringLiteral("saved text %1").arg(i).toUtf8()));
            QVERIFY(renameEntry(saveNew, save));
            QVERIFY(writeFile(made, QStringLiteral("new text %1").arg(i).toUtf8()));
            changed.insert(edit, QStringLiteral("edited text %1").arg(i));
            changed.insert(save, QStringLiteral("saved text %1").arg(i));
            changed.insert(made, QStringLiteral("new text %1").arg(i));
        }
        // Every changed file's row is kept before the room comes back.
        const auto allKept = [&] {
            const KeptFile kept = keptIn(small.runtime.path());
            return std::all_of(changed.keyBegin(), changed.keyEnd(),
                               [&](const QString& path) { return kept.rows.contains(path); });
        };
        QVERIFY(TaggedFiles::waitUntil(allKept, ProgramRun::HangMs));
        QCOMPARE(run->logLines().filter("files to queue refused by the store, kept to queue later in ").size(), 1);
        for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
            const FileDataPtr record = stored(it.key());
            QVERIFY(!record || QString::fromStdWString(record->content) != it.value());
        }

        if (kill) {
            ProgramRun::signal(program, SIGKILL);
            QVERIFY(program->state() == QProcess::NotRunning || program->waitForFinished(ProgramRun::HangMs));
        }
        QVERIFY(QFile::remove(small.filler()));
        if (kill) {
            startPrepared();
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(run->logLines().filter("files to queue kept from the last run: ").filter(", all queued").size(),
                     1);
        }
        const int storedCount = waitAllStored(changed, ProgramRun::HangMs);
        int sameId = 0;
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            const FileDataPtr record = stored(it.key());
            sameId += record && record->id == it.value().id ? 1 : 0;
        }
        qInfo("%s: %d of %d changes made while the store's disk was full stored with their new text; %d of %d "
              "files stored before kept their ids",
              kill ? "killed and started again" : "running on", storedCount, int(changed.size()), sameId,
              int(before.size()));
        QCOMPARE(storedCount, int(changed.size()));
        QCOMPARE(sameId, int(before.size()));
        QVERIFY(StorePasses::queueEmptied(ProgramRun::HangMs));
        const auto keptFileGone = [&] {
            return QDir(small.runtime.path()).entryList({"ledgerwick-moves-*"}, QDir::Files).isEmpty();
        };
        QVERIFY(TaggedFiles::waitUntil(keptFileGone, ProgramRun::HangMs));
        stopProgram();
        // This process lets go of the store before the disk goes.
        QVERIFY(IngestTest::openDatabase(volumeDir.filePath("after.db")));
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
        SmallDisk small;
        Records records;
        if (!prepareOnSmallDisk(small, files, records))
            return;
        QCOMPARE(int(records.size()), count);
        QVERIFY(marks.make());
        Files onVolume;
        for (auto it = records.cbegin(); it != records.cend(); ++it)
            onVolume.insert(it.key(), it.value().text);
        const Records ids = marks.tagStored(onVolume, false);
        QCOMPARE(int(ids.size()), count);
        QCOMPARE(sqlite3_exec(DatabasePool::getSingleton().connection(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr,
                              nullptr, nullptr),
                 SQLITE_OK);
        startPrepared();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(StorePasses::queueEmptied(ProgramRun::HangMs));

        QVERIFY(StorePasses::fillUp(small.filler()));

        const auto renamed = [](const QString& path) { return QString(path).replace("/many/f", "/many/renamed-f"); };
        for (auto it = ids.cbegin(); it != ids.cend(); ++it)
            QVERIFY(renameEntry(it.key(), renamed(it.key())));
        // The kill comes once every move is in the kept file.
        const auto allKept = [&] { return keptIn(small.runtime.path()).moves == count; };
        QVERIFY(TaggedFiles::waitUntil(allKept, ProgramRun::HangMs));
        QCOMPARE(run->logLines().filter("file move refused by the store").size(), count);

        ProgramRun::signal(program, signal);
        QVERIFY(program->state() == QProcess::NotRunning || program->waitForFinished(ProgramRun::HangMs));
        if (signal == SIGTERM)
            QCOMPARE(run->logLines()
                         .filter("changes the store refused are not written: 300 file move(s) and ")
                         .filter(", kept for the next start in ")
                         .size(),
                     1);
        QVERIFY(QFile::remove(small.filler()));

        startPrepared();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(run->logLines().filter("file moves kept from the last run: 300, all written").size(), 1);
        QVERIFY(QDir(small.runtime.path()).entryList({"ledgerwick-moves-*"}, QDir::Files).isEmpty());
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
