// Extracts a generated corpus of docx, xlsx and xls documents through the
// plug-ins (loaded from a plug-in list file, as the program does) and the
// program's own xlsx reader, then through docx2txt, xlsx2csv and xls2csv
// (catdoc) on the same files, and prints files per second and MB of text per
// second for each.
//
//     bench_extract [files-per-format]     (default 200)
//     bench_extract --corpus DIR [formats] (a corpus written before, e.g.
//                                           by make_corpus.py; formats such
//                                           as xlsx,xls)

#include "ingest/xlsx/XlsxCreator.h"

#include "Base/Logger.h"
#include "ToText/CreatorManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

struct Result
{
    bool available = false;
    qsizetype files = 0;
    double seconds = 0;
    double textBytes = 0;
    qsizetype failures = 0;
};

Result runOurs(ToText::CreatorManager& manager, const QString& type, const QStringList& files)
{
    Result result;
    result.available = true;
    qint64 nanoseconds = 0;
    for (const QString& file : files) {
        const std::wstring path = file.toStdWString();
        std::wstring text;
        QElapsedTimer timer;
        timer.start();
        try {
            const boost::shared_ptr<ToText::Processor> processor = manager.createProcessor(type.toStdWString());
            if (processor)
                text = processor->text(path);
        } catch (const std::exception&) {
        }
        nanoseconds += timer.nsecsElapsed();
        // Counted outside the timing: the size of the text in UTF-8, as the
        // tools print it.
        result.textBytes += static_cast<double>(QString::fromStdWString(text).toUtf8().size());
        if (text.empty())
            ++result.failures;
        ++result.files;
    }
    result.seconds = nanoseconds / 1e9;
    return result;
}

// One process per file, as the tool is used; its standard output is the text.
Result runTool(const QString& program, const QStringList& leadingArguments, const QStringList& trailingArguments,
               const QStringList& files)
{
    Result result;
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return result;
    result.available = true;
    QElapsedTimer timer;
    timer.start();
    for (const QString& file : files) {
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(path, leadingArguments + QStringList{file} + trailingArguments);
        process.waitForFinished(-1);
        const QByteArray out = process.readAllStandardOutput();
        result.textBytes += out.size();
        if (process.exitCode() != 0 || out.isEmpty())
            ++result.failures;
        ++result.files;
    }
    result.seconds = timer.nsecsElapsed() / 1e9;
    return result;
}

void printRow(const char* format, const char* who, const Result& result, const Result* ours)
{
    if (!result.available) {
        std::printf("%-5s %-12s   (not installed)\n", format, who);
        return;
    }
    const double filesPerSecond = result.files / result.seconds;
    const double mbPerSecond = result.textBytes / 1e6 / result.seconds;
    std::printf("%-5s %-12s %6lld files %8.3f s %10.1f files/s %8.2f MB/s text %6.2f MB", format, who,
                static_cast<long long>(result.files), result.seconds, filesPerSecond, mbPerSecond,
                result.textBytes / 1e6);
    if (ours)
        std::printf("   ours %.1fx faster", (ours->files / ours->seconds) / filesPerSecond);
    if (result.failures)
        std::printf("   (%lld without text)", static_cast<long long>(result.failures));
    std::printf("\n");
}

QStringList filesOf(const QString& folder)
{
    QStringList files;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
        files.append(dir.filePath(name));
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    QTemporaryDir made;
    QString corpus = made.path();
    QStringList only;
    if (arguments.size() >= 2 && arguments[0] == QLatin1String("--corpus")) {
        corpus = arguments[1];
        if (arguments.size() > 2)
            only = arguments[2].split(QLatin1Char(','));
    } else {
        const int count = arguments.isEmpty() ? 200 : arguments[0].toInt();
        if (count <= 0) {
            std::fprintf(stderr, "usage: bench_extract [files-per-format] | --corpus DIR [formats]\n");
            return 2;
        }
        std::printf("writing %d documents per format into %s ...\n", count, qPrintable(corpus));
        std::fflush(stdout);
        QProcess maker;
        maker.setProcessChannelMode(QProcess::ForwardedChannels);
        maker.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(CORPUS_SCRIPT), corpus, QString::number(count)});
        if (!maker.waitForFinished(-1) || maker.exitCode() != 0) {
            std::fprintf(stderr, "corpus script failed (needs python3-docx, python3-openpyxl, python3-xlwt)\n");
            return 1;
        }
    }

    new Base::Logger(0);
    auto* manager = new ToText::CreatorManager();
    const QString list = made.filePath(QStringLiteral("totxtplugins.cfg"));
    QFile listFile(list);
    if (!listFile.open(QIODevice::WriteOnly))
        return 1;
    listFile.write(QFile::encodeName(QStringLiteral(PLUGIN_DIR "/libVellumark.so")) + "\n" +
                   QFile::encodeName(QStringLiteral(PLUGIN_DIR "/libBrindlemoss.so")) + "\n");
    listFile.close();
    manager->loadPugins(list.toStdWString());
    manager->addCreator(new XlsxCreator(L"xlsx", nullptr));

    struct Format
    {
        const char* name;
        const char* tool;
        QStringList leading;
        QStringList trailing;
    };
    const Format formats[] = {
        {"docx", "docx2txt", {}, {QStringLiteral("-")}},
        {"xlsx", "xlsx2csv", {QStringLiteral("-a")}, {}},
        {"xls", "xls2csv", {}, {}},
    };
    for (const Format& format : formats) {
        if (!only.isEmpty() && !only.contains(QLatin1String(format.name)))
            continue;
        const QStringList files = filesOf(QDir(corpus).filePath(QString::fromLatin1(format.name)));
        double bytes = 0;
        for (const QString& file : files)
            bytes += QFileInfo(file).size();
        std::printf("\n%s: %lld files, %.2f MB\n", format.name, static_cast<long long>(files.size()), bytes / 1e6);
        const Result ours = runOurs(*manager, QString::fromLatin1(format.name), files);
        printRow(format.name, "tamsel", ours, nullptr);
        const Result tool = runTool(QString::fromLatin1(format.tool), format.leading, format.trailing, files);
        printRow(format.name, format.tool, tool, &ours);
        std::fflush(stdout);
    }
    return 0;
}
