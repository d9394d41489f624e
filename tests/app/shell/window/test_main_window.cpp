// The main window against the real record services: status line, waiting
// box, closing to the tray (or minimising without one), the tray's activation
// and quit, and the group selection.

#include "../../browser/workarea/WorkAreaTestKit.h"

#include "browser/FileTableView.h"
#include "browser/FileTableViewItem.h"
#include "browser/WorkAreaWnd.h"
#include "common/WaitingMessageBox.h"
#include "shell/MainMessagelistener.h"
#include "shell/MainTitleBar.h"
#include "shell/MainWindow.h"
#include "tree/GroupTagTypeTreeControl.h"
#include "tree/GroupTagTypeTreeNode.h"

#include "Strandel/MessageDispatcher.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QThread>
#include <QTimer>
#include <QtTest>

namespace {

// The window with the tray's presence decided by the test.
class TrayWindow : public MainWindow
{
public:
    // The value systemTrayPresent() returns. Tests change it between closes to make the tray come
    // and go.
    bool trayPresent = false;

protected:
    // Replaces the window's own tray check with the test's flag.
    bool systemTrayPresent() const override { return trayPresent; }
};

QString statusText(const MainWindow& window)
{
    return window.titleBar()->findChild<QLabel*>(QStringLiteral("messageLabel"))->text();
}

// Sends "H:text" as a header and "D:text" as a detail.
void send(const QString& coded)
{
    // Cuts off the two-character prefix and passes "H:" as the header flag. For example, "H:A"
    // becomes ("A", true) and "D:" becomes ("", false).
    Strandel::MessageDispatcher::getSingleton().showMessage(coded.mid(2), coded.startsWith(QLatin1String("H:")));
}

// Eight rounds of waiting for the global thread pool and then running events. Pool tasks may post
// events, and those events may start new tasks, so a single round can leave work pending.
void settle()
{
    for (int i = 0; i < 8; ++i) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // Runs once: opens the shared test world and makes the dispatcher singleton that send() and
    // the listeners use.
    void initTestCase();
    // Resets the world before each test, so records added by one test do not show in the next.
    void init();

    // Checks the window's names, flags, icon and one-action tray menu. It also checks that the
    // tree width and title-bar height stay fixed at three window sizes.
    void form();
    void statusRule_data();
    void statusRule();
    void statusFromWorkerThread();
    void waitingBox();
    void closeToTrayAndBack();
    void closeWithoutTray();
    void trayGoneBeforeClose();
    void trayGoneWhileHidden();
    void quitFromTray();
    void groupSelection();
    void cardsFitTheStartSize();

private:
    WorkAreaWorld world;
};

void TestMainWindow::initTestCase()
{
    QVERIFY(world.open());
    new Strandel::MessageDispatcher(nullptr);
}

void TestMainWindow::init()
{
    world.reset();
}

void TestMainWindow::form()
{
    MainWindow window(nullptr);
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Tamsel"));
    QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(!window.windowIcon().isNull());
    QCOMPARE(MainWindow::getSingletonPtr(), &window);
    QVERIFY(window.systemTrayIcon());
    QVERIFY(!window.systemTrayIcon()->icon().isNull());
    const QList<QAction*> trayActions = window.systemTrayIcon()->contextMenu()->actions();
    QCOMPARE(trayActions.size(), 1);
    QCOMPARE(trayActions.first()->text(), QStringLiteral("退出系统"));

    // The tree keeps 220 pixels whatever the window's size.
    for (const QSize& size : {QSize(865, 674), QSize(1400, 900), QSize(700, 500)}) {
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        // Both layouts are activated at once, so widths are final without waiting for queued
        // layout events.
        window.layout()->activate();
        window.treeScrollArea()->parentWidget()->layout()->activate();
        QCOMPARE(window.treeScrollArea()->width(), 220);
        QCOMPARE(window.titleBar()->height(), 32);
    }
    QCOMPARE(window.treeScrollArea()->widget(), static_cast<QWidget*>(window.groupTree()));
    QCOMPARE(window.workArea()->parentWidget(), window.treeScrollArea()->parentWidget());
}

// Each row pairs coded texts with the label expected after each one. A header shows alone. A
// detail shows as "header-detail" while the header is non-empty, and alone after an empty header.
// Placeholders such as %1 stay as written.
void TestMainWindow::statusRule_data()
{
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("first text alone") << QStringList{"D:系统正在启动..."} << QStringList{"系统正在启动..."};
    QTest::newRow("header then detail") << QStringList{"H:正在扫描C盘", "D:C:\\a.txt"}
                                        << QStringList{"正在扫描C盘", "正在扫描C盘-C:\\a.txt"};
    QTest::newRow("new header") << QStringList{"H:A", "D:x", "H:B", "D:y"} << QStringList{"A", "A-x", "B", "B-y"};
    QTest::newRow("empty header clears") << QStringList{"H:A", "D:x", "H:", "D:z"} << QStringList{"A", "A-x", "", "z"};
    QTest::newRow("placeholders kept") << QStringList{"H:%1", "D:%2 done"} << QStringList{"%1", "%1-%2 done"};
    QTest::newRow("empty detail") << QStringList{"H:A", "D:"} << QStringList{"A", "A-"};
}

void TestMainWindow::statusRule()
{
    QFETCH(QStringList, sent);
    QFETCH(QStringList, shown);
    MainWindow window(nullptr);
    for (int i = 0; i < sent.size(); ++i) {
        // Calls the window directly, with no dispatcher in between.
        window.showStatusMessage(sent.at(i).mid(2), sent.at(i).startsWith(QLatin1String("H:")));
        QCOMPARE(statusText(window), shown.at(i));
    }
}

void TestMainWindow::statusFromWorkerThread()
{
    MainWindow window(nullptr);
    // Ties the window to the dispatcher, so send() reaches it.
    QSharedPointer<MainMessagelistener> listener(new MainMessagelistener(&window, nullptr));
    Strandel::MessageDispatcher::getSingleton().addListener(listener);

    // On the GUI thread a text is shown at once.
    send(QStringLiteral("D:系统正在启动..."));
    QCOMPARE(statusText(window), QStringLiteral("系统正在启动..."));

    // From a worker: shown when the event loop runs, in the order sent.
    QThread* worker = QThread::create([] {
        for (const char* text : {"H:扫描D盘", "D:1", "D:2", "H:扫描E盘", "D:3"})
            send(QString::fromUtf8(text));
    });
    worker->start();
    // The worker has ended, but its texts are still queued for the GUI thread.
    QVERIFY(worker->wait(10000));
    delete worker;
    QCOMPARE(statusText(window), QStringLiteral("系统正在启动..."));
    QCoreApplication::processEvents();
    // Only the last text is visible after the queued texts run in order. It is built from the last
    // header "扫描E盘" and the last detail "3".
    QCOMPARE(statusText(window), QStringLiteral("扫描E盘-3"));
    QCOMPARE(window.currentStatusHeader(), QStringLiteral("扫描E盘"));

    // Texts still queued when the window goes are dropped.
    auto* late = new MainWindow(nullptr);
    QSharedPointer<MainMessagelistener> lateListener(new MainMessagelistener(late, nullptr));
    QThread* sender = QThread::create([&] { lateListener->dispatch(QStringLiteral("late"), false); });
    sender->start();
    QVERIFY(sender->wait(10000));
    delete sender;
    delete late;
    QCoreApplication::processEvents();
}

// Checks the waiting box. It appears only once a window exists, one box is reused for later texts,
// it is centred, and it is shown from worker threads after events run.
void TestMainWindow::waitingBox()
{
    // A manager without a window shows nothing.
    new MessageManager(nullptr);
    MessageManager& messages = MessageManager::getSingleton();
    messages.showWaitingMessage(QStringLiteral("before"));
    QCoreApplication::processEvents();
    QVERIFY(!messages.waitingBox());

    MainWindow window(nullptr);
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
    settle();
    messages.hideWaitingMessage();
    messages.showWaitingMessage(QStringLiteral("第一"));
    messages.showWaitingMessage(QStringLiteral("第二"));
    // A second request changes the text of the same box instead of adding one.
    QCOMPARE(window.findChildren<WaitingMessageBox*>().size(), 1);
    WaitingMessageBox* box = messages.waitingBox();
    QVERIFY(box);
    QCOMPARE(box->parentWidget(), static_cast<QWidget*>(&window));
    QVERIFY(box->isVisible());
    QCOMPARE(box->text(), QStringLiteral("第二"));
    QCOMPARE(box->size(), QSize(427, 104));
    const QPoint centre = window.rect().center();
    // The window is 1000x700, so its rect centre is (499,349) and the box goes to (499-213,
    // 349-52) = (286,297).
    QCOMPARE(box->pos(), QPoint(centre.x() - 427 / 2, centre.y() - 104 / 2));
    messages.hideWaitingMessage();
    QVERIFY(box->isHidden());

    // From a worker thread: shown once the event loop runs.
    QThread* worker = QThread::create([] {
        MessageManager::getSingleton().showWaitingMessage(QStringLiteral("开始加载数据....."));
    });
    worker->start();
    QVERIFY(worker->wait(10000));
    delete worker;
    QVERIFY(box->isHidden());
    QCoreApplication::processEvents();
    QVERIFY(box->isVisible());
    QCOMPARE(box->text(), QStringLiteral("开始加载数据....."));
    messages.hideWaitingMessage();

    // A page query shows it and always hides it.
    window.workArea()->findChild<QPushButton*>(QStringLiteral("pushButton"))->click();
    settle();
    QVERIFY(box->isHidden());
}

void TestMainWindow::closeToTrayAndBack()
{
    TrayWindow window;
    window.trayPresent = true;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));

    // The title bar's close button hides the window when the tray is present.
    window.titleBar()->findChild<QPushButton*>(QStringLiteral("titleBarCloseBtn"))->click();
    QVERIFY(window.isHidden());
    QVERIFY(window.closesToTray());
    // The title-bar quit action is hidden while the tray offers the way out.
    QVERIFY(!window.titleBarQuitAction()->isVisible());
    // Other activations (the context menu) leave it in the tray.
    emit window.systemTrayIcon()->activated(QSystemTrayIcon::Context);
    QVERIFY(window.isHidden());
    emit window.systemTrayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(window.isVisible());

    // A minimised window is restored by a double click on the tray icon, as well as shown.
    window.showMinimized();
    QTRY_VERIFY(window.isMinimized());
    emit window.systemTrayIcon()->activated(QSystemTrayIcon::DoubleClick);
    QTRY_VERIFY(!window.isMinimized());
    QVERIFY(window.isVisible());

    // The system's close command behaves the same.
    QVERIFY(!window.close());
    QVERIFY(window.isHidden());
    emit window.systemTrayIcon()->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(window.isVisible());
}

void TestMainWindow::closeWithoutTray()
{
    TrayWindow window;
    window.trayPresent = false;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
    window.titleBar()->findChild<QPushButton*>(QStringLiteral("titleBarCloseBtn"))->click();
    // Without a tray, the close minimises the window instead of hiding it.
    QVERIFY(!window.isHidden());
    QTRY_VERIFY(window.isMinimized());

    // The way out is in the title bar's menu.
    QAction* quit = window.titleBarQuitAction();
    QVERIFY(quit);
    QVERIFY(quit->isVisible());
    QCOMPARE(quit->text(), QStringLiteral("退出系统"));
    QPushButton* menuButton =
        window.titleBar()->findChild<QPushButton*>(QStringLiteral("pushButton"), Qt::FindDirectChildrenOnly);
    QVERIFY(menuButton->menu()->actions().contains(quit));
    // The trigger is queued to run inside exec(). The 10-second timer ends the loop with 99, so a
    // quit that never comes fails the comparison instead of hanging.
    QTimer::singleShot(0, quit, &QAction::trigger);
    QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
}

// The tray is looked for at each close, not once at the start.
void TestMainWindow::trayGoneBeforeClose()
{
    TrayWindow window;
    window.trayPresent = true;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
    QPushButton* closeButton = window.titleBar()->findChild<QPushButton*>(QStringLiteral("titleBarCloseBtn"));
    closeButton->click();
    QVERIFY(window.isHidden());
    emit window.systemTrayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(window.isVisible());

    // Changed after the first close, which only passes if the check is made again at the next
    // close.
    window.trayPresent = false;
    closeButton->click();
    QVERIFY(!window.isHidden());
    QTRY_VERIFY(window.isMinimized());
    QVERIFY(!window.closesToTray());
    QVERIFY(window.titleBarQuitAction()->isVisible());

    // A tray that comes back takes the window again.
    window.showNormal();
    QTRY_VERIFY(!window.isMinimized());
    window.trayPresent = true;
    QVERIFY(!window.close());
    QVERIFY(window.isHidden());
    QVERIFY(!window.titleBarQuitAction()->isVisible());
}

// Hidden in a tray that then goes away: the window comes back minimised.
void TestMainWindow::trayGoneWhileHidden()
{
    TrayWindow window;
    window.trayPresent = true;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
    QVERIFY(!window.close());
    QVERIFY(window.isHidden());
    window.trayPresent = false;
    // Nothing is called here: the window must notice the missing tray by itself, so the test polls
    // for up to 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isHidden(), 30000);
    QTRY_VERIFY(window.isMinimized());
    QVERIFY(window.titleBarQuitAction()->isVisible());
}

void TestMainWindow::quitFromTray()
{
    MainWindow window(nullptr);
    window.show();
    // A QPointer, so the icon's deletion can be seen after the loop ends.
    QPointer<QSystemTrayIcon> tray = window.systemTrayIcon();
    QAction* quit = tray->contextMenu()->actions().first();
    // The application's event loop ends with exit code 0.
    QTimer::singleShot(0, quit, &QAction::trigger);
    QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!window.systemTrayIcon());
    // Deferred deletions posted during the quit still wait in the queue after exec() returns. They
    // are run here before checking that the icon is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!tray);
}

void TestMainWindow::groupSelection()
{
    MainWindow window(nullptr);
    settle();
    // The false leaves this page change unannounced.
    world.condition->setPageIndex(4, false);
    const quint64 started = window.workArea()->startedQueries();

    emit window.groupTree()->sigSelectedFileGroup(7, 3);
    // Handled when the event loop next runs.
    int groupId = 0;
    int days = 0;
    world.condition->getGroup(groupId, days);
    // The selection is still unset because the signal is handled later.
    QCOMPARE(groupId, -1);
    QCoreApplication::processEvents();
    world.condition->getGroup(groupId, days);
    QCOMPARE(groupId, 7);
    QCOMPARE(days, 3);
    int page = 0;
    int size = 0;
    world.condition->getPage(page, size);
    // A new group sends the list back to page 1 and starts exactly one query.
    QCOMPARE(page, 1);
    QCOMPARE(window.workArea()->startedQueries(), started + 1);
    settle();

    // A click on a row of the tree: the window goes back to page 1 silently,
    // then sets the group, whose change is the only one announced.
    world.condition->setPageIndex(3, false);
    QStringList heard;
    QObject receiver;
    // Records each announced part with the page index at the moment it is heard. "4@1" means part
    // 4 was announced once, with the page already at 1.
    connect(world.condition.get(), &FileGroupConditionManager::sigConditionChange, &receiver, [&](qlonglong part) {
        int pageIndex = 0;
        int pageSize = 0;
        world.condition->getPage(pageIndex, pageSize);
        heard << QStringLiteral("%1@%2").arg(part).arg(pageIndex);
    });
    GroupTagTypeTreeNode* row = nullptr;
    for (GroupTagTypeTreeNode* node : window.groupTree()->findChildren<GroupTagTypeTreeNode*>()) {
        if (node->name() == QStringLiteral("最近7天修改"))
            row = node;
    }
    QVERIFY(row);
    // A left click inside the row found by its name.
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(30, 10));
    QTRY_COMPARE(heard, QStringList{QStringLiteral("4@1")});
    world.condition->getGroup(groupId, days);
    // This row sets group 0 with a 7-day span.
    QCOMPARE(groupId, 0);
    QCOMPARE(days, 7);
    settle();
}

// Adds 40 files, each with a long name and eight tags. Loading their cards at two page sizes must
// leave the window at its start size.
void TestMainWindow::cardsFitTheStartSize()
{
    // Long paths and many tags: loading cards never widens the window, and
    // the cards take the list's width.
    const QString longName = QString(QStringLiteral("很长的文件名_")).repeated(12);
    const GroupTagTypeDataPtr category = ClassificationTest::addRecord(QStringLiteral("工作"), 0);
    std::vector<GroupTagTypeDataPtr> tags;
    for (int t = 0; t < 8; ++t)
        tags.push_back(ClassificationTest::addRecord(QStringLiteral("标签名称%1").arg(t), 1));
    for (int i = 0; i < 40; ++i) {
        const FileDataPtr record = world.addFile(longName + QStringLiteral("%1.txt").arg(i));
        QVERIFY(record);
        for (const GroupTagTypeDataPtr& tag : tags)
            FileDataService::getSingleton().addTagRelation(record->id, tag->id);
    }
    MainWindow window(nullptr);
    const QSize startSize = window.size();
    // The window's starting size, which every later check compares against.
    QCOMPARE(startSize, QSize(865, 674));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
    FileTableView* list = window.workArea()->fileTable();
    // Waits until all cards are built, then checks three things: the window size is unchanged, the
    // list body fits the viewport, and each card and each of its group boxes ends inside its
    // container.
    const auto checkFits = [&]() {
        QTRY_VERIFY(list->body()->allCardsBuilt() && !list->body()->cards().isEmpty());
        settle();
        QCOMPARE(window.size(), startSize);
        const int viewport = list->scrollArea()->viewport()->width();
        QVERIFY(list->body()->width() <= viewport);
        for (const QSharedPointer<FileTableViewItem>& card : list->body()->cards()) {
            QVERIFY(card->geometry().right() < viewport);
            for (const QGroupBox* box : card->findChildren<QGroupBox*>())
                QVERIFY(box->mapTo(card.data(), QPoint(box->width(), 0)).x() <= card->width());
        }
    };
    checkFits();
    // Another page size: still the same window.
    window.workArea()->findChild<QComboBox*>(QStringLiteral("comboBox"))->setCurrentIndex(0);
    checkFits();
}

// Builds the application and runs each private slot in order, calling init() before each test.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
