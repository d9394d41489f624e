#include "NtfsImage.h"
#include "ProgramRun.h"

#include <QElapsedTimer>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

using IngestTest::addFileType;
using IngestTest::stored;
using IngestTest::writeFile;

QString content(const QString& path)
{
    const FileDataPtr record = stored(path);
    return record ? QString::fromStdWString(record->content) : QStringLiteral("<not stored>");
}

} // namespace

// The program on a real NTFS volume mounted with ntfs-3g: the full scan, the
// change journal, a second instance, a restart.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private:
    // Declared before the run, so that the program ends before the unmount.
    QTemporaryDir volumeDir;
    std::unique_ptr<NtfsImage> image;
    QString m; // mount point with a trailing "/"

    // Files of the volume: supported ones with their texts, then the others.
    QMap<QString, QString> texts{{"root.txt", "in the root"},
                                 {"docs/a.txt", "alpha"},
                                 {"docs/Upper.MD", "# upper"},
                                 {"docs/deep/x/y.txt", "deep down"}};
    QMap<QString, QString> office{{"office/report.docx", "docx/python-docx__blk-paras-and-tables.docx"},
                                  {"office/book.xlsx", "xlsx/calamine__any_sheets.xlsx"},
                                  {"office/old.xls", "xls/calamine__any_sheets.xls"}};
    QStringList unsupported{"docs/paper.pdf", "docs/data.bin", "noext"};

    // A new image with the files above, mounted read-write.
    bool makeVolume(QString& why)
    {
        image = std::make_unique<NtfsImage>(volumeDir.path());
        if (!image->create(16)) {
            why = image->error();
            return false;
        }
        if (!image->mount()) {
            why = "ntfs-3g cannot mount here: " + image->error();
            return false;
        }
        m = image->mountPoint() + '/';
        bool ok = true;
        for (auto it = texts.cbegin(); it != texts.cend(); ++it)
            ok = ok && writeFile(m + it.key(), it.value().toUtf8());
        const QString data = ProgramRun::testDataDir() + "/office/";
        for (auto it = office.cbegin(); it != office.cend(); ++it) {
            if (QFile::exists(data + it.value()))
                ok = ok && QDir().mkpath(m + "office") && QFile::copy(data + it.value(), m + it.key());
        }
        for (const QString& name : unsupported)
            ok = ok && writeFile(m + name, "not for us");
        // Everything on the image before the program reads its table.
        ok = ok && image->unmount() && image->mount();
        why = ok ? QString() : "cannot fill the image: " + image->error();
        return ok;
    }

    bool prepareRun(ProgramRun& run)
    {
        if (!run.prepare() || !run.openDatabase())
            return false;
        for (const char* type : {"txt", "md", "docx", "xlsx", "xls"})
            addFileType(QString::fromLatin1(type));
        run.volumes = QStringLiteral("X=%1,%2").arg(image->path(), image->mountPoint());
        return true;
    }

private slots:
    void init()
    {
        if (QByteArray(QTest::currentTestFunction()) == "measureTenThousandFiles"
            && qEnvironmentVariableIsEmpty("TAMSEL_MEASURE"))
            QSKIP("set TAMSEL_MEASURE=1 to measure");
        const QString unavailable = NtfsImage::unavailable(true);
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        QVERIFY(volumeDir.isValid());
        QString why;
        if (!makeVolume(why))
            QSKIP(qPrintable(why));
    }

    void cleanup() { image.reset(); }

    void fullScanSecondStartAndRestart()
    {
        ProgramRun run;
        QVERIFY(prepareRun(run));
        QProcess* program = run.start();
        QVERIFY(program);
        QTRY_COMPARE_WITH_TIMEOUT(run.startLines(), 1, ProgramRun::HangMs);

        // The full scan starts 20 seconds after start.
        QTRY_VERIFY_WITH_TIMEOUT(stored(m + "docs/deep/x/y.txt") && stored(m + "root.txt"), 120000);
        QTRY_COMPARE_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count(), 0, 30000);
        int supported = 0;
        for (auto it = texts.cbegin(); it != texts.cend(); ++it, ++supported) {
            QCOMPARE(content(m + it.key()), it.value());
            QCOMPARE(QString::fromStdWString(stored(m + it.key())->extension),
                     QFileInfo(it.key()).suffix().toLower());
        }
        for (auto it = office.cbegin(); it != office.cend(); ++it) {
            if (!QFile::exists(m + it.key()))
                continue;
            ++supported;
            QVERIFY2(stored(m + it.key()) && !stored(m + it.key())->content.empty(), qPrintable(it.key()));
        }
        if (QFile::exists(m + "office/report.docx"))
            QVERIFY(content(m + "office/report.docx").contains("Lorem ipsum"));
        for (const QString& name : unsupported)
            QVERIFY2(!stored(m + name), qPrintable(name));
        // One record per file, nothing else of the volume.
        const FileDataInfo all = FileDataService::getSingleton().getPageDatas(0, 0, {}, {}, false, false, 1, 1000);
        QCOMPARE(all.total, supported);

        // Then changes come through the change journal: a full-scan row would
        // not replace the stored a.txt.
        QVERIFY(writeFile(m + "docs/new.txt", "written later"));
        QVERIFY(writeFile(m + "docs/a.txt", "alpha again"));
        QTRY_COMPARE_WITH_TIMEOUT(content(m + "docs/new.txt"), QStringLiteral("written later"), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(content(m + "docs/a.txt"), QStringLiteral("alpha again"), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count(), 0, 30000);

        QProcess* second = run.start();
        QCOMPARE(ProgramRun::exitCodeOf(second), 1);
        QCOMPARE(program->state(), QProcess::Running);

        ProgramRun::signal(program, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(program), 0);
        QVERIFY(run.logLines().first().endsWith("main start..."));
        const DiskScanCachePtr disk = DiskScanCacheService::getSingleton().getByDisk(L"X");
        QVERIFY(disk && disk->scanned > 0);

        // Started again on the same database: the disk is not scanned again.
        QProcess* again = run.start();
        QTRY_COMPARE_WITH_TIMEOUT(run.startLines(), 2, ProgramRun::HangMs);
        QTRY_VERIFY_WITH_TIMEOUT(!run.logLines().filter(QString::fromUtf8("X:盘已经扫描...")).isEmpty(), ProgramRun::HangMs);
        QCOMPARE(run.logLines().filter(QString::fromUtf8("X:盘未扫描..")).size(), 1);
        ProgramRun::signal(again, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(again), 0);
        TAMSEL_REQUIRE_TESTDATA(); // the office files were on the volume only with it
    }

    void changeJournalBringsNewText()
    {
        ProgramRun run;
        QVERIFY(prepareRun(run));
        // Marked as scanned: whatever is stored comes through the journal.
        DiskScanCachePtr disk(new DiskScanCache());
        disk->disk = L"X";
        disk->scanned = 1;
        QVERIFY(DiskScanCacheService::getSingleton().add(disk));

        QProcess* program = run.start();
        QVERIFY(program);
        QTRY_VERIFY_WITH_TIMEOUT(!run.logLines().filter(QString::fromUtf8("X:盘已经扫描...")).isEmpty(), 60000);
        // The watcher reads from the journal's end once it has opened it: a
        // file written again until it is stored shows that it watches.
        const QString watched = m + "docs/watched.txt";
        int writes = 0;
        auto watching = [&] {
            if (stored(watched))
                return true;
            writeFile(watched, "written " + QByteArray::number(++writes));
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(watching(), 60000);

        QVERIFY(writeFile(m + "docs/new.txt", "written later"));
        QVERIFY(writeFile(m + "docs/a.txt", "alpha again"));
        QVERIFY(writeFile(m + "docs/later.pdf", "not for us"));
        QVERIFY(QDir().mkpath(m + "fresh/folder"));
        QVERIFY(writeFile(m + "fresh/folder/NOTE.TXT", "in a new folder"));
        QTRY_COMPARE_WITH_TIMEOUT(content(m + "docs/new.txt"), QStringLiteral("written later"), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(content(m + "docs/a.txt"), QStringLiteral("alpha again"), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(content(m + "fresh/folder/NOTE.TXT"), QStringLiteral("in a new folder"), 60000);
        QCOMPARE(QString::fromStdWString(stored(m + "fresh/folder/NOTE.TXT")->extension), QStringLiteral("txt"));
        QVERIFY(!stored(m + "docs/later.pdf"));
        // Files that did not change are not stored: no full scan ran.
        QVERIFY(!stored(m + "root.txt"));
        // Journal records that come late are queued and handled while the
        // program runs: every queued row wakes the announcer.
        QTRY_COMPARE_WITH_TIMEOUT(FileItemCacheSerivice::getSingleton().count(), 0, 30000);

        ProgramRun::signal(program, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(program), 0);
    }

    // Figures for the notes, not limits: TAMSEL_MEASURE=1 runs it. Time from
    // start to 10,000 small text files of a volume stored (the full scan
    // starts 20 seconds after start), and the peak resident memory.
    void measureTenThousandFiles()
    {
        const int total = 10000;
        image.reset();
        QTemporaryDir bigDir;
        NtfsImage big(bigDir.path());
        QVERIFY2(big.create(96), qPrintable(big.error()));
        QVERIFY2(big.mount(), qPrintable(big.error()));
        for (int i = 0; i < total; ++i)
            QVERIFY(writeFile(big.mountPoint() + QStringLiteral("/notes/%1/n%2.txt").arg(i / 500).arg(i),
                              QByteArray("small text file number ") + QByteArray::number(i)));
        QVERIFY2(big.unmount() && big.mount(), qPrintable(big.error()));

        ProgramRun run;
        QVERIFY(run.prepare() && run.openDatabase());
        addFileType("txt");
        run.volumes = QStringLiteral("X=%1,%2").arg(big.path(), big.mountPoint());
        QElapsedTimer timer;
        timer.start();
        QProcess* program = run.start();
        long peak = 0;
        int count = 0;
        while (timer.elapsed() < 300000 && count < total) {
            peak = std::max(peak, ProgramRun::peakMemoryKiB(program));
            count = FileDataService::getSingleton().getPageDatas(0, 0, {}, {}, false, false, 1, 1).total;
            QTest::qWait(100);
        }
        const qint64 elapsed = timer.elapsed();
        ProgramRun::signal(program, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(program), 0);
        QCOMPARE(count, total);
        qInfo("%d files of the volume stored %lld ms after start (the full scan starts after 20000 ms); "
              "peak resident memory %ld KiB",
              total, elapsed, peak);
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "test_endtoend.moc"
