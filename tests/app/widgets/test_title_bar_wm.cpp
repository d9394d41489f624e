// Dragging a frameless window by its title bar under a real window manager
// (openbox on a virtual X screen): the window follows the pointer by the
// distance moved and does not jump to it.

#include "widgets/FrameLessTitleBar.h"
#include "WidgetTestUtil.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

class TestTitleBarWm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void dragUnderWindowManager();

private:
    static bool xdotool(const QStringList& arguments);
    QProcess manager;
    QTemporaryDir startedDir;
};

bool TestTitleBarWm::xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral("xdotool"), arguments);
    tool.waitForFinished(30000);
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

void TestTitleBarWm::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    for (const char* tool : {"openbox", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP("needs openbox and xdotool");
    }
    // The manager is up once it runs its startup command.
    QVERIFY(startedDir.isValid());
    const QString started = startedDir.filePath(QStringLiteral("started"));
    manager.start(QStringLiteral("openbox"),
                  {QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("touch ") + started});
    QVERIFY(manager.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started) || manager.state() == QProcess::NotRunning, 60000);
    QVERIFY2(QFile::exists(started), "openbox ended before it started");
}

void TestTitleBarWm::cleanupTestCase()
{
    if (manager.state() != QProcess::NotRunning) {
        manager.terminate();
        manager.waitForFinished(5000);
    }
}

void TestTitleBarWm::dragUnderWindowManager()
{
    BarWindow<FrameLessTitleBar> w(30, Qt::FramelessWindowHint);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window, 30000));
    // The manager gives a new window the focus once it has taken it in and
    // placed it: only then is the bar where the window says it is.
    QVERIFY(QTest::qWaitForWindowActive(&w.window, 30000));
    const QPoint start = w.window.pos();
    const QPoint grab = w.bar->mapToGlobal(QPoint(400, 12));

    // The server queues the pointer's events in order; the window reads them
    // when the test returns to its event loop.
    QVERIFY(xdotool({"mousemove", QString::number(grab.x()), QString::number(grab.y())}));
    QVERIFY(xdotool({"mousedown", "1"}));
    for (int step = 1; step <= 8; ++step)
        QVERIFY(xdotool({"mousemove", QString::number(grab.x() + step * 10), QString::number(grab.y() + step * 8)}));
    QVERIFY(xdotool({"mouseup", "1"}));

    const auto movedBy = [&] { return w.window.pos() - start; };
    QTRY_VERIFY2_WITH_TIMEOUT(qAbs(movedBy().x() - 80) <= 3 && qAbs(movedBy().y() - 64) <= 3,
                              qPrintable(QStringLiteral("moved by %1,%2").arg(movedBy().x()).arg(movedBy().y())), 10000);
}

QTEST_MAIN(TestTitleBarWm)
#include "test_title_bar_wm.moc"
