// The real program on a fresh ntfs-3g volume of small text files beside a
// plain script that walks the mounted volume, reads each file and inserts it
// into SQLite + FTS5 in one transaction. Paired rounds: in each, both sides
// run on the volume freshly mounted, the side that goes first alternating.
// Ours is timed from its full scan's start (its log line) to the last file
// stored, the script from its start to its end.
//
//   bench_ingest_fresh [FILES] [--rounds N] [--idle K]
//
// FILES (10000): files on the volume. N (5): rounds. K (0): idle ntfs-3g
// volumes mounted beside it for the whole run, as a user of NTFS disks has.
// BENCH_SHOW_SCAN set: our scan's log lines and the moment the last file was
// stored, for each round.

#include "NtfsImage.h"
#include "ProgramRun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <sqlite3.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Records in the program's store, read through a connection of our own.
int storedCount(const QString& database)
{
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM file_data", -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}

// Milliseconds since 1970 of the first log line that says the scan of X
// started; -1 when there is none.
qint64 scanStartMs(const QStringList& lines)
{
    static const QRegularExpression stamp(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3})"));
    for (const QString& line : lines) {
        if (!line.contains(QString::fromUtf8("开始扫描X盘")))
            continue;
        const QRegularExpressionMatch m = stamp.match(line);
        if (m.hasMatch())
            return QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toMSecsSinceEpoch();
    }
    return -1;
}

struct Side
{
    qint64 ms = -1;
    int files = 0;
    double cpu = 0; // seconds of CPU of the process itself, user and system
};

double childrenCpu()
{
    rusage usage = {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds used so far by a running process, from /proc.
double processCpu(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which ends with the last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

Side runScript(NtfsImage& image, const QString& database)
{
    Side side;
    QFile::remove(database);
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = childrenCpu();
    QProcess script;
    script.start(QStringLiteral("python3"), {QStringLiteral(COMPETITOR_SCRIPT), image.mountPoint(), database});
    script.waitForFinished(-1);
    side.ms = timer.elapsed();
    side.cpu = childrenCpu() - cpuBefore;
    side.files = script.readAllStandardOutput().trimmed().toInt();
    return side;
}

Side runOurs(NtfsImage& image, int total)
{
    Side side;
    ProgramRun run;
    if (!run.prepare() || !run.openDatabase())
        return side;
    IngestTest::addFileType(QStringLiteral("txt"));
    run.volumes = QStringLiteral("X=%1,%2").arg(image.path(), image.mountPoint());
    // The program's own announce period.
    run.environment.insert(QStringLiteral("TAMSEL_ANNOUNCE_PERIOD"), QString());
    QProcess* program = run.start();
    QElapsedTimer timer;
    timer.start();
    // The log rolls over on a large volume: the scan's start is read while
    // it is still there.
    qint64 start = -1;
    while (program && timer.elapsed() < 1800000 && side.files < total) {
        QThread::msleep(20);
        if (start < 0)
            start = scanStartMs(run.logLines());
        side.files = std::max(side.files, storedCount(run.database()));
    }
    const qint64 lastStored = QDateTime::currentMSecsSinceEpoch();
    if (program) {
        side.cpu = processCpu(program->processId());
        ProgramRun::signal(program, SIGTERM);
        ProgramRun::exitCodeOf(program);
    }
    const QStringList lines = run.logLines();
    if (start < 0)
        start = scanStartMs(lines);
    if (start > 0)
        side.ms = lastStored - start;
    if (qEnvironmentVariableIsSet("BENCH_SHOW_SCAN")) {
        for (const QString& line : lines) {
            if (line.contains(QString::fromUtf8("扫描X盘")) || line.contains(QString::fromUtf8("重建X盘")))
                std::printf("  %s\n", qPrintable(line));
        }
        std::printf("  last stored %s\n",
                    qPrintable(QDateTime::fromMSecsSinceEpoch(lastStored).toString("yyyy-MM-dd HH:mm:ss.zzz")));
    }
    return side;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void summary(const char* name, const std::vector<double>& values, const char* unit)
{
    if (values.empty())
        return;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::printf("%-28s median %8.2f %s   spread %.2f .. %.2f\n", name, median(values), unit, *low, *high);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int total = 10000;
    int rounds = 5;
    int idle = 0;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, atoi(argv[++i]));
        else if (arg == "--idle" && i + 1 < argc)
            idle = std::max(0, atoi(argv[++i]));
        else
            total = std::max(1, atoi(argv[i]));
    }

    const QString unavailable = NtfsImage::unavailable(true);
    if (!unavailable.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(unavailable));
        return 2;
    }
    QTemporaryDir dir;
    NtfsImage image(dir.filePath(QStringLiteral("volume")));
    QDir().mkpath(dir.filePath(QStringLiteral("volume")));
    if (!image.create(std::max(32, total / 100 + 16)) || !image.mount()) {
        std::fprintf(stderr, "no volume: %s\n", qPrintable(image.error()));
        return 2;
    }
    for (int i = 0; i < total; ++i) {
        if (!IngestTest::writeFile(image.mountPoint() + QStringLiteral("/notes/%1/n%2.txt").arg(i / 500).arg(i),
                                   QByteArray("small text file number ") + QByteArray::number(i)))
            return 2;
    }
    image.unmount();

    std::vector<std::unique_ptr<NtfsImage>> idleVolumes;
    for (int i = 0; i < idle; ++i) {
        const QString folder = dir.filePath(QStringLiteral("idle%1").arg(i));
        QDir().mkpath(folder);
        idleVolumes.push_back(std::make_unique<NtfsImage>(folder));
        if (!idleVolumes.back()->create(8) || !idleVolumes.back()->mount()) {
            std::fprintf(stderr, "no idle volume: %s\n", qPrintable(idleVolumes.back()->error()));
            return 2;
        }
    }
    int mounts = 0;
    {
        QFile info(QStringLiteral("/proc/self/mountinfo"));
        if (info.open(QIODevice::ReadOnly))
            mounts = info.readAll().count('\n');
    }
    std::printf("files: %d, rounds: %d, idle ntfs-3g volumes: %d, mounts on the machine: %d\n", total, rounds, idle,
                mounts);

    std::vector<double> ours;
    std::vector<double> script;
    std::vector<double> ratios;
    bool complete = true;
    for (int round = 0; round < rounds; ++round) {
        const bool oursFirst = round % 2 == 0;
        Side o;
        Side s;
        for (int turn = 0; turn < 2; ++turn) {
            // Each side on the volume freshly mounted.
            if (!image.mount()) {
                std::fprintf(stderr, "cannot mount: %s\n", qPrintable(image.error()));
                return 2;
            }
            if ((turn == 0) == oursFirst)
                o = runOurs(image, total);
            else
                s = runScript(image, dir.filePath(QStringLiteral("competitor-%1.db").arg(round)));
            image.unmount();
        }
        complete = complete && o.files == total && s.files == total && o.ms > 0;
        std::printf("round %d (%s first): ours %.2f s (%d stored, CPU %.2f s from start), script %.2f s (%d, CPU "
                    "%.2f s), ratio %.2f\n",
                    round + 1, oursFirst ? "ours" : "script", o.ms / 1000.0, o.files, o.cpu, s.ms / 1000.0, s.files,
                    s.cpu, s.ms > 0 ? double(o.ms) / double(s.ms) : 0.0);
        std::fflush(stdout);
        if (o.ms > 0 && s.ms > 0) {
            ours.push_back(o.ms / 1000.0);
            script.push_back(s.ms / 1000.0);
            ratios.push_back(double(o.ms) / double(s.ms));
        }
    }
    summary("ours (scan start to last)", ours, "s");
    summary("script (walk, read, FTS5)", script, "s");
    summary("ratio ours / script", ratios, "x");
    return complete ? 0 : 1;
}
