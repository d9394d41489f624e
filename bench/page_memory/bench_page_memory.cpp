// Peak resident memory of the real program from its start until its first
// page is in, on a store of records whose texts are at the 16 Mi-character
// cap: one page of them (30), each record's file present so that nothing is
// dropped. The store is built first, through the record service with its
// full-text index.
//
//   bench_page_memory [records=30] [characters=16777216]
//
// TAMSEL_BIN_DIR names the folder of the Corvane to measure (default: this
// build's). The peak is read from /proc (VmHWM) once it has not grown for
// 5 seconds after "main start...".

#include "ProgramRun.h"

#include "Base/DateTime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <string>

namespace {

// A text of `chars` characters of a few words (a small full-text index).
std::wstring bigText(long chars, int seed)
{
    static const wchar_t* words[] = {L"alpha ", L"beta ", L"报告 ", L"gamma ", L"数据 ", L"delta "};
    std::wstring text;
    text.reserve(static_cast<size_t>(chars));
    for (int i = seed; static_cast<long>(text.size()) < chars; ++i)
        text += words[i % 6];
    text.resize(static_cast<size_t>(chars));
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int records = args.size() > 1 ? args.at(1).toInt() : 30;
    const long chars = args.size() > 2 ? args.at(2).toLong() : 16L * 1024 * 1024;

    ProgramRun run;
    if (!run.prepare(false) || !run.openDatabase()) {
        std::fprintf(stderr, "cannot prepare a run of %s\n", qPrintable(ProgramRun::binDir()));
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < records; ++i) {
        const QString path = run.path(QStringLiteral("files/big%1.txt").arg(i, 3, 10, QLatin1Char('0')));
        FileDataPtr record(new FileData());
        record->fullPath = path.toStdWString();
        record->extension = L"txt";
        record->updateTime = Base::DateTime::now();
        record->content = bigText(chars, i);
        if (!IngestTest::writeFile(path, "present") || !FileDataService::getSingleton().add(record)) {
            std::fprintf(stderr, "cannot store record %d\n", i);
            return 1;
        }
    }
    std::printf("stored %d records of %ld characters in %lld ms; store %lld MB\n", records, chars,
                static_cast<long long>(timer.elapsed()),
                static_cast<long long>(QFileInfo(run.database()).size() >> 20));

    QProcess* program = run.start();
    if (!program)
        return 1;
    timer.restart();
    long peak = 0;
    qint64 grew = 0;
    bool up = false;
    while (program->state() == QProcess::Running && timer.elapsed() < 180000) {
        const long now = ProgramRun::peakMemoryKiB(program);
        if (now > peak) {
            peak = now;
            grew = timer.elapsed();
        }
        up = up || run.startLines() > 0;
        if (up && timer.elapsed() - grew > 5000)
            break;
        QThread::msleep(100);
    }
    std::printf("%s: peak resident memory %ld KiB (%.0f MB)%s\n", qPrintable(ProgramRun::binDir()), peak,
                peak / 1024.0, up ? "" : ", but it did not start");
    return up ? 0 : 1;
}
