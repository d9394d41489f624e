#include "StorePasses.h"
#include "TaggedFiles.h"
#include "VolumeProgram.h"

#include <QElapsedTimer>

#include <sys/stat.h>

namespace {

using IngestTest::stored;
using TaggedFiles::Files;
using TaggedFiles::Kept;
using TaggedFiles::Records;

ino_t inodeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

// Changes made while the program is stopped (SIGSTOP), so that its change
// feed reads them all at once when it goes on: past the size of the kernel's
// event queue (renames, a folder renamed after a rename in it, a new folder
// of files in it), and a deleted file's file-table record taken by a new file,
// after an overflow and in a folder made meanwhile. Every record keeps its
// id, tag and text under its present path; a new file that took a deleted
// one's record is a new file.
class TestOverflowChanges : public QObject, private VolumeProgram
{
    Q_OBJECT

    TaggedFiles::TagAndGroup marks;

    // A new volume holding `files` (paths below it), stored and tagged before
    // the program starts on it; their records by full path.
    Records startWithTagged(const Files& files, int megabytes)
    {
        QString why;
        if (!makeVolume(megabytes, files, why)) {
            QTest::qSkip(qPrintable(why), __FILE__, __LINE__);
            return {};
        }
        prepareRun();
        if (QTest::currentTestFailed() || !marks.make(L"溢出", L"改名", L"队列"))
            return {};
        Files full;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            full.insert(m + it.key(), it.value());
        if (TaggedFiles::storeRecords(full).size() != full.size())
            return {};
        const Records tagged = marks.tagStored(full, false);
        if (tagged.size() == full.size())
            startPrepared();
        return QTest::currentTestFailed() ? Records() : tagged;
    }

    // Writes new files in `folder` until one takes the file-table record
    // (the inode) that `ino` had; its path, empty when none did.
    static QString writeUntilRecordTaken(const QString& folder, ino_t ino, Files& written)
    {
        for (int i = 0; i < 400; ++i) {
            const QString path = QStringLiteral("%1/n%2.txt").arg(folder).arg(i);
            const QString text = QStringLiteral("new file %1").arg(i);
            if (!IngestTest::writeFile(path, text.toUtf8()))
                return {};
            written.insert(path, text);
            if (inodeOf(path) == ino)
                return path;
        }
        return {};
    }

    // Waits until every file is stored with its text; the bound runs from the
    // last file stored. How many are.
    static int waitStored(const Files& files)
    {
        Files left = files;
        QElapsedTimer sinceProgress;
        sinceProgress.start();
        while (!left.isEmpty() && sinceProgress.elapsed() < ProgramRun::HangMs) {
            const qsizetype before = left.size();
            for (auto it = left.begin(); it != left.end();) {
                const FileDataPtr record = stored(it.key());
                if (record && QString::fromStdWString(record->content) == it.value())
                    it = left.erase(it);
                else
                    ++it;
            }
            if (left.size() < before)
                sinceProgress.restart();
            else
                QTest::qWait(200);
        }
        return int(files.size() - left.size());
    }

    // Whether the record at `path` is a new one: another id than `old`, no tag.
    bool isNewRecord(const QString& path, const Kept& old) const
    {
        const FileDataPtr record = stored(path);
        return record && record->id != old.id && !FileDataService::getSingleton().tagExists(record->id, marks.tagId);
    }

private slots:
    void init() { initVolume(); }
    void cleanup()
    {
        if (program && program->state() == QProcess::Running)
            ProgramRun::signal(program, SIGCONT);
        cleanupVolume();
    }

    void changesPastTheEventQueue()
    {
        // Two events a rename: more renames than the queue holds.
        QFile limit("/proc/sys/fs/inotify/max_queued_events");
        const int queued = limit.open(QIODevice::ReadOnly) ? limit.readAll().trimmed().toInt() : 16384;
        const int renames = std::max(9000, queued / 2 + 1000);
        Files files;
        for (int i = 0; i < renames; ++i)
            files.insert(QStringLiteral("docs/burst/f%1.txt").arg(i), QStringLiteral("burst %1").arg(i));
        files.insert("docs/sub/x.txt", "x, renamed in a folder renamed after");
        files.insert("docs/gone.txt", "deleted, its record taken by a new file");
        const Records tagged = startWithTagged(files, 160);
        if (tagged.isEmpty())
            return;

        ProgramRun::signal(program, SIGSTOP);
        for (int i = 0; i < renames; ++i)
            QVERIFY(renameEntry(m + QStringLiteral("docs/burst/f%1.txt").arg(i),
                                m + QStringLiteral("docs/burst/g%1.txt").arg(i)));
        QVERIFY(renameEntry(m + "docs/sub/x.txt", m + "docs/sub/z.txt"));
        QVERIFY(renameEntry(m + "docs/sub", m + "docs/sub2"));
        // A new folder in the renamed one.
        Files made = folderOf(m + "docs/sub2/new", 40, "made meanwhile ");
        QVERIFY(QDir().mkpath(m + "docs/sub2/new"));
        for (auto it = made.cbegin(); it != made.cend(); ++it)
            QVERIFY(IngestTest::writeFile(it.key(), it.value().toUtf8()));
        const ino_t goneIno = inodeOf(m + "docs/gone.txt");
        QVERIFY(QFile::remove(m + "docs/gone.txt"));
        const QString reused = writeUntilRecordTaken(m + "docs", goneIno, made);
        QVERIFY2(!reused.isEmpty(), "no new file took the deleted file's record");
        ProgramRun::signal(program, SIGCONT);

        Files wanted = made;
        for (int i = 0; i < renames; ++i)
            wanted.insert(m + QStringLiteral("docs/burst/g%1.txt").arg(i), QStringLiteral("burst %1").arg(i));
        wanted.insert(m + "docs/sub2/z.txt", tagged.value(m + "docs/sub/x.txt").text);
        const int storedNow = waitStored(wanted);
        QVERIFY(StorePasses::queueEmptied(ProgramRun::HangMs));

        int kept = 0;
        int leftAtOld = 0;
        for (int i = 0; i < renames; ++i) {
            const QString from = m + QStringLiteral("docs/burst/f%1.txt").arg(i);
            kept += marks.keeps(stored(m + QStringLiteral("docs/burst/g%1.txt").arg(i)), tagged.value(from), true,
                                false);
            leftAtOld += stored(from) ? 1 : 0;
        }
        const Kept x = tagged.value(m + "docs/sub/x.txt");
        const bool xKept = marks.keeps(stored(m + "docs/sub2/z.txt"), x, true, false);
        int newStored = 0;
        for (auto it = made.cbegin(); it != made.cend(); ++it)
            newStored += it.key().startsWith(m + "docs/sub2/new/") && stored(it.key()) ? 1 : 0;
        const bool reusedIsNew = isNewRecord(reused, tagged.value(m + "docs/gone.txt"));
        // The work area's pages drop the records of files gone.
        qputenv("TAMSEL_VOLUMES", run->volumes.toUtf8());
        FileDataInfo all = FileDataService::getSingleton().getPageDatas(0, -1, {}, {}, false, false, 1, 1 << 30);
        MissingFileCleaner::removeMissing(all.fileDatas);
        const QStringList oldPaths{m + "docs/sub/x.txt", m + "docs/sub2/x.txt", m + "docs/sub/z.txt",
                                   m + "docs/gone.txt"};
        int strays = 0;
        for (const QString& path : oldPaths) {
            if (stored(path)) {
                ++strays;
                qInfo("a record under %s", qPrintable(path));
            }
        }
        qInfo("%d renames past a queue of %d events, then a rename in a folder renamed after, 40 files in a new "
              "folder there, a deleted file's record taken by %s: %d of %d stored; %d of %d kept id, tag and text, "
              "%d left at the old name; z.txt %s x's record; %d of 40 new files stored; the new file %s; %d records "
              "under old paths after a page",
              renames, queued, qPrintable(reused.mid(m.size())), storedNow, int(wanted.size()), kept, renames,
              leftAtOld, xKept ? "keeps" : "lost", newStored,
              reusedIsNew ? "has a new record" : "took the deleted file's record", strays);
        QCOMPARE(storedNow, int(wanted.size()));
        QCOMPARE(kept, renames);
        QCOMPARE(leftAtOld, 0);
        QVERIFY(xKept);
        QCOMPARE(newStored, 40);
        QVERIFY(reusedIsNew);
        QCOMPARE(strays, 0);
        QCOMPARE(program->state(), QProcess::Running);
    }

    // A file moved into a folder before the folder is watched, deleted there,
    // and its record taken by a new file in that folder: the folder's first
    // listing finds the new file under the moved one's record number.
    void recordTakenInANewFolder()
    {
        const Records tagged = startWithTagged({{"docs/t.txt", "moved, then deleted"}}, 32);
        if (tagged.isEmpty())
            return;
        const Kept old = tagged.value(m + "docs/t.txt");

        ProgramRun::signal(program, SIGSTOP);
        const ino_t ino = inodeOf(m + "docs/t.txt");
        QVERIFY(QDir().mkpath(m + "docs/n"));
        QVERIFY(renameEntry(m + "docs/t.txt", m + "docs/n/t.txt"));
        QVERIFY(QFile::remove(m + "docs/n/t.txt"));
        Files made;
        const QString reused = writeUntilRecordTaken(m + "docs/n", ino, made);
        QVERIFY2(!reused.isEmpty(), "no new file took the deleted file's record");
        ProgramRun::signal(program, SIGCONT);

        const int storedNow = waitStored(made);
        QVERIFY(StorePasses::queueEmptied(ProgramRun::HangMs));
        const bool reusedIsNew = isNewRecord(reused, old);
        qInfo("a file moved into a new folder, deleted, its record taken by the %d-th new file there: %d of %d "
              "stored; the new file %s",
              int(made.size()), storedNow, int(made.size()),
              reusedIsNew ? "has a new record" : "took the deleted file's record");
        QCOMPARE(storedNow, int(made.size()));
        QVERIFY(reusedIsNew);
        QCOMPARE(program->state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestOverflowChanges)
#include "test_overflow_changes.moc"
