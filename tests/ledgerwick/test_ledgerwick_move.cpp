// Moving stored records to the new path of a renamed or moved file or folder.
#include "LedgerFixture.h"
#include "LogCapture.h"

#include "Base/StringUtil.h"

#include <map>
#include <thread>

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
    // gone afterwards (replaced), with its tag.
    std::map<std::wstring, std::wstring> after;
    std::vector<std::wstring> queuedAfter;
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

private slots:
    void initTestCase() { QVERIFY(fx.open()); }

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
                QVERIFY2(!fx.files->getById(id), qPrintable(QString::fromStdWString(path)));
                QVERIFY(!fx.files->tagExists(id, tagId));
                QCOMPARE(LedgerFixture::scalar(
                             ("SELECT count(*) FROM file_group WHERE file_id = " + std::to_string(id)).c_str()),
                         0LL);
                continue;
            }
            FileDataPtr record = fx.files->getById(id);
            QVERIFY2(record, qPrintable(QString::fromStdWString(path)));
            QCOMPARE(QString::fromStdWString(record->fullPath), QString::fromStdWString(moved->second));
            QCOMPARE(record->content, L"text of " + path);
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
        QCOMPARE(fx.files->getById(other)->extension, std::wstring(L"txt"));
        // The folder's name is not part of the name index.
        QVERIFY(fx.files->movePath(L"C:\\资料", L"C:\\档案", L'\\'));
        QCOMPARE(byName(L"定稿"), std::vector<int>{id});
        QCOMPARE(fx.files->getById(id)->fullPath, std::wstring(L"C:\\档案\\董事会决议-定稿.docx"));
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
        QVERIFY(fx.files->getById(moved));
        QVERIFY(fx.files->tagExists(moved, tagId));
        QVERIFY(!fx.files->getById(gone));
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
        QCOMPARE(fx.files->pendingMoves(), 3);
        QCOMPARE(log.count("file move refused by the store, kept to write later"), 3);
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        QCOMPARE(fx.files->getById(id)->fullPath, std::wstring(L"C:\\d\\a.txt"));

        // The next write writes the moves first, in their order.
        FileDataPtr later = LedgerFixture::makeFile(L"C:\\d\\c.txt", L"txt", 2, L"text again");
        QVERIFY(fx.files->add(later));
        QCOMPARE(fx.files->pendingMoves(), 0);
        QCOMPARE(later->id, id);
        QVERIFY(fx.files->tagExists(id, tagId));
        QCOMPARE(fx.files->getById(id)->content, std::wstring(L"text again"));
        QCOMPARE(fx.files->getById(folderFile)->fullPath, std::wstring(L"C:\\g\\x.txt"));
        QVERIFY(fx.files->tagExists(folderFile, tagId));
        QCOMPARE(log.count("file move written after the store refused it"), 3);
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
        QCOMPARE(fx.files->getById(id)->fullPath, std::wstring(L"C:\\e\\a.txt"));
        QVERIFY(fx.files->tagExists(id, tagId));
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
            {"destination file replaced", {L"C:\\d\\a.txt", L"C:\\d\\b.txt"}, {}, L"C:\\d\\a.txt", L"C:\\d\\b.txt",
             L'\\', {{L"C:\\d\\a.txt", L"C:\\d\\b.txt"}}, {}},
            {"destination folder replaced", {L"C:\\x\\1.txt", L"C:\\y\\1.txt", L"C:\\y\\2.txt", L"C:\\yy\\1.txt"},
             {}, L"C:\\x", L"C:\\y", L'\\',
             {{L"C:\\x\\1.txt", L"C:\\y\\1.txt"}, {L"C:\\yy\\1.txt", L"C:\\yy\\1.txt"}}, {}},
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
