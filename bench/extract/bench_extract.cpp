// Text extraction speed against docx2txt, xlsx2csv and xls2csv (catdoc) on a
// generated corpus of docx, xlsx and xls documents (scripts/install-deps.sh
// --bench installs the tools and the corpus writer's modules), like with
// like: both sides are whole processes that write the text to standard
// output, timed from start to end.
//
// - one process per batch: bench_totext over every file of the format, and
//   the peer over the same files in one process (xls2csv takes them all;
//   xlsx2csv's converter runs in a loop in one Python interpreter; docx2txt
//   has no such form);
// - one process per file on both sides, as a user runs the tool.
//
// Our start-up alone (bench_totext without a file) is printed too. The two
// sides take turns, round after round; each figure is the median of the
// rounds, and the speed ratio the median of the rounds' ratios.
//
//     bench_extract [--rounds N] [files-per-format]     (default 200, N 3)
//     bench_extract [--rounds N] --corpus DIR [formats] (a corpus written
//                   before by make_corpus.py; formats such as xlsx,xls)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The converter of xlsx2csv, loaded once from the installed program and run
// for each file in the same interpreter, all sheets to standard output.
const char kXlsx2csvLoop[] = R"(import importlib.machinery, importlib.util, sys
loader = importlib.machinery.SourceFileLoader('xlsx2csv', sys.argv[1])
module = importlib.util.module_from_spec(importlib.util.spec_from_loader('xlsx2csv', loader))
loader.exec_module(module)
failed = 0
for path in sys.argv[2:]:
    try:
        module.Xlsx2csv(path).convert(sys.stdout, 0)
    except Exception as error:
        sys.stderr.write('%s: %s\n' % (path, error))
        failed = 1
sys.stdout.flush()
sys.exit(failed)
)";

// One measured run: whole processes, their standard output read.
struct Run
{
    double seconds = 0;
    double textBytes = 0;
    qsizetype failures = 0;
};

void runProcess(const QString& program, const QStringList& arguments, Run& run)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    // Read as it comes, so that the pipe never stops the writer.
    QByteArray out;
    while (process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(-1);
        out += process.readAllStandardOutput();
    }
    process.waitForFinished(-1);
    out += process.readAllStandardOutput();
    run.textBytes += out.size();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || out.trimmed().isEmpty())
        ++run.failures;
}

// A command line around the files: the program, arguments before and after.
struct Command
{
    QString program; // empty: not installed
    QStringList leading;
    QStringList trailing;
};

Run timed(const std::function<void(Run&)>& body)
{
    Run run;
    QElapsedTimer timer;
    timer.start();
    body(run);
    run.seconds = timer.nsecsElapsed() / 1e9;
    return run;
}

Run oneProcess(const Command& command, const QStringList& files)
{
    return timed([&](Run& run) { runProcess(command.program, command.leading + files + command.trailing, run); });
}

Run processPerFile(const Command& command, const QStringList& files)
{
    return timed([&](Run& run) {
        for (const QString& file : files)
            runProcess(command.program, command.leading + QStringList{file} + command.trailing, run);
    });
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures
{
    double seconds = 0; // median of the rounds
    double textBytes = 0;
    qsizetype failures = 0;
};

Figures summarise(const std::vector<Run>& runs)
{
    std::vector<double> seconds;
    Figures figures;
    for (const Run& run : runs) {
        seconds.push_back(run.seconds);
        figures.textBytes = run.textBytes;
        figures.failures = std::max(figures.failures, run.failures);
    }
    figures.seconds = median(seconds);
    return figures;
}

void printSide(const char* who, const Figures& figures, qsizetype files)
{
    std::printf("    %-9s %8.3f s %9.1f files/s %7.2f MB text", who, figures.seconds, files / figures.seconds,
                figures.textBytes / 1e6);
    if (figures.failures)
        std::printf(" (%lld failed)", static_cast<long long>(figures.failures));
    std::printf("\n");
}

// Ours and the peer in turn for `rounds` rounds; the peer's figure always
// comes from the same rounds as ours.
void pairing(const char* title, const char* peerName, int rounds, qsizetype files, const std::function<Run()>& ours,
             const std::function<Run()>& peer)
{
    std::printf("  %s\n", title);
    std::vector<Run> ourRuns;
    std::vector<Run> peerRuns;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        ourRuns.push_back(ours());
        if (peer) {
            peerRuns.push_back(peer());
            ratios.push_back(peerRuns.back().seconds / ourRuns.back().seconds);
        }
    }
    printSide("tamsel", summarise(ourRuns), files);
    if (!peer) {
        std::printf("    %-9s (no such form)\n", peerName);
        return;
    }
    printSide(peerName, summarise(peerRuns), files);
    const auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("    ours %.2fx the peer's speed (rounds %.2f-%.2f)\n", median(ratios), *least, *most);
    std::fflush(stdout);
}

QStringList filesOf(const QString& folder)
{
    QStringList files;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
        files.append(dir.filePath(name));
    return files;
}

Command installed(const char* program, const QStringList& leading, const QStringList& trailing = {})
{
    return {QStandardPaths::findExecutable(QString::fromLatin1(program)), leading, trailing};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    int rounds = 3;
    if (arguments.size() >= 2 && arguments[0] == QLatin1String("--rounds")) {
        rounds = arguments[1].toInt();
        arguments = arguments.mid(2);
    }
    const bool given = arguments.size() >= 2 && arguments[0] == QLatin1String("--corpus");
    const int count = given ? 0 : arguments.isEmpty() ? 200 : arguments[0].toInt();
    if (rounds <= 0 || (!given && count <= 0)) {
        std::fprintf(stderr, "usage: bench_extract [--rounds N] [files-per-format] | [--rounds N] --corpus DIR [formats]\n");
        return 2;
    }
    QTemporaryDir made;
    QString corpus = made.path();
    QStringList only;
    if (given) {
        corpus = arguments[1];
        if (arguments.size() > 2)
            only = arguments[2].split(QLatin1Char(','));
    } else {
        std::printf("writing %d documents per format into %s ...\n", count, qPrintable(corpus));
        std::fflush(stdout);
        QProcess maker;
        maker.setProcessChannelMode(QProcess::ForwardedChannels);
        maker.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(CORPUS_SCRIPT), corpus, QString::number(count)});
        if (!maker.waitForFinished(-1) || maker.exitCode() != 0) {
            std::fprintf(stderr, "corpus script failed (scripts/install-deps.sh --bench installs what it needs)\n");
            return 1;
        }
    }

    const QString list = made.filePath(QStringLiteral("totxtplugins.cfg"));
    QFile listFile(list);
    if (!listFile.open(QIODevice::WriteOnly))
        return 1;
    listFile.write(QFile::encodeName(QStringLiteral(PLUGIN_DIR "/libVellumark.so")) + "\n" +
                   QFile::encodeName(QStringLiteral(PLUGIN_DIR "/libBrindlemoss.so")) + "\n");
    listFile.close();
    const Command ours{QCoreApplication::applicationDirPath() + QStringLiteral("/bench_totext"), {list}, {}};

    // Our start-up: the process, Qt, the two plug-ins and the xlsx creator.
    std::vector<double> startUp;
    for (int i = 0; i < 20; ++i) {
        Run run = timed([&](Run& r) { runProcess(ours.program, ours.leading, r); });
        startUp.push_back(run.seconds);
    }
    std::printf("\nour start-up without a file: %.1f ms (median of 20)\n", median(startUp) * 1e3);

    const Command xlsx2csvLoop{QStandardPaths::findExecutable(QStringLiteral("python3")),
                               {QStringLiteral("-c"), QString::fromLatin1(kXlsx2csvLoop),
                                QStandardPaths::findExecutable(QStringLiteral("xlsx2csv"))},
                               {}};
    struct Format
    {
        const char* name;
        const char* peerName;
        Command perFile;
        Command batch; // empty program: the peer has no one-process form
    };
    const Format formats[] = {
        {"docx", "docx2txt", installed("docx2txt", {}, {QStringLiteral("-")}), {}},
        {"xlsx", "xlsx2csv", installed("xlsx2csv", {QStringLiteral("-a")}),
         xlsx2csvLoop.leading.last().isEmpty() ? Command{} : xlsx2csvLoop},
        {"xls", "xls2csv", installed("xls2csv", {QStringLiteral("-d"), QStringLiteral("utf-8")}),
         installed("xls2csv", {QStringLiteral("-d"), QStringLiteral("utf-8")})},
    };
    for (const Format& format : formats) {
        if (!only.isEmpty() && !only.contains(QLatin1String(format.name)))
            continue;
        const QStringList files = filesOf(QDir(corpus).filePath(QString::fromLatin1(format.name)));
        double bytes = 0;
        for (const QString& file : files)
            bytes += QFileInfo(file).size();
        std::printf("\n%s: %lld files, %.2f MB, %d rounds\n", format.name, static_cast<long long>(files.size()),
                    bytes / 1e6, rounds);
        if (format.perFile.program.isEmpty())
            std::printf("  (%s not installed: our side only)\n", format.peerName);
        auto peer = [&](const Command& command, Run (*how)(const Command&, const QStringList&)) {
            if (command.program.isEmpty())
                return std::function<Run()>();
            return std::function<Run()>([&command, &files, how] { return how(command, files); });
        };
        pairing("one process per batch", format.peerName, rounds, files.size(), [&] { return oneProcess(ours, files); },
                peer(format.batch, oneProcess));
        pairing("one process per file", format.peerName, rounds, files.size(),
                [&] { return processPerFile(ours, files); }, peer(format.perFile, processPerFile));
    }
    return 0;
}
