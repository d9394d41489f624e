#include "StorePasses.h"
#include "TaggedFiles.h"
#include "VolumeProgram.h"

#include "browser/MissingFileCleaner.h"

#include <algorithm>
#include <functional>

namespace {

using IngestTest::stored;

// A tagged (and grouped) record: where its file is going and what it holds.
struct Tracked
{
    int id = 0;
    QString oldPath;
    QString newPath;
    QString text;
};

// How the records of a set of renamed files came through.
struct Outcome
{
    int kept = 0;          // under the new path with id, text, tag (and group)
    int withoutRecord = 0; // no record under the new path
    int leftAtOld = 0;     // the tracked record, or a tagged one, still under the old path
    int strays = 0;        // any record under an old path once the pages dropped missing files
};

} // namespace

// Renames that come faster than a pause between them on a real ntfs-3g
// volume while the program runs: two steps back to back (a rename and a
// folder's rename, a move into a folder made just before), and thousands of
// renames in one burst. Every record keeps its id, tag and group.
class TestRenameBursts : public QObject, private VolumeProgram
{
    Q_OBJECT

    // The tag and the group that tracked records get.
    TaggedFiles::TagAndGroup marks;

    Outcome outcome(const QList<Tracked>& files, bool withGroup)
    {
        FileDataService& service = FileDataService::getSingleton();
        Outcome out;
        for (const Tracked& file : files) {
            const FileDataPtr old = stored(file.oldPath);
            if (old && (old->id == file.id || service.tagExists(old->id, marks.tagId)))
                ++out.leftAtOld;
            const FileDataPtr record = stored(file.newPath);
            if (!record)
                ++out.withoutRecord;
            else if (marks.keeps(record, {file.id, file.text}, true, withGroup))
                ++out.kept;
        }
        // The work area's pages drop the records of files gone: none may be
        // left under an old path after them.
        qputenv("TAMSEL_VOLUMES", run->volumes.toUtf8());
        FileDataInfo all = service.getPageDatas(0, -1, {}, {}, false, false, 1, 1 << 30);
        MissingFileCleaner::removeMissing(all.fileDatas);
        out.strays = int(std::count_if(files.cbegin(), files.cend(),
                                       [](const Tracked& file) { return bool(stored(file.oldPath)); }));
        return out;
    }

    // The files (paths under the volume) on a new volume, stored as a scan
    // would have stored them and tagged (and grouped) before the program
    // starts: it knows none of their folders yet. Their paths become full
    // ones. No program when the test cannot run.
    void startWithStored(QList<Tracked>& files, int megabytes, bool withGroup)
    {
        Files onVolume;
        for (const Tracked& file : files)
            onVolume.insert(file.oldPath, file.text);
        QString why;
        if (!makeVolume(megabytes, onVolume, why))
            QSKIP(qPrintable(why));
        prepareRun();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(marks.make(L"跟踪", L"改名", L"批量"));
        Files atOldPaths;
        for (Tracked& file : files) {
            file.oldPath.prepend(m);
            file.newPath.prepend(m);
            atOldPaths.insert(file.oldPath, file.text);
        }
        QCOMPARE(TaggedFiles::storeRecords(atOldPaths).size(), files.size());
        const TaggedFiles::Records tagged = marks.tagStored(atOldPaths, withGroup);
        QCOMPARE(tagged.size(), files.size());
        for (Tracked& file : files)
            file.id = tagged.value(file.oldPath).id;
        startPrepared();
    }

    // Waits until every new path holds its text (or the hang bound passes)
    // and the queue is empty.
    void waitSettled(const QList<Tracked>& files)
    {
        Files wanted;
        for (const Tracked& file : files)
            wanted.insert(file.newPath, file.text);
        waitAllStored(wanted, ProgramRun::HangMs);
        QVERIFY(StorePasses::queueEmptied(ProgramRun::HangMs));
    }

private slots:
    void init() { initVolume(); }
    void cleanup() { cleanupVolume(); }

    // Each sequence 20 times, the two steps of each with no pause between
    // them; the tries follow one another at once.
    void twoStepsBackToBack_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::newRow("a file renamed, then its folder") << "rename";
        QTest::newRow("a folder made, a folder of two files moved into it") << "folder";
        QTest::newRow("a folder made, a file moved into it") << "file";
    }

    void twoStepsBackToBack()
    {
        QFETCH(QString, sequence);
        constexpr int Tries = 20;
        // Try i works in docs/i: its files, where they go, the steps.
        QList<Tracked> files;
        QList<std::function<bool()>> steps;
        for (int i = 0; i < Tries; ++i) {
            const QString dir = QStringLiteral("docs/%1").arg(i);
            const QString text = QStringLiteral("第%1次 ").arg(i);
            if (sequence == "rename") {
                files.append({0, dir + "/f.txt", dir + " renamed/g.txt", text + "f"});
                steps.append([this, dir] {
                    return renameEntry(m + dir + "/f.txt", m + dir + "/g.txt")
                        && renameEntry(m + dir, m + dir + " renamed");
                });
            } else if (sequence == "folder") {
                for (const QString name : {"x.txt", "y.txt"})
                    files.append({0, dir + "/pack/" + name, dir + "/new/pack/" + name, text + name});
                steps.append([this, dir] {
                    return QDir().mkdir(m + dir + "/new") && renameEntry(m + dir + "/pack", m + dir + "/new/pack");
                });
            } else {
                files.append({0, dir + "/f.txt", dir + "/new/f.txt", text + "f"});
                steps.append([this, dir] {
                    return QDir().mkdir(m + dir + "/new") && renameEntry(m + dir + "/f.txt", m + dir + "/new/f.txt");
                });
            }
        }
        startWithStored(files, 32, true);
        if (!program || QTest::currentTestFailed())
            return;

        for (const auto& step : steps)
            QVERIFY(step());
        waitSettled(files);
        const Outcome out = outcome(files, true);
        qInfo("%s, %d times: %d of %d kept id, tag, group and text under the new path; %d without a record, "
              "%d left at the old path (%d records there after a page)",
              QTest::currentDataTag(), Tries, out.kept, int(files.size()), out.withoutRecord, out.leftAtOld,
              out.strays);
        QCOMPARE(out.kept, int(files.size()));
        QCOMPARE(out.withoutRecord, 0);
        QCOMPARE(out.leftAtOld, 0);
        QCOMPARE(out.strays, 0);
        QCOMPARE(program->state(), QProcess::Running);
    }

    // 5,000 tagged files renamed in one folder as fast as rename(2) goes.
    void burstOfRenames()
    {
        constexpr int Count = 5000;
        QList<Tracked> tracked;
        for (int i = 0; i < Count; ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(i);
            tracked.append({0, "docs/burst/" + name, "docs/burst/renamed " + name, "burst file " + QString::number(i)});
        }
        startWithStored(tracked, 128, false);
        if (!program || QTest::currentTestFailed())
            return;

        QElapsedTimer timer;
        timer.start();
        for (const Tracked& file : tracked)
            QVERIFY(renameEntry(file.oldPath, file.newPath));
        const qint64 renameMs = timer.elapsed();
        waitSettled(tracked);
        const Outcome out = outcome(tracked, false);
        qInfo("%d renames in %lld ms: %d of %d kept id, tag and text under the new path; %d without a record, "
              "%d left at the old path (%d records there after a page)",
              Count, renameMs, out.kept, Count, out.withoutRecord, out.leftAtOld, out.strays);
        QCOMPARE(out.kept, Count);
        QCOMPARE(out.withoutRecord, 0);
        QCOMPARE(out.leftAtOld, 0);
        QCOMPARE(out.strays, 0);
        QCOMPARE(program->state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestRenameBursts)
#include "test_rename_bursts.moc"
