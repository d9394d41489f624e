#include "TaggedFiles.h"
#include "VolumeProgram.h"

#include <sqlite3.h>

namespace {

constexpr int FileCount = 120;
constexpr int TextBytes = 1 << 20;
// A look at every record reads all their texts: taken seldom, so that the
// looks do not slow down the storing they wait for.
constexpr int LookMs = 500;

// A file's text: a header naming the file and its version, then filler up
// to about 1 MB.
QString textOf(const char* version, int file)
{
    const QString head = QStringLiteral("%1 %2|").arg(QLatin1String(version)).arg(file, 3, 10, QLatin1Char('0'));
    return head + QString(TextBytes - head.size(), QLatin1Char(version[0]));
}

// Records under `folder` (with a trailing "/") whose text is the given
// version of their file, and records under it whatever their text; the
// count stops once `enough` have the text.
struct Count
{
    int withText = 0;
    int any = 0;
    QStringList others; // the first few without the text
};

Count countUnder(const QString& folder, const char* version, int enough = FileCount)
{
    Count count;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(DatabasePool::getSingleton().connection(),
                           "SELECT full_path, substr(content, 1, 8), length(content) FROM file_data"
                           " WHERE full_path >= ?1 AND full_path < ?1 || x'ff'",
                           -1, &stmt, nullptr)
        != SQLITE_OK)
        return count;
    const QByteArray prefix = folder.toUtf8();
    sqlite3_bind_text(stmt, 1, prefix.constData(), prefix.size(), SQLITE_TRANSIENT);
    while (count.withText < enough && sqlite3_step(stmt) == SQLITE_ROW) {
        ++count.any;
        const QString path = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        const QString head = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
        const int file = path.mid(path.lastIndexOf('/') + 2).chopped(4).toInt();
        if (textOf(version, file).startsWith(head) && sqlite3_column_int(stmt, 2) == TextBytes)
            ++count.withText;
        else if (count.others.size() < 5)
            count.others << QStringLiteral("%1 (\"%2\", %3 characters)").arg(path, head).arg(sqlite3_column_int(stmt, 2));
    }
    sqlite3_finalize(stmt);
    return count;
}

} // namespace

// A folder renamed on a real ntfs-3g volume while the program stores the new
// texts of its files: every record ends under the new path with the file's
// new text, and none is left at the old one.
class TestInflightRenames : public QObject, private VolumeProgram
{
    Q_OBJECT

private slots:
    void init() { initVolume(); }
    void cleanup() { cleanupVolume(); }

    void folderRenamedWhileItsFilesAreStored()
    {
        if (!startOnNewVolume(400))
            return;
        const QString oldFolder = m + "docs/batch/";
        const QString newFolder = m + "docs/batch renamed/";
        const auto writeAll = [&](const char* version) {
            for (int i = 0; i < FileCount; ++i) {
                if (!IngestTest::writeFile(oldFolder + QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')),
                                           textOf(version, i).toUtf8()))
                    return false;
            }
            return true;
        };
        // The old texts stored first.
        QVERIFY(writeAll("old"));
        QVERIFY(ProgramRun::waitForCount([&] { return countUnder(oldFolder, "old").withText; }, FileCount,
                                         ProgramRun::HangMs, LookMs));
        QTRY_COMPARE_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count(), 0, ProgramRun::HangMs);

        QVERIFY(writeAll("new"));
        QVERIFY(ProgramRun::waitForCount([&] { return countUnder(oldFolder, "new", 1).withText; }, 1));
        const int storedBefore = countUnder(oldFolder, "new").withText;
        QVERIFY(renameEntry(m + "docs/batch", m + "docs/batch renamed"));

        ProgramRun::waitForCount([&] { return countUnder(newFolder, "new").withText; }, FileCount, ProgramRun::HangMs,
                                 LookMs);
        QTRY_COMPARE_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count(), 0, ProgramRun::HangMs);
        const Count underNew = countUnder(newFolder, "new");
        const Count underOld = countUnder(oldFolder, "new");
        qInfo("renamed when %d of %d new texts were stored: %d of %d under the new path with the new text, %d "
              "records at the old path",
              storedBefore, FileCount, underNew.withText, FileCount, underOld.any);
        QVERIFY2(underNew.withText == FileCount, qPrintable(underNew.others.join("; ")));
        QCOMPARE(underNew.any, FileCount);
        QCOMPARE(underOld.any, 0);
        QCOMPARE(program->state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestInflightRenames)
#include "test_inflight_renames.moc"
