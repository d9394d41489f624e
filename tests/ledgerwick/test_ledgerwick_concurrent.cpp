/*
 * Eight threads at once run a worker against the shared FileDataService singleton. Each worker
 * adds, updates and removes its own files, pages the store, and takes part in lockstep rounds in
 * which every thread adds the same path. The workers line up through Barrier and record each
 * failure in Outcome under its mutex. These errors are reported only after all threads are joined,
 * and then the final tables are checked against the versions each thread noted. A second test has
 * threads fill and partly drain the file queue at the same time.
 */
#include "LedgerFixture.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Shared rounds run when i % 3 == 0, so i = 0, 3, …, 39 gives 14 rounds in the loop and the
// trailing while runs the 15th; every thread must reach the barrier exactly kSharedRounds times or
// the rest block forever.
constexpr int kThreads = 8;
constexpr int kFilesPerThread = 40;
constexpr int kSharedRounds = 15;

// Lets all threads go at the same moment.
class Barrier
{
public:
    explicit Barrier(int count) : m_count(count) {}
    // The last thread to arrive resets the count and bumps m_round; waiters wake on the round
    // changing, not on the count, so the barrier can be reused at once and spurious wakeups are
    // ignored.
    void arriveAndWait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int round = m_round;
        if (++m_waiting == m_count) {
            m_waiting = 0;
            ++m_round;
            m_cv.notify_all();
            return;
        }
        m_cv.wait(lock, [&] { return m_round != round; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count;
    int m_waiting = 0;
    int m_round = 0;
};

std::wstring ownPath(int t, int i)
{
    return L"C:\\线程" + std::to_wstring(t) + L"\\file" + std::to_wstring(i) + L".txt";
}

// Unique per file (trigram-searchable) and per version.
std::wstring marker(int t, int i)
{
    // For example, t = 3 and i = 12 give "mk3x12q", which appears in that file's text only.
    return L"mk" + std::to_wstring(t) + L"x" + std::to_wstring(i) + L"q";
}

std::wstring ownContent(int t, int i, int version)
{
    return L"版本" + std::to_wstring(version) + L" " + marker(t, i) + L" 内容 body of " + ownPath(t, i);
}

// What a record of thread t, file i must look like in any version.
bool wellFormed(const FileData& f)
{
    // Shared records must hold round text. Own records must start with the version prefix and end
    // with " body of " plus their own path, so a record carrying another path's text fails.
    const std::wstring& c = f.content;
    if (f.fullPath.rfind(L"C:\\shared\\", 0) == 0)
        return c.rfind(L"round ", 0) == 0 && f.extension == L"txt";
    const std::wstring tail = L" body of " + f.fullPath;
    return c.rfind(L"版本", 0) == 0 && c.size() > tail.size()
        && c.compare(c.size() - tail.size(), tail.size(), tail) == 0 && f.extension == L"txt";
}

struct Outcome
{
    std::mutex mutex;
    QStringList errors;
    // Zero-filled; each thread writes only its own column, and the main thread reads after the
    // joins, so no lock is taken.
    int sharedIds[kSharedRounds][kThreads] = {};
    void fail(const QString& what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only the first 20 failures are kept, so the report stays readable.
        if (errors.size() < 20)
            errors << what;
    }
};

} // namespace

class TestLedgerwickConcurrent : public QObject
{
    Q_OBJECT

private:
    LedgerFixture fx;

    // One worker: adds, updates, removes its own files, joins every shared
    // round, relates files to the tag and group, and pages all the while.
    void work(int t, int tagId, int groupId, Barrier& barrier, Outcome& out, std::vector<int>& finalVersion)
    {
        FileDataService& files = FileDataService::getSingleton();
        std::vector<int> ids(kFilesPerThread, 0);
        // Pages must be ordered by updateTime descending, with ties broken by id descending. A
        // record read back by path may be null because another thread can remove it between the
        // page and the read, and only a non-null mismatch fails.
        auto checkPage = [&](const FileDataInfo& page, const char* what) {
            long long lastTime = 0;
            int lastId = 0;
            bool first = true;
            for (const FileDataPtr& f : page.fileDatas) {
                const long long time = f->updateTime.toMSecsSinceEpoch();
                if (!first && (time > lastTime || (time == lastTime && f->id >= lastId)))
                    out.fail(QString("%1: page out of order").arg(what));
                // Pages leave the texts out; the record read alone has its whole text.
                const FileDataPtr whole = files.getByFullPath(f->fullPath);
                if (!f->content.empty() || (whole && (whole->id != f->id || !wellFormed(*whole))))
                    out.fail(QString("%1: corrupted record %2").arg(what).arg(QString::fromStdWString(f->fullPath)));
                first = false;
                lastTime = time;
                lastId = f->id;
            }
            // The total counts all matches, so it can never be below the number of rows on one
            // page.
            if (page.total < static_cast<int>(page.fileDatas.size()))
                out.fail(QString("%1: total below page size").arg(what));
        };

        int round = 0;
        // round is captured by reference and advances for this thread only; the barrier keeps all
        // threads on the same round number when they add.
        auto sharedRound = [&] {
            // Everyone adds the same path at the same moment.
            barrier.arriveAndWait();
            FileDataPtr shared = LedgerFixture::makeFile(
                L"C:\\shared\\round" + std::to_wstring(round) + L".txt", L"txt",
                Base::DateTime::now().toMSecsSinceEpoch(),
                L"round " + std::to_wstring(round) + L" by " + std::to_wstring(t));
            if (!files.add(shared))
                out.fail(QString("shared add failed in round %1").arg(round));
            out.sharedIds[round][t] = shared->id;
            ++round;
        };
        for (int i = 0; i < kFilesPerThread; ++i) {
            if (i % 3 == 0 && round < kSharedRounds)
                sharedRound();

            FileDataPtr f = LedgerFixture::makeFile(ownPath(t, i), L"txt", Base::DateTime::now().toMSecsSinceEpoch(),
                                                    ownContent(t, i, 0));
            // add() must fill in a positive id on the passed record.
            if (!files.add(f) || f->id <= 0)
                out.fail(QString("add failed t%1 i%2").arg(t).arg(i));
            ids[i] = f->id;
            finalVersion[i] = 0;
            // Visible to the next read at once.
            const FileDataInfo found = files.getPageDatas(marker(t, i), 0, 0, {}, {}, false, true, 1, 5);
            if (found.total != 1 || found.fileDatas.size() != 1 || found.fileDatas[0]->id != f->id)
                out.fail(QString("own add not found t%1 i%2 total %3").arg(t).arg(i).arg(found.total));

            // Odd i rewrites file i-1 with version i. For i = 5 it uses update() on file 4 with
            // the stored id; for i = 7 it adds file 6's path again, which must return the same id.
            if (i % 2 == 1) {
                // Update an earlier file, by update() or by adding its path again.
                const int j = i - 1;
                FileDataPtr u = LedgerFixture::makeFile(ownPath(t, j), L"txt",
                                                        Base::DateTime::now().toMSecsSinceEpoch(), ownContent(t, j, i));
                bool ok;
                if (i % 4 == 1) {
                    u->id = ids[j];
                    ok = files.update(u);
                } else {
                    ok = files.add(u) && u->id == ids[j];
                }
                if (!ok)
                    out.fail(QString("update failed t%1 j%2").arg(t).arg(j));
                finalVersion[j] = i;
            }
            if (i % 5 == 0) {
                if (!files.addTagRelation(ids[i], tagId) || !files.addGroupRelation(ids[i], groupId))
                    out.fail(QString("relation failed t%1 i%2").arg(t).arg(i));
            }
            // i = 7, 15, 23, 31, 39 remove j = 5, 13, 21, 29, 37. These are odd indexes, which are
            // never updated later, so -1 stays final.
            if (i % 8 == 7) {
                // Remove a file that has relations.
                const int j = i - 2;
                if (!files.remove(ids[j]))
                    out.fail(QString("remove failed t%1 j%2").arg(t).arg(j));
                finalVersion[j] = -1;
            }
            // Four differently filtered pages run while other threads write. 1 + i % 4 cycles
            // through pages 1 to 4.
            checkPage(files.getPageDatas(0, 0, {}, {}, false, false, 1 + i % 4, 25), "plain");
            checkPage(files.getPageDatas(L"body of", 0, 3, {tagId}, {L"TXT"}, false, true, 1, 10), "tag");
            checkPage(files.getPageDatas(L"fi", groupId, 0, {}, {}, true, false, 1, 10), "group");
            checkPage(files.getPageDatas(L"版本", 0, 0, {}, {}, false, true, 2, 10), "short");
        }
        // Finishes the remaining shared rounds, so that each thread meets the barrier the same
        // number of times.
        while (round < kSharedRounds)
            sharedRound();
    }

private slots:
    void initTestCase() { QVERIFY(fx.open()); }

    void eightThreadsAtOnce()
    {
        fx.clear();
        // Tag and category are top-level records; the group is created under the category's id, so
        // cat must be added first.
        GroupTagTypeDataPtr tag = LedgerFixture::makeRecord(L"并发", 1);
        GroupTagTypeDataPtr cat = LedgerFixture::makeRecord(L"类", 0);
        QVERIFY(fx.groups->add(tag));
        QVERIFY(fx.groups->add(cat));
        GroupTagTypeDataPtr group = LedgerFixture::makeRecord(L"组", 0, cat->id);
        QVERIFY(fx.groups->add(group));

        Barrier barrier(kThreads);
        Outcome out;
        // -2 marks "never written"; each thread fills only its own vector, with -1 for removed
        // files.
        std::vector<std::vector<int>> versions(kThreads, std::vector<int>(kFilesPerThread, -2));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] { work(t, tag->id, group->id, barrier, out, versions[t]); });
        for (auto& th : threads)
            th.join();
        QVERIFY2(out.errors.isEmpty(), qPrintable(out.errors.join("\n")));

        // One record per shared path, and every adder got its id.
        for (int r = 0; r < kSharedRounds; ++r) {
            FileDataPtr f = fx.files->getByFullPath(L"C:\\shared\\round" + std::to_wstring(r) + L".txt");
            QVERIFY(f);
            for (int t = 0; t < kThreads; ++t)
                QCOMPARE(out.sharedIds[r][t], f->id);
        }

        // Every own file as its thread left it: nothing lost, nothing extra.
        int expected = kSharedRounds;
        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < kFilesPerThread; ++i) {
                FileDataPtr f = fx.files->getByFullPath(ownPath(t, i));
                const FileDataInfo hit = fx.files->getPageDatas(marker(t, i), 0, 0, {}, {}, false, true, 1, 5);
                // A removed file must be gone from both the table and the text index.
                if (versions[t][i] < 0) {
                    QVERIFY(!f);
                    QCOMPARE(hit.total, 0);
                    continue;
                }
                ++expected;
                QVERIFY2(f, qPrintable(QString("t%1 i%2 v%3").arg(t).arg(i).arg(versions[t][i])));
                QCOMPARE(f->content, ownContent(t, i, versions[t][i]));
                QCOMPARE(hit.total, 1);
                QCOMPARE(hit.fileDatas.at(0)->id, f->id);
            }
        }
        // Equal row and distinct-path counts mean that no path was stored twice.
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_data"), static_cast<long long>(expected));
        QCOMPARE(LedgerFixture::scalar("SELECT count(DISTINCT full_path) FROM file_data"),
                 static_cast<long long>(expected));
        // Only own files contain "body of", so this total is expected minus the 15 shared records,
        // 280.
        QCOMPARE(fx.files->getPageDatas(L"body of", 0, 0, {}, {}, false, true, 1, 1).total, expected - kSharedRounds);
        QCOMPARE(fx.files->getPageDatas(0, 0, {}, {}, false, false, 1, 1).total, expected);

        // Relations only of files that are still there.
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM file_tag WHERE file_id NOT IN (SELECT id FROM file_data)"),
                 0LL);
        QCOMPARE(
            LedgerFixture::scalar("SELECT count(*) FROM file_group WHERE file_id NOT IN (SELECT id FROM file_data)"),
            0LL);
        QVERIFY(LedgerFixture::scalar("SELECT count(*) FROM file_tag") > 0);
        // Only one tag exists, so a tag-filtered total must equal the number of file_tag rows.
        QCOMPARE(fx.files->getPageDatas(0, 0, {tag->id}, {}, false, false, 1, 1).total,
                 static_cast<int>(LedgerFixture::scalar("SELECT count(*) FROM file_tag")));
        // Runs the full-text table's integrity-check command, then SQLite's own integrity check.
        QVERIFY(LedgerFixture::exec("INSERT INTO file_text(file_text, rank) VALUES('integrity-check', 0)"));
        QCOMPARE(LedgerFixture::scalar("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check <> 'ok'"),
                 0LL);
    }

    // Queue rows written by several threads are all kept, each once, in order of id.
    void queueFromManyThreads()
    {
        fx.clear();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                // Each thread adds 30 rows. At i = 9, 19 and 29 it removes up to 3 rows from the
                // queue head, which may belong to any thread.
                for (int i = 0; i < 30; ++i) {
                    FileItemCachePtr item(new FileItemCache());
                    item->fullPath = L"q" + std::to_wstring(t) + L"-" + std::to_wstring(i);
                    FileItemCacheSerivice::getSingleton().add(item);
                    if (i % 10 == 9) { // drain a little on the way, like the ingestion thread
                        std::vector<int> ids;
                        // Two threads can fetch the same head rows, so fewer than 8 × 3 × 3 = 72
                        // may be removed. The result is bounded between 168 and 240 rather than
                        // exact.
                        for (const auto& row : FileItemCacheSerivice::getSingleton().getDatas(3))
                            ids.push_back(row->id);
                        FileItemCacheSerivice::getSingleton().remove(ids);
                    }
                }
            });
        }
        for (auto& th : threads)
            th.join();
        const auto rows = fx.queue->getDatas(100000);
        QCOMPARE(static_cast<int>(rows.size()), fx.queue->count());
        QVERIFY(rows.size() <= static_cast<size_t>(kThreads * 30));
        QVERIFY(rows.size() >= static_cast<size_t>(kThreads * 30 - kThreads * 3 * 3));
        // Rows must come back in strictly increasing id order.
        for (size_t i = 1; i < rows.size(); ++i)
            QVERIFY(rows[i]->id > rows[i - 1]->id);
        // Distinct paths equal to the row count means that no added row was stored twice.
        QCOMPARE(LedgerFixture::scalar("SELECT count(DISTINCT full_path) FROM file_item_cache"),
                 static_cast<long long>(rows.size()));
    }
};

QTEST_GUILESS_MAIN(TestLedgerwickConcurrent)
#include "test_ledgerwick_concurrent.moc"
