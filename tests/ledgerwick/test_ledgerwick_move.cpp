// Moving stored records to the new path of a renamed or moved file or folder.
#include "LedgerFixture.h"
#include "LogCapture.h"
#include "TmpfsMount.h"

#include "Base/StringUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <map>
#include <thread>

#include <sys/stat.h>

namespace {

struct MoveCase
{
    const char* name;
    std::vector<std::wstring> stored; // each stored with the tag
    std::vector<std::wstring> queued;
    std::wstring from;
    std::wstring to;
    wchar_t separator;
    // Stored path -> its path after the move; a stored path not listed is
    // gone afterwards (moved onto a stored path), with its tag.
    std::map<std::wstring, std::wstring> after;
    std::vector<std::wstring> queuedAfter;
    // Stored path -> the stored path whose text it has afterwards, where
    // that is another one (the record moved onto it).
    std::map<std::wstring, std::wstring> textOf = {};
};

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

QStringList queuedPaths()
{
    QStringList out;
    for (const FileItemCachePtr& item : FileItemCacheSerivice::getSingleton().getDatas(1000))
        out << QString::fromStdWString(item->fullPath);
    return sorted(out);
}

// The store refuses every write while this lives (another connection holds
// its write lock); calls made through refused() wait 10 ms at most.
class LockedStore
{
public:
    explicit LockedStore(const QString& path)
    {
        sqlite3_open(QFile::encodeName(path).constData(), &m_other);
        m_locked = sqlite3_exec(m_other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~LockedStore() { release(); }
    bool locked() const { return m_locked; }
    void release()
    {
        if (!m_other)
            return;
        sqlite3_exec(m_other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_other);
        m_other = nullptr;
    }
    // Runs f on a thread of short waits, so that the lock refuses at once.
    template <typename F>
    static void refused(F&& f)
    {
        std::thread writer([&] {
            DatabasePool::ShortWaits quick(10);
            f();
        });
        writer.join();
    }

private:
    sqlite3* m_other = nullptr;
    bool m_locked = false;
};

// The volumes of these tests' paths: their drives (C: and D:).
std::wstring driveRoot(const std::wstring& path)
{
    const bool drive = path.size() >= 3 && (path[0] == L'C' || path[0] == L'D') && path[1] == L':' && path[2] == L'\\';
    return drive ? path.substr(0, 3) : std::wstring();
}

QStringList toList(const std::vector<std::wstring>& paths)
{
    QStringList out;
    for (const std::wstring& p : paths)
        out << QString::fromStdWString(p);
    return sorted(out);
}

} // namespace

class TestLedgerwickMove : public QObject
{
    Q_OBJECT

private:
    LedgerFixture fx;
    int tagId = 0;
    int groupId = 0;

    // A fresh store with the tag and group records.
    void reset()
    {
        fx.clear();
        GroupTagTypeDataPtr category = LedgerFixture::makeRecord(L"Cat", 0);
        QVERIFY(fx.groups->add(category));
        GroupTagTypeDataPtr group = LedgerFixture::makeRecord(L"Kept", 0, category->id);
        QVERIFY(fx.groups->add(group));
        GroupTagTypeDataPtr tag = LedgerFixture::makeRecord(L"Signed", 1);
        QVERIFY(fx.groups->add(tag));
        groupId = group->id;
        tagId = tag->id;
    }

    int store(const std::wstring& path)
    {
        const std::wstring ext = Base::StringUtil::toLower(Base::StringUtil::getFileExtension(path));
        FileDataPtr record = LedgerFixture::makeFile(path, ext, 1000, L"text of " + path);
        if (!fx.files->add(record) || !fx.files->addTagRelation(record->id, tagId)
            || !fx.files->addGroupRelation(record->id, groupId))
            return 0;
        return record->id;
    }

    void queue(const std::wstring& path)
    {
        FileItemCachePtr item(new FileItemCache());
        item->fullPath = path;
        item->forceUpdate = 1;
        QVERIFY(fx.queue->add(item));
    }

    // The kept-moves files in the private runtime folder.
    QStringList keptFiles() const { return QDir(runtime.path()).entryList({"ledgerwick-moves-*"}, QDir::Files | QDir::System); }

    QTemporaryDir runtime; // made with mode 0700: the user's private runtime folder

private slots:
    void initTestCase()
    {
        QVERIFY(runtime.isValid());
        qputenv("TAMSEL_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        QVERIFY(fx.open());
    }

    void movesRecordsWithTheirRelations_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < static_cast<int>(cases().size()); ++i)
            QTest::newRow(cases()[i].name) << i;
    }

    void movesRecordsWithTheirRelations()
    {
        QFETCH(int, index);
        const MoveCase& c = cases()[index];
        reset();
        std::map<std::wstring, int> ids;
        for (const std::wstring& path : c.stored) {
            ids[path] = store(path);
            QVERIFY(ids[path] > 0);
        }
        for (const std::wstring& path : c.queued)
            queue(path);

        QVERIFY(fx.files->movePath(c.from, c.to, c.separator));
        QCOMPARE(fx.files->pendingMoves(), 0);

        for (const auto& [path, id] : ids) {
            const auto moved = c.after.find(path);
            if (moved == c.after.end()) {
                QVERIFY2(!fx.byId(id), qPrintable(QString::fromStdWString(path)));
                QVERIFY(!fx.files->tagExists(id, tagId));
                QCOMPARE(LedgerFixture::scalar(
                             ("SELECT count(*) FROM file_group WHERE file_id = " + std::to_string(id)).c_str()),
                         0LL);
                continue;
            }
            FileDataPtr record = fx.byId(id);
            QVERIFY2(record, qPrintable(QString::fromStdWString(path)));
            QCOMPARE(QString::fromStdWString(record->fullPath), QString::fromStdWString(moved->second));
            const auto text = c.textOf.find(path);
            QCOMPARE(record->content, L"text of " + (text == c.textOf.end() ? path : text->second));
            QCOMPARE(record->extension,
                     Base::StringUtil::toLower(Base::StringUtil::getFileExtension(moved->second)));
            QVERIFY(fx.files->tagExists(id, tagId));
            QCOMPARE(fx.groups->loadGroupByFileDataId(id).size(), size_t(1));
            // The one record of the new path, found by its path.
            FileDataPtr byPath = fx.files->getByFullPath(moved->second);
            QVERIFY(byPath);
            QCOMPARE(byPath->id, id);
        }
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_data"), static_cast<long long>(c.after.size()));
        QCOMPARE(queuedPaths(), toList(c.queuedAfter));
        // Relations of records that are gone are gone too.
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_tag WHERE file_id NOT IN (SELECT id FROM file_data)"),
                 0LL);
    }

    // The name index follows: the new name is found, the old one no more.
    void nameSearchFindsTheNewName()
    {
        reset();
        const int id = store(L"C:\\资料\\董事会决议.docx");
        const int other = store(L"C:\\资料\\alpha.docx");
        QVERIFY(fx.files->movePath(L"C:\\资料\\董事会决议.docx", L"C:\\资料\\董事会决议-定稿.docx", L'\\'));
        QVERIFY(fx.files->movePath(L"C:\\资料\\alpha.docx", L"C:\\资料\\omega.TXT", L'\\'));
        const auto byName = [this](const wchar_t* keyword) {
            std::vector<int> found;
            for (const FileDataPtr& f : fx.files->getPageDatas(keyword, 0, 0, {}, {}, true, false, 1, 10).fileDatas)
                found.push_back(f->id);
            return found;
        };
        QCOMPARE(byName(L"定稿"), std::vector<int>{id});
        QCOMPARE(byName(L"omega"), std::vector<int>{other});
        QVERIFY(byName(L"alpha").empty());
        QCOMPARE(fx.byId(other)->extension, std::wstring(L"txt"));
        // The folder's name is not part of the name index.
        QVERIFY(fx.files->movePath(L"C:\\资料", L"C:\\档案", L'\\'));
        QCOMPARE(byName(L"定稿"), std::vector<int>{id});
        QCOMPARE(fx.byId(id)->fullPath, std::wstring(L"C:\\档案\\董事会决议-定稿.docx"));
    }

    // A record is removed as missing only while it has the path seen missing.
    void removeAtPathLeavesAMovedRecord()
    {
        reset();
        const int moved = store(L"C:\\d\\a.txt");
        const int gone = store(L"C:\\d\\b.txt");
        QVERIFY(fx.files->movePath(L"C:\\d\\a.txt", L"C:\\d\\c.txt", L'\\'));
        QVERIFY(fx.files->removeAtPath(moved, L"C:\\d\\a.txt"));
        QVERIFY(fx.files->removeAtPath(gone, L"C:\\d\\b.txt"));
        QVERIFY(fx.byId(moved));
        QVERIFY(fx.files->tagExists(moved, tagId));
        QVERIFY(!fx.byId(gone));
        QVERIFY(!fx.files->tagExists(gone, tagId));
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_group"), 1LL);
    }

    // Moves refused by a locked store are kept, in order, and written
    // before the next write; nothing is removed while one is left.
    void refusedMovesAreKeptAndWrittenFirst()
    {
        reset();
        const int id = store(L"C:\\d\\a.txt");
        const int folderFile = store(L"C:\\f\\x.txt");
        LogCapture log;
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(fx.dbPath).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        bool first = true, second = true, third = true, removed = true, added = true;
        std::thread writer([&] {
            DatabasePool::ShortWaits quick(10);
            first = fx.files->movePath(L"C:\\d\\a.txt", L"C:\\d\\b.txt", L'\\');
            second = fx.files->movePath(L"C:\\d\\b.txt", L"C:\\d\\c.txt", L'\\');
            third = fx.files->movePath(L"C:\\f", L"C:\\g", L'\\');
            removed = fx.files->removeAtPath(id, L"C:\\d\\a.txt");
            added = fx.files->add(LedgerFixture::makeFile(L"C:\\new.txt", L"txt", 1, L"new"));
        });
        writer.join();
        QVERIFY(!first && !second && !third && !removed && !added);
        // The file's two renames are kept as one move.
        QCOMPARE(fx.files->pendingMoves(), 2);
        QCOMPARE(log.count("file move refused by the store, kept to write later"), 3);
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        QCOMPARE(fx.byId(id)->fullPath, std::wstring(L"C:\\d\\a.txt"));

        // The next write writes the moves first, in their order.
        FileDataPtr later = LedgerFixture::makeFile(L"C:\\d\\c.txt", L"txt", 2, L"text again");
        QVERIFY(fx.files->add(later));
        QCOMPARE(fx.files->pendingMoves(), 0);
        QCOMPARE(later->id, id);
        QVERIFY(fx.files->tagExists(id, tagId));
        QCOMPARE(fx.byId(id)->content, std::wstring(L"text again"));
        QCOMPARE(fx.byId(folderFile)->fullPath, std::wstring(L"C:\\g\\x.txt"));
        QVERIFY(fx.files->tagExists(folderFile, tagId));
        QCOMPARE(log.count("file move written after the store refused it"), 2);
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_data"), 2LL);
    }

    // A removal is a write too: it writes the kept moves before it looks.
    void removalWritesKeptMovesFirst()
    {
        reset();
        const int id = store(L"C:\\d\\a.txt");
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(fx.dbPath).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        bool moved = true;
        std::thread writer([&] {
            DatabasePool::ShortWaits quick(10);
            moved = fx.files->movePath(L"C:\\d", L"C:\\e", L'\\');
        });
        writer.join();
        QVERIFY(!moved);
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        // The page saw the old path missing; the record has the new one now.
        QVERIFY(fx.files->removeAtPath(id, L"C:\\d\\a.txt"));
        QCOMPARE(fx.byId(id)->fullPath, std::wstring(L"C:\\e\\a.txt"));
        QVERIFY(fx.files->tagExists(id, tagId));
    }


    // A program saves a file by writing a new one and renaming it over the
    // file: the file keeps its record with what the user gave it, gains
    // the new one's tags and groups, and has the newer text.
    void savedThroughANewFile_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("folderFrom");
        QTest::addColumn<QString>("folderTo");
        QTest::addColumn<long long>("storedTime");
        QTest::addColumn<QString>("text");
        QTest::newRow("new copy renamed over the file")
            << "C:\\d\\report-save.txt" << "C:\\d\\report.txt" << "" << "" << 500LL << "saved";
        QTest::newRow("new copy of another type renamed over the file")
            << "C:\\d\\~WRL0001.tmp" << "C:\\d\\report.txt" << "" << "" << 500LL << "saved";
        // A move written late, after the file was stored again under its
        // new name: the newer text stays.
        QTest::newRow("file stored again after the move")
            << "C:\\d\\report-save.txt" << "C:\\d\\report.txt" << "" << "" << 5000LL << "old";
        QTest::newRow("folder moved onto a folder")
            << "C:\\new\\report.txt" << "C:\\d\\report.txt" << "C:\\new" << "C:\\d" << 500LL << "saved";
    }

    void savedThroughANewFile()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, folderFrom);
        QFETCH(QString, folderTo);
        QFETCH(long long, storedTime);
        QFETCH(QString, text);
        reset();
        GroupTagTypeDataPtr draft = LedgerFixture::makeRecord(L"Draft", 1);
        QVERIFY(fx.groups->add(draft));
        FileDataPtr file = LedgerFixture::makeFile(to.toStdWString(), L"txt", storedTime, L"old");
        QVERIFY(fx.files->add(file));
        QVERIFY(fx.files->addTagRelation(file->id, tagId));
        QVERIFY(fx.files->addGroupRelation(file->id, groupId));
        FileDataPtr copy = LedgerFixture::makeFile(from.toStdWString(), L"txt", 2000, L"saved");
        QVERIFY(fx.files->add(copy));
        QVERIFY(fx.files->addTagRelation(copy->id, draft->id));

        if (folderFrom.isEmpty())
            QVERIFY(fx.files->movePath(from.toStdWString(), to.toStdWString(), L'\\'));
        else
            QVERIFY(fx.files->movePath(folderFrom.toStdWString(), folderTo.toStdWString(), L'\\'));

        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_data"), 1LL);
        QVERIFY(!fx.files->getByFullPath(from.toStdWString()));
        const FileDataPtr kept = fx.files->getByFullPath(to.toStdWString());
        QVERIFY(kept);
        QCOMPARE(kept->id, file->id);
        QCOMPARE(QString::fromStdWString(kept->content), text);
        QCOMPARE(kept->updateTime.toMSecsSinceEpoch(), text == "saved" ? 2000LL : storedTime);
        QCOMPARE(kept->extension, std::wstring(L"txt"));
        QVERIFY(fx.files->tagExists(file->id, tagId));
        QVERIFY(fx.files->tagExists(file->id, draft->id));
        QCOMPARE(fx.groups->loadGroupByFileDataId(file->id).size(), size_t(1));
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_tag"), 2LL);
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_group"), 1LL);
        // The text is found under the kept record, once.
        const FileDataInfo found = fx.files->getPageDatas(text.toStdWString(), 0, 0, {}, {}, false, true, 1, 10);
        QCOMPARE(found.total, 1);
        QCOMPARE(found.fileDatas.at(0)->id, file->id);
    }

    // Refused moves are kept in a file of the private runtime folder, a
    // chain of renames of one file as one move, and written in order once
    // the store takes them; the file goes then.
    void refusedMovesAreSavedJoined()
    {
        reset();
        QVERIFY(keptFiles().isEmpty());
        const int a = store(L"C:\\d\\a.txt");
        const int x = store(L"C:\\f\\x.txt");
        const int m = store(L"C:\\d\\m.txt");
        const int p = store(L"C:\\d\\p.txt");
        const int q = store(L"C:\\d\\q.txt");
        {
            LockedStore lock(fx.dbPath);
            QVERIFY(lock.locked());
            LockedStore::refused([&] {
                fx.files->movePath(L"C:\\d\\a.txt", L"C:\\d\\b.txt", L'\\');
                fx.files->movePath(L"C:\\d\\b.txt", L"C:\\d\\c.txt", L'\\'); // a to c
                fx.files->movePath(L"C:\\f", L"C:\\g", L'\\');
                fx.files->movePath(L"C:\\g\\x.txt", L"C:\\h.txt", L'\\'); // a file of the moved folder
                fx.files->movePath(L"C:\\d\\m.txt", L"C:\\d\\n.txt", L'\\');
                fx.files->movePath(L"C:\\d\\n.txt", L"C:\\d\\m.txt", L'\\'); // back: nothing
                fx.files->movePath(L"C:\\d\\p.txt", L"C:\\d\\q.txt", L'\\'); // onto a stored file
                fx.files->movePath(L"C:\\d\\q.txt", L"C:\\d\\r.txt", L'\\');
            });
            QCOMPARE(fx.files->pendingMoves(), 5);
            QVERIFY(fx.files->pendingMovesSaved());
            const QStringList files = keptFiles();
            QCOMPARE(files.size(), 1);
            const QString path = runtime.filePath(files.at(0));
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
            QVERIFY(S_ISREG(st.st_mode));
            QCOMPARE(st.st_mode & 0777, 0600u);
            QFile saved(path);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            // Each move is added to the file as it comes; they are joined
            // again when it is read.
            const QList<QByteArray> lines = saved.readAll().split('\n');
            QCOMPARE(lines.size(), 10); // a header, eight moves, nothing after the last line feed
            QCOMPARE(lines.at(1), QByteArray("\\\tC:\\d\\a.txt\tC:\\d\\b.txt"));
        }
        QVERIFY(fx.files->writePendingMoves());
        QCOMPARE(fx.files->pendingMoves(), 0);
        QVERIFY(keptFiles().isEmpty());
        const std::map<std::wstring, std::pair<int, std::wstring>> after = {
            {L"C:\\d\\c.txt", {a, L"C:\\d\\a.txt"}},
            {L"C:\\h.txt", {x, L"C:\\f\\x.txt"}},
            {L"C:\\d\\m.txt", {m, L"C:\\d\\m.txt"}},
            {L"C:\\d\\r.txt", {q, L"C:\\d\\p.txt"}},
        };
        for (const auto& [path, record] : after) {
            const FileDataPtr found = fx.files->getByFullPath(path);
            QVERIFY2(found, qPrintable(QString::fromStdWString(path)));
            QCOMPARE(found->id, record.first);
            QCOMPARE(found->content, L"text of " + record.second);
            QVERIFY(fx.files->tagExists(found->id, tagId));
        }
        QVERIFY(!fx.byId(p));
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_data"), 4LL);
    }

    // At start-up the changes kept by an earlier run are read and written;
    // the file is not trusted: lines that are not changes, a cut last line,
    // moves out of their volume or of its root, a link in its place, another
    // format or a file past the size limit are dropped, and the log says
    // how many and why.
    void keptMovesOfAnEarlierRun_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("link");
        QTest::addColumn<int>("taken");
        QTest::addColumn<QString>("dropped"); // the log's words for it
        const QByteArray header = "ledgerwick moves 1\n";
        const QByteArray good = header + "\\\tC:\\d\\e.txt\tC:\\d\\e2.txt\n";
        QTest::newRow("well-formed") << good << false << 1 << "";
        QTest::newRow("with lines that are not moves")
            << good + "\\\tC:\\d\\one field\n" + "|\tC:\\d\\k.txt\tC:\\d\\k2.txt\n" + "\\\tC:\\d\\k.txt\tC:\\%G1\n"
                   + "\\\tC:\\d\\k.txt\tC:\\\xff\xfe.txt\n" + "\\\tC:\\d\\k.txt\tC:\\a%00b\n" + "\\\t\tC:\\d\\k2.txt\n"
                   + "\\\tC:\\d\\k.txt\tC:\\d\\k.txt\n" + "\\\tC:\\d\\k.txt\tC:\\d\\k2.txt\tmore\n"
                   + "R\tC:\\d\\k.txt\t1\t2\t3\t7\n" + "R\tC:\\d\\k.txt\t1x\t2\t3\t1\n"
                   + "\\\tC:\\d\\50%25%09x.txt\tC:\\d\\50.txt\n" + "\\\tC:\\d\\k.txt\tC:\\d\\cut.txt"
            << false << 2 << "11 line(s) dropped (1 cut short, 10 not a change)";
        QTest::newRow("junk in front") << header + QByteArray(100000, 'x') + "\n" + good.mid(header.size()) << false
                                       << 1 << "1 line(s) dropped (1 not a change)";
        // Forged moves that would take every record out of its volume.
        QTest::newRow("a volume's root moved")
            << good + "\\\tC:\\\tC:\\d\\inside\n" + "\\\tC:\\d\tC:\\\n" + "\\\tC:\\d\\k.txt\tC:\\\\\n" << false << 1
            << "3 line(s) dropped (3 at a volume's root)";
        QTest::newRow("moves between volumes or of no known one")
            << good + "\\\tC:\\d\\k.txt\tD:\\k.txt\n" + "/\t/\t/x\n" + "/\t/d/k.txt\t/d/k2.txt\n" << false << 1
            << "3 line(s) dropped (3 outside one known volume)";
        QTest::newRow("another format") << QByteArray("moves 2\n\\\tC:\\d\\e.txt\tC:\\d\\e2.txt\n") << false << 0
                                        << "not read: not a file of kept moves";
        QTest::newRow("a link in its place") << good << true << 0 << "not read: a link";
        QTest::newRow("past the size limit")
            << good + QByteArray(64 << 20, '\n') << false << 0 << "not read: past the size limit of 67108864 bytes";
    }

    void keptMovesOfAnEarlierRun()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, link);
        QFETCH(int, taken);
        QFETCH(QString, dropped);
        reset();
        const int e = store(L"C:\\d\\e.txt");
        const int k = store(L"C:\\d\\k.txt");
        const int odd = store(L"C:\\d\\50%\tx.txt");
        // The store's file name, from a move it refused.
        {
            LockedStore lock(fx.dbPath);
            LockedStore::refused([&] { fx.files->movePath(L"C:\\none", L"C:\\none2", L'\\'); });
        }
        QCOMPARE(keptFiles().size(), 1);
        const QString path = runtime.filePath(keptFiles().at(0));
        QVERIFY(fx.files->writePendingMoves());
        QVERIFY(keptFiles().isEmpty());

        const QString written = link ? runtime.filePath("elsewhere") : path;
        QFile file(written);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
        file.close();
        if (link)
            QVERIFY(QFile::link(written, path));
        LogCapture log;
        QCOMPARE(fx.files->restoreKeptMoves(driveRoot), taken);
        QCOMPARE(fx.files->pendingMoves(), 0);
        QCOMPARE(log.count("file moves kept from the last run: " + QString::number(taken) + ", all written"),
                 taken > 0 ? 1 : 0);
        if (!dropped.isEmpty())
            QCOMPARE(log.count(dropped), 1);
        QCOMPARE(log.count("dropped") + log.count("not read"), dropped.isEmpty() ? 0 : 1);
        QCOMPARE(fx.files->getByFullPath(taken > 0 ? L"C:\\d\\e2.txt" : L"C:\\d\\e.txt")->id, e);
        QCOMPARE(fx.files->getByFullPath(L"C:\\d\\k.txt")->id, k);
        QCOMPARE(fx.files->getByFullPath(taken > 1 ? L"C:\\d\\50.txt" : L"C:\\d\\50%\tx.txt")->id, odd);
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_data"), 3LL);
        // Taken or not, nothing is left to take at the next start.
        QCOMPARE(QFileInfo::exists(path), false);
        QCOMPARE(fx.files->restoreKeptMoves(driveRoot), 0);
        if (link)
            QVERIFY(QFile::remove(written));
    }

    // Rows the store refuses are kept with the refused moves, in the kept
    // file too, and queued after them once it takes writes: a row kept
    // before a move of its folder follows it, one kept twice is queued once;
    // the refusal is logged once.
    void refusedRowsAreKeptAndQueuedAfterTheMoves()
    {
        reset();
        const auto row = [](const std::wstring& path) {
            FileItemCachePtr item(new FileItemCache());
            item->fullPath = path;
            item->reason = 2;
            return item;
        };
        LogCapture log;
        {
            LockedStore lock(fx.dbPath);
            QVERIFY(lock.locked());
            bool queued = false;
            LockedStore::refused([&] {
                queued = fx.queue->add(row(L"C:\\d\\a.txt"));
                queued = fx.queue->add(std::vector<FileItemCachePtr>{row(L"C:\\d\\b.txt"), row(L"C:\\e\\c.txt")})
                    || queued;
                fx.files->movePath(L"C:\\d", L"C:\\f", L'\\');
                queued = fx.queue->add(row(L"C:\\d\\late.txt")) || queued; // a new folder of the old name
                queued = fx.queue->add(row(L"C:\\d\\late.txt")) || queued;
            });
            QVERIFY(!queued);
            QCOMPARE(fx.files->pendingMoves(), 5); // a move and four rows
            QVERIFY(fx.files->pendingMovesSaved());
            QCOMPARE(log.count("files to queue refused by the store, kept to queue later in "), 1);
            QCOMPARE(keptFiles().size(), 1);
        }
        QCOMPARE(fx.queue->count(), 0);
        QVERIFY(fx.files->writePendingMoves());
        QCOMPARE(fx.files->pendingMoves(), 0);
        QVERIFY(keptFiles().isEmpty());
        QCOMPARE(queuedPaths(), QStringList({"C:\\d\\late.txt", "C:\\e\\c.txt", "C:\\f\\a.txt", "C:\\f\\b.txt"}));
        QCOMPARE(log.count("files kept while the store refused them queued: 4"), 1);
    }

    // Rows an earlier run kept are queued at start-up, where the moves kept
    // after them took them.
    void keptRowsOfAnEarlierRun()
    {
        reset();
        {
            LockedStore lock(fx.dbPath);
            LockedStore::refused([&] { fx.files->movePath(L"C:\\none", L"C:\\none2", L'\\'); });
        }
        const QString path = runtime.filePath(keptFiles().at(0));
        QVERIFY(fx.files->writePendingMoves());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("ledgerwick moves 1\nR\tC:\\d\\a.txt\t5\t2\t0\t1\n\\\tC:\\d\tC:\\f\nR\tC:\\g\\b.txt\t6\t2\t0\t0\n"
                   "R\tE:\\x.txt\t6\t2\t0\t0\n");
        file.close();
        LogCapture log;
        QCOMPARE(fx.files->restoreKeptMoves(driveRoot), 1);
        QCOMPARE(log.count("files to queue kept from the last run: 2, all queued"), 1);
        QCOMPARE(log.count("1 line(s) dropped (1 outside one known volume)"), 1);
        QCOMPARE(queuedPaths(), QStringList({"C:\\f\\a.txt", "C:\\g\\b.txt"}));
        QCOMPARE(LedgerFixture::scalar("SELECT force_update FROM file_item_cache WHERE full_path = 'C:\\f\\a.txt'"),
                 1LL);
        QVERIFY(keptFiles().isEmpty());
    }

    // No record is stored while a kept move is left: stored first at the
    // move's new path, it would take the moved record's place with a new
    // id. The record keeps the moved one's id.
    void recordsWaitForKeptMoves()
    {
        reset();
        const int a = store(L"C:\\d\\a.txt");
        {
            LockedStore lock(fx.dbPath);
            LockedStore::refused([&] { fx.files->movePath(L"C:\\d\\a.txt", L"C:\\d\\b.txt", L'\\'); });
        }
        QCOMPARE(fx.files->pendingMoves(), 1);
        // Inside a transaction the kept move cannot be written first.
        FileDataPtr record = LedgerFixture::makeFile(L"C:\\d\\b.txt", L"txt", 5000, L"new text");
        const auto storeInside = [&](const std::vector<std::wstring>&) { return fx.files->addBatch({record}); };
        QVERIFY(!fx.queue->finishRows({}, storeInside));
        QVERIFY(DatabasePool::lastFailure().refusesEveryWrite);
        QCOMPARE(fx.files->pendingMoves(), 1);
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_data"), 1LL);
        QVERIFY(fx.files->add(record));
        QCOMPARE(fx.files->pendingMoves(), 0);
        QCOMPARE(record->id, a);
        QVERIFY(fx.files->tagExists(a, tagId));
        QCOMPARE(fx.byId(a)->content, std::wstring(L"new text"));
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_data"), 1LL);
    }

    // Separate renames while the store refuses them: each one adds its line
    // to the kept file, which is written anew only when moves leave it, so
    // the bytes written grow with the moves; all are written afterwards.
    void manyRefusedRenamesAreAppended()
    {
        reset();
        constexpr int count = 10000;
        const auto name = [](const wchar_t* stem, int i) {
            return L"C:\\many\\" + std::wstring(stem) + std::to_wstring(i) + L".txt";
        };
        std::vector<FileDataPtr> records;
        for (int i = 0; i < count; ++i)
            records.push_back(LedgerFixture::makeFile(name(L"f", i), L"txt", 1000, L"text"));
        QVERIFY(fx.files->addBatch(records));
        const unsigned long long before = fx.files->keptBytesWritten();
        QElapsedTimer timer;
        timer.start();
        qint64 fileSize = 0;
        {
            LockedStore lock(fx.dbPath);
            std::thread writer([&] {
                DatabasePool::ShortWaits immediate(0);
                for (int i = 0; i < count; ++i)
                    fx.files->movePath(name(L"f", i), name(L"renamed-f", i), L'\\');
            });
            writer.join();
            QCOMPARE(fx.files->pendingMoves(), count);
            QVERIFY(fx.files->pendingMovesSaved());
            fileSize = QFileInfo(runtime.filePath(keptFiles().at(0))).size();
        }
        const qint64 keptMs = timer.elapsed();
        const unsigned long long written = fx.files->keptBytesWritten() - before;
        QVERIFY(fx.files->writePendingMoves());
        qInfo("%d renames refused: kept in %lld ms, %llu bytes written to the runtime folder for a kept file of %lld "
              "bytes; all written in %lld ms",
              count, keptMs, written, fileSize, timer.elapsed());
        QVERIFY(written <= 3ull * static_cast<unsigned long long>(fileSize));
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_data WHERE full_path LIKE 'C:\\many\\renamed-f%'"),
                 static_cast<long long>(count));
        QVERIFY(keptFiles().isEmpty());
    }

    // A runtime folder that is full keeps nothing: the pending changes are
    // said to be lost until the file can be written again, and no file
    // missing some of them stays behind.
    void fullRuntimeFolderIsSaid()
    {
        reset();
        store(L"C:\\d\\a.txt");
        TmpfsMount folder(runtime.path(), 64);
        if (!folder.mount())
            QSKIP(qPrintable(folder.error()));
        QFile filler(runtime.filePath("filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        while (filler.write(QByteArray(4096, 'f')) > 0 && filler.flush()) {
        }
        filler.close();
        LogCapture log;
        {
            LockedStore lock(fx.dbPath);
            LockedStore::refused([&] {
                fx.files->movePath(L"C:\\d\\a.txt", L"C:\\d\\b.txt", L'\\');
                fx.files->movePath(L"C:\\d\\b.txt", L"C:\\d\\c.txt", L'\\');
            });
            QCOMPARE(fx.files->pendingMoves(), 1);
            QVERIFY(!fx.files->pendingMovesSaved());
            QVERIFY(fx.files->pendingChangesNote().find(L", lost: they could not be saved to ") != std::wstring::npos);
            QCOMPARE(log.count("kept file moves not saved to "), 1);
            QCOMPARE(keptFiles(), QStringList());
            // Room again: the next kept change writes them all.
            QVERIFY(QFile::remove(runtime.filePath("filler")));
            LockedStore::refused([&] { fx.files->movePath(L"C:\\d\\x.txt", L"C:\\d\\y.txt", L'\\'); });
            QVERIFY(fx.files->pendingMovesSaved());
            QVERIFY(fx.files->pendingChangesNote().find(L"2 file move(s) and 0 file(s) to queue, kept for the next start in ")
                    != std::wstring::npos);
            QCOMPARE(log.count("kept file moves saved to "), 1);
            QCOMPARE(keptFiles().size(), 1);
        }
        QVERIFY(fx.files->writePendingMoves());
        QVERIFY(fx.files->getByFullPath(L"C:\\d\\c.txt"));
        QVERIFY(folder.unmount());
    }

    // Storing a stored path again takes no id: the record keeps its own.
    void storingAgainTakesNoId_data()
    {
        QTest::addColumn<bool>("batch");
        QTest::newRow("add") << false;
        QTest::newRow("addBatch") << true;
    }

    void storingAgainTakesNoId()
    {
        QFETCH(bool, batch);
        reset();
        const auto sequence = [] { return LedgerFixture::scalar("SELECT seq FROM sqlite_sequence WHERE name = 'file_data'"); };
        const int id = store(L"C:\\d\\often.txt");
        const long long before = sequence();
        for (int i = 0; i < 1000; ++i) {
            FileDataPtr again = LedgerFixture::makeFile(L"C:\\d\\often.txt", L"txt", 2000 + i, L"version " + std::to_wstring(i));
            QVERIFY(batch ? fx.files->addBatch({again, LedgerFixture::makeFile(L"C:\\d\\often.txt", L"txt", 2000 + i, L"last")})
                          : fx.files->add(again));
            QCOMPARE(again->id, id);
        }
        QVERIFY(sequence() - before <= 1);
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_data"), 1LL);
        QCOMPARE(fx.byId(id)->content, std::wstring(batch ? L"last" : L"version 999"));
        QVERIFY(fx.files->tagExists(id, tagId));
        // A new path takes the next id.
        FileDataPtr other = LedgerFixture::makeFile(L"C:\\d\\other.txt", L"txt", 1, L"other");
        QVERIFY(fx.files->add(other));
        QCOMPARE(static_cast<long long>(other->id), before + 1);
    }

private:
    static const std::vector<MoveCase>& cases()
    {
        static const std::vector<MoveCase> all = {
            {"file renamed in its folder", {L"C:\\d\\a.docx", L"C:\\d\\other.docx"}, {}, L"C:\\d\\a.docx",
             L"C:\\d\\b.docx", L'\\',
             {{L"C:\\d\\a.docx", L"C:\\d\\b.docx"}, {L"C:\\d\\other.docx", L"C:\\d\\other.docx"}}, {}},
            {"file moved to another folder", {L"C:\\d\\a.docx"}, {}, L"C:\\d\\a.docx", L"C:\\e\\f\\a.docx", L'\\',
             {{L"C:\\d\\a.docx", L"C:\\e\\f\\a.docx"}}, {}},
            {"file renamed to another extension", {L"C:\\d\\a.docx"}, {}, L"C:\\d\\a.docx", L"C:\\d\\a.TXT", L'\\',
             {{L"C:\\d\\a.docx", L"C:\\d\\a.TXT"}}, {}},
            {"folder renamed, subfolders included",
             {L"C:\\d\\a.txt", L"C:\\d\\s\\b.txt", L"C:\\d.txt", L"C:\\e\\c.txt"}, {}, L"C:\\d", L"C:\\n", L'\\',
             {{L"C:\\d\\a.txt", L"C:\\n\\a.txt"},
              {L"C:\\d\\s\\b.txt", L"C:\\n\\s\\b.txt"},
              {L"C:\\d.txt", L"C:\\d.txt"},
              {L"C:\\e\\c.txt", L"C:\\e\\c.txt"}},
             {}},
            {"folder prefix of another folder", {L"C:\\dir\\a.txt", L"C:\\dir2\\a.txt", L"C:\\dir]\\a.txt"}, {},
             L"C:\\dir", L"C:\\new", L'\\',
             {{L"C:\\dir\\a.txt", L"C:\\new\\a.txt"},
              {L"C:\\dir2\\a.txt", L"C:\\dir2\\a.txt"},
              {L"C:\\dir]\\a.txt", L"C:\\dir]\\a.txt"}},
             {}},
            {"folder moved under a new parent, mount-point paths",
             {L"/mnt/v/d/a.txt", L"/mnt/v/d0/a.txt", L"/mnt/v/d/x/y.txt"}, {}, L"/mnt/v/d", L"/mnt/v/p/d", L'/',
             {{L"/mnt/v/d/a.txt", L"/mnt/v/p/d/a.txt"},
              {L"/mnt/v/d0/a.txt", L"/mnt/v/d0/a.txt"},
              {L"/mnt/v/d/x/y.txt", L"/mnt/v/p/d/x/y.txt"}},
             {}},
            // The record at the new path stays, with the moved file's text.
            {"file moved onto a stored file", {L"C:\\d\\a.txt", L"C:\\d\\b.txt"}, {}, L"C:\\d\\a.txt", L"C:\\d\\b.txt",
             L'\\', {{L"C:\\d\\b.txt", L"C:\\d\\b.txt"}}, {}, {{L"C:\\d\\b.txt", L"C:\\d\\a.txt"}}},
            // Per path: a stored file of the old folder meets one of the new
            // folder; another file of the new folder stays until a page
            // finds it gone.
            {"folder moved onto a stored folder",
             {L"C:\\x\\1.txt", L"C:\\x\\3.txt", L"C:\\y\\1.txt", L"C:\\y\\2.txt", L"C:\\yy\\1.txt"}, {}, L"C:\\x",
             L"C:\\y", L'\\',
             {{L"C:\\x\\3.txt", L"C:\\y\\3.txt"},
              {L"C:\\y\\1.txt", L"C:\\y\\1.txt"},
              {L"C:\\y\\2.txt", L"C:\\y\\2.txt"},
              {L"C:\\yy\\1.txt", L"C:\\yy\\1.txt"}},
             {},
             {{L"C:\\y\\1.txt", L"C:\\x\\1.txt"}}},
            {"queued rows follow", {L"C:\\d\\a.txt"}, {L"C:\\d\\a.txt", L"C:\\d\\s\\q.txt", L"C:\\dd\\q.txt"},
             L"C:\\d", L"C:\\n", L'\\', {{L"C:\\d\\a.txt", L"C:\\n\\a.txt"}},
             {L"C:\\n\\a.txt", L"C:\\n\\s\\q.txt", L"C:\\dd\\q.txt"}},
            {"nothing stored under the old path", {L"C:\\e\\a.txt"}, {L"C:\\e\\a.txt"}, L"C:\\d", L"C:\\n", L'\\',
             {{L"C:\\e\\a.txt", L"C:\\e\\a.txt"}}, {L"C:\\e\\a.txt"}},
            {"nothing stored under the old path, destination kept", {L"C:\\d\\doc.docx"}, {L"C:\\d\\~tmp1.docx"},
             L"C:\\d\\~tmp1.docx", L"C:\\d\\doc.docx", L'\\', {{L"C:\\d\\doc.docx", L"C:\\d\\doc.docx"}},
             {L"C:\\d\\doc.docx"}},
            {"names outside ASCII", {L"C:\\资料\\董事会决议.docx", L"C:\\资料2\\董事会决议.docx"}, {}, L"C:\\资料",
             L"C:\\档案", L'\\',
             {{L"C:\\资料\\董事会决议.docx", L"C:\\档案\\董事会决议.docx"},
              {L"C:\\资料2\\董事会决议.docx", L"C:\\资料2\\董事会决议.docx"}},
             {}},
        };
        return all;
    }
};

QTEST_GUILESS_MAIN(TestLedgerwickMove)
#include "test_ledgerwick_move.moc"
