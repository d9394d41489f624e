// Long: the store services over one real SQLite file per case; records, relations, queue and faults share the fixture.
#include "LedgerFixture.h"
#include "LogCapture.h"
#include "OldNgramIndex.h"

#include "Base/Logger.h"
#include "Base/StringUtil.h"
#include "Ledgerwick/ExtensionList.h"
#include "Ledgerwick/StoreError.h"

#include <QFileInfo>

#include <sys/stat.h>

#include <atomic>

#include <map>
#include <thread>

namespace {

// Milliseconds in one hour, since the fixture's times are epoch milliseconds; an age of 48 hours
// becomes now - 48 * 3600000 = now - 172800000.
constexpr long long kHour = 3600LL * 1000;

// Looks up each name with at(), so a name missing from ids throws std::out_of_range rather than
// yielding 0. Order and duplicates are kept, which is how the "tag twice" row passes T1 twice.
std::vector<int> toIds(const QStringList& names, const std::map<QString, int>& ids)
{
    std::vector<int> out;
    for (const QString& n : names)
        out.push_back(ids.at(n));
    return out;
}

// Each text is converted as it is, with no trimming or splitting. An empty QString becomes an
// empty element, so {""} stays a list of one empty type text and does not become an empty list.
std::vector<std::wstring> toWide(const QStringList& texts)
{
    std::vector<std::wstring> out;
    for (const QString& t : texts)
        out.push_back(t.toStdWString());
    return out;
}

// Keeps the order in which the store returned the records, so comparing against a QStringList also
// checks the store's ordering.
QStringList namesOf(const std::vector<GroupTagTypeDataPtr>& records)
{
    QStringList out;
    for (const auto& r : records)
        out << QString::fromStdWString(r->name);
    return out;
}

// Set when the connection that registered markClosed() is closed.
std::atomic<bool> g_connectionClosed {false};
// Never called by these tests; it exists only so sqlite3_create_function_v2 has a function to
// attach the markClosed destructor to.
void noop(sqlite3_context*, int, sqlite3_value**) {}
// Used as the destroy callback of the probe function. SQLite calls it when that function is
// dropped, which here can only happen when the worker's connection is closed.
void markClosed(void*) { g_connectionClosed = true; }

// A text of about `bytes` UTF-8 bytes, mixed Latin and Chinese, ending in tail.
std::wstring bigText(size_t bytes, const std::wstring& tail)
{
    // Mixes ASCII with three-byte UTF-8 characters, so the byte size of the piece has to be
    // measured in UTF-8 and not counted in wchar_t units.
    const std::wstring piece = L"Lorem ipsum 数据库 dolor sit amet 全文检索 consectetur; ";
    // Integer division rounds down, so the + 1 makes the repeated text reach at least `bytes`
    // UTF-8 bytes before the tail is added.
    const size_t count = bytes / Base::StringUtil::toUtf8(piece).size() + 1;
    std::wstring text;
    // reserve counts wchar_t units, not bytes, so it is sized from piece.size() and not from the
    // UTF-8 length.
    text.reserve(count * piece.size() + tail.size());
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text + tail;
}

} // namespace

// QtTest runs the private slots in the order they are declared, all on one LedgerFixture. A case
// either calls clean() first or relies on state that earlier cases left behind. The pageQuery rows
// share one nine-file fixture that ensurePageFixture() builds at most once until something clears
// the store.
class TestLedgerwick : public QObject
{
    Q_OBJECT

private:
    // Opened once in initTestCase(). Several cases point the pool at other store files through
    // TAMSEL_DB, and each of them must point it back at fx.dbPath before it ends, or later cases
    // run against the wrong file.
    LedgerFixture fx;
    // Captured when the page fixture is built, so each record's time is an exact number of hours
    // before it and the day filters in pageQuery fall between records rather than on them.
    long long now = 0;
    // True only while the nine-file fixture is in the store. clean() resets it, so a pageQuery row
    // that runs after any clearing case builds the fixture again.
    bool pageFixture = false;
    // pageQuery maps each returned id back to its key through this map, so the expected lists can
    // name records as f1..f9.
    std::map<QString, int> fileIds; // fixture key -> id
    std::map<QString, int> recordIds; // group / tag name -> id

    // Matches of a keyword alone.
    int hits(const wchar_t* keyword, bool byName, bool byContent)
    {
        // Runs with no group, day, tag or type filter and a page of 10. The test reads only
        // .total, which counts every match and not just the rows on the page, as the paging rows
        // with total 9 and size 4 show.
        return fx.files->getPageDatas(keyword, 0, 0, {}, {}, byName, byContent, 1, 10).total;
    }

    void clean()
    {
        // The flag has to be reset together with the data; clearing the store alone would leave
        // ensurePageFixture() believing the nine files are still there.
        fx.clear();
        pageFixture = false;
    }

    // Nine files with known times, types, names, contents, groups and tags.
    void ensurePageFixture()
    {
        // Consecutive rows of pageQuery reuse the fixture instead of rebuilding it for each of the
        // many rows.
        if (pageFixture)
            return;
        clean();
        fileIds.clear();
        recordIds.clear();
        // Every time below is taken relative to this one value, so all nine ages are measured
        // against the same instant.
        now = Base::DateTime::now().toMSecsSinceEpoch();
        struct F
        {
            const char* key;
            const wchar_t* path;
            const wchar_t* ext;
            long long ageHours;
            const wchar_t* content;
        };
        // Times are chosen so that newest first gives f8, f1, f5, f2, f3, f7, f4, f9, f6. f1 and
        // f8 share an age of 2 hours, f4 has no extension, f5 has no content, f6's name holds %
        // and _, f7's folder holds Report, and f9 uses / separators.
        const F fixture[] = {
            {"f1", L"C:\\docs\\report.txt", L"txt", 2, L"Quarterly Report about SALES figures"},
            {"f2", L"C:\\docs\\报告总结.docx", L"docx", 48, L"年度报告：销售额增长了百分之二十"},
            {"f3", L"D:\\work\\notes.md", L"md", 240, L"100% done_with 'quotes' and \"double\" quotes"},
            {"f4", L"D:\\work\\readme", L"", 960, L"plain text without extension; mentions report"},
            {"f5", L"C:\\photos\\Sales.JPG", L"jpg", 20, L""},
            {"f6", L"E:\\archive\\data_2020%.csv", L"csv", 9600, L"a,b,c 1,2,3"},
            {"f7", L"C:\\Report\\summary.txt", L"txt", 300, L"nothing to see"},
            {"f8", L"C:\\docs\\todo.txt", L"txt", 2, L"buy milk"}, // same time as f1, higher id
            {"f9", L"/home/user/Äpfel.txt", L"txt", 1000, L"Äpfel und Birnen"},
        };
        // Records are added in array order, so ids rise from f1 to f9. That is what places f8
        // before f1 when their times are equal.
        for (const F& f : fixture) {
            // QVERIFY returns from ensurePageFixture on failure, so pageFixture stays false and
            // the next row tries to build the fixture again.
            FileDataPtr rec = LedgerFixture::makeFile(f.path, f.ext, now - f.ageHours * kHour, f.content);
            QVERIFY(fx.files->add(rec));
            fileIds[f.key] = rec->id;
        }
        // Type 0 is used for categories and groups and type 1 for tags. A record's id is
        // remembered under its name so rows can refer to G1 or T1 by name.
        auto addRecord = [this](const QString& name, int type, int parent) {
            GroupTagTypeDataPtr r = LedgerFixture::makeRecord(name.toStdWString(), type, parent);
            QVERIFY(fx.groups->add(r));
            recordIds[name] = r->id;
        };
        // Cat is a top-level category and G1 a group inside it; relations below use G1.
        addRecord("Cat", 0, 0);
        addRecord("G1", 0, recordIds["Cat"]);
        addRecord("T1", 1, 0);
        addRecord("T2", 1, 0);
        addRecord("T3", 1, 0);
        // Group and tag membership: G1 holds f1 and f3, T1 holds f1, f2 and f3, T2 holds f2, f3
        // and f5, and T3 holds nothing, which the "unused tag" row relies on.
        for (const char* f : {"f1", "f3"})
            QVERIFY(fx.files->addGroupRelation(fileIds[f], recordIds["G1"]));
        for (const char* f : {"f1", "f2", "f3"})
            QVERIFY(fx.files->addTagRelation(fileIds[f], recordIds["T1"]));
        for (const char* f : {"f2", "f3", "f5"})
            QVERIFY(fx.files->addTagRelation(fileIds[f], recordIds["T2"]));
        pageFixture = true;
    }

private slots:
    // Runs once before every other slot. A failure here leaves fx unopened for the whole run.
    void initTestCase() { QVERIFY(fx.open()); }

    // ---- pool ----

    void poolUsesTheConfiguredFileInWalMode()
    {
        // The pool must use the path the fixture configured; the file has to exist on disk after
        // opening.
        QCOMPARE(QString::fromStdString(fx.pool->path()), fx.dbPath);
        QVERIFY(QFileInfo::exists(fx.dbPath));
        sqlite3_stmt* stmt = nullptr;
        QCOMPARE(sqlite3_prepare_v2(fx.pool->connection(), "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_step(stmt), SQLITE_ROW);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))), QByteArray("wal"));
        sqlite3_finalize(stmt);
        // Checks that the busy timeout is at least 10000 milliseconds, whatever exact value the
        // pool sets.
        QVERIFY(LedgerFixture::scalar("PRAGMA busy_timeout") >= 10000);
    }

    void poolDefaultPathIsBesideTheProgram()
    {
        // The variable is saved and restored around the call so that later cases keep resolving to
        // the fixture's store.
        const QByteArray saved = qgetenv("TAMSEL_DB");
        qunsetenv("TAMSEL_DB");
        const QString path = QString::fromStdString(DatabasePool::defaultPath());
        qputenv("TAMSEL_DB", saved);
        // With TAMSEL_DB unset, the default path is tamsel.db in the executable's directory.
        QCOMPARE(path, QCoreApplication::applicationDirPath() + "/tamsel.db");
        // With the variable restored, defaultPath() returns its value, so the variable takes
        // precedence over the program directory.
        QCOMPARE(QString::fromStdString(DatabasePool::defaultPath()), fx.dbPath);
    }

    void poolGivesEachThreadItsOwnConnectionAndClosesIt()
    {
        // Two calls on the same thread must return the same connection pointer.
        sqlite3* mine = fx.pool->connection();
        QVERIFY(mine);
        QCOMPARE(fx.pool->connection(), mine);
        sqlite3* theirs = nullptr;
        bool sameInThread = false;
        // The flag is global, so it is cleared before the worker starts; otherwise a value left by
        // an earlier run would pass the final check.
        g_connectionClosed = false;
        std::thread worker([&] {
            theirs = fx.pool->connection();
            // Within the worker, repeated calls must also return one connection, and it must not
            // be the main thread's.
            sameInThread = fx.pool->connection() == theirs;
            // The function's destructor runs when SQLite closes the connection.
            sqlite3_create_function_v2(theirs, "probe", 0, SQLITE_UTF8, nullptr, noop, nullptr, nullptr,
                                       markClosed);
            // A store call on a path that is not stored, made only so the service works through
            // the worker's connection before the thread ends.
            fx.files->getByFullPath(L"x");
        });
        // The connection is expected to be closed by the time the thread has finished, so the
        // destructor flag is read after join().
        worker.join();
        QVERIFY(theirs && theirs != mine);
        QVERIFY(sameInThread);
        QVERIFY(g_connectionClosed);
    }

    // createTable() is called again on every service while a row exists. It must leave both the
    // row and the content index in place.
    void createTableKeepsRows()
    {
        clean();
        FileDataPtr f = LedgerFixture::makeFile(L"C:\\keep.txt", L"txt", 1, L"kept text");
        QVERIFY(fx.files->add(f));
        QVERIFY(fx.groups->createTable());
        QVERIFY(fx.files->createTable());
        QVERIFY(fx.queue->createTable());
        QVERIFY(fx.disks->createTable());
        QVERIFY(fx.files->getByFullPath(L"C:\\keep.txt"));
        // The content search must still find the row after the repeated createTable() calls.
        QCOMPARE(fx.files->getPageDatas(L"kept", 0, 0, {}, {}, false, true, 1, 10).total, 1);
    }

    // Dropping the three triggers and file_text stands for a store made before the content index
    // existed. createTable() must build it again from the stored rows.
    void textIndexIsBuiltForAStoreMadeWithoutIt()
    {
        clean();
        QVERIFY(fx.files->add(LedgerFixture::makeFile(L"C:\\old\\legacy.txt", L"txt", 5, L"older store text")));
        QVERIFY(LedgerFixture::exec("DROP TRIGGER file_data_text_insert; DROP TRIGGER file_data_text_delete;"
                                    "DROP TRIGGER file_data_text_update; DROP TABLE file_text;"));
        QVERIFY(fx.files->createTable());
        // Both the content search and the name search must find the row that was stored before the
        // index was rebuilt.
        QCOMPARE(fx.files->getPageDatas(L"store text", 0, 0, {}, {}, false, true, 1, 10).total, 1);
        QCOMPARE(fx.files->getPageDatas(L"legacy", 0, 0, {}, {}, true, false, 1, 10).total, 1);
    }

    // A store of the earlier layout: one trigram index of lower-cased names and
    // contents, kept by triggers. Opening it rebuilds the keyword indexes from
    // the records and keeps every record.
    void storeWithTheTrigramIndexIsMigrated()
    {
        clean();
// SQL for a path's last component. replace() removes the separators, rtrim() then strips from the
// right every character found in that result, which stops at the last separator, and substr()
// starts one past it. 'C:\old\Alpha.txt' trims to 'C:\old\' of length 7, giving 'Alpha.txt' from
// position 8.
#define OLD_NAME(p) "substr(" p ", length(rtrim(" p ", replace(replace(" p ", '\\', ''), '/', ''))) + 1)"
        // Builds the earlier layout: one contentless trigram FTS5 table of lower-cased names and
        // contents, with its own triggers. Three rows and an update are then written through those
        // triggers, so the old index really holds their text.
        QVERIFY(LedgerFixture::exec(
            "DROP TRIGGER file_data_text_insert; DROP TRIGGER file_data_text_delete;"
            "DROP TRIGGER file_data_text_update; DROP TRIGGER file_data_name_update;"
            "DROP TABLE file_text; DROP TABLE file_name_text;"
            "CREATE VIRTUAL TABLE file_text USING fts5(name, content, content='',"
            " tokenize='trigram case_sensitive 1');"
            "CREATE TRIGGER file_data_text_insert AFTER INSERT ON file_data BEGIN"
            " INSERT INTO file_text(rowid, name, content)"
            "  VALUES(new.id, lower(" OLD_NAME("new.full_path") "), lower(new.content)); END;"
            "CREATE TRIGGER file_data_text_delete AFTER DELETE ON file_data BEGIN"
            " INSERT INTO file_text(file_text, rowid, name, content)"
            "  VALUES('delete', old.id, lower(" OLD_NAME("old.full_path") "), lower(old.content)); END;"
            "CREATE TRIGGER file_data_text_update AFTER UPDATE OF id, full_path, content ON file_data BEGIN"
            " INSERT INTO file_text(file_text, rowid, name, content)"
            "  VALUES('delete', old.id, lower(" OLD_NAME("old.full_path") "), lower(old.content));"
            " INSERT INTO file_text(rowid, name, content)"
            "  VALUES(new.id, lower(" OLD_NAME("new.full_path") "), lower(new.content)); END;"
            "INSERT INTO file_data(full_path, extension, update_time, content) VALUES"
            " ('C:\\old\\Alpha.txt', 'txt', 3, 'First OLD text 旧数据'),"
            " ('/srv/beta.md', 'md', 2, 'second document'),"
            " ('C:\\old\\gamma', '', 1, '');"
            "UPDATE file_data SET content = 'Second document, edited' WHERE full_path = '/srv/beta.md';"));
#undef OLD_NAME
        // This createTable() call performs the migration, and every check below inspects its
        // result.
        QVERIFY(fx.files->createTable());
        // No free pages may remain in the file once the old index's tables are gone.
        QCOMPARE(LedgerFixture::scalar("PRAGMA freelist_count"), 0LL); // the old index's pages are given back
        // No schema object may still mention the trigram tokenizer or lower(, which rules out
        // leftover old triggers and tables.
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM sqlite_master WHERE sql LIKE '%trigram%'"
                                       " OR sql LIKE '%lower(%'"),
                 0LL);
        // The migration rebuilds indexes only; all three rows and the edited content survive.
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_data"), 3LL);
        QCOMPARE(fx.files->getByFullPath(L"/srv/beta.md")->content, std::wstring(L"Second document, edited"));
        // Content searches use the rebuilt index: "ed" matches only the edited beta text, and 旧
        // matches a single CJK character.
        QCOMPARE(hits(L"old text", false, true), 1);
        QCOMPARE(hits(L"旧", false, true), 1);
        QCOMPARE(hits(L"ed", false, true), 1);
        QCOMPARE(hits(L"second", false, true), 1);
        QCOMPARE(hits(L"alpha", true, false), 1);
        // Name searches see only the last path component: "a" is in Alpha.txt, beta.md and gamma,
        // while "old", which appears only in a folder, matches nothing.
        QCOMPARE(hits(L"a", true, false), 3);
        QCOMPARE(hits(L"old", true, false), 0);
        // The new triggers keep the indexes right afterwards.
        FileDataPtr beta = fx.files->getByFullPath(L"/srv/beta.md");
        beta->content = L"third";
        QVERIFY(fx.files->update(beta));
        // After the update the old content must be gone from the index and the new content found,
        // which shows the new triggers replaced the old ones.
        QCOMPARE(hits(L"second", false, true), 0);
        QCOMPARE(hits(L"thi", false, true), 1);
        QVERIFY(fx.files->remove(beta->id));
        QCOMPARE(hits(L"thi", false, true), 0);
        // After removal, neither the content index nor the name index may still hold the record.
        QCOMPARE(hits(L"be", true, false), 0);
        // FTS5's integrity-check command fails the statement when the index disagrees with the
        // stored texts, so exec() returning true means the index is consistent.
        QVERIFY(LedgerFixture::exec("INSERT INTO file_text(file_text, rank) VALUES('integrity-check', 0)"));
        // A second open leaves the indexes alone.
        QVERIFY(fx.files->createTable());
        QCOMPARE(hits(L"alpha", true, false), 1);
    }

    // Keywords longer than one token need their characters in a row, in the
    // name or the content alone.
    void longKeywordsMatchWholeRuns()
    {
        clean();
        // The first name holds abc and bcd but never abcd in a row. The contents hold xyzw and
        // wxyz separately, and the third file has ABCD only in its content.
        QVERIFY(fx.files->add(LedgerFixture::makeFile(L"C:\\abcz bcdz.txt", L"txt", 1, L"xyzw wxyz")));
        QVERIFY(fx.files->add(LedgerFixture::makeFile(L"C:\\abcd.txt", L"txt", 2, L"wxyz")));
        QVERIFY(fx.files->add(LedgerFixture::makeFile(L"C:\\xyzq.txt", L"txt", 3, L"ABCD 数据库表")));
        // Only abcd.txt has abcd in its name, and only the third file has it in its content (ASCII
        // case ignored), so both flags together give 2.
        QCOMPARE(hits(L"abcd", true, false), 1);
        QCOMPARE(hits(L"abcd", false, true), 1);
        QCOMPARE(hits(L"abcd", true, true), 2);
        QCOMPARE(hits(L"xyzw", false, true), 1);
        // wxyzw never occurs in a row, although its pieces all do.
        QCOMPARE(hits(L"wxyzw", false, true), 0);
        QCOMPARE(hits(L"据库表", false, true), 1);
        QCOMPARE(hits(L"数据库表", false, true), 1);
        // All three characters occur in 数据库表, but not next to each other.
        QCOMPARE(hits(L"数据表", false, true), 0);
        // Half in the name, half in the content is no match.
        QCOMPARE(hits(L"xyzqabcd", true, true), 0);
        // Name and content are never joined: "ztxt" is found in neither field, while "z.txt" is
        // inside "abcz bcdz.txt".
        QCOMPARE(hits(L"ztxt", true, true), 0);
        QCOMPARE(hits(L"z.txt", true, true), 1);
    }

    // New store files are the owner's alone, whatever the umask; an older
    // store's files are made so when it is opened.
    void storeFilesArePrivate()
    {
        // A umask of 022 would normally leave new files at 0644, so the 0600 checks below show the
        // store sets its own permissions.
        const mode_t savedMask = ::umask(022);
        const QString path = fx.dir.filePath("private.db");
        // initialize() reads TAMSEL_DB again, so the pool moves to this new file.
        qputenv("TAMSEL_DB", path.toUtf8());
        // Results are gathered in ok and checked at the end instead of one by one.
        bool ok = fx.pool->initialize() && fx.files->createTable()
            && fx.files->add(LedgerFixture::makeFile(L"C:\\p.txt", L"txt", 1, L"secret"));
        auto modeOf = [](const QString& file) {
            struct stat st {};
            // Keeps only the permission bits. A file that cannot be stat'ed gives -1, so a missing
            // -wal or -shm fails the comparison.
            return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
        };
        QCOMPARE(modeOf(path), 0600);
        // The -wal and -shm files exist once a write has gone through in WAL mode, and each must
        // be owner-only too.
        QCOMPARE(modeOf(path + "-wal"), 0600);
        QCOMPARE(modeOf(path + "-shm"), 0600);
        // A rollback journal, on a store of its own.
        const QString journaled = fx.dir.filePath("journaled.db");
        qputenv("TAMSEL_DB", journaled.toUtf8());
        fx.pool->initialize();
        // Switching to a rollback journal and leaving a write transaction open keeps the -journal
        // file on disk while its mode is read.
        ok = ok && LedgerFixture::exec("PRAGMA journal_mode=DELETE; BEGIN; CREATE TABLE t(a); INSERT INTO t VALUES(1);");
        QCOMPARE(modeOf(journaled + "-journal"), 0600);
        // Ends the transaction, so the journal is removed and the pool is left idle.
        LedgerFixture::exec("ROLLBACK");
        // An older store readable by others.
        const QString older = fx.dir.filePath("older.db");
        // An empty file created with 0644 stands for a store that others could read. Opening it
        // must tighten both it and its -wal file to 0600.
        QFile file(older);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(::chmod(QFile::encodeName(older).constData(), 0644) == 0);
        qputenv("TAMSEL_DB", older.toUtf8());
        ok = ok && fx.pool->initialize() && fx.files->createTable();
        QCOMPARE(modeOf(older), 0600);
        QCOMPARE(modeOf(older + "-wal"), 0600);
        ::umask(savedMask);
        // Points the pool back at the shared store before the final checks, so later cases use it.
        qputenv("TAMSEL_DB", fx.dbPath.toUtf8());
        QVERIFY(fx.pool->initialize());
        QVERIFY(ok);
    }

    // A store that is not a database: initialize() says so, the failure is
    // logged once with SQLite's message however many statements fail, and
    // each refused write tells its kind.
    void failuresAreLoggedOnceAndReported()
    {
        // Captures log output while this object lives; count() and lines are read below.
        LogCapture log;
        const QString path = fx.dir.filePath("garbage.db");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 64 KiB of 'x' has no SQLite header, so SQLite reports "file is not a database".
        file.write(QByteArray(64 * 1024, 'x'));
        file.close();
        qputenv("TAMSEL_DB", path.toUtf8());
        QVERIFY(!fx.pool->initialize());
        // The failure kind and SQLite's own message are kept by DatabasePool and read through
        // lastFailure().
        QCOMPARE(DatabasePool::lastFailure().kind, StoreFailure::Corrupt);
        QCOMPARE(QString::fromStdString(DatabasePool::lastFailure().message), QString("file is not a database"));
        QCOMPARE(fx.pool->writeStatus(0).kind, StoreFailure::Corrupt);
        // Twenty rounds of four failing calls each. The log must still hold the message only once.
        for (int i = 0; i < 20; ++i) {
            QVERIFY(!fx.files->add(LedgerFixture::makeFile(L"C:\\a.txt", L"txt", 1, L"x")));
            QCOMPARE(DatabasePool::lastFailure().kind, StoreFailure::Corrupt);
            QVERIFY(!fx.files->createTable());
            QVERIFY(!fx.disks->setScan(L"C", 1));
            QVERIFY(!fx.files->getByFullPath(L"C:\\a.txt"));
        }
        QCOMPARE(log.count("file is not a database"), 1);
        // The first captured line is expected to carry the ERROR level and the SQLite prefix
        // before the message.
        QVERIFY(log.lines.first().contains("[ERROR] SQLite: file is not a database"));
        // Nothing was written over the file.
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The failed open and all refused writes must leave every byte of the file as it was.
        QCOMPARE(file.readAll(), QByteArray(64 * 1024, 'x'));
        file.close();

        // A store that cannot be made at all: another failure, logged once.
        qputenv("TAMSEL_DB", QByteArray("/nonexistent-folder/sub/store.db"));
        QVERIFY(!fx.pool->initialize());
        QCOMPARE(DatabasePool::lastFailure().kind, StoreFailure::CantOpen);
        QCOMPARE(QString::fromStdString(DatabasePool::lastFailure().message), QString("unable to open database file"));
        QVERIFY(!fx.files->add(LedgerFixture::makeFile(L"C:\\a.txt", L"txt", 1, L"x")));
        QCOMPARE(DatabasePool::lastFailure().kind, StoreFailure::CantOpen);
        // This message is also logged once; its count is kept apart from the earlier one.
        QCOMPARE(log.count("unable to open database file"), 1);

        qputenv("TAMSEL_DB", fx.dbPath.toUtf8());
        QVERIFY(fx.pool->initialize());
        // After a successful initialize(), both writeStatus() and lastFailure() report no failure
        // again.
        QVERIFY(!fx.pool->writeStatus(0).failed());
        QVERIFY(fx.files->add(LedgerFixture::makeFile(L"C:\\a.txt", L"txt", 1, L"x")));
        QVERIFY(!DatabasePool::lastFailure().failed());
    }

    // Another connection holding the write lock: the check says busy and
    // why; writes refused meanwhile are logged once, and the end once.
    void lockedStoreIsReportedOnceAndItsEndOnce()
    {
        LogCapture log;
        sqlite3* other = nullptr;
        // A second connection opened straight through SQLite, outside the pool, so the pool cannot
        // know about its lock.
        QCOMPARE(sqlite3_open(QFile::encodeName(fx.dbPath).constData(), &other), SQLITE_OK);
        // BEGIN IMMEDIATE takes the write lock at once, so writes from any other connection are
        // refused with "database is locked" until it ends.
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        StoreFailure status;
        int refused = 0;
        // The checks run on a thread of their own, which has its own pooled connection. Results
        // are stored in captured variables and checked after join() on the test thread.
        std::thread probe([&] {
            status = fx.pool->writeStatus(100);
            // quick exists only inside the probe thread and lasts until the lambda ends, so it
            // covers the 30 writes below.
            DatabasePool::ShortWaits quick(10);
            for (int i = 0; i < 30; ++i)
                refused += fx.disks->setScan(L"C", i) ? 0 : 1;
        });
        probe.join();
        QCOMPARE(status.kind, StoreFailure::Busy);
        // A Busy status must also say that every write is refused, not just some of them.
        QVERIFY(status.refusesEveryWrite);
        QCOMPARE(QString::fromStdString(status.message), QString("database is locked"));
        QCOMPARE(refused, 30);
        // Thirty refused writes still produce a single log line.
        QCOMPARE(log.count("database is locked"), 1);
        // Rolling back releases the write lock, so the pool's writes can succeed again.
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        QVERIFY(!fx.pool->writeStatus(100).failed());
        QVERIFY(fx.disks->setScan(L"C", 1));
        QVERIFY(fx.disks->setScan(L"C", 2));
        // The recovery is logged on the first write that succeeds and not on the second.
        QCOMPARE(log.count("writes succeed again"), 1);
        // Exactly two lines in all: one for the lock and one for its end.
        QCOMPARE(log.lines.size(), 2);
    }

    // Every service call against a store that cannot be opened must fail or return empty without
    // crashing.
    void unopenableDatabaseFailsEveryCall()
    {
        qputenv("TAMSEL_DB", QByteArray("/nonexistent-folder/sub/store.db"));
        QVERIFY(!fx.pool->initialize());
        QVERIFY(!fx.files->add(LedgerFixture::makeFile(L"C:\\a.txt", L"txt", 1, L"x")));
        QVERIFY(!fx.files->getByFullPath(L"C:\\a.txt"));
        // A page query says why it has no page.
        try {
            // Unlike the other calls, the page query reports the failure by throwing StoreError,
            // which carries the failure kind.
            fx.files->getPageDatas(L"abc", 0, 0, {}, {}, true, true, 1, 10);
            QFAIL("a page without a store");
        } catch (const StoreError& e) {
            QCOMPARE(e.kind(), StoreFailure::CantOpen);
        }
        QVERIFY(fx.groups->getTreeData(0, 0).empty());
        QVERIFY(!fx.groups->nameExists(L"x", 0, 0, 1));
        QVERIFY(fx.queue->getDatas(30).empty());
        QVERIFY(!fx.disks->setScan(L"C", 1));
        // Points the pool back at the shared store and checks that it opens again.
        qputenv("TAMSEL_DB", fx.dbPath.toUtf8());
        QVERIFY(fx.pool->initialize());
        QVERIFY(fx.pool->connection());
    }

    // ---- files ----

    void fileAddGetUpdateRemove()
    {
        clean();
        // A time with milliseconds, so the round trip below checks millisecond precision and not
        // just seconds.
        FileDataPtr f = LedgerFixture::makeFile(L"C:\\资料\\笔记.txt", L"txt", 1700000000123LL, L"第一版 text");
        QVERIFY(fx.files->add(f));
        QVERIFY(f->id > 0);
        FileDataPtr got = fx.files->getByFullPath(L"C:\\资料\\笔记.txt");
        QVERIFY(got);
        QCOMPARE(got->id, f->id);
        QCOMPARE(got->extension, std::wstring(L"txt"));
        QCOMPARE(got->updateTime.toMSecsSinceEpoch(), 1700000000123LL);
        QCOMPARE(got->content, std::wstring(L"第一版 text"));
        QVERIFY(fx.byId(f->id));
        // Lookup by full path is exact: the same path with the extension in upper case finds
        // nothing.
        QVERIFY(!fx.files->getByFullPath(L"C:\\资料\\笔记.TXT")); // exact path

        // Adding the same path again updates that record and reports its id.
        FileDataPtr again = LedgerFixture::makeFile(L"C:\\资料\\笔记.txt", L"txt", 1700000000999LL, L"第二版");
        // add() on a path that is already stored updates that row: it writes the stored id into
        // the passed record, keeps the row count at 1, and replaces the content.
        QVERIFY(fx.files->add(again));
        QCOMPARE(again->id, f->id);
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_data"), 1LL);
        QCOMPARE(fx.byId(f->id)->content, std::wstring(L"第二版"));
        // The replaced content must also be gone from the content index.
        QCOMPARE(fx.files->getPageDatas(L"第一版", 0, 0, {}, {}, false, true, 1, 10).total, 0);

        got->content = L"third version";
        // An epoch time of 5 ms, to check that update() writes the time as well as the content.
        got->updateTime = Base::DateTime(5);
        QVERIFY(fx.files->update(got));
        QCOMPARE(fx.byId(f->id)->content, std::wstring(L"third version"));
        QCOMPARE(fx.byId(f->id)->updateTime.toMSecsSinceEpoch(), 5LL);
        QCOMPARE(fx.files->getPageDatas(L"third", 0, 0, {}, {}, false, true, 1, 10).total, 1);

        // Refused writes: an unknown id, a path that another record has.
        FileDataPtr other = LedgerFixture::makeFile(L"C:\\other.txt", L"txt", 6, L"other");
        QVERIFY(fx.files->add(other));
        FileDataPtr ghost = LedgerFixture::makeFile(L"C:\\ghost.txt", L"txt", 1, L"");
        // No row has this id, so update() has nothing to change and returns false.
        ghost->id = 999999;
        QVERIFY(!fx.files->update(ghost));
        other->fullPath = L"C:\\资料\\笔记.txt";
        // Giving a record a path that another row already holds is refused, and the stored path
        // stays unchanged.
        QVERIFY(!fx.files->update(other));
        QCOMPARE(fx.byId(other->id)->fullPath, std::wstring(L"C:\\other.txt"));
        // A null record pointer is refused.
        QVERIFY(!fx.files->add(FileDataPtr()));

        QVERIFY(fx.files->remove(f->id));
        QVERIFY(!fx.byId(f->id));
        QCOMPARE(fx.files->getPageDatas(L"third", 0, 0, {}, {}, false, true, 1, 10).total, 0);
        // Removing an id that no longer exists still returns true.
        QVERIFY(fx.files->remove(f->id)); // nothing left to remove is no failure

        // Ids are not handed out again after the newest record went.
        FileDataPtr next = LedgerFixture::makeFile(L"C:\\next.txt", L"txt", 1, L"");
        QVERIFY(fx.files->add(next));
        // other held the highest id still in use, so the new id must be above it.
        QVERIFY(next->id > other->id);
    }

    void severalMegabytesOfContent()
    {
        clean();
        // About 4 MiB of text with a marker at its very end, to check that the whole length is
        // stored and indexed.
        const std::wstring text = bigText(4 * 1024 * 1024, L" 结尾标记ZQX");
        FileDataPtr f = LedgerFixture::makeFile(L"C:\\big\\huge.txt", L"txt", 10, text);
        QVERIFY(fx.files->add(f));
        QVERIFY(fx.files->add(LedgerFixture::makeFile(L"C:\\small.txt", L"txt", 20, L"small")));
        QCOMPARE(fx.byId(f->id)->content, text);
        // The keyword starts inside the marker at 尾 and is written in lower case against the
        // stored ZQX, so it checks both the end of a long text and ASCII case folding.
        const FileDataInfo longHit = fx.files->getPageDatas(L"尾标记zqx", 0, 0, {}, {}, false, true, 1, 10);
        QCOMPARE(longHit.total, 1);
        // A page leaves the texts out; the record itself has its whole text.
        QVERIFY(longHit.fileDatas.at(0)->content.empty());
        QCOMPARE(fx.byId(longHit.fileDatas.at(0)->id)->content.size(), text.size());
        // Two- and three-character keywords, which take the short keyword path, must also reach
        // the end of the long text.
        QCOMPARE(fx.files->getPageDatas(L"QX", 0, 0, {}, {}, false, true, 1, 10).total, 1);
        QCOMPARE(fx.files->getPageDatas(L"结尾", 0, 0, {}, {}, false, true, 1, 10).total, 1);
        f->content = L"replaced";
        QVERIFY(fx.files->update(f));
        // After the update the index holds the new text and no longer the marker.
        QCOMPARE(fx.files->getPageDatas(L"尾标记zqx", 0, 0, {}, {}, false, true, 1, 10).total, 0);
        QCOMPARE(fx.files->getPageDatas(L"replaced", 0, 0, {}, {}, false, true, 1, 10).total, 1);
    }

    // Texts holding U+0000 (a text file of NULs, UTF-16 read as bytes) are
    // stored as they are, keep the keyword index consistent, and do not
    // harm the records written after them.
    void textsWithNulCharacters_data()
    {
        // Each row gives the content, a keyword that must be found, and a text that must not be
        // found because a NUL lies between its characters. An empty keyword or absent text skips
        // that check.
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("keyword"); // found in the content
        QTest::addColumn<QString>("absent");  // runs across a NUL: not found
        // The length is passed explicitly, since a NUL in the literal would otherwise end the
        // string; "b" is found with ASCII case ignored, while "AB" crosses the NUL.
        QTest::newRow("A NUL B") << QString::fromUtf16(u"A\0B", 3) << "b" << "AB";
        // A content made only of NULs, with nothing that could be searched for.
        QTest::newRow("zeros") << QString(4096, QChar(0)) << "" << "";
        // Fifteen UTF-16 units, with a NUL after each character as when UTF-16 bytes are read as
        // text. "Hel" is not found because NULs separate its letters.
        QTest::newRow("utf16 as bytes") << QString::fromUtf16(u"H\0e\0l\0l\0o\0 \0数据\0", 15) << "数据"
                                        << "Hel";
        // Sixteen units: alpha, one NUL, then "beta gamma". The text after the NUL is found;
        // "alphabeta", which spans the NUL, is not.
        QTest::newRow("nul in a word") << QString::fromUtf16(u"alpha\0beta gamma", 16) << "beta gamma"
                                       << "alphabeta";
    }

    void textsWithNulCharacters()
    {
        QFETCH(QString, content);
        QFETCH(QString, keyword);
        QFETCH(QString, absent);
        clean();
        FileDataPtr nul = LedgerFixture::makeFile(L"C:\\nul.txt", L"txt", 1, content.toStdWString());
        QVERIFY(fx.files->add(nul));
        // Forty ordinary records added after the NUL text; the last one must still be found by its
        // content.
        for (int i = 0; i < 40; ++i)
            QVERIFY(fx.files->add(LedgerFixture::makeFile(L"C:\\plain" + std::to_wstring(i) + L".txt", L"txt",
                                                          2 + i, L"plain text " + std::to_wstring(i))));
        // The content must come back with every NUL in its place.
        QCOMPARE(fx.byId(nul->id)->content, content.toStdWString());
        if (!keyword.isEmpty())
            QCOMPARE(hits(keyword.toStdWString().c_str(), false, true), 1);
        if (!absent.isEmpty())
            QCOMPARE(hits(absent.toStdWString().c_str(), false, true), 0);
        QCOMPARE(hits(L"plain text 39", false, true), 1);
        // Replaced and removed again: the index follows.
        nul->content = content.toStdWString() + std::wstring(L"\0tail", 5);
        // add() on the same path replaces the content, which sends the NUL text through the
        // index's update path.
        QVERIFY(fx.files->add(nul));
        QCOMPARE(hits(L"tail", false, true), 1);
        // The integrity check is run after the replacement and again after the removal, so both
        // trigger paths are checked with NUL texts.
        QVERIFY(LedgerFixture::exec("INSERT INTO file_text(file_text, rank) VALUES('integrity-check', 0)"));
        QVERIFY(fx.files->remove(nul->id));
        QCOMPARE(hits(L"tail", false, true), 0);
        QVERIFY(LedgerFixture::exec("INSERT INTO file_text(file_text, rank) VALUES('integrity-check', 0)"));
        QVERIFY(fx.files->add(LedgerFixture::makeFile(L"C:\\later.txt", L"txt", 99, L"added later")));
        QCOMPARE(hits(L"added later", false, true), 1);
    }

    // A store whose keyword index an earlier version damaged (n-grams across
    // NULs) is checked once when opened and rebuilt from the stored texts;
    // a store known to be sound is not checked again.
    void damagedIndexIsRepairedWhenOpened()
    {
        clean();
        for (int i = 0; i < 10; ++i)
            QVERIFY(fx.files->add(LedgerFixture::makeFile(L"C:\\ok" + std::to_wstring(i) + L".txt", L"txt", i,
                                                          L"sound text " + std::to_wstring(i))));
        // On this store a user_version of 2 goes with a sound index; the checks below expect it to
        // drop to 0 once the helper damages the index and to return to 2 after repair.
        QCOMPARE(LedgerFixture::scalar("PRAGMA user_version"), 2LL);
        // OldNgramIndex adds two records, the first with a NUL inside its text and the second made
        // only of NULs, so the index holds n-grams that span NULs.
        QVERIFY(OldNgramIndex::addRecords(fx.dbPath.toStdString(),
                                          {{"C:\\nul.txt", std::string("A\0B zero", 9)},
                                           {"C:\\zeros.txt", std::string(64, '\0')}}));
        // The FTS5 integrity check must now fail on the damaged index.
        QVERIFY(!LedgerFixture::exec("INSERT INTO file_text(file_text, rank) VALUES('integrity-check', 0)"));
        QCOMPARE(LedgerFixture::scalar("PRAGMA user_version"), 0LL);

        // Opening the store again finds the damage, rebuilds the index from the stored texts and
        // sets user_version back.
        QVERIFY(fx.files->createTable());
        QVERIFY(LedgerFixture::exec("INSERT INTO file_text(file_text, rank) VALUES('integrity-check', 0)"));
        QCOMPARE(LedgerFixture::scalar("PRAGMA user_version"), 2LL);
        // Ten sound records plus the two added by the helper: the repair rebuilds the index and
        // removes no records.
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_data"), 12LL);
        // The damaged record's text is kept byte for byte, NUL included.
        QCOMPARE(fx.files->getByFullPath(L"C:\\nul.txt")->content, std::wstring(L"A\0B zero", 9));
        QCOMPARE(hits(L"zero", false, true), 1);
        QCOMPARE(hits(L"sound text 7", false, true), 1);
        QCOMPARE(hits(L"zeros", true, false), 1);
        FileDataPtr later = LedgerFixture::makeFile(L"C:\\later.txt", L"txt", 50, L"stored after the repair");
        QVERIFY(fx.files->add(later));
        QCOMPARE(hits(L"after the repair", false, true), 1);

        // Opened again: a sound store keeps its index as it is (no check,
        // no rebuild: the index's pages stay where they are).
        const long long root = LedgerFixture::scalar("SELECT rootpage FROM sqlite_master WHERE name = 'file_text_data'");
        QVERIFY(fx.files->createTable());
        QCOMPARE(LedgerFixture::scalar("SELECT rootpage FROM sqlite_master WHERE name = 'file_text_data'"), root);
        // repairIndexes() on a sound store returns true without rebuilding, as the unchanged root
        // below shows.
        QVERIFY(fx.files->repairIndexes()); // sound: left as it is
        QCOMPARE(LedgerFixture::scalar("SELECT rootpage FROM sqlite_master WHERE name = 'file_text_data'"), root);

        // Damaged while the store is open: repaired on demand.
        QVERIFY(OldNgramIndex::addRecords(fx.dbPath.toStdString(), {{"C:\\again.txt", std::string("x\0y again", 10)}}));
        QVERIFY(!LedgerFixture::exec("INSERT INTO file_text(file_text, rank) VALUES('integrity-check', 0)"));
        QVERIFY(fx.files->repairIndexes());
        QVERIFY(LedgerFixture::exec("INSERT INTO file_text(file_text, rank) VALUES('integrity-check', 0)"));
        QCOMPARE(hits(L"again", false, true), 1);
        // The repair keeps what was indexed before it; records added after the first repair are
        // still found.
        QCOMPARE(hits(L"after the repair", false, true), 1);
    }

    // ---- page query ----

    void pageQuery_data()
    {
        // A null QString makes pageQuery call the overload without a keyword. An empty one ("empty
        // keyword") goes through the keyword overload.
        QTest::addColumn<QString>("keyword"); // null: the form without keyword
        // A group name is looked up in recordIds; any other text is parsed as a number, as in "0"
        // and "-1".
        QTest::addColumn<QString>("group");   // "" none, else a group name or a number
        QTest::addColumn<int>("days");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<bool>("byName");
        QTest::addColumn<bool>("byContent");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("size");
        QTest::addColumn<QStringList>("expected");
        // -1 means the total equals the number of expected keys; paging rows give the full match
        // count instead.
        QTest::addColumn<int>("total"); // -1: expected.size()

        const QString none;
        // Newest first: f8 and f1 (2 h, f8 with the higher id), f5 (20 h), f2 (48 h), f3 (240 h),
        // f7 (300 h), f4 (960 h), f9 (1000 h), f6 (9600 h).
        const QStringList all {"f8", "f1", "f5", "f2", "f3", "f7", "f4", "f9", "f6"};
        // Page 1 and size 100 by default, so a row without paging arguments gets every match on
        // one page.
        auto row = [](const char* name, const QString& keyword, const QString& group, int days,
                      const QStringList& tags, const QStringList& types, bool byName, bool byContent,
                      const QStringList& expected, int page = 1, int size = 100, int total = -1) {
            QTest::newRow(name) << keyword << group << days << tags << types << byName << byContent << page
                                << size << expected << total;
        };

        // No filter; order newest first, equal times by highest id.
        row("everything", none, "", 0, {}, {}, false, false, all);
        // Group -1 and days -1 filter nothing, and without a keyword the two flags make no
        // difference.
        row("group -1 days -1", none, "-1", -1, {}, {}, true, true, all);
        row("group 0", none, "0", 0, {}, {}, false, false, all);
        // Paging.
        row("page 1 of 3", none, "", 0, {}, {}, false, false, {"f8", "f1", "f5", "f2"}, 1, 4, 9);
        row("page 3 of 3", none, "", 0, {}, {}, false, false, {"f6"}, 3, 4, 9);
        row("page past the end", none, "", 0, {}, {}, false, false, {}, 4, 4, 9);
        row("page far past the end", none, "", 0, {}, {}, false, false, {}, 2000000000, 50, 9);
        // Page 0 is treated as page 1.
        row("page 0 is the first", none, "", 0, {}, {}, false, false, {"f8", "f1"}, 0, 2, 9);
        // A page size of 0 returns no rows but still reports the total of 9.
        row("page size 0", none, "", 0, {}, {}, false, false, {}, 1, 0, 9);
        // "report" matches f1 by name and content and f4 by content, 2 in all, so a second page of
        // 2 is empty.
        row("keyword page past the end", "report", "", 0, {}, {}, true, true, {}, 2, 2, 2);
        // Group, days, tags, types.
        row("group", none, "G1", 0, {}, {}, false, false, {"f1", "f3"});
        // One day is 24 hours, which keeps f8, f1 and f5 (20 h) and leaves out f2 (48 h); three
        // days (72 h) also take in f2.
        row("1 day", none, "", 1, {}, {}, false, false, {"f8", "f1", "f5"});
        row("3 days", none, "", 3, {}, {}, false, false, {"f8", "f1", "f5", "f2"});
        row("tag", none, "", 0, {"T1"}, {}, false, false, {"f1", "f2", "f3"});
        // Several tags must all be present: T1 and T2 together leave only f2 and f3.
        row("every tag", none, "", 0, {"T1", "T2"}, {}, false, false, {"f2", "f3"});
        // Dense pages walk the time order, sparse ones look matches up: same answer.
        row("tag page 1 of 3", none, "", 0, {"T1"}, {}, false, false, {"f1"}, 1, 1, 3);
        row("tag page 2 of 3", none, "", 0, {"T1"}, {}, false, false, {"f2"}, 2, 1, 3);
        row("tag page 3 of 3", none, "", 0, {"T1"}, {}, false, false, {"f3"}, 3, 1, 3);
        row("tag past the end", none, "", 0, {"T1"}, {}, false, false, {}, 4, 1, 3);
        // A tag given twice filters the same as given once.
        row("tag twice", none, "", 0, {"T1", "T1"}, {}, false, false, {"f1", "f2", "f3"});
        row("unused tag", none, "", 0, {"T3"}, {}, false, false, {});
        // Type matching ignores case, leading dots and blanks, and splits on commas, full-width
        // commas and blanks, as in parseExtensionList.
        row("type", none, "", 0, {}, {"txt"}, false, false, {"f8", "f1", "f7", "f9"});
        row("type upper case", none, "", 0, {}, {"TXT"}, false, false, {"f8", "f1", "f7", "f9"});
        row("type with dot", none, "", 0, {}, {".txt"}, false, false, {"f8", "f1", "f7", "f9"});
        row("types in one text", none, "", 0, {}, {"txt,md"}, false, false, {"f8", "f1", "f3", "f7", "f9"});
        row("full-width comma", none, "", 0, {}, {"txt，md"}, false, false, {"f8", "f1", "f3", "f7", "f9"});
        row("blank separated", none, "", 0, {}, {" md ,  .JPG "}, false, false, {"f5", "f3"});
        row("two texts", none, "", 0, {}, {"jpg", "csv"}, false, false, {"f5", "f6"});
        // A type text that yields no extension, such as "", "." or blanks, selects files without
        // an extension (f4). An empty list of type texts applies no type filter at all.
        row("empty type text", none, "", 0, {}, {""}, false, false, {"f4"});
        row("dot type text", none, "", 0, {}, {"."}, false, false, {"f4"});
        row("blank type text", none, "", 0, {}, {QString::fromUtf16(u" \u3000,，")}, false, false, {"f4"});
        row("type with two dots", none, "", 0, {}, {"..txt"}, false, false, {"f8", "f1", "f7", "f9"});
        row("ideographic space", none, "", 0, {}, {QString::fromUtf16(u"md\u3000jpg")}, false, false,
            {"f5", "f3"});
        // Extensions match as whole words: doc does not select docx.
        row("type is whole", none, "", 0, {}, {"doc"}, false, false, {});
        // Group and type filters combine: of G1's f1 and f3, only f3 is md.
        row("group and type", none, "G1", 0, {}, {"md"}, false, false, {"f3"});
        // Keyword by name: last path component only, ASCII case ignored.
        row("name", "report", "", 0, {}, {}, true, false, {"f1"});
        row("name upper", "REPORT", "", 0, {}, {}, true, false, {"f1"});
        // Short keywords (1-3 characters) match names with ASCII case ignored: "re" is in
        // report.txt and in f4's readme.
        row("name short", "re", "", 0, {}, {}, true, false, {"f1", "f4"});
        row("name short upper", "RE", "", 0, {}, {}, true, false, {"f1", "f4"});
        row("name 1 char", "x", "", 0, {}, {}, true, false, {"f8", "f1", "f2", "f7", "f9"});
        row("name not folder", "docs", "", 0, {}, {}, true, false, {});
        row("name slash path", "Äpfel", "", 0, {}, {}, true, false, {"f9"});
        row("name slash folder", "user", "", 0, {}, {}, true, false, {});
        row("name short slash", "Äp", "", 0, {}, {}, true, false, {"f9"});
        row("name chinese short", "报告", "", 0, {}, {}, true, false, {"f2"});
        row("name chinese long", "报告总", "", 0, {}, {}, true, false, {"f2"});
        // %, _ and 0% match only literally, as in f6's name, and are not treated as LIKE
        // wildcards.
        row("name percent", "%", "", 0, {}, {}, true, false, {"f6"});
        row("name underscore", "_", "", 0, {}, {}, true, false, {"f6"});
        row("name 0%", "0%", "", 0, {}, {}, true, false, {"f6"});
        row("name quote", "\"", "", 0, {}, {}, true, false, {});
        // Keyword by content.
        row("content", "report", "", 0, {}, {}, false, true, {"f1", "f4"});
        row("content case", "sales", "", 0, {}, {}, false, true, {"f1"});
        row("content short", "re", "", 0, {}, {}, false, true, {"f1", "f4"});
        // Keywords are not trimmed: " r" needs a blank before the r, as in "Quarterly Report" and
        // "mentions report".
        row("content short blank first", " r", "", 0, {}, {}, false, true, {"f1", "f4"});
        row("content short upper", "SA", "", 0, {}, {}, false, true, {"f1"});
        // The trailing blank stays part of the keyword: f4's content ends in "report" with nothing
        // after it.
        row("content untrimmed", "report ", "", 0, {}, {}, false, true, {"f1"});
        row("content chinese short", "报告", "", 0, {}, {}, false, true, {"f2"});
        row("content chinese long", "销售额", "", 0, {}, {}, false, true, {"f2"});
        // 报告总 is in f2's name, not in its content, so a content-only search misses it.
        row("content chinese not name", "报告总", "", 0, {}, {}, false, true, {});
        row("content percent", "%", "", 0, {}, {}, false, true, {"f3"});
        row("content 100%", "100%", "", 0, {}, {}, false, true, {"f3"});
        row("content underscore", "_", "", 0, {}, {}, false, true, {"f3"});
        row("content underscore long", "e_w", "", 0, {}, {}, false, true, {"f3"});
        row("content apostrophe", "'", "", 0, {}, {}, false, true, {"f3"});
        row("content quoted", "'quotes'", "", 0, {}, {}, false, true, {"f3"});
        row("content double quotes", "\"double\"", "", 0, {}, {}, false, true, {"f3"});
        row("content double quote", "\"", "", 0, {}, {}, false, true, {"f3"});
        row("content comma", "a,b", "", 0, {}, {}, false, true, {"f6"});
        // NOT is searched as plain text, not as FTS syntax; it matches "nothing" in f7.
        row("content fts syntax", "NOT", "", 0, {}, {}, false, true, {"f7"});
        row("content umlaut exact", "Äpfel", "", 0, {}, {}, false, true, {"f9"});
        // Only ASCII letters are case-folded: ÄPFEL finds Äpfel because Ä is written the same in
        // both, while äpfel does not.
        row("content umlaut ascii upper", "ÄPFEL", "", 0, {}, {}, false, true, {"f9"});
        row("content umlaut other case", "äpfel", "", 0, {}, {}, false, true, {});
        row("content umlaut short", "Äp", "", 0, {}, {}, false, true, {"f9"});
        row("content umlaut short other case", "äp", "", 0, {}, {}, false, true, {});
        // A single blank matches every content that contains a space. f2's Chinese text and f5's
        // empty content have none.
        row("content blank", " ", "", 0, {}, {}, false, true, {"f8", "f1", "f3", "f7", "f4", "f9", "f6"});
        // Both flags, neither flag.
        row("both", "sales", "", 0, {}, {}, true, true, {"f1", "f5"});
        row("both percent", "%", "", 0, {}, {}, true, true, {"f3", "f6"});
        row("both short", "re", "", 0, {}, {}, true, true, {"f1", "f4"});
        // With neither flag the keyword is ignored and every record is returned.
        row("neither", "report", "", 0, {}, {}, false, false, all);
        row("empty keyword", "", "", 0, {}, {}, true, true, all);
        // Keyword with filters.
        row("tag and keyword", "报告", "", 0, {"T1"}, {}, false, true, {"f2"});
        row("tag and long keyword", "报告：销", "", 0, {"T1"}, {}, false, true, {"f2"});
        // The type texts "txt" and "" together select txt files and files without an extension,
        // which leaves f1 and f4 for "report".
        row("type and long keyword", "report", "", 0, {}, {"txt", ""}, true, true, {"f1", "f4"});
        row("short keyword page 2", "re", "", 0, {}, {}, true, true, {"f4"}, 2, 1, 2);
        row("short keyword past the end", "re", "", 0, {}, {}, true, true, {}, 3, 1, 2);
        row("short name past the end", "re", "", 0, {}, {}, true, false, {}, 3, 1, 2);
        row("days type keyword", "o", "", 3, {}, {"txt"}, true, false, {"f8", "f1"});
        row("group keyword miss", "milk", "G1", 0, {}, {}, false, true, {});
    }

    void pageQuery()
    {
        QFETCH(QString, keyword);
        QFETCH(QString, group);
        QFETCH(int, days);
        QFETCH(QStringList, tags);
        QFETCH(QStringList, types);
        QFETCH(bool, byName);
        QFETCH(bool, byContent);
        QFETCH(int, page);
        QFETCH(int, size);
        QFETCH(QStringList, expected);
        QFETCH(int, total);
        ensurePageFixture();

        // Group 0 stands for no group. A known name gives its id; other text goes through toInt(),
        // and text that is not a number yields 0.
        int groupId = 0;
        if (!group.isEmpty())
            groupId = recordIds.count(group) ? recordIds[group] : group.toInt();
        const std::vector<int> tagIds = toIds(tags, recordIds);
        // The keywordless overload is chosen only for a null keyword, so the "" row still uses the
        // keyword form.
        const FileDataInfo info =
            keyword.isNull()
                ? fx.files->getPageDatas(groupId, days, tagIds, toWide(types), byName, byContent, page, size)
                : fx.files->getPageDatas(keyword.toStdWString(), groupId, days, tagIds, toWide(types), byName,
                                         byContent, page, size);
        QStringList got;
        for (const FileDataPtr& f : info.fileDatas) {
            QString key;
            // Maps an id back to its fixture key. An id unknown to the fixture gives an empty key,
            // so the comparison fails and shows where.
            for (const auto& entry : fileIds) {
                if (entry.second == f->id)
                    key = entry.first;
            }
            got << key;
        }
        QCOMPARE(got, expected);
        QCOMPARE(info.total, total < 0 ? static_cast<int>(expected.size()) : total);
        // None of the rows expects the page to ask for a reload.
        QVERIFY(!info.needReload);
        // Records arrive whole.
        for (const FileDataPtr& f : info.fileDatas)
            QCOMPARE(f->fullPath, fx.byId(f->id)->fullPath);
    }

    void keywordLengthPathsAgreeOnNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        // The expected name is the last component in lower case; only its substrings are used
        // below.
        QTest::newRow("backslashes") << "C:\\dir.with.dots\\Abc.TXT" << "abc.txt";
        QTest::newRow("slashes") << "/srv/share/data.bin" << "data.bin";
        QTest::newRow("mixed") << "C:/a\\b/中文名字.doc" << "中文名字.doc";
        QTest::newRow("no separator") << "plainname" << "plainname";
        // With a trailing separator the name is empty, so no part of the folder may be found.
        QTest::newRow("trailing separator") << "C:\\folder\\" << "";
    }

    // The name index (keywords of 1-3 characters) and the check of longer
    // ones see the same name.
    void keywordLengthPathsAgreeOnNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        clean();
        // No extension and no content, so only a name match can count.
        QVERIFY(fx.files->add(LedgerFixture::makeFile(path.toStdWString(), L"", 1, L"")));
        auto hits = [this](const QString& kw) {
            return fx.files->getPageDatas(kw.toStdWString(), 0, 0, {}, {}, true, false, 1, 10).total;
        };
        if (name.isEmpty()) {
            QCOMPARE(hits("fol"), 0);
            QCOMPARE(hits("fo"), 0);
            return;
        }
        // The whole name in upper case takes the longer keyword path, while the last two and first
        // one characters take the short path. For abc.txt the keywords are ABC.TXT, xt and a.
        QCOMPARE(hits(name.toUpper()), 1);
        QCOMPARE(hits(name.right(2)), 1);
        QCOMPARE(hits(name.left(1)), 1);
        // The folder part is the path minus the name, for example "C:\dir.with.dots\".
        const QString folder = path.left(path.size() - name.size());
        // Every three-character run of the folder that does not also occur in the name must find
        // nothing. "dir" is checked for abc.txt, while a run such as ".tx" that occurs in the name
        // is skipped.
        for (int i = 0; i + 3 <= folder.size(); ++i) {
            const QString piece = folder.mid(i, 3);
            if (!name.contains(piece, Qt::CaseInsensitive))
                QCOMPARE(hits(piece), 0);
        }
    }

    // ---- extension lists ----

    void extensionList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one") << "txt" << QStringList {"txt"};
        QTest::newRow("upper case") << "TXT" << QStringList {"txt"};
        QTest::newRow("non-ASCII upper case") << QString::fromUtf16(u"ÄBC") << QStringList {QString::fromUtf16(u"äbc")};
        QTest::newRow("leading dot") << ".txt" << QStringList {"txt"};
        QTest::newRow("leading dots") << "..txt" << QStringList {"txt"};
        QTest::newRow("inner dot stays") << ".tar.gz" << QStringList {"tar.gz"};
        QTest::newRow("trailing dot stays") << "txt." << QStringList {"txt."};
        QTest::newRow("commas") << "txt,md,,doc" << QStringList {"txt", "md", "doc"};
        QTest::newRow("full-width comma") << QString::fromUtf16(u"txt，md") << QStringList {"txt", "md"};
        QTest::newRow("blanks") << " txt\tmd\n doc " << QStringList {"txt", "md", "doc"};
        QTest::newRow("ideographic space") << QString::fromUtf16(u"txt\u3000md") << QStringList {"txt", "md"};
        QTest::newRow("no-break space") << QString::fromUtf16(u"txt\u00a0md") << QStringList {"txt", "md"};
        QTest::newRow("mixed") << " .TXT , ..md，doc " << QStringList {"txt", "md", "doc"};
        QTest::newRow("repeats") << "txt TXT .txt md txt" << QStringList {"txt", "md"};
        QTest::newRow("chinese") << QString::fromUtf16(u"文档,.表格") << QStringList {QString::fromUtf16(u"文档"), QString::fromUtf16(u"表格")};
        QTest::newRow("empty") << "" << QStringList {};
        QTest::newRow("dot") << "." << QStringList {};
        QTest::newRow("dots and commas") << ". .. , ，" << QStringList {};
        QTest::newRow("blanks only") << QString::fromUtf16(u" \t\u3000 ") << QStringList {};
    }

    void extensionList()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        // The parser lower-cases non-ASCII letters too (ÄBC becomes äbc), strips leading dots
        // only, splits on commas, full-width commas and all blanks including U+3000 and U+00A0,
        // drops empty items, and keeps only the first of repeated extensions.
        QCOMPARE(Ledgerwick::parseExtensionList(text), expected);
    }

    // ---- relations ----

    void relationsAreStoredOnceAndNeedBothEnds()
    {
        clean();
        FileDataPtr f = LedgerFixture::makeFile(L"C:\\r.txt", L"txt", 1, L"");
        QVERIFY(fx.files->add(f));
        // A category, two groups inside it and two tags; the group and tag names are used to check
        // the order in which relations come back.
        GroupTagTypeDataPtr cat = LedgerFixture::makeRecord(L"类", 0);
        QVERIFY(fx.groups->add(cat));
        GroupTagTypeDataPtr g1 = LedgerFixture::makeRecord(L"甲组", 0, cat->id);
        GroupTagTypeDataPtr g2 = LedgerFixture::makeRecord(L"乙组", 0, cat->id);
        GroupTagTypeDataPtr tag = LedgerFixture::makeRecord(L"重要", 1);
        GroupTagTypeDataPtr tag2 = LedgerFixture::makeRecord(L"次要", 1);
        for (auto r : {g1, g2, tag, tag2})
            QVERIFY(fx.groups->add(r));

        QVERIFY(fx.files->addGroupRelation(f->id, g2->id));
        QVERIFY(fx.files->addGroupRelation(f->id, g1->id));
        // Adding a relation that already exists returns true but stores no second row. The
        // expected order, g2 then g1, matches the order in which the relations were first made.
        QVERIFY(fx.files->addGroupRelation(f->id, g2->id));
        QCOMPARE(namesOf(fx.groups->loadGroupByFileDataId(f->id)), QStringList({"乙组", "甲组"}));
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_group"), 2LL);
        // A relation is refused when the file, the group or the group's kind is wrong: a tag id
        // cannot serve as a group.
        QVERIFY(!fx.files->addGroupRelation(f->id + 1000, g1->id)); // no such file
        QVERIFY(!fx.files->addGroupRelation(f->id, 424242));        // no such group
        QVERIFY(!fx.files->addGroupRelation(f->id, tag->id));       // a tag is no group

        QVERIFY(!fx.files->tagExists(f->id, tag->id));
        QVERIFY(fx.files->addTagRelation(f->id, tag2->id));
        QVERIFY(fx.files->addTagRelation(f->id, tag->id));
        QVERIFY(fx.files->addTagRelation(f->id, tag->id));
        QVERIFY(fx.files->tagExists(f->id, tag->id));
        // A group id cannot serve as a tag either.
        QVERIFY(!fx.files->addTagRelation(f->id, g1->id));
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_tag"), 2LL);
        const auto tags = fx.groups->loadTagByFileDataId(f->id);
        QCOMPARE(namesOf(tags), QStringList({"次要", "重要"}));
        // The second tag returned must carry the default fore colour #222.
        QCOMPARE(tags.at(1)->foreColor, std::wstring(L"#222"));

        QVERIFY(fx.files->removeTagRelation(f->id, tag->id));
        QVERIFY(!fx.files->tagExists(f->id, tag->id));
        QVERIFY(fx.files->removeGroupRelation(f->id, g2->id));
        QCOMPARE(namesOf(fx.groups->loadGroupByFileDataId(f->id)), QStringList({"甲组"}));
        // Removing a relation that is already gone returns true.
        QVERIFY(fx.files->removeGroupRelation(f->id, g2->id)); // already gone
    }

    void removalsCascade()
    {
        clean();
        std::vector<FileDataPtr> files;
        for (int i = 0; i < 3; ++i) {
            files.push_back(LedgerFixture::makeFile(L"C:\\c" + std::to_wstring(i), L"", i, L""));
            QVERIFY(fx.files->add(files.back()));
        }
        // The lambda ignores add()'s result; the setup is taken to succeed, and each relation
        // added below is still checked.
        auto add = [this](const wchar_t* name, int type, int parent) {
            GroupTagTypeDataPtr r = LedgerFixture::makeRecord(name, type, parent);
            fx.groups->add(r);
            return r;
        };
        GroupTagTypeDataPtr catA = add(L"A", 0, 0), catB = add(L"B", 0, 0);
        GroupTagTypeDataPtr a1 = add(L"a1", 0, catA->id), a2 = add(L"a2", 0, catA->id);
        GroupTagTypeDataPtr b1 = add(L"b1", 0, catB->id);
        GroupTagTypeDataPtr tag = add(L"t", 1, 0), type = add(L"Text", 2, 0);
        // Each of the three files is linked to all three groups and to the tag, so file_group
        // starts at 9 rows and file_tag at 3.
        for (const auto& f : files) {
            for (const auto& g : {a1, a2, b1})
                QVERIFY(fx.files->addGroupRelation(f->id, g->id));
            QVERIFY(fx.files->addTagRelation(f->id, tag->id));
        }

        // A file takes its relations with it.
        QVERIFY(fx.files->remove(files[0]->id));
        // Removing a file must leave none of its group or tag relations behind.
        QCOMPARE(LedgerFixture::scalar(("SELECT count(*) FROM file_group WHERE file_id = "
                                        + std::to_string(files[0]->id)).c_str()), 0LL);
        QVERIFY(fx.groups->loadTagByFileDataId(files[0]->id).empty());

        // A tag takes its relations; the files stay.
        QVERIFY(fx.groups->remove(tag->id));
        QVERIFY(!fx.groups->getById(tag->id));
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_tag"), 0LL);
        QVERIFY(fx.byId(files[1]->id));

        // A category takes its groups and their relations; the other stays.
        QVERIFY(fx.groups->remove(catA->id));
        for (const auto& r : {catA, a1, a2})
            QVERIFY(!fx.groups->getById(r->id));
        QVERIFY(fx.groups->getById(catB->id));
        QVERIFY(fx.groups->getById(b1->id));
        QCOMPARE(namesOf(fx.groups->loadGroupByFileDataId(files[1]->id)), QStringList({"b1"}));
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_group"), 2LL);

        // A group alone; a file type; an unknown id (0 included) removes nothing.
        QVERIFY(fx.groups->remove(b1->id));
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_group"), 0LL);
        QVERIFY(fx.groups->remove(type->id));
        // Ids 0 and -5 match nothing, and removing them still returns true.
        QVERIFY(fx.groups->remove(0));
        QVERIFY(fx.groups->remove(-5));
        // Only B is left among the top-level categories; the type record is not listed because it
        // has another type.
        QCOMPARE(namesOf(fx.groups->getChildren(0, 0)), QStringList({"B"}));
        // Only the explicit file removal reduced the files; no group or tag removal deleted any.
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_data"), 2LL);
    }

    // ---- groups, tags, file types ----

    void recordsRoundTrip()
    {
        clean();
        // A bare record without makeRecord, to see which defaults the store fills in.
        GroupTagTypeDataPtr r(new GroupTagTypeData());
        r->name = L"文本";
        r->type = 2;
        // The extension text is stored as written and is not normalized.
        r->extName = L"txt, .Log";
        QVERIFY(fx.groups->add(r));
        QVERIFY(r->id > 0);
        GroupTagTypeDataPtr got = fx.groups->getById(r->id);
        QVERIFY(got);
        QCOMPARE(got->days, -1);
        QCOMPARE(got->foreColor, std::wstring(L"#222"));
        QCOMPARE(got->backColor, std::wstring(L"#e1e1e1"));
        QCOMPARE(got->extName, std::wstring(L"txt, .Log"));
        QCOMPARE(got->ruleText, std::wstring(L"{}"));
        QCOMPARE(got->parentId, 0);
        // Id 0 and the next unused id both return null.
        QVERIFY(!fx.groups->getById(0));
        QVERIFY(!fx.groups->getById(r->id + 1));

        // Quotes, colours and a JSON text with escaped backslashes must come back unchanged after
        // update().
        got->name = L"Text 'n \"quotes\"";
        got->days = 7;
        got->foreColor = L"#ff0000";
        got->backColor = L"#00ff00";
        got->ruleText = L"{\"paths\":[\"C:\\\\x\"]}";
        QVERIFY(fx.groups->update(got));
        GroupTagTypeDataPtr again = fx.groups->getById(r->id);
        QCOMPARE(again->name, got->name);
        QCOMPARE(again->days, 7);
        QCOMPARE(again->foreColor, std::wstring(L"#ff0000"));
        QCOMPARE(again->backColor, std::wstring(L"#00ff00"));
        QCOMPARE(again->ruleText, got->ruleText);
        GroupTagTypeDataPtr ghost = LedgerFixture::makeRecord(L"ghost", 1);
        ghost->id = 99999;
        // Updating an id that is not stored, or a null record, returns false.
        QVERIFY(!fx.groups->update(ghost));
        QVERIFY(!fx.groups->update(GroupTagTypeDataPtr()));
    }

    void childrenAndTree()
    {
        clean();
        auto add = [this](const wchar_t* name, int type, int parent) {
            GroupTagTypeDataPtr r = LedgerFixture::makeRecord(name, type, parent);
            fx.groups->add(r);
            return r->id;
        };
        const int c1 = add(L"工作", 0, 0);
        const int c2 = add(L"生活", 0, 0);
        add(L"项目", 0, c1);
        add(L"家庭", 0, c2);
        add(L"报告", 0, c1);
        add(L"tag b", 1, 0);
        add(L"tag a", 1, 0);
        add(L"Word", 2, 0);

        // Children come back in the order they were added, not sorted by name ("tag b" comes
        // before "tag a"), and only those of the requested type.
        QCOMPARE(namesOf(fx.groups->getChildren(0, 0)), QStringList({"工作", "生活"}));
        QCOMPARE(namesOf(fx.groups->getChildren(c1, 0)), QStringList({"项目", "报告"}));
        QCOMPARE(namesOf(fx.groups->getChildren(0, 1)), QStringList({"tag b", "tag a"}));
        QCOMPARE(namesOf(fx.groups->getChildren(0, 2)), QStringList({"Word"}));
        QVERIFY(fx.groups->getChildren(c1, 1).empty());

        // The tree nests each category's groups under it; a leaf has an empty children list.
        const auto tree = fx.groups->getTreeData(0, 0);
        QCOMPARE(namesOf(tree), QStringList({"工作", "生活"}));
        QCOMPARE(namesOf(tree.at(0)->children), QStringList({"项目", "报告"}));
        QCOMPARE(namesOf(tree.at(1)->children), QStringList({"家庭"}));
        QVERIFY(tree.at(0)->children.at(0)->children.empty());
        // Starting the tree at c2 returns c2's children, not c2 itself.
        QCOMPARE(namesOf(fx.groups->getTreeData(c2, 0)), QStringList({"家庭"}));
        const auto tags = fx.groups->getTreeData(0, 1);
        QCOMPARE(namesOf(tags), QStringList({"tag b", "tag a"}));
        QVERIFY(tags.at(0)->children.empty());

        // Parent ids that loop do not hang the tree.
        const int a = add(L"loop a", 0, 0);
        const int b = add(L"loop b", 0, a);
        GroupTagTypeDataPtr ra = fx.groups->getById(a);
        ra->parentId = b;
        QVERIFY(fx.groups->update(ra));
        const auto loop = fx.groups->getTreeData(b, 0);
        QCOMPARE(namesOf(loop), QStringList({"loop a"}));
        QVERIFY(loop.at(0)->children.empty());
    }

    void nameExists_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("exclude"); // "" none, else a record key
        QTest::addColumn<QString>("parent");  // "" 0, else a record key
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("exists");
        // Names match exactly: case and a trailing blank both make a different name, and the type
        // scopes the search.
        QTest::newRow("tag") << "Red" << "" << "" << 1 << true;
        QTest::newRow("tag other case") << "red" << "" << "" << 1 << false;
        QTest::newRow("tag with blank") << "Red " << "" << "" << 1 << false;
        QTest::newRow("tag excluded itself") << "Red" << "tag" << "" << 1 << false;
        QTest::newRow("tag excluded other") << "Red" << "type" << "" << 1 << true;
        QTest::newRow("tag name as type") << "Red" << "" << "" << 2 << false;
        QTest::newRow("type") << "文本" << "" << "" << 2 << true;
        // For file types the parent is ignored.
        QTest::newRow("type parent ignored") << "文本" << "" << "cat1" << 2 << true;
        QTest::newRow("category") << "类一" << "" << "" << 0 << true;
        // Categories are looked up at the top level and groups within their category, so the same
        // name in another scope does not count.
        QTest::newRow("category name under a category") << "类一" << "" << "cat1" << 0 << false;
        QTest::newRow("group in its category") << "组" << "" << "cat1" << 0 << true;
        QTest::newRow("group in other category") << "组" << "" << "cat2" << 0 << false;
        QTest::newRow("group at top") << "组" << "" << "" << 0 << false;
        // A record being renamed is excluded, so keeping its own name is no clash.
        QTest::newRow("group rename to own name") << "组" << "group" << "" << 0 << false;
        // A rename names the excluded record; its own category is the scope.
        QTest::newRow("group rename onto sibling") << "组二" << "group" << "" << 0 << true;
        // group2b lies in cat2, where no 组 exists, so that rename does not clash.
        QTest::newRow("group rename onto other category") << "组" << "group2b" << "" << 0 << false;
        QTest::newRow("category rename onto category") << "类二" << "cat1" << "" << 0 << true;
    }

    void nameExists()
    {
        QFETCH(QString, name);
        QFETCH(QString, exclude);
        QFETCH(QString, parent);
        QFETCH(int, type);
        QFETCH(bool, exists);
        clean();
        std::map<QString, int> ids;
        // parentKey must name a record added earlier; a null key means the top level.
        auto add = [&](const char* key, const wchar_t* n, int t, const char* parentKey) {
            GroupTagTypeDataPtr r = LedgerFixture::makeRecord(n, t, parentKey ? ids[parentKey] : 0);
            QVERIFY(fx.groups->add(r));
            ids[key] = r->id;
        };
        add("tag", L"Red", 1, nullptr);
        add("type", L"文本", 2, nullptr);
        add("cat1", L"类一", 0, nullptr);
        add("cat2", L"类二", 0, nullptr);
        add("group", L"组", 0, "cat1");
        add("group2", L"组二", 0, "cat1");
        add("group2b", L"组二", 0, "cat2");
        const int excludeId = exclude.isEmpty() ? 0 : ids[exclude];
        const int parentId = parent.isEmpty() ? 0 : ids[parent];
        QCOMPARE(fx.groups->nameExists(name.toStdWString(), excludeId, parentId, type), exists);
    }

    // ---- queue ----

    void queueKeepsOrderAndValues()
    {
        clean();
        std::vector<int> ids;
        for (int i = 0; i < 5; ++i) {
            FileItemCachePtr item(new FileItemCache());
            item->fullPath = L"C:\\队列\\" + std::to_wstring(i) + L".txt";
            // Epoch milliseconds above 32 bits, so the round trip checks the full 64-bit time.
            item->queueTime = 1700000000000LL + i;
            // The high bit makes the reason exceed INT_MAX, and all ones in attributes, so both
            // unsigned fields are checked for a full 32-bit round trip.
            item->reason = 0x80000000u | static_cast<unsigned>(i);
            item->attributes = 0xFFFFFFFFu;
            item->forceUpdate = i % 2;
            QVERIFY(fx.queue->add(item));
            QVERIFY(item->id > 0);
            ids.push_back(item->id);
        }
        QCOMPARE(fx.queue->count(), 5);
        // Asking for 0 items returns none.
        QVERIFY(fx.queue->getDatas(0).empty());
        // The first three come back in the order they were added, with every field as written.
        const auto first = fx.queue->getDatas(3);
        QCOMPARE(static_cast<int>(first.size()), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(first[i]->id, ids[i]);
            QCOMPARE(first[i]->fullPath, L"C:\\队列\\" + std::to_wstring(i) + L".txt");
            QCOMPARE(first[i]->queueTime, 1700000000000LL + i);
            QCOMPARE(first[i]->reason, 0x80000000u | static_cast<unsigned>(i));
            QCOMPARE(first[i]->attributes, 0xFFFFFFFFu);
            QCOMPARE(first[i]->forceUpdate, i % 2);
        }
        // Removing an empty list of ids returns true.
        QVERIFY(fx.queue->remove({}));
        // An unknown id among the ones to remove is ignored, and the call still returns true.
        QVERIFY(fx.queue->remove({ids[0], ids[2], 123456}));
        const auto rest = fx.queue->getDatas(30);
        QCOMPARE(static_cast<int>(rest.size()), 3);
        QCOMPARE(rest[0]->id, ids[1]);
        QCOMPARE(rest[1]->id, ids[3]);
        QCOMPARE(rest[2]->id, ids[4]);
        QCOMPARE(fx.queue->count(), 3);
    }

    // ---- scanned disks ----

    void diskScanCache()
    {
        clean();
        // A disk with no row returns null.
        QVERIFY(!fx.disks->getByDisk(L"C"));
        DiskScanCachePtr c(new DiskScanCache());
        c->disk = L"C";
        QVERIFY(fx.disks->add(c));
        QVERIFY(c->id > 0);
        QCOMPARE(fx.disks->getByDisk(L"C")->scanned, 0);
        DiskScanCachePtr dup(new DiskScanCache());
        dup->disk = L"C";
        dup->scanned = 5;
        // A second row for the same disk is refused; the first row keeps its values.
        QVERIFY(!fx.disks->add(dup)); // one row per disk; the stored one stays
        QCOMPARE(fx.disks->getByDisk(L"C")->scanned, 0);
        // setScan() changes the stored row in place, keeping its id.
        QVERIFY(fx.disks->setScan(L"C", 1));
        QCOMPARE(fx.disks->getByDisk(L"C")->scanned, 1);
        QCOMPARE(fx.disks->getByDisk(L"C")->id, c->id);
        // setScan() on a disk without a row creates one.
        QVERIFY(fx.disks->setScan(L"D", 1)); // not stored yet: stored now
        QCOMPARE(fx.disks->getByDisk(L"D")->scanned, 1);
        // Disk names are case-sensitive: "c" is not "C".
        QVERIFY(!fx.disks->getByDisk(L"c"));
    }
};

// Runs the suite under QCoreApplication without a GUI. The .moc include is required because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestLedgerwick)
#include "test_ledgerwick.moc"
