#include "NtfsImage.h"
#include "ProgramRun.h"

#include <QElapsedTimer>
#include <QtTest>

#include <csignal>
#include <memory>

// The real program killed with SIGKILL again and again while it stores the
// files of an ntfs-3g volume, restarted each time: in the end every file is
// stored once, with its text, and nothing waits in the queue.
class TestKillLoop : public QObject
{
    Q_OBJECT

private slots:
    void killedAndRestartedLosesNothing()
    {
        const QString unavailable = NtfsImage::unavailable(true);
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        const int total = 3000;
        const int kills = 12;

        QTemporaryDir volumeDir;
        QVERIFY(volumeDir.isValid());
        NtfsImage image(volumeDir.path());
        QVERIFY2(image.create(48), qPrintable(image.error()));
        if (!image.mount())
            QSKIP(qPrintable("ntfs-3g cannot mount here: " + image.error()));
        const QString m = image.mountPoint() + '/';
        auto pathOf = [&](int i) { return m + QStringLiteral("d%1/f%2.txt").arg(i / 200).arg(i); };
        auto textOf = [](int i) { return QStringLiteral("text of file %1 \u6587\u4EF6").arg(i); };
        for (int i = 0; i < total; ++i)
            QVERIFY(IngestTest::writeFile(pathOf(i), textOf(i).toUtf8()));
        QVERIFY2(image.unmount() && image.mount(), qPrintable(image.error()));

        ProgramRun run;
        QVERIFY(run.prepare() && run.openDatabase());
        IngestTest::addFileType("txt");
        run.volumes = QStringLiteral("X=%1,%2").arg(image.path(), image.mountPoint());
        // Restarted often: announcements every 100 ms instead of 50 s, so
        // that the queue left behind drains within the test.
        run.environment.insert("TAMSEL_ANNOUNCE_PERIOD", "100");

        auto waiting = [] { return FileItemCacheSerivice::getSingleton().count(); };
        auto storedCount = [] {
            return FileDataService::getSingleton().getPageDatas(0, 0, {}, {}, false, false, 1, 1).total;
        };
        auto scanned = [] {
            const DiskScanCachePtr disk = DiskScanCacheService::getSingleton().getByDisk(L"X");
            return disk && disk->scanned > 0;
        };

        // The first run: killed as soon as the disk is marked scanned.
        QProcess* program = run.start();
        QVERIFY(program);
        QTRY_VERIFY_WITH_TIMEOUT(scanned(), 90000);
        int killsWhileWaiting = 0;
        killsWhileWaiting += waiting() > 0 ? 1 : 0;
        ProgramRun::signal(program, SIGKILL);
        QVERIFY(program->waitForFinished(ProgramRun::HangMs));

        // Each later run is killed in the middle of storing: once it has
        // brought the stored count to its share of the files, however fast
        // the machine is.
        for (int k = 1; k < kills; ++k) {
            const int share = total * k / kills;
            program = run.start();
            QVERIFY(program);
            QTRY_VERIFY_WITH_TIMEOUT(storedCount() >= share || program->state() == QProcess::NotRunning, 120000);
            QVERIFY2(program->state() == QProcess::Running, qPrintable(run.endedHow(program)));
            killsWhileWaiting += waiting() > 0 ? 1 : 0;
            ProgramRun::signal(program, SIGKILL);
            QVERIFY(program->waitForFinished(ProgramRun::HangMs));
        }
        const int storedAtLastKill = storedCount();

        // The last run stores whatever is left and ends on SIGTERM (sent
        // once it handles the signal, even when nothing is left to store).
        program = run.start();
        QVERIFY(program);
        QTRY_VERIFY_WITH_TIMEOUT(waiting() == 0 && storedCount() >= total, 120000);
        ProgramRun::signal(program, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(program), 0);

        int exact = 0;
        QStringList wrong;
        for (int i = 0; i < total; ++i) {
            const FileDataPtr record = IngestTest::stored(pathOf(i));
            if (record && QString::fromStdWString(record->content) == textOf(i))
                ++exact;
            else if (wrong.size() < 5)
                wrong << pathOf(i);
        }
        qInfo("kills %d (%d with rows waiting), files %d, stored %d (%d before the last run), lost %d", kills,
              killsWhileWaiting, total, storedCount(), storedAtLastKill, total - exact);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(", ")));
        QCOMPARE(storedCount(), total);
        QCOMPARE(waiting(), 0);
        QVERIFY(killsWhileWaiting >= 10);
    }
};

QTEST_GUILESS_MAIN(TestKillLoop)
#include "test_killloop.moc"
