/*
 * Tests the frameless title bar and dialog through their forms, signals and mouse handling.
 * BarWindow puts a bar in a shown window whose maximise and restore signals are connected as an
 * owner would connect them, so tests can click buttons, double-click or drag the bar and then
 * check the window's state and position. The installTitleBar slots check where a bar is inserted
 * into an existing layout and that one log line is written, read back through a LineCollector
 * registered on a logger in initTestCase. The last slot creates both classes by name through the
 * meta-type registry.
 */
#include "widgets/FrameLessDialog.h"
#include "widgets/FrameLessTitleBar.h"
#include "widgets/WidgetMetaTypes.h"
#include "WidgetTestUtil.h"

#include "Base/Logger.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Keeps every line the logger writes, ignoring the first argument, so installTitleBar can count
// the lines it caused; it is built with the same argument as the logger.
class LineCollector : public Base::LogListener
{
public:
    LineCollector() : Base::LogListener(15) {}
    void write(long long, const std::wstring& line) override { lines.append(QString::fromStdWString(line)); }
    QStringList lines;
};

// A main window given the title-bar support of WidgetThemeBase; bar() reads the titleBar member it
// inherits from there.
class ThemedMainWindow : public QMainWindow, public WidgetThemeBase<ThemedMainWindow>
{
public:
    bool hasTitleBar() override { return true; }
    FrameLessTitleBar* bar() const { return titleBar; }
};

using FrameLessWindow = BarWindow<FrameLessTitleBar>;

} // namespace

class TestFrameLess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void titleBarForm();
    void toggleSequence_data();
    void toggleSequence();
    void toggleFollowsWindowState();
    void barWithoutWindow();
    void dragMovesWindow();
    void noDragWhileMaximized();
    void pressOnButtonStartsNoDrag();
    void barInDialogMovesTheDialog();
    void dialogForm();
    void installTitleBar_data();
    void installTitleBar();
    void installTitleBarInMainWindow();
    void createdByType_data();
    void createdByType();

private:
    // Points at the static collector from initTestCase, which gathers lines over the whole run, so
    // tests clear it before they act.
    LineCollector* log = nullptr;
};

void TestFrameLess::initTestCase()
{
    // Both are static so they outlive this slot; a collector on the stack would leave the logger
    // holding a dangling listener once the slot returns.
    static Base::Logger logger(15);
    static LineCollector collector;
    logger.addListener(&collector);
    log = &collector;
}

void TestFrameLess::titleBarForm()
{
    FrameLessTitleBar bar;
    QCOMPARE(bar.objectName(), QStringLiteral("FrameLessTitleBar"));
    // verifyCreatedByType expects the same 828 by 30 for an instance made by name.
    QCOMPARE(bar.size(), QSize(828, 30));
    QCOMPARE(bar.windowTitle(), QStringLiteral("FrameLessTitleBar"));
    const QStringList names{"label", "titleBarAppTitle", "pushButton", "widget_4",
                            "titleBarMinBtn", "titleBarRestoreBtn", "titleBarCloseBtn"};
    for (const QString& name : names)
        QVERIFY2(bar.findChild<QWidget*>(name), qPrintable(name));
    QCOMPARE(bar.findChild<QLabel*>("label")->text(), QStringLiteral("LOGO"));
    QCOMPARE(bar.findChild<QPushButton*>("titleBarMinBtn")->text(), QStringLiteral("-"));
    QCOMPARE(bar.findChild<QPushButton*>("titleBarRestoreBtn")->text(), QStringLiteral("口"));
    QCOMPARE(bar.findChild<QPushButton*>("titleBarCloseBtn")->text(), QStringLiteral("X"));
    QCOMPARE(bar.findChild<QPushButton*>("titleBarCloseBtn")->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(bar.findChild<QHBoxLayout*>("horizontalLayout_2"));
    QCOMPARE(bar.findChild<QHBoxLayout*>("horizontalLayout_3")->spacing(), 1);

    // Close and minimise only emit signals here, since nothing is connected to them, so only their
    // counts are checked.
    QSignalSpy closed(&bar, &FrameLessTitleBar::sigClose);
    QSignalSpy minimised(&bar, &FrameLessTitleBar::sigMin);
    bar.findChild<QPushButton*>("titleBarCloseBtn")->click();
    bar.findChild<QPushButton*>("titleBarMinBtn")->click();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(minimised.count(), 1);
}

void TestFrameLess::toggleSequence_data()
{
    QTest::addColumn<bool>("byDoubleClick");
    QTest::newRow("restore button") << false;
    QTest::newRow("double click on the bar") << true;
}

void TestFrameLess::toggleSequence()
{
    QFETCH(bool, byDoubleClick);
    // Both ways of toggling run one sequence: maximise, restore, maximise again, with the window
    // state checked after the first two.
    FrameLessWindow w(30);
    QSignalSpy maxSpy(w.bar, &FrameLessTitleBar::sigMax);
    QSignalSpy restoreSpy(w.bar, &FrameLessTitleBar::sigRestore);
    auto toggle = [&] {
        if (byDoubleClick)
            doubleClick(w.bar, QPoint(200, 10));
        else
            w.button("titleBarRestoreBtn")->click();
    };
    toggle();
    QCOMPARE(maxSpy.count(), 1);
    QVERIFY(w.window.isMaximized());
    toggle();
    QCOMPARE(restoreSpy.count(), 1);
    QVERIFY(!w.window.isMaximized());
    // The third toggle emits sigMax again while restore stays at one, so the toggle keeps
    // alternating rather than stopping after one round.
    toggle();
    QCOMPARE(maxSpy.count(), 2);
    QCOMPARE(restoreSpy.count(), 1);
}

void TestFrameLess::toggleFollowsWindowState()
{
    FrameLessWindow w(30);
    QSignalSpy maxSpy(w.bar, &FrameLessTitleBar::sigMax);
    QSignalSpy restoreSpy(w.bar, &FrameLessTitleBar::sigRestore);
    // Maximised by other means (tray, window manager): the bar offers restore.
    w.window.showMaximized();
    // The window was maximised without the bar, yet the bar's first click emits sigRestore, so the
    // choice follows the window's actual state.
    w.button("titleBarRestoreBtn")->click();
    QCOMPARE(restoreSpy.count(), 1);
    QCOMPARE(maxSpy.count(), 0);
    // Maximised through the bar, then restored by other means: it offers maximise.
    w.button("titleBarRestoreBtn")->click();
    QCOMPARE(maxSpy.count(), 1);
    // Restored without the bar, the window is normal again, so the next click emits sigMax, for
    // totals of two maximise and one restore.
    w.window.showNormal();
    w.button("titleBarRestoreBtn")->click();
    QCOMPARE(maxSpy.count(), 2);
    QCOMPARE(restoreSpy.count(), 1);
}

void TestFrameLess::barWithoutWindow()
{
    FrameLessTitleBar bar;
    QSignalSpy maxSpy(&bar, &FrameLessTitleBar::sigMax);
    QSignalSpy restoreSpy(&bar, &FrameLessTitleBar::sigRestore);
    QPushButton* restore = bar.findChild<QPushButton*>("titleBarRestoreBtn");
    // Nothing is connected, so the bar's own window never changes state, yet three clicks give
    // maximise, restore, maximise: two and one.
    restore->click();
    restore->click();
    restore->click();
    QCOMPARE(maxSpy.count(), 2);
    QCOMPARE(restoreSpy.count(), 1);
    const QPoint before = bar.pos();
    // The bar is its own top-level here, and a drag leaves its position unchanged.
    dragBy(&bar, QPoint(5, 5), QPoint(40, 40));
    QCOMPARE(bar.pos(), before);
}

void TestFrameLess::dragMovesWindow()
{
    FrameLessWindow w(30);
    const QPoint start = w.window.pos();
    // sendMouse passes explicit global points, so the window moving under the mouse does not
    // distort the two move steps.
    dragBy(w.bar, QPoint(300, 12), QPoint(30, 10));
    QCOMPARE(w.window.pos(), start + QPoint(30, 10));
    // After the release moves do nothing.
    sendMouse(w.bar, QEvent::MouseMove, QPoint(350, 40), w.bar->mapToGlobal(QPoint(350, 40)), Qt::NoButton,
              Qt::NoButton);
    QCOMPARE(w.window.pos(), start + QPoint(30, 10));
    // A second drag starts from where the window stands now.
    dragBy(w.bar, QPoint(100, 5), QPoint(-50, 25));
    QCOMPARE(w.window.pos(), start + QPoint(-20, 35));
}

void TestFrameLess::noDragWhileMaximized()
{
    FrameLessWindow w(30);
    doubleClick(w.bar, QPoint(200, 10));
    QVERIFY(w.window.isMaximized());
    const QPoint maximisedPos = w.window.pos();
    // A drag on a maximised window does nothing; the position read before must hold.
    dragBy(w.bar, QPoint(200, 10), QPoint(60, 60));
    QCOMPARE(w.window.pos(), maximisedPos);
    // A second double click restores, and dragging works again.
    doubleClick(w.bar, QPoint(200, 10));
    QVERIFY(!w.window.isMaximized());
    const QPoint normalPos = w.window.pos();
    dragBy(w.bar, QPoint(200, 10), QPoint(15, 5));
    QCOMPARE(w.window.pos(), normalPos + QPoint(15, 5));
}

void TestFrameLess::pressOnButtonStartsNoDrag()
{
    FrameLessWindow w(30);
    QPushButton* minBtn = w.button("titleBarMinBtn");
    const QPoint start = w.window.pos();
    const QPoint local(5, 5);
    // The press goes to the minimise button, not the bar, so the move sent to the bar has no drag
    // to continue and the window stays put.
    sendMouse(minBtn, QEvent::MouseButtonPress, local, minBtn->mapToGlobal(local));
    sendMouse(w.bar, QEvent::MouseMove, QPoint(300, 30), minBtn->mapToGlobal(local) + QPoint(40, 40),
              Qt::NoButton);
    sendMouse(minBtn, QEvent::MouseButtonRelease, local, minBtn->mapToGlobal(local), Qt::LeftButton,
              Qt::NoButton);
    QCOMPARE(w.window.pos(), start);
}

void TestFrameLess::barInDialogMovesTheDialog()
{
    QWidget owner;
    owner.move(10, 10);
    owner.show();
    // The owner is the dialog's parent; the drag must move the dialog, the bar's own window, and
    // leave the owner at (10, 10).
    FrameLessDialog dialog(&owner);
    auto* layout = new QVBoxLayout(&dialog);
    // A vertical layout named verticalLayout is the arrangement that installTitleBar_data shows
    // gets a bar.
    layout->setObjectName("verticalLayout");
    dialog.installTitleBar();
    dialog.move(200, 150);
    dialog.show();
    FrameLessTitleBar* bar = dialog.frameLessTitleBar();
    QVERIFY(bar);
    const QPoint dialogStart = dialog.pos();
    dragBy(bar, QPoint(20, 10), QPoint(30, 10));
    QCOMPARE(dialog.pos(), dialogStart + QPoint(30, 10));
    QCOMPARE(owner.pos(), QPoint(10, 10));
}

void TestFrameLess::dialogForm()
{
    FrameLessDialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("FrameLessDialog"));
    QCOMPARE(dialog.size(), QSize(400, 300));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("FrameLessDialog"));
    // The flags are compared whole, so any extra flag on the form would fail this.
    QCOMPARE(dialog.windowFlags(), Qt::Dialog | Qt::FramelessWindowHint);
    QVERIFY(dialog.testAttribute(Qt::WA_MouseTracking));
    QVERIFY(dialog.hasTitleBar());
    // hasTitleBar is true, but no bar exists until installTitleBar is called, and the form has no
    // layout yet.
    QVERIFY(!dialog.frameLessTitleBar());
    QVERIFY(!dialog.layout());
}

void TestFrameLess::installTitleBar_data()
{
    QTest::addColumn<QString>("layoutKind");
    QTest::addColumn<bool>("expectBar");
    QTest::newRow("no layout") << "none" << false;
    QTest::newRow("horizontal layout") << "horizontal" << false;
    QTest::newRow("vertical layout") << "vertical" << true;
}

void TestFrameLess::installTitleBar()
{
    QFETCH(QString, layoutKind);
    QFETCH(bool, expectBar);
    // The collector is shared across the run, so earlier lines are cleared before this case counts
    // its own.
    log->lines.clear();
    FrameLessDialog dialog;
    QLabel* content = nullptr;
    if (layoutKind == QLatin1String("horizontal")) {
        // The horizontal layout stays unnamed and empty; it gets no bar and no log line.
        new QHBoxLayout(&dialog);
    } else if (layoutKind == QLatin1String("vertical")) {
        auto* layout = new QVBoxLayout(&dialog);
        layout->setObjectName("verticalLayout");
        content = new QLabel(QStringLiteral("content"), &dialog);
        layout->addWidget(content);
    }
    dialog.installTitleBar();

    FrameLessTitleBar* bar = dialog.frameLessTitleBar();
    QCOMPARE(bool(bar), expectBar);
    QCOMPARE(bool(dialog.findChild<FrameLessTitleBar*>()), expectBar);
    if (!expectBar) {
        QVERIFY(log->lines.isEmpty());
        return;
    }
    QCOMPARE(log->lines.size(), 1);
    // The single log line ends with the object name of the layout the bar went into.
    QVERIFY(log->lines.first().endsWith(QStringLiteral("verticalLayout")));
    QCOMPARE(bar->parentWidget(), &dialog);
    // The bar goes in at index 0, ahead of the content already in the layout, and expands
    // horizontally.
    QCOMPARE(dialog.layout()->itemAt(0)->widget(), bar);
    QCOMPARE(dialog.layout()->itemAt(1)->widget(), content);
    QCOMPARE(bar->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(bar->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
}

void TestFrameLess::installTitleBarInMainWindow()
{
    ThemedMainWindow bare;
    // A main window without a central widget gets no bar.
    bare.installTitleBar();
    QVERIFY(!bare.bar());

    ThemedMainWindow window;
    auto* central = new QWidget(&window);
    new QVBoxLayout(central);
    window.setCentralWidget(central);
    window.installTitleBar();
    QVERIFY(window.bar());
    // Here the vertical layout has no object name, and the bar is parented to the central widget
    // that holds it, not to the main window.
    QCOMPARE(window.bar()->parentWidget(), central);
}

void TestFrameLess::createdByType_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QSize>("size");
    QTest::newRow("dialog") << "FrameLessDialog" << QSize(400, 300);
    QTest::newRow("title bar") << "FrameLessTitleBar" << QSize(828, 30);
}

void TestFrameLess::createdByType()
{
    QFETCH(QString, className);
    QFETCH(QSize, size);
    // Registration must come before the lookup by name, and QMetaType::fromName finds no valid
    // type for a class not yet registered.
    registerWidgetMetaTypes();
    verifyCreatedByType(className, size);
}

QTEST_MAIN(TestFrameLess)
#include "test_frameless.moc"
