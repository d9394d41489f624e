// The page query with keywords against a plain scan of the same records: a
// varied corpus (Latin and Chinese, upper and lower case, NULs, quotes, equal
// times), keywords of one to nine characters, found and not, with every mix
// of name and content, group, tags, days and types, page by page.

#include "LedgerFixture.h"
#include "LogCapture.h"

#include "Base/StringUtil.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// One day in milliseconds, used both to place record times and to apply the days filter in scan().
constexpr long long kDayMs = 24LL * 60 * 60 * 1000;

// The test's own copy of a stored record, from which the expected pages are computed without the
// store.
struct Record
{
    int id = 0;
    std::wstring path, extension, content;
    long long time = 0;
    std::set<int> tags;
    int group = 0;
};

// Lowers only ASCII A–Z in the UTF-8 bytes: "AB" and "ab" match each other, while Chinese and all
// other bytes stay as they are.
std::string folded(const std::wstring& text)
{
    std::string out = Base::StringUtil::toUtf8(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool holds(const std::wstring& text, const std::string& keyword)
{
    const std::string t = folded(text);
    // A byte search that honours the string sizes, so content past a NUL is searched too; keywords
    // never hold a NUL, so no match can span one.
    return ::memmem(t.data(), t.size(), keyword.data(), keyword.size()) != nullptr;
}

std::wstring nameOf(const std::wstring& path)
{
    // Both separators count, since the corpus holds Windows-style and POSIX-style paths.
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The filters as getPageDatas takes them; zero and empty mean no filter.
struct Query
{
    std::wstring keyword;
    bool byName = false, byContent = false;
    int group = 0, days = 0;
    std::vector<int> tags;
    std::vector<std::wstring> types; // one extension each
};

// The ids of the records the query selects, newest first (ties: larger id first).
std::vector<int> scan(const std::vector<Record>& records, const Query& q, long long now)
{
    std::vector<const Record*> hits;
    // The keyword is folded the same way as the texts, so matching ignores ASCII case.
    const std::string k = folded(q.keyword);
    for (const Record& r : records) {
        if (q.group > 0 && r.group != q.group)
            continue;
        // A record must carry every tag asked for, not just one of them.
        if (std::any_of(q.tags.begin(), q.tags.end(), [&](int t) { return !r.tags.count(t); }))
            continue;
        // Example: days 1 keeps records no older than now − 86,400,000 ms.
        if (q.days > 0 && r.time < now - q.days * kDayMs)
            continue;
        if (!q.types.empty() && std::find(q.types.begin(), q.types.end(), r.extension) == q.types.end())
            continue;
        // With an empty keyword, or with neither scope on, the keyword does not filter; otherwise
        // a hit in either chosen scope is enough.
        if (!q.keyword.empty() && (q.byName || q.byContent)
            && !((q.byName && holds(nameOf(r.path), k)) || (q.byContent && holds(r.content, k))))
            continue;
        hits.push_back(&r);
    }
    std::sort(hits.begin(), hits.end(), [](const Record* a, const Record* b) {
        // The id breaks ties between equal times, so the order is total and every page has a
        // single right answer.
        return a->time != b->time ? a->time > b->time : a->id > b->id;
    });
    std::vector<int> ids;
    for (const Record* r : hits)
        ids.push_back(r->id);
    return ids;
}

} // namespace

class TestKeywordPlan : public QObject
{
    Q_OBJECT

private:
    // Shared by all the test functions; opened once in initTestCase.
    LedgerFixture fx;

private slots:
    void initTestCase() { QVERIFY(fx.open()); }

    void pagesMatchAPlainScan_data()
    {
        QTest::addColumn<long long>("idGap");
        QTest::newRow("ids in sequence") << 0LL;
        // As a store whose files were stored again and again left them with
        // an older version: ids far beyond the number of records.
        QTest::newRow("ids spread far apart") << 40000LL;
    }

    void pagesMatchAPlainScan()
    {
        QFETCH(long long, idGap);
        fx.clear();
        // A fixed seed gives the same corpus and queries on every run, so a failure can be
        // reproduced.
        std::mt19937 rng(7321);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        // Few distinct characters, so that keywords of every length occur,
        // in many records or a few.
        const std::wstring latin = L"abcdeABE";
        const std::wstring chinese = L"数据库表文件资料";
        // Each piece is all Latin or all Chinese (4 in 10 Chinese); each character is a quote 1
        // time in 40, a space 2 times in 40, and otherwise a letter.
        auto piece = [&](int length) {
            std::wstring s;
            const bool han = pick(10) < 4;
            for (int i = 0; i < length; ++i) {
                const int kind = pick(40);
                if (kind == 0)
                    s += L'"';
                else if (kind < 3)
                    s += L' ';
                else
                    s += han ? chinese[pick(static_cast<int>(chinese.size()))] : latin[pick(static_cast<int>(latin.size()))];
            }
            return s;
        };

        // Indexes into tagIds, not tag ids.
        const int tagA = 0, tagB = 1;
        std::vector<int> tagIds, groupIds;
        for (const wchar_t* name : {L"甲", L"乙"}) {
            // Type 1 records serve as tags; type 0 records with the category as parent serve as
            // groups.
            GroupTagTypeDataPtr tag = LedgerFixture::makeRecord(name, 1);
            QVERIFY(fx.groups->add(tag));
            tagIds.push_back(tag->id);
        }
        GroupTagTypeDataPtr category = LedgerFixture::makeRecord(L"类", 0);
        QVERIFY(fx.groups->add(category));
        for (const wchar_t* name : {L"一", L"二"}) {
            GroupTagTypeDataPtr group = LedgerFixture::makeRecord(name, 0, category->id);
            QVERIFY(fx.groups->add(group));
            groupIds.push_back(group->id);
        }

        const long long now = Base::DateTime::now().toMSecsSinceEpoch();
        const std::vector<std::wstring> extensions = {L"txt", L"md", L"pdf", L""};
        std::vector<Record> records;
        for (int n = 0; n < 600; ++n) {
            Record r;
            r.extension = extensions[pick(4)];
            // The "_n" suffix makes each path unique, so each add stores a new record.
            r.path = (pick(2) ? L"C:\\资料\\" : L"/srv/docs/") + piece(1 + pick(8)) + L"_" + std::to_wstring(n)
                + (r.extension.empty() ? L"" : L"." + r.extension);
            // One content in 20 is empty; of the rest, one in 5 runs up to 400 characters and the
            // others up to 40.
            const int length = pick(20) == 0 ? 0 : 1 + pick(pick(5) == 0 ? 400 : 40);
            r.content = piece(length);
            // The explicit length of 12 keeps the embedded NULs, which a NUL-terminated literal
            // would cut off.
            if (pick(15) == 0) // runs on both sides of NULs: never one match
                r.content += std::wstring(L"abc\0bcd\0\0dab", 12);
            // Times at mid-day offsets, a day boundary hours away; many equal.
            r.time = now - pick(12) * kDayMs - kDayMs / 2 + pick(3) * 1000;
            FileDataPtr f = LedgerFixture::makeFile(r.path, r.extension, r.time, r.content);
            // Raising the AUTOINCREMENT counter before each add makes the ids jump: after id 5, a
            // gap of 40000 gives 40006 next. The UPDATE also succeeds when no counter row exists.
            if (idGap > 0)
                QVERIFY(LedgerFixture::exec(("UPDATE sqlite_sequence SET seq = seq + " + std::to_string(idGap)
                                             + " WHERE name = 'file_data'").c_str()));
            QVERIFY(fx.files->add(f));
            r.id = f->id;
            // Tags are drawn independently (A in 1 of 3 records, B in 1 of 4), so some records
            // carry both.
            if (pick(3) == 0) {
                r.tags.insert(tagIds[tagA]);
                QVERIFY(fx.files->addTagRelation(r.id, tagIds[tagA]));
            }
            if (pick(4) == 0) {
                r.tags.insert(tagIds[tagB]);
                QVERIFY(fx.files->addTagRelation(r.id, tagIds[tagB]));
            }
            if (pick(3) == 0) {
                r.group = groupIds[pick(2)];
                QVERIFY(fx.files->addGroupRelation(r.id, r.group));
            }
            records.push_back(r);
        }
        // Some records replaced with another text, some removed (the newest
        // among them: ids no longer end at the count).
        for (int n = 0; n < 60; ++n) {
            Record& r = records[static_cast<size_t>(pick(static_cast<int>(records.size())))];
            r.content = piece(1 + pick(60));
            QVERIFY(fx.files->add(LedgerFixture::makeFile(r.path, r.extension, r.time, r.content)));
        }
        for (int n = 0; n < 40; ++n) {
            // The first ten removals take the last record, which has the largest id; the rest are
            // drawn at random.
            const size_t at = n < 10 ? records.size() - 1 : static_cast<size_t>(pick(static_cast<int>(records.size())));
            QVERIFY(fx.files->remove(records[at].id));
            records.erase(records.begin() + static_cast<long>(at));
        }
        // Confirms that the copy and the store hold the same number of records before any query is
        // compared.
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_data"), static_cast<long long>(records.size()));

        std::vector<std::wstring> keywords;
        // Each fixed keyword goes in three times, so n % 3 gives it the name-only, content-only
        // and both scopes in turn.
        for (const wchar_t* k : {L"abcd", L"bcda", L"cdab", L"bcdd", L"dab", L"abc", L"bcd", L"c\"", L"\"", L"AB",
                                 L"Ab", L"e", L"E", L"数", L"据库", L"数据库表", L"z", L"zzzz", L"txt", L".txt", L"_1",
                                 L"0.md", L"资料"}) {
            for (int scope = 0; scope < 3; ++scope) // name, content, both
                keywords.push_back(k);
        }
        for (int n = 0; n < 260; ++n) {
            const Record& r = records[static_cast<size_t>(pick(static_cast<int>(records.size())))];
            const std::wstring& source = pick(4) == 0 ? r.path : r.content;
            // One keyword in 3 is 1–9 characters long; the others are 1–5.
            const size_t length = 1 + static_cast<size_t>(pick(pick(3) == 0 ? 9 : 5));
            // A source that is too short or holds a NUL yields a random piece instead, so no
            // keyword contains a NUL.
            if (source.size() < length || source.find(L'\0') != std::wstring::npos)
                keywords.push_back(piece(static_cast<int>(length)));
            else
                keywords.push_back(source.substr(static_cast<size_t>(pick(static_cast<int>(source.size() - length + 1))), length));
            // Swaps ASCII case only, to check that matching ignores case the way folded() does.
            if (pick(5) == 0) { // the other case
                std::wstring& k = keywords.back();
                for (wchar_t& c : k)
                    c = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c;
            }
        }

        int compared = 0, found = 0;
        for (size_t n = 0; n < keywords.size(); ++n) {
            Query q;
            q.keyword = keywords[n];
            // Scope 0 searches names, 1 searches content, and 2 searches both.
            const int scope = static_cast<int>(n % 3);
            q.byName = scope != 1;
            q.byContent = scope != 0;
            if (pick(4) == 0)
                q.group = groupIds[pick(2)];
            if (pick(4) == 0)
                q.tags.push_back(tagIds[pick(2)]);
            // Asking for both tags replaces whatever tag was drawn just before.
            if (pick(8) == 0)
                q.tags = {tagIds[tagA], tagIds[tagB]};
            if (pick(4) == 0)
                q.days = 1 + pick(10);
            // Types come from the first three extensions only, so the empty extension is never
            // asked for; the two draws may repeat one type.
            if (pick(3) == 0)
                q.types.push_back(extensions[pick(3)]);
            if (pick(6) == 0)
                q.types.push_back(extensions[pick(3)]);
            const std::vector<int> expected = scan(records, q, now);
            found += expected.empty() ? 0 : 1;
            // Every fourth query asks once with page size 0, for which the test expects the right
            // total and an empty page; the others read four pages of 1–12 records.
            const int pageSize = n % 4 == 0 ? 0 : 1 + pick(12);
            for (int page = 1; page <= (pageSize == 0 ? 1 : 4); ++page) {
                const FileDataInfo info = fx.files->getPageDatas(q.keyword, q.group, q.days, q.tags, q.types,
                                                                 q.byName, q.byContent, page, pageSize);
                const QByteArray what = QString("keyword \"%1\" name %2 content %3 group %4 days %5 tags %6 types %7"
                                                " page %8 of %9")
                                            .arg(QString::fromStdWString(q.keyword))
                                            .arg(q.byName)
                                            .arg(q.byContent)
                                            .arg(q.group)
                                            .arg(q.days)
                                            .arg(q.tags.size())
                                            .arg(q.types.size())
                                            .arg(page)
                                            .arg(pageSize)
                                            .toUtf8();
                QVERIFY2(info.total == static_cast<int>(expected.size()), what.constData());
                std::vector<int> ids, want;
                for (const FileDataPtr& f : info.fileDatas)
                    ids.push_back(f->id);
                // Example: page 3 of size 5 compares expected[10..15), clamped to the expected
                // size, so pages past the end must come back empty.
                const size_t from = std::min(expected.size(), static_cast<size_t>((page - 1) * pageSize));
                const size_t to = std::min(expected.size(), from + static_cast<size_t>(pageSize));
                want.assign(expected.begin() + static_cast<long>(from), expected.begin() + static_cast<long>(to));
                QVERIFY2(ids == want, what.constData());
                ++compared;
            }
        }
        qInfo("%d of %zu queries find records; %d pages compared", found, keywords.size(), compared);
        // The corpus gives both kinds: found and not found.
        QVERIFY(found > static_cast<int>(keywords.size()) / 3);
        QVERIFY(found < static_cast<int>(keywords.size()));
        QVERIFY(compared > 600);
    }

    // Pages keep matching a plain scan while the records change between
    // queries: added, given a new time or text, moved to another extension,
    // removed, and changed by another connection. Each change is followed by
    // the same query twice (the first after a change and one on a quiet
    // store take different ways) and by a query with days and a type.
    void pagesFollowEveryChange()
    {
        fx.clear();
        std::mt19937 rng(4411);
        // A seed of its own, so this test does not depend on the draws of the one above.
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        const std::wstring letters = L"abcd数据";
        auto text = [&](int length) {
            std::wstring t;
            for (int i = 0; i < length; ++i)
                t += letters[pick(static_cast<int>(letters.size()))];
            return t;
        };
        const long long now = Base::DateTime::now().toMSecsSinceEpoch();
        const std::vector<std::wstring> extensions = {L"txt", L"md", L""};
        std::vector<Record> records;
        auto addRecord = [&](int n) {
            Record r;
            r.extension = extensions[pick(3)];
            r.path = L"/srv/c/" + text(3) + L"_" + std::to_wstring(n) + (r.extension.empty() ? L"" : L"." + r.extension);
            r.content = text(1 + pick(60));
            // Every time lies at least half a day before now, mixing day boundaries with equal
            // times.
            r.time = now - pick(6) * kDayMs - kDayMs / 2 - pick(3) * 1000;
            FileDataPtr f = LedgerFixture::makeFile(r.path, r.extension, r.time, r.content);
            if (!fx.files->add(f))
                return false;
            r.id = f->id;
            records.push_back(r);
            return true;
        };
        for (int n = 0; n < 300; ++n)
            QVERIFY(addRecord(n));

        // Changes made through this connection bypass the service, which must still notice them on
        // the next query.
        sqlite3* other = nullptr; // another connection to the same store
        QCOMPARE(sqlite3_open(sqlite3_db_filename(DatabasePool::getSingleton().connection(), "main"), &other), SQLITE_OK);
        // Lets this connection wait for a lock held by the pool's connection instead of failing at
        // once.
        sqlite3_busy_timeout(other, 10000);

        const std::vector<std::wstring> keywords = {L"abc", L"ab", L"数据a", L"d", L"cdab", L"据"};
        int compared = 0;
        for (int step = 0; step < 150; ++step) {
            const std::string what = "step " + std::to_string(step);
            Record& r = records[static_cast<size_t>(pick(static_cast<int>(records.size())))];
            // Chooses one of five changes: add, new time and text, rename, remove, or a time set
            // by the other connection.
            switch (pick(5)) {
            case 0:
                QVERIFY2(addRecord(1000 + step), what.c_str());
                break;
            case 1: // a new time and text for the same path
                r.time = now - pick(6) * kDayMs - kDayMs / 2 + pick(5) * 1000;
                r.content = text(1 + pick(60));
                QVERIFY2(fx.files->add(LedgerFixture::makeFile(r.path, r.extension, r.time, r.content)), what.c_str());
                break;
            case 2: { // renamed to another extension
                // Moves to the next extension in turn: txt becomes md, md becomes none, and none
                // becomes txt.
                r.extension = extensions[(std::find(extensions.begin(), extensions.end(), r.extension) - extensions.begin() + 1) % 3];
                const std::wstring to = L"/srv/c/m" + std::to_wstring(step) + (r.extension.empty() ? L"" : L"." + r.extension);
                QVERIFY2(fx.files->movePath(r.path, to, L'/'), what.c_str());
                r.path = to;
                break;
            }
            case 3:
                QVERIFY2(fx.files->remove(r.id), what.c_str());
                // The pointer difference gives r's index; r is not used again in this step after
                // the erase.
                records.erase(records.begin() + (&r - records.data()));
                break;
            default: { // another connection gives it a new time
                r.time = now - pick(6) * kDayMs - kDayMs / 2 + pick(7) * 1000;
                // Only the time changes, in the store and in the copy alike.
                const std::string sql = "UPDATE file_data SET update_time = " + std::to_string(r.time)
                    + " WHERE id = " + std::to_string(r.id);
                QCOMPARE(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
                break;
            }
            }
            Query q;
            q.keyword = keywords[static_cast<size_t>(pick(static_cast<int>(keywords.size())))];
            q.byContent = true;
            q.byName = pick(2) == 0;
            Query filtered = q;
            filtered.days = 1 + pick(5);
            filtered.types = {extensions[static_cast<size_t>(pick(3))]};
            // The first two queries are the same, and the third adds days and a type.
            for (const Query* query : {&q, &q, &filtered}) {
                const std::vector<int> expected = scan(records, *query, now);
                // No group and no tags; only the first page of seven is compared.
                const FileDataInfo info = fx.files->getPageDatas(query->keyword, 0, query->days, {}, query->types,
                                                                 query->byName, query->byContent, 1, 7);
                const std::string label = what + " keyword " + Base::StringUtil::toUtf8(query->keyword);
                QVERIFY2(info.total == static_cast<int>(expected.size()), label.c_str());
                std::vector<int> ids;
                for (const FileDataPtr& f : info.fileDatas)
                    ids.push_back(f->id);
                QVERIFY2(ids == std::vector<int>(expected.begin(), expected.begin() + std::min<size_t>(7, expected.size())),
                         label.c_str());
                ++compared;
            }
        }
        sqlite3_close(other);
        qInfo("%d pages compared", compared);
    }

    // A brand-new store gets its keyword indexes without the line of a
    // rebuild, and they find what is stored.
    void newStoreSaysNoRebuild()
    {
        QTemporaryDir dir;
        qputenv("TAMSEL_DB", dir.filePath("new.db").toUtf8());
        QVERIFY(fx.pool->initialize());
        {
            // The capture lives only around createTable, so it counts only the lines written
            // there.
            LogCapture log;
            QVERIFY(fx.files->createTable());
            QCOMPARE(log.count("keyword indexes made again"), 0);
        }
        QVERIFY(fx.files->add(LedgerFixture::makeFile(L"C:\\new\\first.txt", L"txt", 1, L"fresh words")));
        // One search by content and one by name show that both indexes are filled.
        QCOMPARE(fx.files->getPageDatas(L"fresh", 0, 0, {}, {}, false, true, 1, 10).total, 1);
        QCOMPARE(fx.files->getPageDatas(L"first", 0, 0, {}, {}, true, false, 1, 10).total, 1);
        qputenv("TAMSEL_DB", fx.dbPath.toUtf8());
        QVERIFY(fx.pool->initialize());
    }

    // A store of the previous version (n-grams of one to three characters
    // without positions) has its keyword indexes made again once, with a log
    // line, and keeps its records; opened again, they are left as they are.
    void olderIndexesAreMadeAgainOnce()
    {
        fx.clear();
        QVERIFY(fx.files->add(LedgerFixture::makeFile(L"C:\\old\\Alpha 数据.txt", L"txt", 2, L"older TEXT 数据库")));
        QVERIFY(fx.files->add(LedgerFixture::makeFile(L"/srv/beta.md", L"md", 1, L"beta")));
// Builds the file name in SQL: the replaces leave the path's non-separator characters, and rtrim
// strips those from the end, leaving everything up to the last separator. Example: "/srv/beta.md"
// gives "/srv/" of length 5, so substr starts at 6 and yields "beta.md".
#define OLD_NAME(p) "substr(" p ", length(rtrim(" p ", replace(replace(" p ", '\\', ''), '/', ''))) + 1)"
        // Replaces the current text tables and triggers with the older layout (ledger_ngram
        // tokenizer, detail=none, no short-text table) and fills it from the two records.
        QVERIFY(LedgerFixture::exec(
            "DROP TRIGGER file_data_text_insert; DROP TRIGGER file_data_text_delete;"
            "DROP TRIGGER file_data_text_update; DROP TRIGGER file_data_name_update;"
            "DROP TABLE file_text; DROP TABLE file_short_text; DROP TABLE file_name_text;"
            "CREATE VIRTUAL TABLE file_text USING fts5(content, content='file_data', content_rowid='id',"
            " detail=none, columnsize=0, tokenize='ledger_ngram');"
            "CREATE VIRTUAL TABLE file_name_text USING fts5(name, content='', detail=none, columnsize=0,"
            " tokenize='ledger_ngram');"
            "INSERT INTO file_text(file_text) VALUES('rebuild');"
            "INSERT INTO file_name_text(rowid, name) SELECT id, " OLD_NAME("full_path") " FROM file_data;"));
#undef OLD_NAME
        auto hits = [this](const wchar_t* keyword, bool byName, bool byContent) {
            return fx.files->getPageDatas(keyword, 0, 0, {}, {}, byName, byContent, 1, 10).total;
        };
        {
            LogCapture log;
            QVERIFY(fx.files->createTable());
            // Exactly one rebuild line for the older layout.
            QCOMPARE(log.count("keyword indexes made again"), 1);
        }
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_data"), 2LL);
        QCOMPARE(hits(L"older text", false, true), 1);
        QCOMPARE(hits(L"据库", false, true), 1);
        QCOMPARE(hits(L"alpha 数据", true, false), 1);
        // "a" is in both names, "Alpha 数据.txt" and "beta.md".
        QCOMPARE(hits(L"a", true, false), 2);
        QCOMPARE(hits(L"beta", true, true), 1);
        // Has FTS5 check the rebuilt content index against file_data; the exec fails if they
        // disagree.
        QVERIFY(LedgerFixture::exec("INSERT INTO file_text(file_text, rank) VALUES('integrity-check', 0)"));
        // The root page of the index data table stays the same only if the second createTable
        // leaves that table in place.
        const long long root = LedgerFixture::scalar("SELECT rootpage FROM sqlite_master WHERE name = 'file_text_data'");
        {
            LogCapture log;
            QVERIFY(fx.files->createTable());
            QCOMPARE(log.count("keyword indexes made again"), 0);
        }
        QCOMPARE(LedgerFixture::scalar("SELECT rootpage FROM sqlite_master WHERE name = 'file_text_data'"), root);
    }
};

QTEST_GUILESS_MAIN(TestKeywordPlan)
#include "test_keyword_plan.moc"
