// Times the full scan of an NTFS image: master-file-table read and decode,
// then the path rebuild. Prints records per second (wall clock and CPU time)
// and the peak memory per entry.
//
//   mft_scan [--queue] [--repeat N] IMAGE[@OFFSET] [PATHS-FILE]
//
// With --queue every leaf also goes through the queue-row builder (row,
// extension test, wake-up; no supported formats, so no database). With
// --repeat the scan runs N times in one process; the first run pays for
// first-touch page faults, later ones show the steady state. With PATHS-FILE
// every rebuilt path of the first run is written there, one per line.

#include "Quillfen/DiskFileScanner.h"
#include "Quillfen/FileQueue.h"
#include "Quillfen/SendFileWorkerV2.h"

#include "VolumeApi.h"
#include "VolumeDevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTextStream>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

namespace {

long statusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atol(line.c_str() + prefix.size());
    }
    return 0;
}

// Records of the table: its valid data length over the record size.
long long mftRecords(QChar letter)
{
    HANDLE volume = openVolumeDevice(letter, 0);
    if (volume == INVALID_HANDLE_VALUE)
        return 0;
    NTFS_VOLUME_DATA_BUFFER data = {};
    DWORD returned = 0;
    long long records = 0;
    if (DeviceIoControl(volume, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data, &returned, nullptr)
        && data.BytesPerFileRecordSegment)
        records = data.MftValidDataLength.QuadPart / data.BytesPerFileRecordSegment;
    CloseHandle(volume);
    return records;
}

double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

class BenchScanner : public DiskFileScanner
{
public:
    BenchScanner(QChar letter, QMutex* mutex)
        : DiskFileScanner(letter, mutex, {}, QDateTime::currentDateTime(), true)
    {
    }
    bool read() { return buildBaseFileRecords(); }
    qsizetype entries() const { return childRecords.size(); }
    void rebuild(const PathFunction& fn) { rebuildFile(fn); }
    void queue(const QString& path, const QSharedPointer<DiskFileUSNRecord>& entry) { processFile(path, entry, 0); }
    void clear() { childRecords.clear(); }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool queueLeaves = false;
    int repeat = 1;
    while (argc > 1 && std::strncmp(argv[1], "--", 2) == 0) {
        if (std::strcmp(argv[1], "--queue") == 0) {
            queueLeaves = true;
        } else if (std::strcmp(argv[1], "--repeat") == 0 && argc > 2) {
            repeat = std::max(1, std::atoi(argv[2]));
            --argc;
            ++argv;
        } else {
            break;
        }
        --argc;
        ++argv;
    }
    if (argc < 2 || std::strncmp(argv[1], "--", 2) == 0) {
        std::fprintf(stderr, "usage: mft_scan [--queue] [--repeat N] IMAGE[@OFFSET] [PATHS-FILE]\n");
        return 2;
    }
    // Later runs reuse the heap of the first.
    if (repeat > 1)
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    const QString image = QString::fromLocal8Bit(argv[1]);
    qputenv("TAMSEL_VOLUMES", QStringLiteral("Q=%1").arg(image).toLocal8Bit());

    new FileQueue();        // no supported formats: every row is dropped
    new SendFileWorkerV2(); // not started: wake-ups cost what they cost in the program
    QMutex mutex;
    BenchScanner scanner(QLatin1Char('Q'), &mutex);

    QFile pathsFile;
    QTextStream paths;
    if (argc > 2) {
        pathsFile.setFileName(QString::fromLocal8Bit(argv[2]));
        if (!pathsFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "cannot write %s\n", argv[2]);
            return 2;
        }
        paths.setDevice(&pathsFile);
    }

    const long long records = mftRecords(QLatin1Char('Q'));
    std::printf("image            %s (%lld MFT records)\n", argv[1], records);
    const long baseKb = statusKb("VmRSS");
    resetPeak();
    for (int run = 1; run <= repeat; ++run) {
        QElapsedTimer timer;
        const double cpuStart = cpuSeconds();
        timer.start();
        if (!scanner.read()) {
            std::fprintf(stderr, "%s: not a readable NTFS volume\n", argv[1]);
            return 1;
        }
        const qint64 readNs = timer.nsecsElapsed();
        const qsizetype entries = scanner.entries();
        const long afterReadKb = statusKb("VmHWM");

        qint64 leaves = 0;
        timer.restart();
        scanner.rebuild([&](const QString& path, QSharedPointer<DiskFileUSNRecord> entry) {
            ++leaves;
            if (queueLeaves)
                scanner.queue(path, entry);
            if (run == 1 && pathsFile.isOpen())
                paths << path << '\n';
        });
        const qint64 rebuildNs = timer.nsecsElapsed();
        const double cpu = cpuSeconds() - cpuStart;
        const long peakKb = std::max(statusKb("VmHWM"), afterReadKb);
        scanner.clear();

        const double totalS = (readNs + rebuildNs) / 1e9;
        const double peakBytes = (peakKb - baseKb) * 1024.0;
        std::printf("run %d\n", run);
        std::printf("  entries          %lld (leaves %lld)\n", static_cast<long long>(entries),
                    static_cast<long long>(leaves));
        std::printf("  read + decode    %.3f s\n", readNs / 1e9);
        std::printf("  %s  %.3f s\n", queueLeaves ? "rebuild + queue" : "rebuild        ", rebuildNs / 1e9);
        std::printf("  records/s        %.0f wall, %.0f CPU (CPU %.3f s)\n", records / totalS,
                    cpu > 0 ? records / cpu : 0.0, cpu);
        std::printf("  peak memory      %.1f MiB over a base of %.1f MiB: %.0f bytes per entry\n",
                    peakBytes / 1048576.0, baseKb / 1024.0, entries ? peakBytes / entries : 0.0);
    }
    return 0;
}
