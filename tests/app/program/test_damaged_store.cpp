/*
 * Runs the real program on a store whose file_data table has its root page overwritten with zeros,
 * and checks that it reports the damage and still shuts down normally. Three records are first
 * added through the service. The write-ahead log is folded into the file, the table's root page is
 * found through sqlite_master, and that page is zeroed straight in the file. Only then is the
 * program started and its log watched.
 */
#include "ProgramRun.h"

#include "Base/DateTime.h"

#include <QtTest>

#include <sqlite3.h>

#include <csignal>

// The real program on a store whose file table is damaged: its first page
// fails, and the status line says so with the store's reason.
class TestDamagedStore : public QObject
{
    Q_OBJECT

private slots:
    void firstPageFailsWithReason()
    {
        ProgramRun run;
        QVERIFY(run.prepare() && run.openDatabase());
        for (int i = 0; i < 3; ++i) {
            const QString path = run.path(QStringLiteral("files/doc%1.txt").arg(i));
            QVERIFY(IngestTest::writeFile(path, "text"));
            FileDataPtr record(new FileData());
            record->fullPath = path.toStdWString();
            record->extension = L"txt";
            record->updateTime = Base::DateTime::now();
            QVERIFY(FileDataService::getSingleton().add(record));
        }
        // Everything in the file itself, then the table's first page zeroed.
        sqlite3* db = DatabasePool::getSingleton().connection();
        QVERIFY(db);
        // A truncating checkpoint moves every committed page into the main file, so no newer copy
        // left in the log can hide the zeroed page.
        QCOMPARE(sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db,
                                    "SELECT rootpage, (SELECT page_size FROM pragma_page_size)"
                                    " FROM sqlite_master WHERE name = 'file_data'",
                                    -1, &stmt, nullptr),
                 SQLITE_OK);
        QCOMPARE(sqlite3_step(stmt), SQLITE_ROW);
        // Root pages are numbered from 1: page 2 with 4096-byte pages starts at byte (2 - 1) *
        // 4096 = 4096.
        const qint64 root = sqlite3_column_int64(stmt, 0);
        const qint64 pageSize = sqlite3_column_int64(stmt, 1);
        sqlite3_finalize(stmt);
        // Page 1 holds the file header, so a root above 1 keeps the zeroing off the header.
        QVERIFY(root > 1 && pageSize >= 512);
        QFile file(run.database());
        QVERIFY(file.open(QIODevice::ReadWrite) && file.seek((root - 1) * pageSize));
        QCOMPARE(file.write(QByteArray(pageSize, '\0')), pageSize);
        file.close();

        QProcess* program = run.start();
        QVERIFY(program);
        QTRY_COMPARE_WITH_TIMEOUT(run.startLines(), 1, ProgramRun::HangMs);
        const QString said = QStringLiteral("[status] 数据库无法使用：数据库文件已损坏");
        QTRY_VERIFY_WITH_TIMEOUT(!run.logLines().filter(said).isEmpty(), 30000);
        // The status reason must come with SQLite's own error text in the log.
        QVERIFY(!run.logLines().filter("SQLite: database disk image is malformed").isEmpty());

        ProgramRun::signal(program, SIGTERM);
        // Exit code 0 shows that the damaged store does not stop the normal SIGTERM shutdown.
        QCOMPARE(ProgramRun::exitCodeOf(program), 0);
    }
};

QTEST_GUILESS_MAIN(TestDamagedStore)
#include "test_damaged_store.moc"
