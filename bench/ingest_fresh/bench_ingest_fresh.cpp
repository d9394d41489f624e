// The real program on a fresh ntfs-3g volume of small text files: the time
// from its start to every file stored (its first full scan starts 20 s after
// start), beside a plain script that walks the mounted volume, reads each
// file and inserts it into SQLite + FTS5 in one transaction.

#include "NtfsImage.h"
#include "ProgramRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int total = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const qint64 scanDelayMs = 20000;

    const QString unavailable = NtfsImage::unavailable(true);
    if (!unavailable.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(unavailable));
        return 2;
    }
    QTemporaryDir dir;
    NtfsImage image(dir.path());
    if (!image.create(std::max(32, total / 100 + 16)) || !image.mount()) {
        std::fprintf(stderr, "no volume: %s\n", qPrintable(image.error()));
        return 2;
    }
    for (int i = 0; i < total; ++i) {
        if (!IngestTest::writeFile(image.mountPoint() + QStringLiteral("/notes/%1/n%2.txt").arg(i / 500).arg(i),
                                   QByteArray("small text file number ") + QByteArray::number(i)))
            return 2;
    }
    // Page cache alike for both: the volume freshly mounted, its files read once.
    image.unmount();
    image.mount();

    // The competitor.
    QElapsedTimer timer;
    timer.start();
    QProcess script;
    script.start(QStringLiteral("python3"), {QStringLiteral(COMPETITOR_SCRIPT), image.mountPoint(),
                                             dir.filePath(QStringLiteral("competitor.db"))});
    script.waitForFinished(-1);
    const qint64 competitorMs = timer.elapsed();
    const int competitorFiles = script.readAllStandardOutput().trimmed().toInt();

    // Ours.
    ProgramRun run;
    if (!run.prepare() || !run.openDatabase())
        return 2;
    IngestTest::addFileType(QStringLiteral("txt"));
    run.volumes = QStringLiteral("X=%1,%2").arg(image.path(), image.mountPoint());
    timer.restart();
    QProcess* program = run.start();
    int stored = 0;
    while (program && timer.elapsed() < 600000 && stored < total) {
        stored = FileDataService::getSingleton().getPageDatas(0, 0, {}, {}, false, false, 1, 1).total;
        QThread::msleep(20);
    }
    const qint64 oursMs = timer.elapsed();
    if (program) {
        ProgramRun::signal(program, SIGTERM);
        ProgramRun::exitCodeOf(program);
    }

    for (const QString& line : run.logLines()) {
        if (line.contains(QString::fromUtf8("扫描X盘")) || line.contains(QString::fromUtf8("重建X盘")))
            std::printf("  %s\n", qPrintable(line));
    }
    const qint64 afterScanMs = oursMs - scanDelayMs;
    std::printf("files: %d (ours stored %d, competitor %d)\n", total, stored, competitorFiles);
    std::printf("ours: %lld ms from start, %lld ms after the scan delay of %lld ms\n",
                static_cast<long long>(oursMs), static_cast<long long>(afterScanMs),
                static_cast<long long>(scanDelayMs));
    std::printf("competitor (walk, read, SQLite + FTS5 in one transaction): %lld ms\n",
                static_cast<long long>(competitorMs));
    std::printf("ratio ours after the delay / competitor: %.2f\n",
                competitorMs > 0 ? double(afterScanMs) / double(competitorMs) : 0.0);
    return stored == total ? 0 : 1;
}
