/*
 * Checks that the program keeps storing files while its ntfs-3g volume changes under it. In one
 * test the volume is unmounted, either by fusermount or lazily by umount, and mounted again twice,
 * and files written right after each return must be stored with their text. In the other, a folder
 * of 5000 files is renamed, and every file must be stored under the new path. Each test skips when
 * the volume cannot be made, and logs timings, plus peak memory for the rename.
 */
#include "VolumeProgram.h"

#include <QElapsedTimer>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

using IngestTest::stored;
using IngestTest::writeFile;

} // namespace

// The program on a real ntfs-3g volume that changes under it while it runs:
// the volume unmounted and mounted again, folders renamed and moved.
class TestVolumeChanges : public QObject, private VolumeProgram
{
    Q_OBJECT

private slots:
    void init() { initVolume(); }
    void cleanup() { cleanupVolume(); }

    void journalFollowsTheVolumeBack_data()
    {
        QTest::addColumn<QStringList>("unmount");
        QTest::newRow("unmounted") << QStringList{"fusermount", "-u"};
        QTest::newRow("lazily unmounted") << QStringList{"umount", "-l"};
    }

    void journalFollowsTheVolumeBack()
    {
        QFETCH(QStringList, unmount);
        QString why;
        if (!makeVolume(16, {{"docs/old.txt", "old"}}, why))
            QSKIP(qPrintable(why));
        startProgram();
        if (QTest::currentTestFailed())
            return;

        for (int round = 1; round <= 2; ++round) {
            // Each round waits, for up to 30 s, until the file item cache count drops to zero
            // before it tries to unmount.
            QTRY_COMPARE_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count(), 0, 30000);
            // Busy while the program reads a folder of it: tried until it lets go.
            bool gone = false;
            // Once the unmount succeeds, `gone` stays true, so later re-checks by QTRY do not run
            // the unmount command again.
            QTRY_VERIFY2_WITH_TIMEOUT(gone || (gone = image->run(unmount.first(), {unmount.at(1), image->mountPoint()})),
                                      qPrintable(image->error()), 30000);
            QVERIFY2(image->letGo(), qPrintable(image->error()));
            QVERIFY2(image->mount(), qPrintable(image->error()));
            // Made as soon as the volume is back, in an old folder and a new one.
            const Files files{{m + QStringLiteral("docs/after%1.txt").arg(round), QStringLiteral("back %1").arg(round)},
                              {m + QStringLiteral("new%1/inner.txt").arg(round), QStringLiteral("inner %1").arg(round)}};
            for (auto it = files.cbegin(); it != files.cend(); ++it)
                QVERIFY(writeFile(it.key(), it.value().toUtf8()));
            QElapsedTimer timer;
            timer.start();
            // Both files of the round, one in the old docs folder and one in a new folder, must be
            // stored within 60 s.
            QCOMPARE(waitAllStored(files, 60000), int(files.size()));
            qInfo("round %d: %d files made after the volume was back stored with their text %lld ms after",
                  round, int(files.size()), timer.elapsed());
        }
        QVERIFY(!stored(m + "docs/old.txt")); // never changed, never scanned
        // After two unmounts and remounts, the program must still be running, not exited.
        QCOMPARE(program->state(), QProcess::Running);
    }

    void renamedFolderOfFiveThousandFiles()
    {
        const int total = 5000;
        const Files files = folderOf("docs/storm", total, "storm file ");
        QString why;
        if (!makeVolume(128, files, why))
            QSKIP(qPrintable(why));
        startProgram();
        if (QTest::currentTestFailed())
            return;

        QElapsedTimer timer;
        timer.start();
        QVERIFY(renameEntry(m + "docs/storm", m + "docs/storm renamed"));
        // Expected contents: the same files and texts, keyed under the renamed folder instead of
        // docs/storm.
        const Files moved = under("docs/storm renamed", files, "docs/storm");
        const int found = waitAllStored(moved, 240000);
        qInfo("%d of %d files of a renamed folder stored under the new path %lld ms after the rename; peak resident "
              "memory %ld KiB",
              found, total, timer.elapsed(), ProgramRun::peakMemoryKiB(program));
        QCOMPARE(found, total);
        // After the rename's files are stored, the cache count must drain back to zero.
        QTRY_COMPARE_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count(), 0, 30000);
    }
};

QTEST_GUILESS_MAIN(TestVolumeChanges)
#include "test_volume_changes.moc"
