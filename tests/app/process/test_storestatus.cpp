/*
 * Checks that StoreFailure::fromEngine turns SQLite result codes, extended ones included, into a
 * failure kind, a failed flag and a flag for refusing every write. It also checks that
 * StoreStatus::describe gives each one its window reason. Each row of the _data slot feeds one run
 * of engineCodesGiveKindAndReason, and success is checked apart.
 */
#include "process/StoreStatus.h"

#include "Ledgerwick/StoreFailure.h"

#include <QtTest>

#include <sqlite3.h>

// SQLite's result codes (extended ones too) as the store's kinds of failure,
// and the reason the window shows for each.
class TestStoreStatus : public QObject
{
    Q_OBJECT

private slots:
    void engineCodesGiveKindAndReason_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("refusesEveryWrite");
        QTest::addColumn<QString>("reason");
        const QString busy = QStringLiteral("数据库被其他程序锁定");
        const QString readOnly = QStringLiteral("数据库文件只读");
        const QString corrupt = QStringLiteral("数据库文件已损坏");
        QTest::newRow("busy") << SQLITE_BUSY << "database is locked" << int(StoreFailure::Busy) << true << busy;
        // Extended codes fall into their primary code's kind: a snapshot conflict reads the same
        // as a plain busy lock.
        QTest::newRow("busy snapshot") << SQLITE_BUSY_SNAPSHOT << "" << int(StoreFailure::Busy) << true << busy;
        // A lock held inside the same connection is shown to the user as the same busy reason.
        QTest::newRow("locked") << SQLITE_LOCKED << "" << int(StoreFailure::Busy) << true << busy;
        QTest::newRow("read-only") << SQLITE_READONLY << "" << int(StoreFailure::ReadOnly) << true << readOnly;
        QTest::newRow("read-only folder") << SQLITE_READONLY_DIRECTORY << "" << int(StoreFailure::ReadOnly) << true
                                          << readOnly;
        QTest::newRow("permission") << SQLITE_PERM << "" << int(StoreFailure::ReadOnly) << true << readOnly;
        QTest::newRow("full") << SQLITE_FULL << "database or disk is full" << int(StoreFailure::Full) << true
                              << QStringLiteral("磁盘已满");
        // Corruption leaves writes allowed here, while SQLITE_NOTADB below refuses every write
        // under the same reason.
        QTest::newRow("corrupt") << SQLITE_CORRUPT << "" << int(StoreFailure::Corrupt) << false << corrupt;
        QTest::newRow("corrupt index") << SQLITE_CORRUPT_INDEX << "" << int(StoreFailure::Corrupt) << false << corrupt;
        QTest::newRow("not a database") << SQLITE_NOTADB << "" << int(StoreFailure::Corrupt) << true << corrupt;
        QTest::newRow("cannot open") << SQLITE_CANTOPEN << "" << int(StoreFailure::CantOpen) << true
                                     << QStringLiteral("数据库文件无法打开");
        // With an empty message the reason falls back to SQLite's own text for the code, shown in
        // parentheses.
        QTest::newRow("i/o error, own text") << SQLITE_IOERR_WRITE << "" << int(StoreFailure::Other) << true
                                             << QStringLiteral("数据库错误（disk I/O error）");
        // A given message wins over the code's text: the engine's message appears verbatim inside
        // the parentheses.
        QTest::newRow("constraint, its message") << SQLITE_CONSTRAINT_UNIQUE << "UNIQUE constraint failed: t.id"
                                                 << int(StoreFailure::Other) << false
                                                 << QStringLiteral("数据库错误（UNIQUE constraint failed: t.id）");
        // -1 is no SQLite code; it selects StoreFailure::unexplained(), whose reason carries the
        // generic SQL logic error text.
        QTest::newRow("unexplained") << -1 << "" << int(StoreFailure::Other) << false
                                     << QStringLiteral("数据库错误（SQL logic error）");
    }

    void engineCodesGiveKindAndReason()
    {
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(int, kind);
        QFETCH(bool, refusesEveryWrite);
        QFETCH(QString, reason);
        // Negative codes route to unexplained(), so the table can test it without a real engine
        // code.
        const StoreFailure failure
            = code < 0 ? StoreFailure::unexplained() : StoreFailure::fromEngine(code, message.toStdString());
        QCOMPARE(int(failure.kind), kind);
        QVERIFY(failure.failed());
        QCOMPARE(failure.refusesEveryWrite, refusesEveryWrite);
        QCOMPARE(StoreStatus::describe(failure), reason);
    }

    void successIsNoFailure()
    {
        // Built with only the code, so the empty message below comes from fromEngine's default.
        const StoreFailure failure = StoreFailure::fromEngine(SQLITE_OK);
        QVERIFY(!failure.failed());
        QVERIFY(!failure.refusesEveryWrite);
        QVERIFY(failure.message.empty());
    }
};

// No GUI is needed, so the test runs headless.
QTEST_GUILESS_MAIN(TestStoreStatus)
#include "test_storestatus.moc"
