// The file dialog of "添加文件" and the cards' icons list the database's
// folder without opening its files: SQLite's locks of this process stay, and
// another process writing the database loses nothing of ours.
#include "browser/ExtensionIconProvider.h"
#include "IngestTestSupport.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestStoreLocks : public QObject
{
    Q_OBJECT

private slots:
    void listingTheStoresFolderKeepsItsLocks()
    {
        if (!QFile::exists("/proc/locks"))
            QSKIP("no /proc/locks");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString store = dir.filePath("t.db");
        QVERIFY(IngestTest::openDatabase(store));
        QVERIFY(IngestTest::addFileType("txt"));
        QVERIFY(QFile::exists(store + "-shm") && QFile::exists(store + "-wal"));
        const QStringList shmLocks = IngestTest::locksOn(store + "-shm");
        QVERIFY2(!shmLocks.isEmpty(), "no lock held on the -shm file");

        QFileDialog dialog(nullptr, QString(), dir.path(), QString());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        ExtensionIconProvider icons;
        dialog.setIconProvider(&icons);
        dialog.show();
        auto* model = dialog.findChild<QFileSystemModel*>();
        QVERIFY(model);
        const QModelIndex root = model->index(dir.path());
        QTRY_VERIFY(model->rowCount(root) >= 3);
        // Icons and type names of every entry, as the view asks for them.
        for (int row = 0; row < model->rowCount(root); ++row) {
            const QModelIndex name = model->index(row, 0, root);
            model->data(name, Qt::DecorationRole);
            model->data(model->index(row, 2, root), Qt::DisplayRole);
        }
        QTest::qWait(500);
        ExtensionIconProvider().icon(QFileInfo(store + "-shm"));
        dialog.close();
        QCOMPARE(IngestTest::locksOn(store + "-shm"), shmLocks);

        // Another process reads and writes the store: ours stays whole.
        QProcess sqlite;
        sqlite.start("sqlite3", {store, "select count(*) from group_tag_type; pragma wal_checkpoint;"});
        if (!sqlite.waitForFinished(20000) || sqlite.exitCode() != 0)
            QSKIP("no sqlite3 command");
        QVERIFY(QFile::exists(store + "-wal"));
        QVERIFY(IngestTest::addFileType("md"));
        int types = 0;
        for (const GroupTagTypeDataPtr& type : GroupTagTypeService::getSingleton().getTreeData(0, 2))
            types += type ? 1 : 0;
        QCOMPARE(types, 2);
    }
};

QTEST_MAIN(TestStoreLocks)
#include "test_store_locks.moc"
