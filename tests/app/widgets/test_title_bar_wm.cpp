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
    manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    QVERIFY(manager.waitForStarted(5000));
    // The manager is up once it publishes its desktops on the root window.
    QTRY_VERIFY_WITH_TIMEOUT(xdotool({"get_num_desktops"}), 30000);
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
    BarWindow<FrameLessTitleBar> w(30);
    w.window.setWindowFlag(Qt::FramelessWindowHint);
    w.window.move(100, 80);
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window, 30000));
    QTest::qWait(300);
    const QPoint start = w.window.pos();
    const QPoint grab = w.bar->mapToGlobal(QPoint(400, 12));

    QVERIFY(xdotool({"mousemove", QString::number(grab.x()), QString::number(grab.y())}));
    QTest::qWait(100);
    QVERIFY(xdotool({"mousedown", "1"}));
    QTest::qWait(100);
    for (int step = 1; step <= 8; ++step) {
        QVERIFY(xdotool({"mousemove", QString::number(grab.x() + step * 10), QString::number(grab.y() + step * 8)}));
        QTest::qWait(50);
    }
    QVERIFY(xdotool({"mouseup", "1"}));

    const auto movedBy = [&] { return w.window.pos() - start; };
    QTRY_VERIFY2_WITH_TIMEOUT(qAbs(movedBy().x() - 80) <= 3 && qAbs(movedBy().y() - 64) <= 3,
                              qPrintable(QStringLiteral("moved by %1,%2").arg(movedBy().x()).arg(movedBy().y())), 10000);
}

QTEST_MAIN(TestTitleBarWm)
#include "test_title_bar_wm.moc"
