// The real program started with its user interface: the first page query of
// the work area runs (it drops the record of a vanished file), the plug-ins
// extract queued files, and under Xvfb the themed main window shows.

#include "../../program/ProgramRun.h"
#include "SampleStore.h"

#include "Ledgerwick/FileItemCacheSerivice.h"

#include <QDirIterator>
#include <QImage>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

namespace {

bool copyFolder(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + "/" + QDir(from).relativeFilePath(file);
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(file, target))
            return false;
    }
    return true;
}

// Everything a started program needs: its theme beside it, a store to show,
// a vanished file's record and a queued text file of a stored type.
struct Prepared
{
    QString vanished;
    QString queued;
};

bool prepare(ProgramRun& run, Prepared& prepared)
{
    if (!run.prepare() || !copyFolder(ProgramRun::binDir() + "/theme", run.path("theme")) || !run.openDatabase())
        return false;
    if (SampleStore::fill(run.path("files/sample"), 40) < 30)
        return false;
    prepared.vanished = run.path("files/vanished.txt");
    FileDataPtr gone(new FileData());
    gone->fullPath = prepared.vanished.toStdWString();
    gone->extension = L"txt";
    gone->updateTime = Base::DateTime::now();
    if (!FileDataService::getSingleton().add(gone))
        return false;
    prepared.queued = run.path("files/queued.txt");
    QFile file(prepared.queued);
    if (!file.open(QIODevice::WriteOnly) || file.write("queued words for the plug-in") <= 0)
        return false;
    file.close();
    FileItemCachePtr item(new FileItemCache());
    item->fullPath = prepared.queued.toStdWString();
    item->queueTime = 1;
    return FileItemCacheSerivice::getSingleton().add(item);
}

bool stored(const QString& path)
{
    return bool(FileDataService::getSingleton().getByFullPath(path.toStdWString()));
}

QString storedText(const QString& path)
{
    const FileDataPtr record = FileDataService::getSingleton().getByFullPath(path.toStdWString());
    return record ? QString::fromStdWString(record->content) : QString();
}

int pixelsNear(const QImage& image, const QColor& colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) + qAbs(c.blue() - colour.blue()) < 12)
                ++n;
        }
    }
    return n;
}

} // namespace

class TestProgramWindow : public QObject
{
    Q_OBJECT

private slots:
    void startsWithWindow();
    void classesMadeByTypeName();
    void themedWindowUnderXvfb();
};

void TestProgramWindow::startsWithWindow()
{
    ProgramRun run;
    Prepared prepared;
    QVERIFY(prepare(run, prepared));
    QVERIFY(stored(prepared.vanished));
    // The announcement at the announcer's start reaches no worker yet; the
    // queued row waits for the next one.
    run.environment.insert("TAMSEL_ANNOUNCE_PERIOD", "50");

    QProcess* program = run.start();
    QVERIFY(program);
    QTRY_COMPARE_WITH_TIMEOUT(run.startLines(), 1, 20000);
    // The work area's first page query drops the vanished file's record.
    QTRY_VERIFY_WITH_TIMEOUT(!stored(prepared.vanished), 20000);
    // The plug-ins extract the queued file while the window runs.
    QTRY_COMPARE_WITH_TIMEOUT(storedText(prepared.queued), QStringLiteral("queued words for the plug-in"), 30000);
    QCOMPARE(program->state(), QProcess::Running);

    ProgramRun::signal(program, SIGTERM);
    QCOMPARE(ProgramRun::exitCodeOf(program), 0);
}

void TestProgramWindow::classesMadeByTypeName()
{
    ProgramRun run;
    Prepared prepared;
    QVERIFY(prepare(run, prepared));
    const QString report = run.path("types.txt");
    run.environment.insert("LD_PRELOAD", QStringLiteral(TYPE_PROBE_PATH));
    run.environment.insert("TAMSEL_TYPE_PROBE", report);
    QProcess* program = run.start();
    QVERIFY(program);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(report).size() > 0, 20000);
    QTest::qWait(200);
    ProgramRun::signal(program, SIGTERM);
    QCOMPARE(ProgramRun::exitCodeOf(program), 0);

    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList expected;
    for (const char* name : {"FrameLessDialog", "FrameLessTitleBar", "FileTableWidget", "FileListWidgetContainer",
                             "LeftBarWnd", "GroupMenu"})
        expected << QStringLiteral("%1 made %1").arg(QLatin1String(name));
    QCOMPARE(QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts), expected);
}

void TestProgramWindow::themedWindowUnderXvfb()
{
    for (const char* tool : {"xvfb-run", "xdotool", "import"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP("needs xvfb-run, xdotool and ImageMagick's import");
    }
    ProgramRun run;
    Prepared prepared;
    QVERIFY(prepare(run, prepared));

    // Starts the program on a virtual screen, waits for its window, takes a
    // picture of it and ends the program with SIGTERM.
    const QString script = run.path("session.sh");
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/usr/bin/env bash\n"
               "cd \"$RUN\"\n"
               "./Corvane >>console.log 2>&1 &\n"
               "pid=$!\n"
               "wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Tamsel$' | head -1)\n"
               "[ -n \"$wid\" ] || { kill $pid; exit 3; }\n"
               "sleep 3\n"
               "xdotool getwindowgeometry \"$wid\" > geometry.txt\n"
               "import -window \"$wid\" window.png\n"
               "kill -TERM $pid\n"
               "wait $pid\n"
               "echo $? > exit.txt\n");
    file.close();
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess xvfb;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.insert("RUN", run.path(QString()));
    env.insert("LD_LIBRARY_PATH", ProgramRun::binDir());
    env.insert("TAMSEL_DB", run.database());
    env.insert("TMPDIR", run.path("tmp"));
    env.insert("TAMSEL_VOLUMES", QString());
    xvfb.setProcessEnvironment(env);
    xvfb.setProcessChannelMode(QProcess::MergedChannels);
    xvfb.start("xvfb-run", {"-a", "-s", "-screen 0 1280x800x24", script});
    QVERIFY(xvfb.waitForFinished(120000));
    QVERIFY2(xvfb.exitCode() == 0, xvfb.readAll().constData());

    QFile exit(run.path("exit.txt"));
    QVERIFY(exit.open(QIODevice::ReadOnly));
    QCOMPARE(exit.readAll().trimmed(), QByteArray("0"));
    QFile geometry(run.path("geometry.txt"));
    QVERIFY(geometry.open(QIODevice::ReadOnly));
    QVERIFY2(geometry.readAll().contains("Geometry: 865x674"), "the window has its designed size");

    const QImage shot(run.path("window.png"));
    QCOMPARE(shot.size(), QSize(865, 674));
    // The theme's colours: the white title bar, the tree's side colour, the
    // accent of the search button and of the current page.
    QCOMPARE(shot.pixelColor(430, 4), QColor("#ffffff"));
    QCOMPARE(shot.pixelColor(100, 600), QColor("#f7f7fb"));
    QVERIFY(pixelsNear(shot, QColor("#481cfe")) > 400);
    // The work area's records: the vanished one is gone.
    QVERIFY(!stored(prepared.vanished));
    QVERIFY(run.startLines() == 1);
}

QTEST_MAIN(TestProgramWindow)
#include "test_program_window.moc"
