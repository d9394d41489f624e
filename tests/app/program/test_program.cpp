#include "ProgramRun.h"

#include <QElapsedTimer>
#include <QtTest>

#include <sqlite3.h>

#include <csignal>

namespace {

using IngestTest::addFileType;
using IngestTest::queueRow;
using IngestTest::stored;
using IngestTest::writeFile;

// Runs one statement on the database file through a connection of its own
// and returns the first column of the first row.
QString queryOne(const QString& database, const char* sql)
{
    sqlite3* db = nullptr;
    QString result;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
}

// Whether another connection holds the store's write lock now.
bool writeLockHeld(const QString& database)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return rc == SQLITE_BUSY;
}

QByteArray noteText(int i)
{
    return QByteArray("small text file number ") + QByteArray::number(i) + QByteArray(" with a few words in it");
}

// Writes `count` small text files under files/ and queues a row for each.
QStringList queueNotes(ProgramRun& run, int count)
{
    QStringList paths;
    QDir().mkpath(run.path("files/notes"));
    for (int i = 0; i < count; ++i) {
        paths.append(run.path(QStringLiteral("files/notes/n%1.txt").arg(i)));
        writeFile(paths.last(), noteText(i));
        queueRow(paths.last());
    }
    return paths;
}

// Rows queued before the start wait for announcements (one batch each, the
// first one or two may come before the worker listens): every 50 ms here
// instead of every 50 s.
void fastAnnouncements(ProgramRun& run)
{
    run.environment.insert("TAMSEL_ANNOUNCE_PERIOD", qEnvironmentVariable("TAMSEL_TEST_ANNOUNCE_PERIOD", "50"));
}

} // namespace

// The real program, started as a user would start it.
class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!QFile::exists(ProgramRun::binDir() + "/Corvane"))
            QFAIL("Corvane is not built");
    }

    void startsLogsAndEndsOnSignal_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void startsLogsAndEndsOnSignal()
    {
        QFETCH(int, sig);
        ProgramRun run;
        QVERIFY(run.prepare());
        QProcess* first = run.start();
        QVERIFY(first);
        QTRY_COMPARE_WITH_TIMEOUT(run.startLines(), 1, ProgramRun::HangMs);
        // The first line of a run is the start line.
        QVERIFY(run.logLines().first().endsWith("main start..."));
        ProgramRun::signal(first, sig);
        QCOMPARE(ProgramRun::exitCodeOf(first), 0);

        // The guard is released: the next start runs.
        QProcess* next = run.start();
        QTRY_COMPARE_WITH_TIMEOUT(run.startLines(), 2, ProgramRun::HangMs);
        QCOMPARE(next->state(), QProcess::Running);
        ProgramRun::signal(next, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(next), 0);
        // Start-up made the tables.
        QVERIFY(run.openDatabase());
    }

    // Another process holds the store's write lock (a second sqlite3 in a
    // write transaction): the window shows at once, the status line and the
    // log say why once, and no start-up statement waits out the busy timeout.
    void lockedStoreNeverHoldsTheWindow()
    {
        if (QStandardPaths::findExecutable("sqlite3").isEmpty())
            QSKIP("no sqlite3 shell");
        ProgramRun run;
        QVERIFY(run.prepare());
        QVERIFY(run.openDatabase()); // the store with its tables, as after an earlier run
        QProcess holder;
        holder.start("sqlite3", {run.database()});
        QVERIFY(holder.waitForStarted(ProgramRun::HangMs));
        holder.write("BEGIN EXCLUSIVE;\n");
        QTRY_VERIFY_WITH_TIMEOUT(writeLockHeld(run.database()), ProgramRun::HangMs);

        const QString shown = QStringLiteral("[status] 系统正在启动...");
        const QString said = QStringLiteral("数据库无法使用：数据库被其他程序锁定");
        auto count = [&run](const QString& text) {
            int n = 0;
            for (const QString& line : run.logLines())
                n += line.endsWith(text) ? 1 : 0;
            return n;
        };
        QElapsedTimer timer;
        timer.start();
        QProcess* program = run.start();
        QVERIFY(program);
        // The lock is held until the end: a statement that waited out the
        // 30 s busy timeout would show the window only after it.
        QTRY_COMPARE_WITH_TIMEOUT(count(shown), 1, 25000);
        const qint64 shownMs = timer.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(count(QStringLiteral("[status] ") + said) == 1, 25000);
        const qint64 saidMs = timer.elapsed();
        qInfo("window shown after %lld ms, store failure said after %lld ms", shownMs, saidMs);
        QVERIFY2(saidMs < 25000, qPrintable(QString::number(saidMs)));
        QCOMPARE(count(said), 1); // once: the status line's log line
        QCOMPARE(program->state(), QProcess::Running);

        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(ProgramRun::HangMs));
        ProgramRun::signal(program, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(program), 0);
    }

    void secondStartExitsWithOne()
    {
        ProgramRun run;
        QVERIFY(run.prepare());
        QProcess* first = run.start();
        QTRY_COMPARE_WITH_TIMEOUT(run.startLines(), 1, ProgramRun::HangMs);
        const int linesBefore = int(run.logLines().size());

        QProcess* second = run.start();
        QCOMPARE(ProgramRun::exitCodeOf(second), 1);
        // No log line from the second process; the first runs on.
        QCOMPARE(run.startLines(), 1);
        QVERIFY(run.logLines().size() >= linesBefore);
        QCOMPARE(first->state(), QProcess::Running);

        ProgramRun::signal(first, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(first), 0);
    }

    void startAfterKillSucceeds()
    {
        ProgramRun run;
        QVERIFY(run.prepare());
        QProcess* first = run.start();
        QTRY_COMPARE_WITH_TIMEOUT(run.startLines(), 1, ProgramRun::HangMs);
        ProgramRun::signal(first, SIGKILL);
        QVERIFY(first->waitForFinished(ProgramRun::HangMs));
        QCOMPARE(first->exitStatus(), QProcess::CrashExit);

        QProcess* next = run.start();
        QTRY_COMPARE_WITH_TIMEOUT(run.startLines(), 2, ProgramRun::HangMs);
        QTest::qWait(300);
        QCOMPARE(next->state(), QProcess::Running);
        // ...and it keeps a further start out.
        QProcess* beside = run.start();
        QCOMPARE(ProgramRun::exitCodeOf(beside), 1);
        ProgramRun::signal(next, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(next), 0);
    }

    // The guard's folder is the user's runtime folder. When it is made after
    // a first start (a job at boot, before the login), or removed and made
    // again while the program runs (a logout and a login), a second start
    // does not meet the first one's guard: it is still refused, since both
    // would work on one store. Another store runs beside it.
    void secondProgramOnOneStoreIsRefused_data()
    {
        QTest::addColumn<bool>("madeAgain");
        QTest::newRow("runtime folder made after the first start") << false;
        QTest::newRow("runtime folder removed and made again") << true;
    }

    void secondProgramOnOneStoreIsRefused()
    {
        QFETCH(bool, madeAgain);
        ProgramRun run;
        QVERIFY(run.prepare());
        // The first start's guard folder: for the first row, the one it had
        // before the user's runtime folder came.
        const QString before = run.path("run-before");
        QVERIFY(QDir().mkpath(before));
        QVERIFY(QFile::setPermissions(before, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        if (!madeAgain)
            run.environment.insert("TAMSEL_RUNTIME_DIR", before);
        QProcess* first = run.start();
        QVERIFY(first);
        QTRY_COMPARE_WITH_TIMEOUT(run.startLines(), 1, ProgramRun::HangMs);
        run.environment.remove("TAMSEL_RUNTIME_DIR");
        if (madeAgain) {
            QVERIFY(QDir(run.runtimeFolder()).removeRecursively());
            QVERIFY(QDir().mkpath(run.runtimeFolder()));
            QVERIFY(QFile::setPermissions(run.runtimeFolder(),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }

        QProcess* second = run.start();
        QVERIFY(second);
        QCOMPARE(ProgramRun::exitCodeOf(second), 1);
        // Refused before its first log line; the first runs on.
        QCOMPARE(run.startLines(), 1);
        QVERIFY2(first->state() == QProcess::Running, qPrintable(run.endedHow(first)));

        ProgramRun other;
        QVERIFY(other.prepare());
        QProcess* beside = other.start();
        QVERIFY(beside);
        QTRY_COMPARE_WITH_TIMEOUT(other.startLines(), 1, ProgramRun::HangMs);
        QVERIFY2(beside->state() == QProcess::Running, qPrintable(other.endedHow(beside)));
        ProgramRun::signal(beside, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(beside), 0);

        ProgramRun::signal(first, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(first), 0);
        // The store's lock went with the first program: a new start runs.
        QProcess* next = run.start();
        QVERIFY(next);
        QTRY_COMPARE_WITH_TIMEOUT(run.startLines(), 2, ProgramRun::HangMs);
        ProgramRun::signal(next, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(next), 0);
    }

    void ingestsQueuedFiles()
    {
        ProgramRun run;
        QVERIFY(run.prepare());
        QVERIFY(run.openDatabase());
        // Extension texts are read as lists, whatever their case and dots.
        fastAnnouncements(run);
        addFileType("txt");
        addFileType(".MD");
        addFileType(QString::fromUtf8("docx， xlsx"));
        addFileType("xls");

        QStringList texts;
        for (int i = 0; i < 100; ++i) {
            texts.append(run.path(QStringLiteral("files/note%1.txt").arg(i)));
            QVERIFY(writeFile(texts.last(), QStringLiteral("note number %1").arg(i).toUtf8()));
            queueRow(texts.last());
        }
        const QString upper = run.path("files/LOUD.TXT");
        QVERIFY(writeFile(upper, "loud"));
        queueRow(upper);
        const QString md = run.path("files/readme.md");
        QVERIFY(writeFile(md, "# Title"));
        queueRow(md, 1);
        const QString pdf = run.path("files/paper.pdf");
        QVERIFY(writeFile(pdf, "%PDF-1.4"));
        queueRow(pdf);

        QStringList office;
        const QString data = ProgramRun::testDataDir() + "/office";
        for (const QString& name : {QStringLiteral("docx/python-docx__blk-paras-and-tables.docx"),
                                    QStringLiteral("xlsx/calamine__any_sheets.xlsx"),
                                    QStringLiteral("xls/calamine__any_sheets.xls")}) {
            if (!QFile::exists(data + "/" + name))
                continue;
            office.append(run.path("files/" + QFileInfo(name).fileName()));
            QVERIFY(QFile::copy(data + "/" + name, office.last()));
            queueRow(office.last());
        }

        QProcess* program = run.start();
        QTRY_COMPARE_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count(), 0, 30000);
        ProgramRun::signal(program, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(program), 0);

        for (int i = 0; i < texts.size(); ++i) {
            const FileDataPtr record = stored(texts[i]);
            QVERIFY2(record, qPrintable(texts[i]));
            QCOMPARE(QString::fromStdWString(record->content), QStringLiteral("note number %1").arg(i));
            QCOMPARE(QString::fromStdWString(record->extension), QStringLiteral("txt"));
        }
        QCOMPARE(QString::fromStdWString(stored(upper)->extension), QStringLiteral("txt"));
        QCOMPARE(QString::fromStdWString(stored(md)->content), QStringLiteral("# Title"));
        QCOMPARE(QString::fromStdWString(stored(md)->extension), QStringLiteral("md"));
        QVERIFY(!stored(pdf));
        for (const QString& path : office) {
            const FileDataPtr record = stored(path);
            QVERIFY2(record && !record->content.empty(), qPrintable(path));
            QCOMPARE(QString::fromStdWString(record->extension), QFileInfo(path).suffix());
        }
        if (office.size() == 3) {
            QVERIFY(QString::fromStdWString(stored(office[0])->content).contains("Lorem ipsum"));
            QVERIFY(QString::fromStdWString(stored(office[1])->content).contains("This workbook contains 4 sheets"));
        }
        // Each stored file has its debug line.
        const QStringList lines = run.logLines();
        QVERIFY(lines.filter(texts.first()).size() >= 1);
        QVERIFY(lines.filter(pdf).isEmpty());
        TAMSEL_REQUIRE_TESTDATA(); // the office part ran only with it
    }

    void xlsxIsReadWithoutPluginList()
    {
        const QString xlsx = ProgramRun::testDataDir() + "/office/xlsx/calamine__any_sheets.xlsx";
        TAMSEL_REQUIRE_TESTDATA(xlsx);
        ProgramRun run;
        QVERIFY(run.prepare(false));
        QVERIFY(run.openDatabase());
        fastAnnouncements(run);
        addFileType("txt xlsx");
        const QString txt = run.path("files/plain.txt");
        QVERIFY(writeFile(txt, "plain"));
        const QString book = run.path("files/book.xlsx");
        QVERIFY(QFile::copy(xlsx, book));
        queueRow(txt);
        queueRow(book);

        QProcess* program = run.start();
        QTRY_COMPARE_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count(), 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(stored(book), ProgramRun::HangMs);
        ProgramRun::signal(program, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(program), 0);
        // No plug-in: plain text is stored without text, xlsx through the
        // program's own reader.
        QVERIFY(stored(txt));
        QVERIFY(stored(txt)->content.empty());
        QVERIFY(QString::fromStdWString(stored(book)->content).contains("This workbook contains 4 sheets"));
    }

    void interruptedIngestionLosesNothing_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGKILL") << int(SIGKILL);
        // Ends between two files, at once, and lets a new instance start.
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }

    // A signal in the middle of a long ingestion, then a restart at once:
    // rows leave the queue only with their records stored.
    void interruptedIngestionLosesNothing()
    {
        QFETCH(int, sig);
        const int total = 5000;
        ProgramRun run;
        QVERIFY(run.prepare());
        QVERIFY(run.openDatabase());
        fastAnnouncements(run);
        addFileType("txt");
        const QStringList paths = queueNotes(run, total);

        QProcess* program = run.start();
        QTRY_VERIFY_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count() < total * 3 / 5, 60000);
        ProgramRun::signal(program, sig);
        if (sig == SIGTERM)
            QCOMPARE(ProgramRun::exitCodeOf(program), 0);
        else
            QVERIFY(program->waitForFinished(ProgramRun::HangMs));

        QCOMPARE(queryOne(run.database(), "PRAGMA integrity_check"), QStringLiteral("ok"));
        const int waiting = FileItemCacheSerivice::getSingleton().count();
        int storedBefore = 0;
        for (int i = 0; i < total; ++i) {
            const FileDataPtr record = stored(paths[i]);
            if (record) {
                ++storedBefore;
                // Never half-written.
                QCOMPARE(QString::fromStdWString(record->content), QString::fromUtf8(noteText(i)));
            }
        }
        const int takenNotStored = total - storedBefore - waiting;
        qInfo("ended with %d stored, %d waiting, %d taken from the queue but not stored", storedBefore, waiting,
              takenNotStored);
        QVERIFY(waiting > 0);
        QCOMPARE(takenNotStored, 0);

        QProcess* again = run.start();
        QTRY_COMPARE_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count(), 0, 60000);
        QCOMPARE(again->state(), QProcess::Running);
        QCOMPARE(queryOne(run.database(), "SELECT count(*) FROM file_data").toInt(), total);
        ProgramRun::signal(again, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(again), 0);
        QCOMPARE(queryOne(run.database(), "PRAGMA integrity_check"), QStringLiteral("ok"));
        for (int i = 0; i < total; i += 97)
            QCOMPARE(QString::fromStdWString(stored(paths[i])->content), QString::fromUtf8(noteText(i)));
    }

    // Figures for the notes, not limits: TAMSEL_MEASURE=1 runs it.
    void measureTenThousandFiles()
    {
        if (qEnvironmentVariableIsEmpty("TAMSEL_MEASURE"))
            QSKIP("set TAMSEL_MEASURE=1 to measure");
        const int total = 10000;
        ProgramRun run;
        QVERIFY(run.prepare());
        QVERIFY(run.openDatabase());
        fastAnnouncements(run);
        addFileType("txt");
        queueNotes(run, total);

        QElapsedTimer timer;
        timer.start();
        QProcess* program = run.start();
        long peak = 0;
        while (timer.elapsed() < 600000) {
            peak = std::max(peak, ProgramRun::peakMemoryKiB(program));
            if (queryOne(run.database(), "SELECT count(*) FROM file_data").toInt() == total)
                break;
            QTest::qWait(50);
        }
        const qint64 elapsed = timer.elapsed();
        peak = std::max(peak, ProgramRun::peakMemoryKiB(program));
        ProgramRun::signal(program, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(program), 0);
        qInfo("%d files stored in %lld ms after start; peak resident memory %ld KiB", total, elapsed, peak);
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "test_program.moc"
