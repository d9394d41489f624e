#include "NtfsImage.h"
#include "OldNgramIndex.h"
#include "ProgramRun.h"
#include "TmpfsMount.h"

#include <QtTest>

#include <sqlite3.h>

#include <csignal>
#include <memory>

namespace {

using IngestTest::addFileType;
using IngestTest::queueRow;
using IngestTest::stored;
using IngestTest::writeFile;

int waitingRows()
{
    return FileItemCacheSerivice::getSingleton().count();
}

// Whether FTS5 finds the content and name indexes consistent (read through
// this process's connection, which knows the tokenizer).
bool indexesIntact()
{
    sqlite3* db = DatabasePool::getSingleton().connection();
    for (const char* sql : {"INSERT INTO file_text(file_text, rank) VALUES('integrity-check', 0)",
                            "INSERT INTO file_name_text(file_name_text, rank) VALUES('integrity-check', 0)"}) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
    }
    return true;
}

int contentHits(const wchar_t* keyword)
{
    return FileDataService::getSingleton().getPageDatas(keyword, 0, 0, {}, {}, false, true, 1, 10).total;
}

// The log lines of the run that hold text.
int linesWith(const ProgramRun& run, const QString& text)
{
    return run.logLines().filter(text).size();
}

} // namespace

// The real program and its store under faults: texts holding NUL, a store
// damaged by an earlier version, a store that refuses every write, a volume
// unmounted while its files are stored.
class TestStoreFaults : public QObject
{
    Q_OBJECT

    QTemporaryDir volumeDir;
    std::unique_ptr<NtfsImage> image;

    bool makeVolume(QString& why, int megabytes = 16)
    {
        const QString unavailable = NtfsImage::unavailable(true);
        if (!unavailable.isEmpty()) {
            why = unavailable;
            return false;
        }
        image = std::make_unique<NtfsImage>(volumeDir.path());
        if (!image->create(megabytes) || !image->mount()) {
            why = "ntfs-3g cannot mount here: " + image->error();
            return false;
        }
        return true;
    }

    // The volume's files flushed to the image, then the program started on a
    // store of its own that takes .txt files; true once it is up.
    bool startOnVolume(ProgramRun& run, int announceMs, QProcess*& program)
    {
        if (!image->unmount() || !image->mount() || !run.prepare() || !run.openDatabase())
            return false;
        addFileType("txt");
        run.volumes = QStringLiteral("X=%1,%2").arg(image->path(), image->mountPoint());
        run.environment.insert("TAMSEL_ANNOUNCE_PERIOD", QString::number(announceMs));
        program = run.start();
        if (!program)
            return false;
        QElapsedTimer timer;
        timer.start();
        while (run.startLines() < 1 && timer.elapsed() < ProgramRun::HangMs)
            QTest::qWait(50);
        return run.startLines() == 1;
    }

private slots:
    void cleanup() { image.reset(); }

    // NUL characters in texts (a 3-byte "A\0B", UTF-16LE without BOM, a file
    // of zeros) beside ordinary files: everything is stored, the queue
    // empties, files written later are stored too, and the index stays sound.
    void textsWithNulDoNotStopTheQueue()
    {
        QString why;
        if (!makeVolume(why))
            QSKIP(qPrintable(why));
        const QString m = image->mountPoint() + '/';
        QMap<QString, QByteArray> hostile{{"nul/anb.txt", QByteArray("A\0B", 3)},
                                          {"nul/zeros.txt", QByteArray(8192, '\0')}};
        QByteArray utf16;
        for (QChar c : QStringLiteral("Windows notepad text 记事本"))
            utf16 += QByteArray(reinterpret_cast<const char*>(&c), 2);
        hostile.insert("nul/utf16le.txt", utf16);
        for (auto it = hostile.cbegin(); it != hostile.cend(); ++it)
            QVERIFY(writeFile(m + it.key(), it.value()));
        QStringList plain;
        for (int i = 0; i < 40; ++i) {
            plain << QStringLiteral("plain/p%1.txt").arg(i);
            QVERIFY(writeFile(m + plain.last(), "ordinary text number " + QByteArray::number(i)));
        }
        ProgramRun run;
        QProcess* program = nullptr;
        QVERIFY(startOnVolume(run, 2000, program));

        // The full scan starts 20 seconds after start.
        auto allStored = [&](const QStringList& names) {
            for (const QString& name : names) {
                if (!stored(m + name))
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allStored(plain + hostile.keys()), 120000);
        QTRY_COMPARE_WITH_TIMEOUT(waitingRows(), 0, 60000);
        for (int i = 0; i < plain.size(); ++i)
            QCOMPARE(QString::fromStdWString(stored(m + plain[i])->content), QStringLiteral("ordinary text number %1").arg(i));

        // Files written later come through the change journal.
        QStringList later;
        for (int i = 0; i < 20; ++i) {
            later << QStringLiteral("later/l%1.txt").arg(i);
            QVERIFY(writeFile(m + later.last(), "written later " + QByteArray::number(i)));
        }
        QVERIFY(writeFile(m + "later/nul-again.txt", QByteArray("x\0y\0z", 5)));
        later << "later/nul-again.txt";
        QTRY_VERIFY_WITH_TIMEOUT(allStored(later), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(waitingRows(), 0, 60000);
        QCOMPARE(QString::fromStdWString(stored(m + "later/l7.txt")->content), QStringLiteral("written later 7"));

        QVERIFY(indexesIntact());
        QCOMPARE(contentHits(L"ordinary text number 39"), 1);
        QCOMPARE(contentHits(L"written later 19"), 1);
        QCOMPARE(linesWith(run, "malformed"), 0);
        ProgramRun::signal(program, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(program), 0);
    }

    // A store whose keyword index an earlier version damaged is repaired when
    // the program starts, and takes new files afterwards.
    void damagedStoreIsRepairedAtStart()
    {
        ProgramRun run;
        QVERIFY(run.prepare() && run.openDatabase());
        addFileType("txt");
        // Files that exist: the window's first page keeps their records.
        const QString anb = run.path("files/anb.txt");
        const QString plain = run.path("files/plain.txt");
        QVERIFY(writeFile(anb, QByteArray("A\0B old", 7)) && writeFile(plain, "an older plain text"));
        QVERIFY(OldNgramIndex::addRecords(run.database().toStdString(),
                                          {{anb.toStdString(), std::string("A\0B old", 7)},
                                           {plain.toStdString(), "an older plain text"}}));
        QVERIFY(!indexesIntact());
        const QString later = run.path("files/later.txt");
        QVERIFY(writeFile(later, "stored after the repair"));
        queueRow(later, 1);

        run.volumes = QString();
        QProcess* program = run.start();
        QVERIFY(program);
        QTRY_COMPARE_WITH_TIMEOUT(run.startLines(), 1, ProgramRun::HangMs);
        QTRY_VERIFY_WITH_TIMEOUT(stored(later), 60000);
        QCOMPARE(QString::fromStdWString(stored(later)->content), QStringLiteral("stored after the repair"));
        QVERIFY(indexesIntact());
        QCOMPARE(contentHits(L"after the repair"), 1);
        QCOMPARE(contentHits(L"older plain"), 1);
        QCOMPARE(QString::fromStdWString(stored(anb)->content), QString::fromUtf16(u"A\0B old", 7));
        QCOMPARE(linesWith(run, "malformed"), 0);
        ProgramRun::signal(program, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(program), 0);
    }

    // The store on a full disk: the failure is logged once with its reason,
    // the status line names it, the rows stay queued; once there is room
    // again every file is stored with its text.
    void fullDiskIsSaidOnceAndLosesNothing()
    {
        QTemporaryDir dir;
        TmpfsMount disk(dir.filePath("disk"), 16384);
        if (!disk.mount())
            QSKIP(qPrintable(disk.error()));
        ProgramRun run;
        QVERIFY(run.prepare());
        const QString store = dir.filePath("disk/tamsel.db");
        QVERIFY(IngestTest::openDatabase(store));
        addFileType("txt");
        QStringList files;
        for (int i = 0; i < 40; ++i) {
            files << run.path(QStringLiteral("files/big%1.txt").arg(i));
            QVERIFY(writeFile(files.last(), QByteArray(60 * 1024, char('a' + i % 26)) + QByteArray::number(i)));
            queueRow(files.last(), 1);
        }
        // Fill the disk but for a little room.
        QFile filler(dir.filePath("disk/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        QVERIFY(filler.resize(filler.size() - 256 * 1024));

        run.environment.insert("TAMSEL_DB", store);
        run.environment.insert("TAMSEL_ANNOUNCE_PERIOD", "500");
        QProcess* program = run.start();
        QVERIFY(program);
        QTRY_COMPARE_WITH_TIMEOUT(run.startLines(), 1, ProgramRun::HangMs);
        const QString said = QString::fromUtf8("数据库无法写入，文件未保存：磁盘已满");
        QTRY_COMPARE_WITH_TIMEOUT(linesWith(run, said), 1, 60000);
        QVERIFY(waitingRows() > 0);
        // Tried again after a pause (its files read again): still said once.
        const int reads = IngestTest::countEndingWith(run.logLines(), files[0]);
        QTRY_VERIFY_WITH_TIMEOUT(IngestTest::countEndingWith(run.logLines(), files[0]) > reads, 60000);
        const QStringList errors = run.logLines().filter("[ERROR]");
        QVERIFY2(errors.size() == 1, qPrintable(errors.join('\n')));
        QCOMPARE(linesWith(run, said), 1);
        QVERIFY(waitingRows() > 0);
        const int whileFull = run.logLines().size();

        QVERIFY(QFile::remove(dir.filePath("disk/filler")));
        QTRY_COMPARE_WITH_TIMEOUT(waitingRows(), 0, 180000);
        for (int i = 0; i < files.size(); ++i) {
            const FileDataPtr record = stored(files[i]);
            QVERIFY2(record && qsizetype(record->content.size()) == 60 * 1024 + QByteArray::number(i).size(),
                     qPrintable(files[i]));
        }
        QTRY_COMPARE_WITH_TIMEOUT(linesWith(run, QString::fromUtf8("数据库恢复写入")), 1, ProgramRun::HangMs);
        // Said once for the whole time the disk was full, however often the
        // rows were tried.
        const QStringList lines = run.logLines();
        const QString all = lines.filter(QRegularExpression("\\[(ERROR|INFO)\\]")).join('\n');
        QVERIFY2(lines.filter("[ERROR] SQLite: database or disk is full").size() == 1, qPrintable(all));
        QCOMPARE(lines.filter(said).size(), 1);
        QCOMPARE(lines.filter("writes succeed again").size(), 1);
        QVERIFY2(lines.size() < 150, qPrintable(lines.join('\n')));
        qInfo("full disk: %d log lines after two refused tries (file paths included), %lld in the whole run", whileFull,
              static_cast<long long>(lines.size()));
        ProgramRun::signal(program, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(program), 0);
        // This process lets go of the store before the disk goes.
        QVERIFY(IngestTest::openDatabase(run.path("after.db")));
    }

    // The store on a file system that is read-only while the program queues
    // and stores files: the failure is logged once with SQLite's reason and
    // the status line names it, not once per statement.
    void readOnlyStoreIsSaidOnce()
    {
        QTemporaryDir dir;
        TmpfsMount disk(dir.filePath("disk"), 4096);
        if (!disk.mount())
            QSKIP(qPrintable(disk.error()));
        QString why;
        if (!makeVolume(why))
            QSKIP(qPrintable(why));
        const QString m = image->mountPoint() + '/';
        for (int i = 0; i < 50; ++i)
            QVERIFY(writeFile(m + QStringLiteral("ro/f%1.txt").arg(i), "text " + QByteArray::number(i)));
        QVERIFY2(image->unmount() && image->mount(), qPrintable(image->error()));

        ProgramRun run;
        QVERIFY(run.prepare());
        const QString store = dir.filePath("disk/tamsel.db");
        QVERIFY(IngestTest::openDatabase(store));
        addFileType("txt");
        for (int i = 0; i < 50; ++i)
            queueRow(m + QStringLiteral("ro/f%1.txt").arg(i), 1);
        DiskScanCachePtr scanned(new DiskScanCache());
        scanned->disk = L"X";
        scanned->scanned = 1;
        QVERIFY(DiskScanCacheService::getSingleton().add(scanned));
        // A rollback journal (a read-only WAL store cannot be read without
        // its companions); this process lets go of the store, which is then
        // made read-only.
        QVERIFY(sqlite3_exec(DatabasePool::getSingleton().connection(), "PRAGMA journal_mode=DELETE", nullptr,
                             nullptr, nullptr)
                == SQLITE_OK);
        QVERIFY(IngestTest::openDatabase(run.path("other.db")));
        QVERIFY(disk.remount(true));

        run.environment.insert("TAMSEL_DB", store);
        run.environment.insert("TAMSEL_ANNOUNCE_PERIOD", "300");
        run.volumes = QStringLiteral("X=%1,%2").arg(image->path(), image->mountPoint());
        QProcess* program = run.start();
        QVERIFY(program);
        QTRY_COMPARE_WITH_TIMEOUT(run.startLines(), 1, ProgramRun::HangMs);
        const QString said = QString::fromUtf8("数据库无法使用：数据库文件只读");
        const QString refused = QString::fromUtf8("数据库无法写入，文件未保存：数据库文件只读");
        QTRY_COMPARE_WITH_TIMEOUT(linesWith(run, said), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(linesWith(run, refused), 1, 30000);

        // Files written now come through the change journal (its record names
        // are logged), and each is offered to the store, which refuses it.
        int probe = 0;
        QTRY_VERIFY_WITH_TIMEOUT(writeFile(m + QStringLiteral("probe%1.txt").arg(++probe), "p")
                                     && linesWith(run, QStringLiteral("probe")) > 0,
                                 30000);
        for (int i = 0; i < 100; ++i)
            QVERIFY(writeFile(m + QStringLiteral("new/n%1.txt").arg(i), "new " + QByteArray::number(i)));
        QTRY_VERIFY_WITH_TIMEOUT(linesWith(run, QStringLiteral("n99.txt")) > 0, 60000);
        const QStringList lines = run.logLines();
        const QStringList errors = lines.filter("[ERROR]");
        QVERIFY2(errors.size() == 1 && errors.first().contains("attempt to write a readonly database"),
                 qPrintable(errors.join('\n')));
        QCOMPARE(lines.filter(said).size(), 1);
        QCOMPARE(lines.filter(refused).size(), 1);
        // The change journal's lines name its records (and the status line
        // shows the files as they pass); the rest is what the store says.
        const QRegularExpression record("(probe\\d+\\.txt|\\bn\\d+\\.txt|\\] new)$");
        const int journal = lines.filter(record).size();
        QVERIFY2(lines.size() - journal < 30, qPrintable(lines.join('\n')));
        qInfo("read-only store: %lld log lines, %d of them change-journal records, %lld errors",
              static_cast<long long>(lines.size()), journal, static_cast<long long>(errors.size()));
        QCOMPARE(waitingRows(), 0); // this process's store is another one now
        ProgramRun::signal(program, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(program), 0);
        QVERIFY(disk.remount(false));
    }

    // The volume unmounted (lazily) while its files are stored and mounted
    // again: no file is stored without its text; all are stored in the end.
    void unmountedVolumeKeepsItsRowsQueued()
    {
        QString why;
        if (!makeVolume(why, 32))
            QSKIP(qPrintable(why));
        const QString m = image->mountPoint() + '/';
        const int total = 1500;
        for (int i = 0; i < total; ++i)
            QVERIFY(writeFile(m + QStringLiteral("many/%1/f%2.txt").arg(i / 100).arg(i),
                              "volume text " + QByteArray::number(i)));
        ProgramRun run;
        QProcess* program = nullptr;
        QVERIFY(startOnVolume(run, 300, program));
        auto storedCount = [] {
            return FileDataService::getSingleton().getPageDatas(0, 0, {}, {}, false, false, 1, 1).total;
        };
        // Unmounted as soon as storing has begun.
        QTRY_VERIFY_WITH_TIMEOUT(storedCount() > 0, 120000);
        QVERIFY(image->run("umount", {"-l", image->mountPoint()}));
        const int before = storedCount();
        // The rows wait where they are while the volume is away: announcements
        // pass (a few periods) and no row is written again under a new id.
        // Rows the start's scan queues meanwhile are of files it had not
        // reached yet: neither queued nor stored before.
        auto paths = [](const char* sql) {
            QStringList out;
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(DatabasePool::getSingleton().connection(), sql, -1, &stmt, nullptr);
            while (sqlite3_step(stmt) == SQLITE_ROW)
                out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
            sqlite3_finalize(stmt);
            return out;
        };
        // Both tables and the highest row, read in one statement: one snapshot.
        const QStringList known = paths("SELECT full_path FROM file_item_cache UNION ALL SELECT full_path FROM file_data"
                                        " UNION ALL SELECT '#' || coalesce(max(id), 0) FROM file_item_cache");
        const QStringList marks = known.filter(QRegularExpression("^#"));
        QCOMPARE(marks.size(), 1);
        const QString highest = marks.first().mid(1);
        QTest::qWait(5 * 300);
        const QStringList later =
            paths(qPrintable("SELECT full_path FROM file_item_cache WHERE id > " + highest));
        const QSet<QString> queuedOrStored(known.begin(), known.end());
        for (const QString& path : later)
            QVERIFY2(!queuedOrStored.contains(path), qPrintable("queued again: " + path));
        QVERIFY(waitingRows() > 0);
        const int whileAway = storedCount();
        QVERIFY(whileAway < total);
        QVERIFY(image->mount());
        QTRY_COMPARE_WITH_TIMEOUT(storedCount(), total, 180000);
        QTRY_COMPARE_WITH_TIMEOUT(waitingRows(), 0, 60000);
        int empty = 0;
        for (int i = 0; i < total; ++i) {
            const FileDataPtr record = stored(m + QStringLiteral("many/%1/f%2.txt").arg(i / 100).arg(i));
            QVERIFY(record);
            empty += QString::fromStdWString(record->content) == QStringLiteral("volume text %1").arg(i) ? 0 : 1;
        }
        qInfo("unmounted after %d of %d files were stored, %d stored while it was away, %d without their text",
              before, total, whileAway - before, empty);
        QCOMPARE(empty, 0);
        ProgramRun::signal(program, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(program), 0);
    }
};

QTEST_GUILESS_MAIN(TestStoreFaults)
#include "test_store_faults.moc"
