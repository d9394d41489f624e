// Builds a store of synthetic documents (about 1,000 characters each; 60 %
// Latin, 40 % Chinese) in a temporary database and prints the median and p95
// latency of page queries of the kinds the work area makes. Then the goal
// rows, each paired with a plain FTS5 trigram table over the same documents
// (a database of its own, queried for the count and the newest page of 20),
// the two sides taking turns within one run and their counts checked equal;
// and the store size against its text.
//
//   bench_page_query [documents=100000] [runs=41] [store]
//
// With runs 0 only the storing is measured.
//
// With a store path the database is kept there (and the trigram table beside
// it), and a store that already holds documents is measured again without
// building it.

#include "Base/DateTime.h"
#include "Base/StringUtil.h"
#include "Ledgerwick/DatabasePool.h"
#include "Ledgerwick/DiskScanCacheService.h"
#include "Ledgerwick/FileDataService.h"
#include "Ledgerwick/FileItemCacheSerivice.h"
#include "Ledgerwick/GroupTagTypeService.h"
#include "RecordTimes.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Measures on the steady clock, so a change to the system clock during a run cannot stretch or
// shrink a timing.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time of this thread, in ms.
double threadCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // Joins the two parts into milliseconds; for example 2 s and 500 000 ns give 2000.5 ms.
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Words drawn with a Zipf-like weight, so some are everywhere and some rare.
class Vocabulary
{
public:
    // Word i gets weight 1/(i+1), kept as running sums: with three words the sums are 1, 1.5 and
    // 1.833, so word 0 comes up twice as often as word 1. The generator is held by reference, so
    // it must outlive the vocabulary, and every draw here advances the caller's sequence.
    Vocabulary(std::vector<std::wstring> words, std::mt19937& rng) : m_words(std::move(words)), m_rng(rng)
    {
        double sum = 0;
        for (size_t i = 0; i < m_words.size(); ++i) {
            sum += 1.0 / static_cast<double>(i + 1);
            m_cumulative.push_back(sum);
        }
    }
    // Draws x evenly in [0, last sum) and binary-searches for the first running sum not below x.
    // With sums 1, 1.5 and 1.833, an x of 1.2 picks index 1. The min() keeps the index inside the
    // words if x lands on the top edge. The word list must not be empty.
    const std::wstring& pick()
    {
        std::uniform_real_distribution<double> d(0, m_cumulative.back());
        const double x = d(m_rng);
        const size_t i = std::lower_bound(m_cumulative.begin(), m_cumulative.end(), x) - m_cumulative.begin();
        return m_words[std::min(i, m_words.size() - 1)];
    }
    // Looks up by rank in the original order; vector::at throws std::out_of_range past the end.
    const std::wstring& at(size_t i) const { return m_words.at(i); }

private:
    std::vector<std::wstring> m_words;
    std::vector<double> m_cumulative;
    std::mt19937& m_rng;
};

// Words of 2 to 10 letters drawn with English letter frequencies.
std::vector<std::wstring> latinWords(std::mt19937& rng, size_t count)
{
    // The letters are in descending frequency and pair index by index with the 26 weights below.
    const wchar_t letters[] = L"etaoinshrdlcumwfgypbvkjxqz";
    const double weights[] = {12.7, 9.1, 8.2, 7.5, 7.0, 6.7, 6.3, 6.1, 6.0, 4.3, 4.0, 2.8, 2.8,
                              2.4,  2.4, 2.2, 2.0, 2.0, 1.9, 1.5, 1.0, 0.8, 0.2, 0.2, 0.1, 0.1};
    std::discrete_distribution<int> letter(std::begin(weights), std::end(weights));
    // The weights are indexed by length. Lengths 0 and 1 weigh 0, so a word has 2 to 10 letters,
    // and 4 letters is likeliest (12 of 70).
    std::discrete_distribution<int> length({0, 0, 6, 10, 12, 11, 10, 8, 6, 4, 3});
    std::vector<std::wstring> words;
    // Words are not deduplicated, so the same word can hold several ranks.
    while (words.size() < count) {
        std::wstring w;
        for (int n = length(rng); n > 0; --n)
            w += letters[letter(rng)];
        words.push_back(w);
    }
    return words;
}

// Words of 1 to 4 characters (mostly 2) over 3 500 ideographs, the common
// ones far more frequent, as in real text.
std::vector<std::wstring> chineseWords(std::mt19937& rng, size_t count)
{
    std::vector<double> weights;
    // Rank i weighs 1/(i+10). The first ideograph (1/10) is drawn about 351 times as often as the
    // last (1/3509).
    for (int i = 0; i < 3500; ++i)
        weights.push_back(1.0 / (i + 10));
    std::discrete_distribution<int> ch(weights.begin(), weights.end());
    // Lengths 1 to 4 weigh 2, 6, 2 and 1 out of 11, so two-character words make up 6 in 11.
    std::discrete_distribution<int> length({0, 2, 6, 2, 1});
    std::vector<std::wstring> words;
    while (words.size() < count) {
        std::wstring w;
        for (int n = length(rng); n > 0; --n)
            w += static_cast<wchar_t>(0x4E00 + (ch(rng) * 5417) % 20000);
        words.push_back(w);
    }
    return words;
}

// One query kind: its label, the time of each timed run, and the sum of the match totals, from
// which the mean is taken.
struct Series
{
    std::string name;
    std::vector<double> ms;
    long long totalSum = 0;
};

struct Figures
{
    double median = 0;
    double p95 = 0;
};

// Sorts the timings in place. The median is element n/2, which is the upper middle when n is even.
// The p95 is element ceil(0.95n)-1: with 41 runs, ceil(38.95)-1 = 38. The mean of the matches uses
// integer division. The series must not be empty.
Figures report(Series& s)
{
    std::sort(s.ms.begin(), s.ms.end());
    const double median = s.ms[s.ms.size() / 2];
    const double p95 = s.ms[std::min(s.ms.size() - 1, static_cast<size_t>(std::ceil(s.ms.size() * 0.95)) - 1)];
    std::printf("%-44s median %8.2f ms   p95 %8.2f ms   mean matches %lld\n", s.name.c_str(), median, p95,
                s.totalSum / static_cast<long long>(s.ms.size()));
    return {median, p95};
}

// Bytes of the store's pages that belong to tables and indexes whose name
// starts with prefix (dbstat), or -1 when SQLite lacks dbstat.
long long pagesOf(sqlite3* db, const char* prefix)
{
    sqlite3_stmt* stmt = nullptr;
    long long bytes = -1;
    // LIKE makes the prefix match case-insensitive for ASCII letters and treats '_' as a
    // one-character wildcard. "file_text" still does not match "file_name_text". If no table
    // matches, sum() yields NULL, which sqlite3_column_int64 reads as 0; the -1 remains only when
    // preparing fails.
    if (sqlite3_prepare_v2(db, "SELECT sum(pgsize) FROM dbstat WHERE name LIKE ? || '%'", -1, &stmt, nullptr)
        == SQLITE_OK) {
        // SQLITE_STATIC is enough here because the prefix outlives the single step.
        sqlite3_bind_text(stmt, 1, prefix, -1, SQLITE_STATIC);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            bytes = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return bytes;
}

// The other side of the pairing: a plain FTS5 trigram table of the names and
// contents, in a database of its own, with the store's cache settings.
class Peer
{
public:
    // The match count, and the rowids of the newest page, in descending order.
    struct Result
    {
        long long total = 0;
        std::vector<long long> page;
    };

    // sqlite3_finalize and sqlite3_close do nothing on null handles, so this destructor also runs
    // harmlessly after a failed open().
    ~Peer()
    {
        sqlite3_finalize(m_insert);
        sqlite3_close(m_db);
    }
    // Reads the store's current cache_size and mmap_size and appends them to the setup script, so
    // both sides query with the same cache; a setting that cannot be read is simply left out. The
    // store connection must therefore be open first. The table is created only if it is missing,
    // so a kept store finds its trigram table again.
    bool open(const std::string& path, sqlite3* store)
    {
        if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK)
            return false;
        // page_size takes effect only while the file is still empty, so a reopened trigram
        // database keeps its old page size.
        std::string setup = "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                            "CREATE VIRTUAL TABLE IF NOT EXISTS peer USING fts5(name, content, tokenize='trigram');";
        for (const char* pragma : {"cache_size", "mmap_size"}) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(store, (std::string("PRAGMA ") + pragma).c_str(), -1, &stmt, nullptr) == SQLITE_OK
                && sqlite3_step(stmt) == SQLITE_ROW)
                setup += std::string("PRAGMA ") + pragma + "=" + std::to_string(sqlite3_column_int64(stmt, 0)) + ";";
            sqlite3_finalize(stmt);
        }
        return exec(setup.c_str())
            && sqlite3_prepare_v2(m_db, "INSERT INTO peer(rowid, name, content) VALUES(?, ?, ?)", -1, &m_insert,
                                  nullptr)
            == SQLITE_OK;
    }
    bool exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    // Resets and rebinds the one prepared insert. Its rowid is the store's id, so both sides can
    // be paged by the same ids. SQLITE_STATIC relies on name and content staying alive until the
    // step inside this call. The step's result is not checked.
    void add(long long id, const std::string& name, const std::string& content)
    {
        sqlite3_reset(m_insert);
        sqlite3_bind_int64(m_insert, 1, id);
        sqlite3_bind_text(m_insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        sqlite3_bind_text(m_insert, 3, content.data(), static_cast<int>(content.size()), SQLITE_STATIC);
        sqlite3_step(m_insert);
    }
    // Returns 0 when the count yields no row.
    long long rows()
    {
        std::vector<long long> out;
        run("SELECT count(*) FROM peer", {}, out);
        return out.empty() ? 0 : out[0];
    }
    // The count and the newest page of 20 of the documents holding keyword:
    // in the content, or in the name or the content (MATCH, 3+ characters),
    // or in the content by LIKE (shorter keywords).
    Result find(const std::wstring& keyword, bool withName)
    {
        const std::string k = Base::StringUtil::toUtf8(keyword);
        std::string where, value;
        // Counts wchar_t characters, not UTF-8 bytes, so a single Chinese character, 3 bytes in k,
        // still takes the LIKE branch. The trigram tokenizer can answer MATCH only for patterns of
        // 3 or more characters.
        if (keyword.size() >= 3) { // characters
            where = "peer MATCH ?";
            // Builds an FTS5 string literal with each quote doubled: ab"c becomes "ab""c". Without
            // withName it is prefixed with a content column filter; with it, every column is
            // searched.
            std::string phrase = "\"";
            for (char c : k)
                phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
            value = (withName ? "" : "content : ") + phrase + "\"";
        } else {
            // (+column): a scan of the rows, as FTS5 answers no shorter pattern.
            where = withName ? "((+name) LIKE ?1 OR (+content) LIKE ?1)" : "(+content) LIKE ?";
            value = "%" + k + "%";
        }
        Result r;
        std::vector<long long> count;
        run("SELECT count(*) FROM peer WHERE " + where, value, count);
        // A count that yields no row, for example when preparing fails, is reported as -1 so it
        // cannot pass for a real count.
        r.total = count.empty() ? -1 : count[0];
        // Newest means highest rowid, because each peer row uses the store's id.
        run("SELECT rowid FROM peer WHERE " + where + " ORDER BY rowid DESC LIMIT 20", value, r.page);
        return r;
    }

private:
    // Prepares each distinct SQL text once and caches it. Later calls only reset the statement and
    // rebind. An empty value binds nothing, which serves the parameterless count in rows().
    // SQLITE_TRANSIENT makes SQLite copy the value. Results are appended to out, which is never
    // cleared here.
    void run(const std::string& sql, const std::string& value, std::vector<long long>& out)
    {
        // map::operator[] inserts a null pointer the first time a text is seen, which triggers the
        // prepare below.
        auto& stmt = m_cache[sql];
        if (!stmt)
            sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr);
        sqlite3_reset(stmt);
        if (!value.empty())
            sqlite3_bind_text(stmt, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            out.push_back(sqlite3_column_int64(stmt, 0));
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    std::map<std::string, sqlite3_stmt*> m_cache;
};

// Takes the part after the last backslash or slash: "C:\a\b.txt" gives "b.txt". A path with
// neither is returned whole.
std::wstring nameOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

} // namespace

// The largest id, read from the store.
long long largestId(sqlite3* conn)
{
    // -1 if the query cannot run. On an empty table max() is NULL, which reads as 0.
    sqlite3_stmt* stmt = nullptr;
    long long id = -1;
    if (sqlite3_prepare_v2(conn, "SELECT max(id) FROM file_data", -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        id = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return id;
}

// A store whose files were stored again and again: re-stores take no id,
// then ids spread as an older version left them (each re-store moved the id
// sequence), with new files far beyond the old ones. Keyword pages with a
// type (ordered by the record-time table when it holds the store) are timed
// and the table's uses counted.
void spreadIds(FileDataService& files, sqlite3* conn, const std::vector<std::wstring>& keywords, int runs)
{
    std::printf("\nids spread by re-stores:\n");
    // Takes the first page of 50 records. These are the files stored again below.
    const FileDataInfo some = files.getPageDatas(-1, -1, {}, {}, false, false, 1, 50);
    const long long before = largestId(conn);
    // 20 rounds over the 50 files make the 1000 re-stores. Each file is read back whole by its
    // path and added again with a new update time.
    for (int round = 0; round < 20; ++round) {
        for (const FileDataPtr& page : some.fileDatas) {
            FileDataPtr again = files.getByFullPath(page->fullPath);
            again->updateTime = Base::DateTime::now();
            files.add(again);
        }
    }
    std::printf("  1000 re-stores of 50 files: largest id %lld -> %lld\n", before, largestId(conn));
    for (int i = 0; i < 100; ++i) {
        // Moves the file_data AUTOINCREMENT counter forward by 40000 before each add, so each new
        // id lands about 40000 past the last. 100 adds spread the ids across some four million.
        sqlite3_exec(conn, "UPDATE sqlite_sequence SET seq = seq + 40000 WHERE name = 'file_data'", nullptr, nullptr,
                     nullptr);
        FileDataPtr f(new FileData());
        f->fullPath = L"C:\\spread\\file" + std::to_wstring(i) + L".txt";
        f->extension = L"txt";
        f->updateTime = Base::DateTime::now();
        // Each new file's whole content is one of the keywords, so every keyword is found at least
        // once.
        f->content = keywords[static_cast<size_t>(i) % keywords.size()];
        files.add(f);
    }
    std::printf("  100 files added with the id sequence moved by 40000 each: largest id %lld\n", largestId(conn));
    std::vector<double> ms;
    long long uses = 0;
    // Runs runs+2 times and drops the first two. Record-time uses are counted only across each
    // timed call, as the difference before and after it.
    for (int r = 0; r < runs + 2; ++r) { // two warm-ups: the table is read once the store is quiet
        const long long usesBefore = Ledgerwick::RecordTimes::uses();
        const auto start = Clock::now();
        files.getPageDatas(keywords[static_cast<size_t>(r) % keywords.size()], 0, 0, {}, {L"txt"}, true, true, 1, 20);
        if (r < 2)
            continue;
        ms.push_back(msSince(start));
        uses += Ledgerwick::RecordTimes::uses() - usesBefore;
    }
    // Takes the upper-middle median, as report() does.
    std::sort(ms.begin(), ms.end());
    std::printf("  common 4+ chars Latin, name+content+type: median %.2f ms, record-time table used in %lld of %d"
                " pages\n",
                ms[ms.size() / 2], uses, runs);
}

int main(int argc, char** argv)
{
    // Line buffering makes each progress line appear as soon as it is printed, even when stdout is
    // a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // atoi gives 0 for text that is not a number; runs 0 is the store-only mode.
    const int documents = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 41;

    // Any third argument, whatever it holds, is taken as the store path and keeps the databases
    // afterwards.
    const bool keep = argc > 3;
    std::string dir, db;
    if (keep) {
        db = argv[3];
    } else {
        // mkdtemp replaces the XXXXXX in place and creates the directory, which the cleanup at the
        // end removes.
        char dirTemplate[] = "/tmp/bench_page_query_XXXXXX";
        if (!mkdtemp(dirTemplate)) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = dirTemplate;
        db = dir + "/bench.db";
    }
    setenv("TAMSEL_DB", db.c_str(), 1);

    // The pool and the services below stay allocated until the process exits.
    DatabasePool* pool = new DatabasePool();
    if (!pool->initialize()) {
        std::fprintf(stderr, "cannot open %s\n", db.c_str());
        return 1;
    }
    Peer peer;
    // The trigram database sits next to the store under the suffix .peer. It copies the store's
    // cache settings, so the pool must be initialized first.
    if (!peer.open(db + ".peer", pool->connection())) {
        std::fprintf(stderr, "cannot open %s.peer\n", db.c_str());
        return 1;
    }
    GroupTagTypeService* groups = new GroupTagTypeService();
    FileDataService* files = new FileDataService();
    FileItemCacheSerivice* queue = new FileItemCacheSerivice();
    DiskScanCacheService* disks = new DiskScanCacheService();
    // All four tables are created before any record is read or added; this is harmless on a reused
    // store.
    groups->createTable();
    files->createTable();
    queue->createTable();
    disks->createTable();

    // A fixed seed, with one generator shared in a fixed order of draws, yields the same
    // vocabularies, documents and keywords on every run with the same arguments.
    std::mt19937 rng(20240601);
    Vocabulary latin(latinWords(rng, 20000), rng);
    Vocabulary chinese(chineseWords(rng, 8000), rng);
    const std::vector<std::wstring> extensions = {L"txt", L"docx", L"xlsx", L"pdf", L"md", L"csv", L"xls", L"doc"};

    std::vector<int> tagIds, groupIds;
    std::vector<std::wstring> sampleTexts; // a few documents to draw keywords from
    // Asks for a page of size 0 and keeps only the total; a nonzero total means a kept store is
    // measured again.
    const int stored = files->getPageDatas(0, 0, {}, {}, false, false, 1, 0).total;
    if (stored > 0) {
        for (const auto& tag : groups->getChildren(0, 1))
            tagIds.push_back(tag->id);
        for (const auto& category : groups->getTreeData(0, 0)) {
            for (const auto& group : category->children)
                groupIds.push_back(group->id);
        }
        // Every 997th record of the time order, read whole by its path.
        for (int at = 1; at <= stored; at += 997) {
            const FileDataInfo one = files->getPageDatas(-1, -1, {}, {}, false, false, at, 1);
            if (FileDataPtr f = one.fileDatas.empty() ? FileDataPtr() : files->getByFullPath(one.fileDatas[0]->fullPath))
                sampleTexts.push_back(f->content);
        }
        std::printf("store: %d documents already in %s\n\n", stored, db.c_str());
        // The trigram table must hold exactly as many documents as the store, or the paired counts
        // would not be comparable.
        if (peer.rows() != stored) {
            std::fprintf(stderr, "the trigram table beside it holds %lld documents\n", peer.rows());
            return 1;
        }
    } else {
        // A fresh store gets one category, 20 tags of type 1 and 10 groups under the category. The
        // ids read after each add are the ones the relations below refer to.
        GroupTagTypeDataPtr category(new GroupTagTypeData());
        category->name = L"项目";
        groups->add(category);
        for (int i = 0; i < 20; ++i) {
            GroupTagTypeDataPtr tag(new GroupTagTypeData());
            tag->name = L"标签" + std::to_wstring(i);
            tag->type = 1;
            groups->add(tag);
            tagIds.push_back(tag->id);
        }
        for (int i = 0; i < 10; ++i) {
            GroupTagTypeDataPtr group(new GroupTagTypeData());
            group->name = L"组" + std::to_wstring(i);
            group->parentId = category->id;
            groups->add(group);
            groupIds.push_back(group->id);
        }

        // The store, added through the service in batches of 1 000 per transaction.
        const long long now = Base::DateTime::now().toMSecsSinceEpoch();
        // Update times fall evenly over the last 365 days, in milliseconds before now.
        std::uniform_int_distribution<long long> age(0, 365LL * 24 * 3600 * 1000);
        // coin draws 0..99, so `coin(rng) < p` holds with p % chance.
        std::uniform_int_distribution<int> coin(0, 99), extPick(0, static_cast<int>(extensions.size()) - 1);
        std::uniform_int_distribution<int> tagPick(0, 19), groupPick(0, 9);
        const auto buildStart = Clock::now();
        sqlite3* conn = pool->connection();
        size_t textBytes = 0;
        double storeMs = 0; // our side alone
        double storeCpuMs = 0;
        for (int n = 0; n < documents; ++n) {
            // Every 1000 documents share one transaction on both databases. It opens at n % 1000
            // == 0 and commits at n % 1000 == 999 or at the last document, so a partial final
            // batch is committed too.
            if (n % 1000 == 0) {
                sqlite3_exec(conn, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
                peer.exec("BEGIN IMMEDIATE");
            }
            // 60 % Latin documents, 40 % Chinese ones (with a few Latin words).
            std::wstring text;
            // coin >= 60 gives the 40 % Chinese share.
            const bool chineseText = coin(rng) >= 60;
            // Appends whole words until there are at least 1000 characters, so a text can exceed
            // 1000 by up to one word. In Chinese texts, 5 % of the pieces are a Latin word padded
            // with spaces, and 15 % of the Chinese words are followed by a full-width comma.
            while (text.size() < 1000) {
                if (chineseText)
                    text += coin(rng) < 5 ? L" " + latin.pick() + L" " : chinese.pick() + (coin(rng) < 15 ? L"，" : L"");
                else
                    text += latin.pick() + L" ";
            }
            // Text size is counted in UTF-8 bytes, the same unit as the byte-length sum at the
            // end.
            const std::string utf8 = Base::StringUtil::toUtf8(text);
            textBytes += utf8.size();
            const std::wstring ext = extensions[extPick(rng)];
            FileDataPtr f(new FileData());
            // The trailing _n makes every path unique, whatever directory and name words are
            // drawn.
            f->fullPath = L"C:\\资料\\" + latin.pick() + L"\\" + (coin(rng) < 50 ? chinese.pick() : latin.pick()) + L"_"
                + std::to_wstring(n) + L"." + ext;
            f->extension = ext;
            f->updateTime = Base::DateTime(now - age(rng));
            f->content = text;
            // Only the service's add and the commits are timed, on the clock and on processor
            // time. Peer inserts and tag and group relations fall outside both figures.
            const auto addStart = Clock::now();
            const double addCpu = threadCpuMs();
            files->add(f);
            storeMs += msSince(addStart);
            storeCpuMs += threadCpuMs() - addCpu;
            peer.add(f->id, Base::StringUtil::toUtf8(nameOf(f->fullPath)), utf8);
            // coin % 4 gives 0 to 3 tag relations, and the same tag may be drawn twice.
            for (int t = coin(rng) % 4; t > 0; --t)
                files->addTagRelation(f->id, tagIds[tagPick(rng)]);
            if (coin(rng) < 40)
                files->addGroupRelation(f->id, groupIds[groupPick(rng)]);
            // Keeps every 997th text as a source of keywords, the same positions a reload samples.
            if (n % 997 == 0)
                sampleTexts.push_back(text);
            if (n % 1000 == 999 || n == documents - 1) {
                const auto commitStart = Clock::now();
                const double commitCpu = threadCpuMs();
                sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr);
                storeMs += msSince(commitStart);
                storeCpuMs += threadCpuMs() - commitCpu;
                peer.exec("COMMIT");
            }
            // Progress is printed every 20000 documents, with the time since the build began.
            if (n % 20000 == 19999)
                std::printf("  %d documents stored (%.1f s)\n", n + 1, msSince(buildStart) / 1000);
        }
        const double buildMs = msSince(buildStart);
        struct stat st {};
        stat(db.c_str(), &st);
        std::printf("store: %d documents, %.1f MB of text, built in %.1f s, database %.1f MB\n", documents,
                    textBytes / 1048576.0, buildMs / 1000, st.st_size / 1048576.0);
        std::printf("storing (records, relations aside): %.0f documents/s\n", documents / (storeMs / 1000));
        std::printf("storing, processor time: %.0f documents/s\n\n", documents / (storeCpuMs / 1000));
        // This exit is taken only after a fresh build; a reused store with runs 0 goes on to the
        // queries.
        if (runs == 0) // storing measured alone
            return 0;
    }

    // Keywords: pieces of stored documents (so they are found), of the wanted length.
    std::uniform_int_distribution<size_t> samplePick(0, sampleTexts.size() - 1);
    // Draws pieces of the sampled texts until one lies wholly in the wanted script and holds no
    // space or full-width comma; only then is the keyword surely stored. Each sampled text must be
    // at least `length` characters long, or the position range is invalid.
    auto pieceOf = [&](size_t length, bool wantChinese) {
        for (;;) {
            const std::wstring& t = sampleTexts[samplePick(rng)];
            std::uniform_int_distribution<size_t> at(0, t.size() - length);
            const std::wstring piece = t.substr(at(rng), length);
            bool ok = true;
            for (wchar_t c : piece) {
                // U+4E00..U+9FFF covers every ideograph chineseWords() can produce.
                const bool isChinese = c >= 0x4E00 && c <= 0x9FFF;
                if (isChinese != wantChinese || c == L' ' || c == L'，')
                    ok = false;
            }
            if (ok)
                return piece;
        }
    };

    using Query = std::function<FileDataInfo(int run)>;
    // Calls the query once with run 0, untimed, to warm the caches. It then times `runs` calls and
    // returns the median and p95 from report().
    auto measure = [&](const std::string& name, const Query& query) {
        Series s {name, {}, 0};
        query(0); // warm
        for (int r = 0; r < runs; ++r) {
            const auto start = Clock::now();
            const FileDataInfo info = query(r);
            s.ms.push_back(msSince(start));
            s.totalSum += info.total;
        }
        return report(s);
    };
    const std::vector<std::wstring> none;
    const std::vector<int> noTags;
    const int pageSize = 20;

    measure("no keyword, page 1", [&](int) {
        return files->getPageDatas(0, 0, noTags, none, false, false, 1, pageSize);
    });
    measure("no keyword, page 200", [&](int) {
        return files->getPageDatas(0, 0, noTags, none, false, false, 200, pageSize);
    });
    // Words of the vocabulary between the 100 most frequent and the rare tail.
    auto word = [&](int r) {
        for (int k = r * 97;; ++k) {
            const std::wstring& w = latin.at(100 + (k * 131) % 5000);
            if (w.size() >= 3)
                return w;
        }
    };
    measure("name, word 3+ chars", [&](int r) {
        return files->getPageDatas(word(r), 0, 0, noTags, none, true, false, 1, pageSize);
    });
    measure("name, 1-2 chars", [&](int r) {
        // 1 + r % 2 alternates between keywords of 1 and 2 letters.
        return files->getPageDatas(word(r).substr(0, 1 + r % 2), 0, 0, noTags, none, true, false, 1, pageSize);
    });
    measure("content, word 3+ chars Latin", [&](int r) {
        return files->getPageDatas(word(r), 0, 0, noTags, none, false, true, 1, pageSize);
    });
    measure("content, 3-4 chars Chinese", [&](int r) {
        // Alternates between pieces of 3 and 4 ideographs.
        return files->getPageDatas(pieceOf(3 + r % 2, true), 0, 0, noTags, none, false, true, 1, pageSize);
    });
    measure("content, 3+ chars of the 20 commonest words", [&](int r) {
        // Uses the first of the 20 commonest words, counting from rank r, that has at least 3
        // letters.
        for (int k = r;; ++k) {
            const std::wstring& w = latin.at(k % 20);
            if (w.size() >= 3)
                return files->getPageDatas(w, 0, 0, noTags, none, false, true, 1, pageSize);
        }
    });
    measure("content, 8 chars piece of a document", [&](int r) {
        // Even runs use a Chinese piece of 8 characters, odd runs a Latin one.
        return files->getPageDatas(pieceOf(8, r % 2 == 0), 0, 0, noTags, none, false, true, 1, pageSize);
    });
    const Figures shortLatin = measure("content, 1-2 chars Latin", [&](int r) {
        return files->getPageDatas(word(r).substr(0, 1 + r % 2), 0, 0, noTags, none, false, true, 1, pageSize);
    });
    const Figures shortChinese = measure("content, 1-2 chars Chinese", [&](int r) {
        return files->getPageDatas(pieceOf(1 + r % 2, true), 0, 0, noTags, none, false, true, 1, pageSize);
    });
    // The reference for short keywords: one token of 3 characters, as typed.
    const Figures threeChars = measure("content, 3 chars (reference)", [&](int r) {
        // The first three letters of the same word(r) keywords; the goal rows compare the 1-2
        // character rows with this one.
        return files->getPageDatas(word(r).substr(0, 3), 0, 0, noTags, none, false, true, 1, pageSize);
    });
    measure("name or content, word 3+ chars", [&](int r) {
        return files->getPageDatas(word(r), 0, 0, noTags, none, true, true, 1, pageSize);
    });
    const Figures bothTyped = measure("name or content + type, word 3+ chars", [&](int r) {
        // The type cycles through the eight extensions, one per run.
        return files->getPageDatas(word(r), 0, 0, noTags, {extensions[r % extensions.size()]}, true, true, 1,
                                   pageSize);
    });
    const Figures contentAlone = measure("content alone, word 3+ chars (reference)", [&](int r) {
        return files->getPageDatas(word(r), 0, 0, noTags, none, false, true, 1, pageSize);
    });
    measure("one tag", [&](int r) {
        return files->getPageDatas(0, 0, {tagIds[r % 20]}, none, false, false, 1, pageSize);
    });
    measure("two tags", [&](int r) {
        return files->getPageDatas(0, 0, {tagIds[r % 20], tagIds[(r + 7) % 20]}, none, false, false, 1, pageSize);
    });
    measure("file type", [&](int r) {
        return files->getPageDatas(0, 0, noTags, {extensions[r % extensions.size()]}, false, false, 1, pageSize);
    });
    measure("two file types in one text", [&](int r) {
        // Joins two extensions into one comma-separated text; for run 0 that is "txt,pdf".
        return files->getPageDatas(0, 0, noTags, {extensions[r % 8] + L"," + extensions[(r + 3) % 8]}, false,
                                   false, 1, pageSize);
    });
    measure("group + 30 days", [&](int r) {
        // The group cycles through the ten groups.
        return files->getPageDatas(groupIds[r % 10], 30, noTags, none, false, false, 1, pageSize);
    });
    measure("tag + type + content word 3+ chars", [&](int r) {
        return files->getPageDatas(word(r), 0, 0, {tagIds[r % 20]}, {extensions[r % extensions.size()]}, false,
                                   true, 1, pageSize);
    });
    measure("tag + content 1-2 chars", [&](int r) {
        return files->getPageDatas(word(r).substr(0, 1 + r % 2), 0, 0, {tagIds[r % 20]}, none, false, true, 1,
                                   pageSize);
    });

    // ---- The goal rows, paired with the trigram table ----
    const long long documentCount = peer.rows();
    // The trigram table's count is the one the store's counts are checked against.
    auto countOf = [&](const std::wstring& k, bool withName) { return peer.find(k, withName).total; };
    // The keywords whose share of the documents is nearest to share.
    auto nearest = [&](std::vector<std::wstring> candidates, double share, size_t count, bool withName) {
        std::vector<std::pair<double, std::wstring>> scored;
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        for (const std::wstring& k : candidates) {
            const double found = static_cast<double>(countOf(k, withName)) / static_cast<double>(documentCount);
            scored.emplace_back(std::fabs(std::log(std::max(found, 1e-9) / share)), k);
        }
        std::sort(scored.begin(), scored.end());
        std::vector<std::wstring> out;
        for (size_t i = 0; i < std::min(count, scored.size()); ++i)
            out.push_back(scored[i].second);
        return out;
    };
    std::vector<std::wstring> latinLong, chineseLong, latinRare, chineseRare, latinShort, chineseShort;
    // Takes the 400 highest-weighted ranks of each vocabulary and keeps those with at least 4
    // characters.
    for (int i = 0; i < 400; ++i) {
        if (latin.at(i).size() >= 4)
            latinLong.push_back(latin.at(i));
        if (chinese.at(i).size() >= 4)
            chineseLong.push_back(chinese.at(i));
    }
    // Pieces come from stored texts, so each of these rare candidates is found at least once.
    for (int i = 0; i < 150; ++i) {
        latinRare.push_back(pieceOf(3, false));
        chineseRare.push_back(pieceOf(3, true));
    }
    for (int i = 0; i < 6; ++i) {
        // substr(i % 3, 1 + i % 2) takes a different slice of each word: i = 0 gives 1 letter from
        // 0, i = 1 gives 2 from 1, i = 2 gives 1 from 2. word() returns only words of at least 3
        // letters, so every slice fits.
        latinShort.push_back(word(i).substr(i % 3, 1 + i % 2));
        chineseShort.push_back(pieceOf(1 + i % 2, true));
    }
    // Keeps 3 keywords found in about a quarter of the documents, and 3 rare ones found in about
    // one in a thousand.
    latinLong = nearest(latinLong, 0.25, 3, false);
    chineseLong = nearest(chineseLong, 0.25, 3, false);
    latinRare = nearest(latinRare, 0.001, 3, false);
    chineseRare = nearest(chineseRare, 0.001, 3, false);

    struct PairFigures
    {
        double ours = 0, theirs = 0, ratio = 0;
    };
    std::vector<std::pair<std::string, PairFigures>> goalRows;
    bool countsEqual = true;
    // Each run times both sides, the first side taking turns; `before` runs
    // untimed on the same side just before its timed query.
    auto pair = [&](const std::string& name, int pairRuns, const std::vector<std::wstring>& keywords, bool withName,
                    const std::vector<std::wstring>& types, bool checkCounts,
                    const std::vector<std::wstring>& before = {}) {
        // Per-run timings for each side, and the ratio of ours to theirs within the same run.
        std::vector<double> ours, theirs, ratios;
        long long ourMatches = 0;
        auto runOurs = [&](const std::wstring& k) {
            return files->getPageDatas(k, 0, 0, {}, types, withName, true, 1, 20);
        };
        // Run 0 runs both sides but its figures are dropped. Its matches still count toward
        // ourMatches, which is why the mean divides by pairRuns + 1.
        for (int r = 0; r < pairRuns + 1; ++r) { // the first run warms both sides
            const std::wstring& k = keywords[r % keywords.size()];
            double o = 0, t = 0;
            for (int side = 0; side < 2; ++side) {
                // The condition holds for side 0 on even runs and for side 1 on odd runs, so the
                // store goes first on even runs and the trigram table on odd ones.
                if ((side == 0) == (r % 2 == 0)) {
                    if (!before.empty())
                        runOurs(before[r % before.size()]);
                    const auto start = Clock::now();
                    const FileDataInfo info = runOurs(k);
                    o = msSince(start);
                    ourMatches += info.total;
                    // The check queries the trigram table outside the timed span. It is switched
                    // off for rows with a type, because the trigram table has no type filter.
                    if (checkCounts && info.total != countOf(k, withName)) {
                        countsEqual = false;
                        std::printf("  COUNTS DIFFER for %s: ours %d\n", Base::StringUtil::toUtf8(k).c_str(),
                                    info.total);
                    }
                } else {
                    if (!before.empty())
                        peer.find(before[r % before.size()], withName);
                    const auto start = Clock::now();
                    peer.find(k, withName);
                    t = msSince(start);
                }
            }
            if (r == 0)
                continue;
            ours.push_back(o);
            theirs.push_back(t);
            ratios.push_back(o / t);
        }
        // Takes the upper-middle median, like report(); lo and hi give the range of each set.
        auto med = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        auto lo = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
        auto hi = [](std::vector<double> v) { return *std::max_element(v.begin(), v.end()); };
        std::printf("%-44s ours %8.2f ms [%7.2f-%7.2f]  trigram table %8.2f ms [%7.2f-%7.2f]  ratio %6.2fx"
                    " (per run %5.2f-%5.2f)  %lld matches\n",
                    name.c_str(), med(ours), lo(ours), hi(ours), med(theirs), lo(theirs), hi(theirs),
                    med(ours) / med(theirs), lo(ratios), hi(ratios),
                    ourMatches / static_cast<long long>(pairRuns + 1));
        goalRows.emplace_back(name, PairFigures {med(ours), med(theirs), med(ours) / med(theirs)});
    };
    std::printf("\npaired with a plain FTS5 trigram table (%lld documents; median [min-max]):\n", documentCount);
    // Short keywords, which are scanned by LIKE, run a quarter as often but at least 5 times: 10
    // runs for the default 41.
    const int shortRuns = std::max(5, runs / 4);
    pair("common 4+ chars Latin, content", runs, latinLong, false, {}, true);
    pair("common 4+ chars Chinese, content", runs, chineseLong, false, {}, true);
    pair("common 4+ chars Latin, name+content", runs, latinLong, true, {}, true);
    pair("common 4+ chars Chinese, name+content", runs, chineseLong, true, {}, true);
    pair("common 4+ chars Latin, name+content+type", runs, latinLong, true, {L"txt"}, false);
    pair("common 4+ chars Chinese, name+content+type", runs, chineseLong, true, {L"txt"}, false);
    pair("rare 3 chars Latin, content", runs, latinRare, false, {}, true);
    pair("rare 3 chars Chinese, content", runs, chineseRare, false, {}, true);
    // Before each timed rare query, an untimed common keyword runs on the same side.
    pair("rare 3 chars Latin, after a common one", runs, latinRare, false, {}, true, latinLong);
    pair("rare 3 chars Chinese, after a common one", runs, chineseRare, false, {}, true, chineseLong);
    pair("1-2 chars Latin, content", shortRuns, latinShort, false, {}, true);
    pair("1-2 chars Chinese, content", shortRuns, chineseShort, false, {}, true);
    std::printf("counts %s\n", countsEqual ? "equal on every checked run" : "DIFFER (see above)");
    std::printf("keyword pages ordered from the record-time table so far: %lld\n", Ledgerwick::RecordTimes::uses());

    // The rows of the speed goals, each beside its reference from this run.
    sqlite3* conn = pool->connection();
    // A TRUNCATE checkpoint copies the write-ahead log into the main file and empties it, so the
    // file's size below covers every page.
    sqlite3_exec(conn, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    long long textBytes = 0, rows = 0;
    {
        sqlite3_stmt* stmt = nullptr;
        // CAST to BLOB makes length() count bytes rather than characters, the same unit as the
        // build's text size.
        if (sqlite3_prepare_v2(conn, "SELECT sum(length(CAST(content AS BLOB))), count(*) FROM file_data", -1,
                               &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW) {
            textBytes = sqlite3_column_int64(stmt, 0);
            rows = sqlite3_column_int64(stmt, 1);
        }
        sqlite3_finalize(stmt);
    }
    struct stat st {};
    stat(db.c_str(), &st);
    std::printf("\n%-40s %12s %12s %8s\n", "goal row", "ours", "reference", "ratio");
    // The ratio is ours over the reference from this same run; above 1 means slower.
    auto row = [](const char* name, double ours, double reference) {
        std::printf("%-40s %9.2f ms %9.2f ms %7.2fx\n", name, ours, reference, ours / reference);
    };
    row("content 1-2 chars Latin, median", shortLatin.median, threeChars.median);
    row("content 1-2 chars Latin, p95", shortLatin.p95, threeChars.p95);
    row("content 1-2 chars Chinese, median", shortChinese.median, threeChars.median);
    row("content 1-2 chars Chinese, p95", shortChinese.p95, threeChars.p95);
    row("name or content + type, median", bothTyped.median, contentAlone.median);
    std::printf("%-40s %9.1f MB %9.1f MB %7.2fx   (database / text; %lld documents)\n", "store size",
                st.st_size / 1048576.0, textBytes / 1048576.0,
                static_cast<double>(st.st_size) / static_cast<double>(std::max(textBytes, 1LL)), rows);
    // The names index is counted as 0 when it is missing. The figure is printed only when dbstat
    // is available.
    const long long contentIndex = pagesOf(conn, "file_text"), nameIndex = pagesOf(conn, "file_name_text");
    if (contentIndex >= 0)
        std::printf("%-40s content %.1f MB + names %.1f MB = %.2fx the text\n", "keyword indexes",
                    contentIndex / 1048576.0, nameIndex / 1048576.0,
                    static_cast<double>(contentIndex + std::max(nameIndex, 0LL))
                        / static_cast<double>(std::max(textBytes, 1LL)));

    // Runs only on a temporary store, since it adds records and moves the id sequence.
    if (!keep)
        spreadIds(*files, conn, latinLong, runs);

    if (!keep) {
        // Removes each database with its -wal and -shm files, then the directory, which rmdir
        // removes only once it is empty.
        for (const std::string& file : {db, db + ".peer"}) {
            for (const char* suffix : {"", "-wal", "-shm"})
                unlink((file + suffix).c_str());
        }
        rmdir(dir.c_str());
    }
    return 0;
}
