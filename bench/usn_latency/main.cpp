// usn_latency [WRITES]: makes an NTFS image, mounts it with ntfs-3g, starts a
// change-journal watcher on it and times, for each of WRITES new files
// (default 100), the span from the write to the first queue row of its path.
// Writes are spread over random moments, so the watcher's 100 ms idle reads
// are sampled evenly.
#include "Quillfen/DiskFileScanner.h"
#include "Quillfen/FileQueue.h"
#include "Quillfen/SendFileWorkerV2.h"

#include "Ledgerwick/FileItemCacheSerivice.h"
#include "Strandel/MessageDispatcher.h"

#include "NtfsImage.h"
#include "TestDatabase.h"
#include "MountJournals.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the first queued row and returns its path; empty after the timeout.
QString firstRow(int timeoutMs)
{
    // firstRow polls every 200 µs until the deadline, which bounds how finely a latency can be
    // measured.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        // Rows are fetched only when the count shows at least one; the first fetched row's path is
        // returned.
        if (FileItemCacheSerivice::getSingleton().count() > 0) {
            auto rows = FileItemCacheSerivice::getSingleton().getDatas(1);
            if (!rows.empty())
                return QString::fromStdWString(rows.front()->fullPath);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return {};
}

bool write(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // Reports success only when the whole buffer was written; the file closes when f goes out of
    // scope.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

double percentile(const std::vector<double>& sorted, double p)
{
    // This is the nearest rank on the sorted values. With 100 values, p = 0.5 gives index
    // round(49.5 + 0.5) = 50 and p = 0.1 gives index 10.
    const size_t i = std::min(sorted.size() - 1, size_t(p * double(sorted.size() - 1) + 0.5));
    return sorted[i];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A count below 1 becomes 1.
    const int writes = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    // An empty reason means an image can be made and mounted; any other text is printed and ends
    // the run.
    const QString why = NtfsImage::unavailable(true);
    if (!why.isEmpty()) {
        std::fprintf(stderr, "usn_latency: %s\n", qPrintable(why));
        return 1;
    }
    QTemporaryDir dir;
    NtfsImage image(dir.path());
    if (!image.create(64) || !image.mount()) {
        std::fprintf(stderr, "usn_latency: %s\n", qPrintable(image.error()));
        return 1;
    }
    const QString mnt = image.mountPoint();
    QDir(mnt).mkpath(QStringLiteral("bench/files"));

    TestDatabase db;
    if (!db.open()) {
        std::fprintf(stderr, "usn_latency: no database\n");
        return 1;
    }
    Strandel::MessageDispatcher dispatcher;
    FileQueue queue;
    // Only the txt format is registered, which matches the probe and benchmark files.
    queue.addSupportFormat(QStringLiteral("txt"));
    SendFileWorkerV2 announcer;
    // Maps the volume letter L to the image file and its mount point before the watcher for L is
    // constructed.
    qputenv("TAMSEL_VOLUMES", QStringLiteral("L=%1,%2").arg(image.path(), mnt).toLocal8Bit());

    QMutex scanMutex;
    DiskFileScanner watcher(QLatin1Char('L'), &scanMutex, {}, QDateTime::currentDateTime(), false);
    watcher.start(QThread::InheritPriority);
    bool ready = false;
    // Up to 50 probes, each waiting 200 ms, give the watcher about 10 seconds to queue its first
    // row.
    for (int i = 0; i < 50 && !ready; ++i) {
        write(mnt + QStringLiteral("/probe.txt"), "probe");
        ready = !firstRow(200).isEmpty();
    }
    if (!ready) {
        std::fprintf(stderr, "usn_latency: the watcher queued nothing\n");
        return 1;
    }

    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(0, 100);
    std::vector<double> ms;
    int lost = 0;
    for (int i = 0; i < writes; ++i) {
        // A random pause of 150 to 250 ms before each write.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + pause(random)));
        // firstRow returns whichever row is first, so the queue is drained before each write.
        TestDatabase::drain();
        const QString path = mnt + QStringLiteral("/bench/files/f%1.txt").arg(i);
        const auto start = Clock::now();
        write(path, QByteArray(1024, 'x'));
        const QString row = firstRow(5000);
        const auto end = Clock::now();
        // A timeout (empty path) or a row for another path counts as lost and is left out of the
        // times.
        if (row != path) {
            ++lost;
            continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    // Shutdown order: interruption is requested, the scan is stopped, the thread is joined, the
    // journal entry for the mount is discarded, and then the image is unmounted.
    watcher.requestInterruption();
    watcher.stopScan();
    watcher.QThread::wait();
    UsnJournal::Registry::instance().discard(mnt.toStdString());
    image.unmount();

    // All writes lost leaves nothing to sort, so the run fails here.
    if (ms.empty()) {
        std::fprintf(stderr, "usn_latency: no write reached the queue\n");
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("writes %zu (lost %d)\nwrite to queue row, ms: median %.1f  p10 %.1f  p90 %.1f  min %.1f  max %.1f\n",
                ms.size(), lost, percentile(ms, 0.5), percentile(ms, 0.1), percentile(ms, 0.9), ms.front(), ms.back());
    return 0;
}
