// The real program started with its user interface: the first page query of
// the work area runs (it drops the record of a vanished file), the plug-ins
// extract queued files, and under Xvfb the themed main window shows.

#include "ProgramRun.h"
#include "SampleStore.h"

#include "Ledgerwick/FileItemCacheSerivice.h"

#include <QDirIterator>
#include <QImage>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

#include <sys/stat.h>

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

    // Started under the usual umask, which would leave new files readable
    // by all.
    const mode_t umask = ::umask(022);
    QProcess* program = run.start();
    ::umask(umask);
    QVERIFY(program);
    QTRY_COMPARE_WITH_TIMEOUT(run.startLines(), 1, ProgramRun::HangMs);
    // The work area's first page query drops the vanished file's record.
    QTRY_VERIFY_WITH_TIMEOUT(!stored(prepared.vanished), ProgramRun::HangMs);
    // The plug-ins extract the queued file while the window runs.
    QTRY_COMPARE_WITH_TIMEOUT(storedText(prepared.queued), QStringLiteral("queued words for the plug-in"),
                              ProgramRun::HangMs);
    QCOMPARE(program->state(), QProcess::Running);
    // The log holds what the program read: the user's alone, as the store.
    const auto modeOf = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    QCOMPARE(modeOf(run.path("sys.log")), 0600);
    QCOMPARE(modeOf(run.database()), 0600);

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
    // The probe writes its report whole (a new file renamed into place) in
    // the first turn of the event loop, however long start-up takes; a
    // program that ends first has failed.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report) || program->state() == QProcess::NotRunning, 180000);
    if (!QFile::exists(report))
        QFAIL(qPrintable(QStringLiteral("the program ended with %1 before the probe ran")
                             .arg(ProgramRun::exitCodeOf(program))));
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

    // The program on a virtual screen: the session says its display, the
    // display's authority file and the program's process id, then becomes
    // the program.
    const QString script = run.path("session.sh");
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/usr/bin/env bash\n"
               "cd \"$RUN\"\n"
               "echo \"$DISPLAY $XAUTHORITY $$\" > session.tmp && mv session.tmp session.txt\n"
               "exec ./Corvane >>console.log 2>&1\n");
    file.close();
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess xvfb;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.insert("RUN", run.path(QString()));
    env.insert("LD_LIBRARY_PATH", ProgramRun::binDir());
    env.insert("TAMSEL_DB", run.database());
    env.insert("TMPDIR", run.path("tmp"));
    env.insert("TAMSEL_RUNTIME_DIR", run.runtimeFolder());
    env.insert("TAMSEL_VOLUMES", QString());
    xvfb.setProcessEnvironment(env);
    xvfb.setProcessChannelMode(QProcess::MergedChannels);
    xvfb.start("xvfb-run", {"-a", "-s", "-screen 0 1280x800x24", script});
    QVERIFY(xvfb.waitForStarted(10000));
    // On a failure, ends the program: xvfb-run then ends its X server.
    qint64 pid = 0;
    const auto stopSession = qScopeGuard([&] {
        if (xvfb.state() == QProcess::NotRunning)
            return;
        if (pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        else
            xvfb.terminate();
        if (!xvfb.waitForFinished(30000)) {
            xvfb.kill();
            xvfb.waitForFinished(10000);
        }
    });

    const QString sessionFile = run.path("session.txt");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(sessionFile) || xvfb.state() == QProcess::NotRunning, 120000);
    QFile session(sessionFile);
    QVERIFY2(session.open(QIODevice::ReadOnly), xvfb.readAll().constData());
    const QList<QByteArray> fields = session.readAll().trimmed().split(' ');
    QCOMPARE(fields.size(), 3);
    QProcessEnvironment display = QProcessEnvironment::systemEnvironment();
    display.insert("DISPLAY", QString::fromLatin1(fields[0]));
    display.insert("XAUTHORITY", QFile::decodeName(fields[1]));
    pid = fields[2].toLongLong();
    auto x11 = [&](const QString& tool, const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(display);
        process.start(tool, arguments);
        process.waitForFinished(-1);
        return process.exitCode() == 0 ? process.readAllStandardOutput().trimmed() : QByteArray();
    };

    // xdotool waits until the window is mapped.
    const QByteArray wid = x11("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Tamsel$"}).split('\n').first();
    QVERIFY2(!wid.isEmpty(), xvfb.readAll().constData());
    // The work area's first page query drops the vanished file's record.
    QTRY_VERIFY_WITH_TIMEOUT(!stored(prepared.vanished), 120000);
    QVERIFY2(x11("xdotool", {"getwindowgeometry", wid}).contains("Geometry: 865x674"),
             "the window has its designed size");

    // Pictures of the window until the themed title bar and tree are painted.
    const QString picture = run.path("window.png");
    QImage shot;
    auto painted = [&] {
        x11("import", {"-window", wid, picture});
        shot = QImage(picture);
        return shot.size() == QSize(865, 674) && shot.pixelColor(430, 4) == QColor("#ffffff")
            && shot.pixelColor(100, 600) == QColor("#f7f7fb");
    };
    QTRY_VERIFY_WITH_TIMEOUT(painted(), 120000);
    // The accent of the search button and of the current page.
    QVERIFY(pixelsNear(shot, QColor("#481cfe")) > 400);

    QVERIFY(ProgramRun::waitForHandler(pid, SIGTERM));
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    QVERIFY(xvfb.waitForFinished(120000));
    QCOMPARE(xvfb.exitStatus(), QProcess::NormalExit);
    QVERIFY2(xvfb.exitCode() == 0, xvfb.readAll().constData());
    QVERIFY(run.startLines() == 1);
}

QTEST_MAIN(TestProgramWindow)
#include "test_program_window.moc"
