#pragma once

// The real program on a real ntfs-3g volume that changes under it while it
// runs: the volume, the program's run and the waits that tests of changes
// share.

#include "NtfsImage.h"
#include "ProgramRun.h"

#include <QElapsedTimer>
#include <QMap>
#include <QtTest>

#include <csignal>
#include <memory>

class VolumeProgram
{
protected:
    // Files by path with their texts.
    using Files = QMap<QString, QString>;

    // Declared before the run, so that the program ends before the unmount.
    QTemporaryDir volumeDir;
    std::unique_ptr<NtfsImage> image;
    QString m; // mount point with a trailing "/"
    std::unique_ptr<ProgramRun> run;
    QProcess* program = nullptr;

    // For init(): the test is skipped where images cannot be mounted.
    void initVolume()
    {
        const QString unavailable = NtfsImage::unavailable(true);
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        QVERIFY(volumeDir.isValid());
    }

    // For cleanup(): the program ends before its volume goes.
    void cleanupVolume()
    {
        if (program && program->state() != QProcess::NotRunning)
            stopProgram();
        run.reset();
        program = nullptr;
        image.reset();
    }

    // A rename of the file system itself (QFile::rename may copy instead).
    static bool renameEntry(const QString& from, const QString& to)
    {
        return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    }

    // Mounts a new image holding `files`, flushed to the image before the
    // program starts.
    bool makeVolume(int megabytes, const Files& files, QString& why)
    {
        image = std::make_unique<NtfsImage>(volumeDir.path());
        if (!image->create(megabytes) || !image->mount()) {
            why = "ntfs-3g cannot mount here: " + image->error();
            return false;
        }
        m = image->mountPoint() + '/';
        QDir().mkpath(m + "docs");
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (!IngestTest::writeFile(m + it.key(), it.value().toUtf8())) {
                why = "cannot fill the image";
                return false;
            }
        }
        if (!image->unmount() || !image->mount()) {
            why = image->error();
            return false;
        }
        return true;
    }

    // A run of the program on the volume, marked as scanned, with its store
    // open in this process too (at `store`, or the run's own).
    void prepareRun(const QString& store = QString())
    {
        run = std::make_unique<ProgramRun>();
        QVERIFY(run->prepare());
        if (store.isEmpty()) {
            QVERIFY(run->openDatabase());
        } else {
            QVERIFY(IngestTest::openDatabase(store));
            run->environment.insert("TAMSEL_DB", store);
        }
        IngestTest::addFileType("txt");
        DiskScanCachePtr disk(new DiskScanCache());
        disk->disk = L"X";
        disk->scanned = 1;
        QVERIFY(DiskScanCacheService::getSingleton().add(disk));
        run->volumes = QStringLiteral("X=%1,%2").arg(image->path(), image->mountPoint());
    }

    // Starts the prepared program and waits until its change journal is
    // read: a probe file written then is stored.
    void startPrepared()
    {
        const int started = run->startLines();
        program = run->start();
        QVERIFY(program);
        QTRY_COMPARE_WITH_TIMEOUT(run->startLines(), started + 1, ProgramRun::HangMs);
        waitForJournal();
    }

    void startProgram()
    {
        prepareRun();
        if (!QTest::currentTestFailed())
            startPrepared();
    }

    // A new volume holding `files` with the program started on it; false
    // when the test cannot go on (skipped, or failed).
    bool startOnNewVolume(int megabytes, const Files& files = {})
    {
        QString why;
        if (!makeVolume(megabytes, files, why)) {
            QTest::qSkip(qPrintable(why), __FILE__, __LINE__);
            return false;
        }
        startProgram();
        return !QTest::currentTestFailed();
    }

    // Probe files until one is stored: the journal is read from then on.
    void waitForJournal()
    {
        QVERIFY2(ProgramRun::probeUntilStored(image->mountPoint()), "the change journal was never read");
    }

    void stopProgram()
    {
        ProgramRun::signal(program, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(program), 0);
        run.reset();
        program = nullptr;
    }

    // Waits until every file is stored with its text; returns how many are.
    // The bound runs from the last file stored.
    static int waitAllStored(const Files& files, int stallMs = ProgramRun::HangMs)
    {
        Files left = files;
        const auto storedCount = [&] {
            for (auto it = left.begin(); it != left.end();) {
                const FileDataPtr record = IngestTest::stored(it.key());
                if (record && QString::fromStdWString(record->content) == it.value())
                    it = left.erase(it);
                else
                    ++it;
            }
            return int(files.size() - left.size());
        };
        ProgramRun::waitForCount(storedCount, int(files.size()), stallMs);
        return int(files.size() - left.size());
    }

    static Files folderOf(const QString& folder, int count, const QString& text)
    {
        Files files;
        for (int i = 0; i < count; ++i)
            files.insert(QStringLiteral("%1/f%2.txt").arg(folder).arg(i), text + QString::number(i));
        return files;
    }

    Files under(const QString& newFolder, const Files& files, const QString& oldFolder)
    {
        Files moved;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            moved.insert(m + newFolder + it.key().mid(oldFolder.size()), it.value());
        return moved;
    }
};
