/*
 * Builds the frameless main window (title bar, group tree and work area) and its tray icon.
 * Closing never ends the process: closeEvent hides the window to the tray, or minimises it when no
 * tray is present. Only quit(), reached from the tray menu or from the title bar menu's extra
 * entry, exits. While hidden, a timer checks once a second that the tray still exists and brings
 * the window back minimised if it is gone. Status texts from MessageManager reach the title bar
 * through showStatusMessage.
 */
#include "shell/MainWindow.h"

#include "browser/WorkAreaWnd.h"
#include "common/FileGroupConditionManager.h"
#include "common/MessageManager.h"
#include "shell/MainTitleBar.h"
#include "tree/GroupTagTypeTreeControl.h"
#include "widgets/BackgroundWidget.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

BASE_SINGLETON_DEFINE(MainWindow)

namespace {

// The same text labels the quit entry in both the tray menu and the title bar menu.
const QString QuitText = QStringLiteral("退出系统");
// How often a window hidden in the tray looks whether the tray is still there.
constexpr int TrayWatchMs = 1000;

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent)
{
    setupUi();

    const QIcon icon(QStringLiteral(":/Corvane/qres/icon.ico"));
    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setIcon(icon);
    trayIcon->setVisible(true);

    // The tray menu lives as long as the process.
    QMenu* trayMenu = new QMenu();
    QAction* quitAction = trayMenu->addAction(QuitText);
    // An empty key sequence clears any shortcut on the quit entry.
    quitAction->setShortcut(QKeySequence());
    connect(quitAction, &QAction::triggered, this, &MainWindow::quit, Qt::DirectConnection);
    trayIcon->setContextMenu(trayMenu);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::onTrayActivated, Qt::DirectConnection);

    setWindowTitle(QStringLiteral("Tamsel"));
    // The window is registered only if a MessageManager exists at this point.
    if (MessageManager* messages = MessageManager::getSingletonPtr())
        messages->setMainWindow(this);

    // Without a frame the window has no system title bar; MainTitleBar provides the buttons and
    // the dragging.
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_MouseTracking);
    setWindowIcon(icon);
    mainTitleWnd->setLogo(QStringLiteral(":/Corvane/qres/logo.png"));

    connect(mainTitleWnd, &MainTitleBar::sigClose, this, &QWidget::close, Qt::DirectConnection);
    connect(mainTitleWnd, &MainTitleBar::sigMax, this, &QWidget::showMaximized, Qt::DirectConnection);
    connect(mainTitleWnd, &MainTitleBar::sigMin, this, &QWidget::showMinimized, Qt::DirectConnection);
    connect(mainTitleWnd, &MainTitleBar::sigRestore, this, &QWidget::showNormal, Qt::DirectConnection);
    // Queued, so the selection is handled after the tree's own signal emission has returned.
    connect(scrollAreaWidgetContents, &GroupTagTypeTreeControl::sigSelectedFileGroup, this,
            &MainWindow::onGroupSelected, Qt::QueuedConnection);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &MainWindow::onApplicationStateChanged);

    // Without a tray the title bar's menu is the way out.
    if (QPushButton* menuButton = mainTitleWnd->findChild<QPushButton*>(QStringLiteral("pushButton"),
                                                                        Qt::FindDirectChildrenOnly)) {
        // The quit entry is added only when the title bar's direct child named "pushButton" exists
        // and already has a menu; otherwise titleQuitAction stays null.
        if (QMenu* menu = menuButton->menu()) {
            menu->addSeparator();
            titleQuitAction = menu->addAction(QuitText);
            connect(titleQuitAction, &QAction::triggered, this, &MainWindow::quit, Qt::DirectConnection);
            // The tray is checked again each time the menu opens, so the quit entry is visible
            // exactly when no tray is present at that moment.
            connect(menu, &QMenu::aboutToShow, this, [this] { setTrayAvailable(systemTrayPresent()); });
        }
    }
    // The timer is created stopped; only hideToTray starts it.
    trayWatch = new QTimer(this);
    trayWatch->setInterval(TrayWatchMs);
    connect(trayWatch, &QTimer::timeout, this, &MainWindow::onTrayWatch);
    setTrayAvailable(systemTrayPresent());
}

MainWindow::~MainWindow() = default;

void MainWindow::setupUi()
{
    if (objectName().isEmpty())
        setObjectName("MainWindow");
    resize(865, 674);
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setSpacing(0);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setContentsMargins(2, 0, 2, 2);

    mainTitleWnd = new MainTitleBar(this);
    mainTitleWnd->setObjectName("mainTitleWnd");
    QSizePolicy titlePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    titlePolicy.setHorizontalStretch(0);
    titlePolicy.setVerticalStretch(0);
    titlePolicy.setHeightForWidth(mainTitleWnd->sizePolicy().hasHeightForWidth());
    mainTitleWnd->setSizePolicy(titlePolicy);
    mainTitleWnd->setMinimumSize(QSize(0, 32));
    mainTitleWnd->setMaximumSize(QSize(16777215, 32));
    verticalLayout->addWidget(mainTitleWnd);

    widget = new QWidget(this);
    widget->setObjectName("widget");
    QSizePolicy bodyPolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    bodyPolicy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
    widget->setSizePolicy(bodyPolicy);
    horizontalLayout = new QHBoxLayout(widget);
    horizontalLayout->setSpacing(0);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    scrollArea = new QScrollArea(widget);
    scrollArea->setObjectName("scrollArea");
    scrollArea->setMinimumSize(QSize(220, 0));
    scrollArea->setMaximumSize(QSize(220, 16777215));
    scrollArea->setWidgetResizable(true);
    scrollAreaWidgetContents = new GroupTagTypeTreeControl();
    scrollAreaWidgetContents->setObjectName("scrollAreaWidgetContents");
    scrollAreaWidgetContents->setGeometry(QRect(0, 0, 218, 638));
    QSizePolicy treePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    treePolicy.setHeightForWidth(scrollAreaWidgetContents->sizePolicy().hasHeightForWidth());
    scrollAreaWidgetContents->setSizePolicy(treePolicy);
    scrollArea->setWidget(scrollAreaWidgetContents);
    horizontalLayout->addWidget(scrollArea);

    widget_3 = new WorkAreaWnd(widget);
    widget_3->setObjectName("widget_3");
    QSizePolicy workPolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    workPolicy.setHeightForWidth(widget_3->sizePolicy().hasHeightForWidth());
    widget_3->setSizePolicy(workPolicy);
    horizontalLayout->addWidget(widget_3);

    verticalLayout->addWidget(widget);

    setWindowTitle(QCoreApplication::translate("MainWindow", "MainWindow"));
    QMetaObject::connectSlotsByName(this);
}

void MainWindow::setTrayAvailable(bool available)
{
    trayAvailable = available;
    // Only the title bar's quit entry changes; the tray menu's entry stays as it is.
    if (titleQuitAction)
        titleQuitAction->setVisible(!available);
}

bool MainWindow::systemTrayPresent() const
{
    // On X11 Qt follows the tray's selection owner and forgets a tray whose
    // window is destroyed, in the order of the server's events.
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::onGroupSelected(int groupId, int days)
{
    FileGroupConditionManager& condition = FileGroupConditionManager::getSingleton();
    // The page is set back to 1 before the group changes.
    condition.setPageIndex(1, false);
    condition.setGroup(groupId, days);
}

void MainWindow::onApplicationStateChanged(Qt::ApplicationState state)
{
    // Only looked at: the window keeps whatever state it has.
    const Qt::WindowStates current = windowState();
    Q_UNUSED(state);
    Q_UNUSED(current);
}

void MainWindow::showStatusMessage(const QString& text, bool header)
{
    // A header replaces the stored one and is shown alone. Other texts are appended to it: with
    // header "Scan", the text "a.txt" shows "Scan-a.txt". With no header, the text is shown alone.
    // An empty header clears the prefix for later texts.
    if (header) {
        statusHeader = text;
        mainTitleWnd->setMessage(statusHeader);
    } else if (!statusHeader.isEmpty()) {
        mainTitleWnd->setMessage(statusHeader + QStringLiteral("-%1").arg(text));
    } else {
        mainTitleWnd->setMessage(QStringLiteral("%1").arg(text));
    }
}

void MainWindow::onTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Other activations, such as the context-menu click, are ignored, so the tray menu can open
    // without bringing the window up.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
        return;
    if (isHidden())
        showFromTray();
    // Both checks run, so a window that is hidden and also minimised is shown and then restored.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void MainWindow::quit()
{
    if (trayIcon) {
        // The pointer is cleared so that a second quit does not schedule the icon's deletion
        // again.
        trayIcon->deleteLater();
        trayIcon = nullptr;
    }
    QCoreApplication::exit(0);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The close is always refused, so the title bar's close button never destroys the window; only
    // quit() ends the program.
    event->ignore();
    // The tray the program started with may be gone (a panel restarted or
    // removed): hidden then, the window could not be reached again.
    setTrayAvailable(systemTrayPresent());
    if (trayAvailable)
        hideToTray();
    else
        showMinimized();
}

void MainWindow::hideToTray()
{
    // While hidden, the timer watches for the tray disappearing.
    hide();
    trayWatch->start();
}

void MainWindow::showFromTray()
{
    // On X11 Qt leaves the iconic start state of an earlier minimise in the
    // window's hints once the window manager has restored the window; mapped
    // with it, the window would come back minimised. Setting the state anew
    // writes the hints again.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        const Qt::WindowStates state = windowState();
        // A window that is already minimised is left alone here, and onTrayActivated's
        // showNormal() restores it afterwards.
        if (!(state & Qt::WindowMinimized)) {
            setWindowState(state | Qt::WindowMinimized);
            setWindowState(state);
        }
    }
    show();
}

void MainWindow::onTrayWatch()
{
    // Once the window is visible again by any route, the watch stops itself.
    if (!isHidden()) {
        trayWatch->stop();
        return;
    }
    if (systemTrayPresent())
        return;
    trayWatch->stop();
    setTrayAvailable(false);
    // Without a tray the hidden window would be out of reach, so it is shown minimised instead,
    // and the title bar's quit entry becomes visible.
    showMinimized();
}

void MainWindow::paintEvent(QPaintEvent*)
{
    // A plain QWidget subclass draws no style-sheet background by itself, so the helper paints it.
    paintStyleSheetBackground(this);
}

// The message manager (common) knows the main window by name only; here it
// is known for the widget that the waiting box is shown over.
void MessageManager::setMainWindow(MainWindow* mainWindow)
{
    // MessageManager's setMainWindow is defined here, where MainWindow is a complete type, and it
    // stores the pointer in MessageManager's window field.
    window = mainWindow;
}
