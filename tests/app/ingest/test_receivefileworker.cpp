#include "ingest/FileDataStore.h"
#include "IngestTestSupport.h"
#include "ingest/ReceiveFileWorker.h"
#include "ingest/xlsx/XlsxCreator.h"

#include "Quillfen/FileQueue.h"
#include "Quillfen/SendFileWorkerV2.h"
#include "ToText/CreatorManager.h"

#include "TestData.h"

#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <stdexcept>

#include <sqlite3.h>

namespace {

// A processor that fails: with a standard exception, or with something else.
class FailingProcessor : public ToText::Processor
{
public:
    explicit FailingProcessor(bool standard) : standard(standard) {}
    std::wstring text(const std::wstring&) override
    {
        if (standard)
            throw std::runtime_error("unreadable");
        throw 42;
    }

private:
    bool standard;
};

class FailingCreator : public ToText::Creator
{
public:
    FailingCreator(const std::wstring& type, bool standard) : ToText::Creator(type), standard(standard) {}
    ToText::Processor* createProcessor() override { return new FailingProcessor(standard); }

private:
    bool standard;
};

// A processor that holds the file open while the test renames it: it opens
// the file before or after the rename, then reads it.
class GateProcessor : public ToText::Processor
{
public:
    static inline QSemaphore entered{0};
    static inline QSemaphore release{0};
    static inline bool openFirst = true;

    std::wstring text(const std::wstring& path) override
    {
        QFile file(QString::fromStdWString(path));
        if (openFirst)
            file.open(QIODevice::ReadOnly);
        entered.release();
        release.acquire();
        if (!openFirst)
            file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).toStdWString();
    }
};

class GateCreator : public ToText::Creator
{
public:
    GateCreator() : ToText::Creator(L"gate") {}
    ToText::Processor* createProcessor() override { return new GateProcessor(); }
};

// The announcer, able to say how many slots its announcement reaches.
class CountingAnnouncer : public SendFileWorkerV2
{
public:
    int connections() { return receivers(SIGNAL(sigFileComming())); }
};

QString binDir()
{
    const QByteArray env = qgetenv("TAMSEL_BIN_DIR");
    return env.isEmpty() ? QStringLiteral(TAMSEL_BIN_DIR_PATH) : QString::fromLocal8Bit(env);
}

QString testDataDir()
{
    return TestData::root();
}

using IngestTest::stored;

// A record stored before the worker sees the file.
FileDataPtr storeRecord(const QString& path, const std::wstring& extension, const std::wstring& content)
{
    FileDataPtr record(new FileData());
    record->fullPath = path.toStdWString();
    record->extension = extension;
    record->content = content;
    record->updateTime = Base::DateTime(1000);
    return FileDataService::getSingleton().add(record) ? record : FileDataPtr();
}

int waitingRows()
{
    return FileItemCacheSerivice::getSingleton().count();
}

} // namespace

class TestReceiveFileWorker : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    IngestTest::CapturingListener* log = nullptr;
    ReceiveFileWorker* worker = nullptr;
    CountingAnnouncer* announcer = nullptr;

    QString file(const QString& name, const QByteArray& bytes = QByteArray())
    {
        const QString path = tmp.filePath(name);
        if (!IngestTest::writeFile(path, bytes))
            qWarning("cannot write %s", qPrintable(path));
        return path;
    }

    // Returns once every event queued to the worker so far has been handled.
    // Twice: a thread that has just started may queue its first batch after
    // the first call was queued, but before its event loop runs.
    void sync()
    {
        QVERIFY(worker->workerThread() && worker->thread() == worker->workerThread());
        for (int i = 0; i < 2; ++i)
            QMetaObject::invokeMethod(worker, []() {}, Qt::BlockingQueuedConnection);
    }

    void announce()
    {
        emit SendFileWorkerV2::getSingleton().sigFileComming();
        sync();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        QVERIFY(IngestTest::openDatabase(tmp.filePath("ingest.db")));
        new Base::Logger(15);
        log = new IngestTest::CapturingListener();
        Base::Logger::getSingleton().addListener(log);

        // The real plug-ins, listed relative to the program's folder.
        new ToText::CreatorManager();
        const QString here = QDir::currentPath();
        QVERIFY(QDir::setCurrent(binDir()));
        ToText::CreatorManager::getSingleton().loadPugins(L"./totxtplugins.cfg");
        QDir::setCurrent(here);
        QVERIFY2(ToText::CreatorManager::getSingleton().createProcessor(L"txt"), "plain-text plug-in not loaded");
        ToText::CreatorManager::getSingleton().addCreator(new XlsxCreator(L"xlsx", nullptr));
        ToText::CreatorManager::getSingleton().addCreator(new FailingCreator(L"boom", true));
        ToText::CreatorManager::getSingleton().addCreator(new FailingCreator(L"weird", false));
        ToText::CreatorManager::getSingleton().addCreator(new GateCreator());

        new FileQueue(nullptr);
        for (const char* format : {"txt", "md", "docx", "xlsx", "boom", "weird", "zzz", "gate"})
            FileQueue::getSingleton().addSupportFormat(QString::fromLatin1(format));
        announcer = new CountingAnnouncer();

        worker = new ReceiveFileWorker(nullptr);
        worker->startWork();
        QTRY_VERIFY(worker->workerThread()->isRunning());
        sync();
    }

    void cleanup()
    {
        for (int i = 0; i < 10 && waitingRows() > 0; ++i)
            announce();
        QCOMPARE(waitingRows(), 0);
        log->take();
    }

    void batchStoresSupportedFilesAndSkipsTheRest()
    {
        const QString txt = file("batch/a.txt", "alpha text");
        const QString upper = file("batch/B.TXT", "bravo");
        const QString pdf = file("batch/c.pdf", "%PDF");
        const QString bare = file("batch/noext", "none");
        const QString noCreator = file("batch/d.zzz", "zulu");
        const QString md = file("batch/e.md", "echo");
        for (const QString& path : {txt, upper, pdf, bare, noCreator, md})
            IngestTest::queueRow(path, 0);

        announce();
        QCOMPARE(waitingRows(), 0);

        QCOMPARE(QString::fromStdWString(stored(txt)->content), QStringLiteral("alpha text"));
        QCOMPARE(QString::fromStdWString(stored(txt)->extension), QStringLiteral("txt"));
        QCOMPARE(QString::fromStdWString(stored(upper)->extension), QStringLiteral("txt"));
        QCOMPARE(QString::fromStdWString(stored(upper)->content), QStringLiteral("bravo"));
        QCOMPARE(QString::fromStdWString(stored(md)->content), QStringLiteral("echo"));
        QVERIFY(!stored(pdf));
        QVERIFY(!stored(bare));
        // A supported type without a creator is stored without text.
        QVERIFY(stored(noCreator));
        QVERIFY(stored(noCreator)->content.empty());
        QCOMPARE(QString::fromStdWString(stored(noCreator)->extension), QStringLiteral("zzz"));

        const QStringList lines = log->take();
        QCOMPARE(IngestTest::countEndingWith(lines, noCreator), 1);
        for (const QString& line : lines) {
            QVERIFY2(!line.contains(pdf) && !line.contains(bare), qPrintable(line));
        }
    }

    void fullScanRowKeepsStoredRecordAndForcedRowReplacesIt()
    {
        const QString path = file("force/f.zzz", "unused");
        QVERIFY(storeRecord(path, L"zzz", L"old text"));

        IngestTest::queueRow(path, 0);
        announce();
        QCOMPARE(QString::fromStdWString(stored(path)->content), QStringLiteral("old text"));
        QCOMPARE(stored(path)->updateTime.toMSecsSinceEpoch(), 1000LL);
        QCOMPARE(IngestTest::countEndingWith(log->take(), path), 0);

        const QString txt = file("force/g.txt", "fresh");
        const FileDataPtr oldTxt = storeRecord(txt, L"txt", L"stale");
        QVERIFY(oldTxt);

        IngestTest::queueRow(txt, 1);
        announce();
        const FileDataPtr now = stored(txt);
        QCOMPARE(now->id, oldTxt->id);
        QCOMPARE(QString::fromStdWString(now->content), QStringLiteral("fresh"));
        QVERIFY(now->updateTime.toMSecsSinceEpoch() > 1000);
    }

    void failingExtractionsDoNotLoseTheBatch()
    {
        const QString standard = file("fail/x.boom", "x");
        const QString other = file("fail/y.weird", "y");
        const QString replaced = file("fail/w.boom", "w");
        const QString fine = file("fail/z.txt", "zeta");
        const FileDataPtr old = storeRecord(replaced, L"boom", L"old text");
        QVERIFY(old);

        IngestTest::queueRow(standard, 0);
        IngestTest::queueRow(other, 0);
        IngestTest::queueRow(replaced, 1);
        IngestTest::queueRow(fine, 0);
        announce();

        QVERIFY(stored(standard));
        QVERIFY(stored(standard)->content.empty());
        QVERIFY(stored(other));
        QVERIFY(stored(other)->content.empty());
        // A forced row whose extraction fails replaces the text with nothing.
        QCOMPARE(stored(replaced)->id, old->id);
        QVERIFY(stored(replaced)->content.empty());
        QCOMPARE(QString::fromStdWString(stored(fine)->content), QStringLiteral("zeta"));
        QCOMPARE(worker->workerThread()->isRunning(), true);
    }

    void oneBatchPerAnnouncement()
    {
        QStringList paths;
        for (int i = 0; i < 31; ++i) {
            paths.append(file(QStringLiteral("backlog/%1.txt").arg(i, 2, 10, QLatin1Char('0')), "x"));
            IngestTest::queueRow(paths.last(), 0);
        }
        // 30 are handled, the 31st waits for the next announcement.
        announce();
        QCOMPARE(waitingRows(), 1);
        for (int i = 0; i < 30; ++i)
            QVERIFY2(stored(paths[i]), qPrintable(paths[i]));
        QVERIFY(!stored(paths[30]));
        announce();
        QCOMPARE(waitingRows(), 0);
        QVERIFY(stored(paths[30]));
    }

    // With the next announcement waiting, the next batch is begun while one
    // is stored: still one batch per announcement, each file read once, and
    // a full-scan row of a path that the batch before stores is not read.
    void nextBatchIsReadWhileOneIsStored()
    {
        QStringList first;
        QStringList second;
        for (int i = 0; i < 30; ++i) {
            first.append(file(QStringLiteral("ahead/a%1.txt").arg(i), "first " + QByteArray::number(i)));
            IngestTest::queueRow(first.last(), 0);
        }
        // The second batch: a full-scan row and a change-journal row of paths
        // of the first, then new files.
        IngestTest::queueRow(first[5], 0);
        IngestTest::queueRow(first[6], 1);
        for (int i = 2; i < 30; ++i) {
            second.append(file(QStringLiteral("ahead/b%1.txt").arg(i), "second " + QByteArray::number(i)));
            IngestTest::queueRow(second.last(), 0);
        }
        const QString last = file("ahead/c.txt", "third");
        IngestTest::queueRow(last, 0);
        log->take();

        // Both announcements wait before the first is handled.
        QSemaphore gate;
        QMetaObject::invokeMethod(worker, [&gate]() { gate.acquire(); }, Qt::QueuedConnection);
        emit SendFileWorkerV2::getSingleton().sigFileComming();
        emit SendFileWorkerV2::getSingleton().sigFileComming();
        gate.release();
        sync();

        QCOMPARE(waitingRows(), 1);
        QVERIFY(!stored(last));
        const QStringList lines = log->take();
        for (int i = 0; i < 30; ++i) {
            QCOMPARE(QString::fromStdWString(stored(first[i])->content), QStringLiteral("first %1").arg(i));
            // Read and stored once; the change-journal row reads and stores it again.
            QCOMPARE(IngestTest::countEndingWith(lines, first[i]), i == 6 ? 4 : 2);
        }
        for (int i = 0; i < second.size(); ++i) {
            QCOMPARE(QString::fromStdWString(stored(second[i])->content), QStringLiteral("second %1").arg(i + 2));
            QCOMPARE(IngestTest::countEndingWith(lines, second[i]), 2);
        }
        const std::vector<FileItemCachePtr> rows = FileItemCacheSerivice::getSingleton().getDatas(2);
        QCOMPARE(int(rows.size()), 1);
        QCOMPARE(FileItemCacheSerivice::getSingleton().getAttempts({rows[0]->id}), std::vector<int>{0});
        announce();
        QCOMPARE(waitingRows(), 0);
        QVERIFY(stored(last));
    }

    // A folder renamed (its rows and records moved, as the change journal
    // does) while a rewritten file of it is read: the new text ends under
    // the new path and nothing is left at the old one. A file read after it
    // left the old path stays queued, an attempt counted, and is read again
    // under the new path, also when the move is written after the batch.
    void folderRenamedWhileItsFileIsStored_data()
    {
        QTest::addColumn<bool>("openFirst");
        QTest::addColumn<bool>("moveFirst");
        QTest::newRow("read before the rename") << true << true;
        QTest::newRow("read after the rename") << false << true;
        QTest::newRow("read after the rename, moved after the batch") << false << false;
    }

    void folderRenamedWhileItsFileIsStored()
    {
        QFETCH(bool, openFirst);
        QFETCH(bool, moveFirst);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-').remove(',');
        const QString oldFolder = tmp.filePath("inflight-" + tag);
        const QString newFolder = tmp.filePath("inflight-" + tag + "-renamed");
        const QString oldPath = file("inflight-" + tag + "/f.gate", "old text");
        const QString newPath = newFolder + "/f.gate";
        const QString neighbour = file("inflight-" + tag + "-other/g.gate", "neighbour");
        const FileDataPtr old = storeRecord(oldPath, L"gate", L"old text");
        QVERIFY(old);
        QVERIFY(IngestTest::writeFile(oldPath, "new text"));
        IngestTest::queueRow(oldPath, 1);
        IngestTest::queueRow(neighbour, 1);
        GateProcessor::openFirst = openFirst;
        const auto move = [&] {
            return FileDataService::getSingleton().movePath(oldFolder.toStdWString(), newFolder.toStdWString(), L'/');
        };
        const auto readNext = [] {
            QVERIFY(GateProcessor::entered.tryAcquire(1, 60000));
            GateProcessor::release.release();
        };

        emit SendFileWorkerV2::getSingleton().sigFileComming();
        QVERIFY(GateProcessor::entered.tryAcquire(1, 60000));
        QVERIFY(QDir().rename(oldFolder, newFolder));
        if (moveFirst)
            QVERIFY(move());
        GateProcessor::release.release();
        readNext(); // the neighbour
        sync();
        QCOMPARE(QString::fromStdWString(stored(neighbour)->content), QStringLiteral("neighbour"));

        if (!openFirst) {
            // Left queued, under the new path once moved.
            QCOMPARE(waitingRows(), 1);
            const std::vector<FileItemCachePtr> rows = FileItemCacheSerivice::getSingleton().getDatas(1);
            QCOMPARE(QString::fromStdWString(rows[0]->fullPath), moveFirst ? newPath : oldPath);
            QCOMPARE(FileItemCacheSerivice::getSingleton().getAttempts({rows[0]->id}), std::vector<int>{1});
            QCOMPARE(QString::fromStdWString(stored(moveFirst ? newPath : oldPath)->content),
                     QStringLiteral("old text"));
            if (!moveFirst)
                QVERIFY(move());
            emit SendFileWorkerV2::getSingleton().sigFileComming();
            readNext();
            sync();
        }
        QCOMPARE(waitingRows(), 0);
        QVERIFY(!stored(oldPath));
        QCOMPARE(stored(newPath)->id, old->id);
        QCOMPARE(QString::fromStdWString(stored(newPath)->content), QStringLiteral("new text"));
    }

    void rowsCutShortAreRetriedAloneThenGivenUp_data()
    {
        QTest::addColumn<int>("tries");
        QTest::addColumn<QString>("text");
        QTest::newRow("first try") << 0 << "kept text";
        QTest::newRow("second try") << 1 << "kept text";
        QTest::newRow("third try") << 2 << "kept text";
        QTest::newRow("given up") << 3 << "";
    }

    void rowsCutShortAreRetriedAloneThenGivenUp()
    {
        QFETCH(int, tries);
        QFETCH(QString, text);
        const QString path = file(QStringLiteral("tries/%1.txt").arg(tries), "kept text");
        const QString neighbour = file(QStringLiteral("tries/n%1.txt").arg(tries), "neighbour");
        IngestTest::queueRow(path, 1);
        IngestTest::queueRow(neighbour, 1);
        // As a process that ended during the extraction leaves them.
        const std::vector<FileItemCachePtr> rows = FileItemCacheSerivice::getSingleton().getDatas(2);
        QCOMPARE(int(rows.size()), 2);
        for (int i = 0; i < tries; ++i)
            QVERIFY(FileItemCacheSerivice::getSingleton().addAttempt({rows[0]->id}));

        announce();
        QCOMPARE(waitingRows(), 0);
        QCOMPARE(QString::fromStdWString(stored(path)->content), text);
        QCOMPARE(QString::fromStdWString(stored(neighbour)->content), QStringLiteral("neighbour"));
        QCOMPARE(FileItemCacheSerivice::getSingleton().getAttempts({rows[0]->id, rows[1]->id}),
                 (std::vector<int>{0, 0}));
        const QStringList lines = log->take();
        QCOMPARE(lines.filter("given up").size(), text.isEmpty() ? 1 : 0);
    }

    // Rows whose file and folder are gone. A file the journal told deleted
    // leaves the queue at its first pass, nothing stored or said given up;
    // one not told deleted (its folder perhaps renamed) is tried again, and
    // its last pass says nothing either, as nothing is stored.
    void goneFilesOfAGoneFolder_data()
    {
        QTest::addColumn<bool>("toldDeleted");
        QTest::addColumn<int>("tries");
        QTest::addColumn<int>("attemptsLeft"); // -1: the row has left
        QTest::newRow("told deleted") << true << 0 << -1;
        QTest::newRow("not told deleted, first pass") << false << 0 << 1;
        QTest::newRow("not told deleted, last pass") << false << 3 << -1;
    }

    void goneFilesOfAGoneFolder()
    {
        QFETCH(bool, toldDeleted);
        QFETCH(int, tries);
        QFETCH(int, attemptsLeft);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-').remove(',');
        const QString folder = tmp.filePath("gone-" + tag);
        const QString path = file("gone-" + tag + "/deep/f.txt", "text");
        const QString neighbour = file("gone-" + tag + "-n.txt", "neighbour");
        QVERIFY(QDir(folder).removeRecursively());
        FileItemCachePtr row(new FileItemCache());
        row->fullPath = path.toStdWString();
        row->queueTime = 1;
        row->forceUpdate = 1;
        row->reason = toldDeleted ? 0x80000200u : 0x80000002u; // deleted, or written; closed
        QVERIFY(FileItemCacheSerivice::getSingleton().add(row));
        for (int i = 0; i < tries; ++i)
            QVERIFY(FileItemCacheSerivice::getSingleton().addAttempt({row->id}));
        IngestTest::queueRow(neighbour, 1);

        announce();
        QCOMPARE(QString::fromStdWString(stored(neighbour)->content), QStringLiteral("neighbour"));
        QVERIFY(!stored(path));
        QCOMPARE(waitingRows(), attemptsLeft < 0 ? 0 : 1);
        if (attemptsLeft >= 0)
            QCOMPARE(FileItemCacheSerivice::getSingleton().getAttempts({row->id}), std::vector<int>{attemptsLeft});
        QCOMPARE(log->take().filter("given up").size(), 0);
        // Tried until its last pass, then it leaves without a word.
        for (int i = 0; i < ReceiveFileWorker::MaxAttempts && waitingRows() > 0; ++i)
            announce();
        QCOMPARE(waitingRows(), 0);
        QVERIFY(!stored(path));
        QCOMPARE(log->take().filter("given up").size(), 0);
    }

    // A record the store refuses while it takes other writes: the rest of
    // the batch is stored, the row waits alone and, refused three times, is
    // stored without text with one log line.
    void refusedRowIsSplitOffThenStoredWithoutText()
    {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(tmp.filePath("ingest.db")).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db,
                              "CREATE TRIGGER refuse BEFORE INSERT ON file_data WHEN new.full_path LIKE '%/refusing/%'"
                              " AND new.content <> '' BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        QStringList fine;
        for (int i = 0; i < 9; ++i) {
            fine << file(QStringLiteral("split/fine%1.txt").arg(i), "fine " + QByteArray::number(i));
            IngestTest::queueRow(fine.last(), 0);
            if (i == 4)
                IngestTest::queueRow(file("refusing/other.txt", "other"), 0);
        }
        const QString refused = tmp.filePath("refusing/other.txt");

        announce();
        QCOMPARE(waitingRows(), 1);
        for (int i = 0; i < fine.size(); ++i)
            QCOMPARE(QString::fromStdWString(stored(fine[i])->content), QStringLiteral("fine %1").arg(i));
        QVERIFY(!stored(refused));
        for (int i = 0; i < 2; ++i) {
            announce();
            QCOMPARE(waitingRows(), 1);
        }
        announce();
        QCOMPARE(waitingRows(), 0);
        QVERIFY(stored(refused) && stored(refused)->content.empty());
        const QStringList lines = log->take();
        QCOMPARE(lines.filter("given up").size(), 1);
        // The store as a whole took writes all along.
        QCOMPARE(lines.filter(QString::fromUtf8("数据库无法写入")).size(), 0);
        QCOMPARE(sqlite3_exec(db, "DROP TRIGGER refuse", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    // A store that takes no write (full): the rows stay queued with no
    // attempt counted, their files are not read again until a pause has
    // passed, the failure is said once with its reason, and the rows are
    // stored once the store takes writes again.
    void storeRefusingEveryWriteKeepsTheRows()
    {
        auto onWorker = [this](const char* sql) {
            QMetaObject::invokeMethod(
                worker, [sql]() { sqlite3_exec(DatabasePool::getSingleton().connection(), sql, nullptr, nullptr, nullptr); },
                Qt::BlockingQueuedConnection);
        };
        const long long pages = [] {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(DatabasePool::getSingleton().connection(), "PRAGMA page_count", -1, &stmt, nullptr);
            const long long n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
            sqlite3_finalize(stmt);
            return n;
        }();
        onWorker(qPrintable(QStringLiteral("PRAGMA max_page_count = %1").arg(pages)));
        QStringList paths;
        for (int i = 0; i < 3; ++i) {
            paths << file(QStringLiteral("full/big%1.txt").arg(i), QByteArray(400 * 1024, 'a' + i));
            IngestTest::queueRow(paths.last(), 1);
        }
        const std::vector<FileItemCachePtr> rows = FileItemCacheSerivice::getSingleton().getDatas(3);
        announce();
        QStringList lines = log->take();
        QVERIFY(IngestTest::countEndingWith(lines, paths[0]) > 0);
        QCOMPARE(lines.filter(QString::fromUtf8("数据库无法写入，文件未保存：磁盘已满")).size(), 1);
        // Not read again at each announcement.
        announce();
        announce();
        lines = log->take();
        QCOMPARE(IngestTest::countEndingWith(lines, paths[0]), 0);
        QCOMPARE(lines.filter(QString::fromUtf8("数据库无法写入")).size(), 0);
        QCOMPARE(waitingRows(), 3);
        QVERIFY(!stored(paths[0]));

        // Taken again at the first announcement after the pause; the
        // refusals counted no attempt: every text is stored whole.
        onWorker("PRAGMA max_page_count = 1073741823");
        QTRY_VERIFY_WITH_TIMEOUT((announce(), waitingRows() == 0), 30000);
        QCOMPARE(FileItemCacheSerivice::getSingleton().getAttempts({rows[0]->id, rows[1]->id, rows[2]->id}),
                 (std::vector<int>{0, 0, 0}));
        for (const QString& path : paths)
            QCOMPARE(int(stored(path)->content.size()), 400 * 1024);
        lines = log->take();
        QCOMPARE(lines.filter(QString::fromUtf8("数据库恢复写入")).size(), 1);
        QCOMPARE(lines.filter(QString::fromUtf8("数据库无法写入")).size(), 0);
    }

    // A record too large for the memory the store may use: the store runs
    // out of memory for that record alone. It is split off like a row's own
    // fault while the rest of the batch is stored; the store is not taken
    // for one that refuses every write.
    void rowTooLargeForMemoryIsSplitOff()
    {
        QStringList fine;
        for (int i = 0; i < 6; ++i) {
            fine << file(QStringLiteral("nomem/fine%1.txt").arg(i), "fine " + QByteArray::number(i));
            IngestTest::queueRow(fine.last(), 0);
            if (i == 2)
                IngestTest::queueRow(file("nomem/huge.txt", QByteArray(24 << 20, 'h')), 0);
        }
        const QString huge = tmp.filePath("nomem/huge.txt");
        const sqlite3_int64 limit = sqlite3_memory_used() + (12 << 20);
        const sqlite3_int64 before = sqlite3_hard_heap_limit64(limit);
        announce();
        sqlite3_hard_heap_limit64(before);
        QCOMPARE(waitingRows(), 1);
        for (int i = 0; i < fine.size(); ++i)
            QCOMPARE(QString::fromStdWString(stored(fine[i])->content), QStringLiteral("fine %1").arg(i));
        QVERIFY(!stored(huge));
        QStringList lines = log->take();
        QCOMPARE(lines.filter(QString::fromUtf8("数据库无法写入")).size(), 0);
        // With memory to spare it is stored whole at the next announcement.
        announce();
        QCOMPARE(waitingRows(), 0);
        QVERIFY(stored(huge));
        QVERIFY(stored(huge)->content == FileDataStore::extractText(huge.toStdWString(), L"txt"));
        QVERIFY(stored(huge)->content.size() >= size_t(ReceiveFileWorker::TextBudget));
    }

    void theStoresOwnFilesAreNeverRead()
    {
        const QString store = QString::fromStdString(DatabasePool::getSingleton().path());
        for (const char* format : {"db", "db-wal", "db-shm"})
            FileQueue::getSingleton().addSupportFormat(QString::fromLatin1(format));
        QVERIFY(QFile::exists(store + "-shm"));
        // An open connection holds a shared lock on byte 128 of the -shm file
        // for its life; the locks of read transactions come and go.
        const auto held = [&] { return IngestTest::locksOn(store + "-shm").filter(QRegularExpression(" 128 128$")); };
        const QStringList before = held();
        QVERIFY2(!before.isEmpty(), "the connections hold no lock on the -shm file");

        for (const QString& path : {store, store + "-wal", store + "-shm"})
            IngestTest::queueRow(path, 1);
        announce();
        QCOMPARE(waitingRows(), 0);
        for (const QString& path : {store, store + "-wal", store + "-shm"}) {
            QVERIFY2(stored(path), qPrintable(path));
            QVERIFY(stored(path)->content.empty());
        }
        QVERIFY(FileDataStore::isStoreFile(store));
        QVERIFY(!FileDataStore::isStoreFile(file("write/fine.txt", "fine")));
        QCOMPARE(held(), before);
    }

    void officeFilesAndTheirDebugLines()
    {
        const QString docx = testDataDir() + "/office/docx/python-docx__blk-paras-and-tables.docx";
        const QString xlsx = testDataDir() + "/office/xlsx/calamine__any_sheets.xlsx";
        TAMSEL_REQUIRE_TESTDATA(docx, xlsx);
        log->take();
        IngestTest::queueRow(docx, 1);
        IngestTest::queueRow(xlsx, 1);
        announce();

        const QString docxText = QString::fromStdWString(stored(docx)->content);
        QVERIFY2(docxText.contains("Lorem ipsum dolor sit amet"), qPrintable(docxText));
        QVERIFY(QString::fromStdWString(stored(xlsx)->content).contains("This workbook contains 4 sheets"));

        const QStringList lines = log->take();
        QStringList docxLines;
        QStringList xlsxLines;
        for (const QString& line : lines) {
            if (line.contains(docx))
                docxLines.append(line);
            if (line.contains(xlsx))
                xlsxLines.append(line);
        }
        // docx: the path followed by its text, then the path alone.
        QCOMPARE(docxLines.size(), 2);
        QVERIFY(docxLines[0].endsWith(docx + docxText));
        QVERIFY(docxLines[1].endsWith(docx));
        QCOMPARE(xlsxLines.size(), 1);
        QVERIFY(xlsxLines[0].endsWith(xlsx));
    }

    void restartedWorkerReceivesEachAnnouncementOnce()
    {
        QCOMPARE(announcer->connections(), 1);
        for (int restart = 0; restart < 2; ++restart) {
            QThread* old = worker->workerThread();
            old->quit();
            QTRY_VERIFY(worker->workerThread() != old && worker->workerThread()->isRunning()
                        && worker->thread() == worker->workerThread());
            sync();
        }
        QCOMPARE(announcer->connections(), 1);

        // The worker works from its new thread.
        const QString path = file("restart/after.txt", "after restarts");
        IngestTest::queueRow(path, 0);
        announce();
        QCOMPARE(QString::fromStdWString(stored(path)->content), QStringLiteral("after restarts"));
    }

    void storeStepForFilesChosenByHand()
    {
        const QString path = file("hand/Mixed.TxT", "by hand");
        const FileDataPtr record = FileDataStore::createFileData(path);
        QVERIFY(record);
        QVERIFY(record->id > 0);
        QCOMPARE(QString::fromStdWString(record->fullPath), QDir::toNativeSeparators(path));
        QCOMPARE(QString::fromStdWString(record->extension), QStringLiteral("txt"));
        QCOMPARE(QString::fromStdWString(record->content), QStringLiteral("by hand"));
        QCOMPARE(stored(path)->id, record->id);

        // Again after a change: the same record, updated.
        QVERIFY(IngestTest::writeFile(path, "changed"));
        const FileDataPtr again = FileDataStore::createFileData(path);
        QCOMPARE(again->id, record->id);
        QCOMPARE(QString::fromStdWString(stored(path)->content), QStringLiteral("changed"));

        // No extension: nothing stored, nothing logged.
        log->take();
        const QString bare = file("hand/README", "text");
        QVERIFY(!FileDataStore::createFileData(bare));
        QVERIFY(!stored(bare));
        QCOMPARE(IngestTest::countEndingWith(log->take(), bare), 0);

        // A type that is not a supported format is stored all the same.
        const QString pdf = file("hand/paper.pdf", "%PDF");
        const FileDataPtr paper = FileDataStore::createFileData(pdf);
        QVERIFY(paper);
        QCOMPARE(QString::fromStdWString(paper->extension), QStringLiteral("pdf"));
        QVERIFY(paper->content.empty());
    }

    void cleanupTestCase()
    {
        if (!worker)
            return;
        QVERIFY(worker->stopWork(10000));
        QVERIFY(worker->workerThread()->isFinished());
    }
};

QTEST_GUILESS_MAIN(TestReceiveFileWorker)
#include "test_receivefileworker.moc"
