// The real program's close on a real X server (Xvfb) with a window manager
// (openbox) and a system tray (trayer). With the tray running, a close hides
// the window and a click on the tray icon brings it back. A tray that ended
// after the start takes the icon with it: a close then minimises the window
// (iconic, not withdrawn) and the program runs on; a tray that starts again
// gets the icon back. A tray that ends while the window is hidden in it
// brings the window back, minimised.

#include "ProgramRun.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

namespace {

// An X server of its own with openbox, and trayer when a test wants a tray.
class X11Session
{
public:
    ~X11Session()
    {
        for (QProcess* p : {&tray, &manager, &server}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(10000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    static QString missingTool()
    {
        for (const char* tool : {"Xvfb", "openbox", "trayer", "xdotool", "xprop", "xwininfo"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return QString::fromLatin1(tool);
        }
        return {};
    }

    QString start(const QString& folder)
    {
        // The server picks a free display and writes its number.
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        if (!server.waitForStarted(ProgramRun::HangMs))
            return QStringLiteral("Xvfb did not start");
        QDeadlineTimer deadline(ProgramRun::HangMs);
        while (!server.canReadLine() && server.state() == QProcess::Running && !deadline.hasExpired())
            server.waitForReadyRead(100);
        const QByteArray number = server.readLine().trimmed();
        if (number.isEmpty())
            return QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(server.readAllStandardError());
        display = QStringLiteral(":") + QString::fromLatin1(number);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.remove("XAUTHORITY");

        // The manager is up once it runs its startup command.
        const QString started = folder + "/openbox-started";
        manager.setProcessEnvironment(env);
        manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        manager.start(QStringLiteral("openbox"), {"--sm-disable", "--startup", "touch " + started});
        if (!manager.waitForStarted(ProgramRun::HangMs))
            return QStringLiteral("openbox did not start");
        deadline.setRemainingTime(ProgramRun::HangMs);
        while (!QFile::exists(started) && manager.state() == QProcess::Running && !deadline.hasExpired())
            QThread::msleep(20);
        return QFile::exists(started) ? QString() : QStringLiteral("openbox did not start");
    }

    bool trayRunning() const { return tray.state() == QProcess::Running; }

    // Starts the tray; true once it shows.
    bool startTray()
    {
        tray.setProcessEnvironment(env);
        tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tray.start(QStringLiteral("trayer"), {"--edge", "bottom", "--align", "right", "--widthtype", "request",
                                              "--expand", "false", "--SetDockType", "true"});
        if (!tray.waitForStarted(ProgramRun::HangMs))
            return false;
        QDeadlineTimer deadline(ProgramRun::HangMs);
        while (trayWindows().isEmpty()) {
            if (deadline.hasExpired() || tray.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    // Ends the tray as a crash does; true once the server has dropped its
    // windows.
    bool endTray()
    {
        tray.kill();
        if (!tray.waitForFinished(ProgramRun::HangMs))
            return false;
        QDeadlineTimer deadline(ProgramRun::HangMs);
        while (!trayWindows().isEmpty()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    // Runs an X client; false when it failed. Its output goes to `output`.
    bool x11(const QString& tool, const QStringList& arguments, QByteArray* output = nullptr) const
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(tool, arguments);
        if (!process.waitForFinished(ProgramRun::HangMs)) {
            process.kill();
            process.waitForFinished();
            return false;
        }
        if (output)
            *output = process.readAllStandardOutput().trimmed();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QByteArray outputOf(const QString& tool, const QStringList& arguments) const
    {
        QByteArray output;
        return x11(tool, arguments, &output) ? output : QByteArray();
    }

    QList<QByteArray> search(const QStringList& arguments) const
    {
        return outputOf("xdotool", QStringList{"search", "--onlyvisible"} << arguments).split('\n');
    }

    QList<QByteArray> trayWindows() const
    {
        QList<QByteArray> windows = search({"--class", "trayer"});
        windows.removeAll(QByteArray());
        return windows;
    }

    // The window's ICCCM state: "Normal", "Iconic", "Withdrawn", or empty
    // when the window has none (the manager has let it go: withdrawn too).
    QString wmState(const QByteArray& window) const
    {
        static const QRegularExpression stateLine(QStringLiteral("window state: (\\w+)"));
        const QRegularExpressionMatch match = stateLine.match(QString::fromLatin1(outputOf("xprop", {"-id", window, "WM_STATE"})));
        return match.hasMatch() ? match.captured(1) : QString();
    }

    bool isViewable(const QByteArray& window) const
    {
        return outputOf("xwininfo", {"-id", window}).contains("Map State: IsViewable");
    }

    QSize sizeOf(const QByteArray& window) const
    {
        static const QRegularExpression geometryLine(QStringLiteral("Geometry: (\\d+)x(\\d+)"));
        const QRegularExpressionMatch match =
            geometryLine.match(QString::fromLatin1(outputOf("xdotool", {"getwindowgeometry", window})));
        return match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
    }

    // A real click of the first button at a point of a window.
    bool click(const QByteArray& window, const QPoint& at) const
    {
        return x11("xdotool", {"mousemove", "--window", window, QString::number(at.x()), QString::number(at.y()),
                               "click", "1"});
    }

    QString display;
    QProcessEnvironment env;

private:
    QProcess server;
    QProcess manager;
    QProcess tray;
};

} // namespace

class TestProgramTray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void closeHidesToTrayAndIconBringsBack();
    void closeAfterTrayEndedMinimises();
    void trayEndingWhileHiddenBringsWindowBack();

private:
    // Starts the program on the session's display; false when its window
    // does not show.
    bool startProgram();
    // The program's tray icon: its visible window outside the main one.
    QByteArray iconWindow() const;
    bool closeByTitleBar() const;
    // Waits for the main window's state; "Withdrawn" takes no state too.
    bool waitForState(const QString& state) const;

    QTemporaryDir folder;
    std::unique_ptr<X11Session> session;
    std::unique_ptr<ProgramRun> run;
    QProcess* program = nullptr;
    QByteArray mainWindow;
};

void TestProgramTray::initTestCase()
{
    const QString missing = X11Session::missingTool();
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs Xvfb, openbox, trayer, xdotool, xprop and xwininfo; %1 is missing")
                             .arg(missing)));
    QVERIFY(folder.isValid());
    session = std::make_unique<X11Session>();
    const QString failed = session->start(folder.path());
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
}

void TestProgramTray::init()
{
    run = std::make_unique<ProgramRun>();
    program = nullptr;
    mainWindow.clear();
    if (!session->trayRunning())
        QVERIFY(session->startTray());
}

void TestProgramTray::cleanup()
{
    if (program) {
        QVERIFY2(program->state() == QProcess::Running, qPrintable(run->endedHow(program)));
        ProgramRun::signal(program, SIGTERM);
        QCOMPARE(ProgramRun::exitCodeOf(program), 0);
    }
    run.reset();
}

bool TestProgramTray::startProgram()
{
    if (!run->prepare())
        return false;
    run->environment.insert("QT_QPA_PLATFORM", "xcb");
    run->environment.insert("DISPLAY", session->display);
    // The X11 tray, not a desktop bus's.
    run->environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + run->path("no-bus"));
    program = run->start();
    if (!program)
        return false;
    QDeadlineTimer deadline(ProgramRun::HangMs);
    while (mainWindow.isEmpty() && program->state() == QProcess::Running && !deadline.hasExpired()) {
        mainWindow = session->search({"--name", "^Tamsel$"}).first();
        QThread::msleep(20);
    }
    return !mainWindow.isEmpty();
}

QByteArray TestProgramTray::iconWindow() const
{
    // The main window and the native windows of its widgets.
    static const QRegularExpression windowId(QStringLiteral("0x[0-9a-f]+"));
    QSet<QByteArray> inMain{mainWindow};
    const QString tree = QString::fromLatin1(session->outputOf("xwininfo", {"-tree", "-id", mainWindow}));
    for (const QRegularExpressionMatch& match : windowId.globalMatch(tree))
        inMain.insert(QByteArray::number(match.captured().toULongLong(nullptr, 16)));
    for (const QByteArray& window : session->search({"--pid", QString::number(program->processId())})) {
        if (!window.isEmpty() && !inMain.contains(window))
            return window;
    }
    return {};
}

bool TestProgramTray::closeByTitleBar() const
{
    // The close button ends the 32-pixel title bar, 8 pixels from the right.
    const QSize size = session->sizeOf(mainWindow);
    return size.isValid() && session->click(mainWindow, QPoint(size.width() - 14, 16));
}

bool TestProgramTray::waitForState(const QString& state) const
{
    QDeadlineTimer deadline(ProgramRun::HangMs);
    for (;;) {
        QString now = session->wmState(mainWindow);
        if (now.isEmpty())
            now = QStringLiteral("Withdrawn");
        if (now == state && session->isViewable(mainWindow) == (state == QLatin1String("Normal")))
            return true;
        if (deadline.hasExpired() || program->state() != QProcess::Running) {
            qWarning("window state %s, wanted %s", qPrintable(now), qPrintable(state));
            return false;
        }
        QThread::msleep(20);
    }
}

void TestProgramTray::closeHidesToTrayAndIconBringsBack()
{
    QVERIFY2(startProgram(), qPrintable(run->endedHow(program)));
    QTRY_VERIFY_WITH_TIMEOUT(!iconWindow().isEmpty(), ProgramRun::HangMs);
    QVERIFY(waitForState("Normal"));

    for (int round = 0; round < 2; ++round) {
        QVERIFY(closeByTitleBar());
        QVERIFY(waitForState("Withdrawn"));
        const QByteArray icon = iconWindow();
        QVERIFY2(!icon.isEmpty(), "the icon stays in the tray");
        QVERIFY(session->click(icon, QPoint(8, 8)));
        QVERIFY(waitForState("Normal"));
    }
}

void TestProgramTray::closeAfterTrayEndedMinimises()
{
    QVERIFY2(startProgram(), qPrintable(run->endedHow(program)));
    QTRY_VERIFY_WITH_TIMEOUT(!iconWindow().isEmpty(), ProgramRun::HangMs);
    QVERIFY(waitForState("Normal"));

    QVERIFY(session->endTray());
    // The icon goes with the tray.
    QTRY_VERIFY_WITH_TIMEOUT(iconWindow().isEmpty(), ProgramRun::HangMs);
    QVERIFY(closeByTitleBar());
    QVERIFY(waitForState("Iconic"));
    QCOMPARE(program->state(), QProcess::Running);

    // Restored by the window manager, then the tray starts again: it gets
    // the icon back and takes the window at the next close.
    QVERIFY(session->x11("xdotool", {"windowactivate", mainWindow}));
    QVERIFY(waitForState("Normal"));
    QVERIFY(session->startTray());
    QTRY_VERIFY_WITH_TIMEOUT(!iconWindow().isEmpty(), ProgramRun::HangMs);
    QVERIFY(closeByTitleBar());
    QVERIFY(waitForState("Withdrawn"));
    QVERIFY(session->click(iconWindow(), QPoint(8, 8)));
    QVERIFY(waitForState("Normal"));
}

void TestProgramTray::trayEndingWhileHiddenBringsWindowBack()
{
    QVERIFY2(startProgram(), qPrintable(run->endedHow(program)));
    QTRY_VERIFY_WITH_TIMEOUT(!iconWindow().isEmpty(), ProgramRun::HangMs);
    QVERIFY(waitForState("Normal"));
    QVERIFY(closeByTitleBar());
    QVERIFY(waitForState("Withdrawn"));

    QVERIFY(session->endTray());
    QVERIFY(waitForState("Iconic"));
    QVERIFY(session->x11("xdotool", {"windowactivate", mainWindow}));
    QVERIFY(waitForState("Normal"));
}

QTEST_MAIN(TestProgramTray)
#include "test_program_tray.moc"
