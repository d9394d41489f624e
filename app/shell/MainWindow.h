#pragma once

#include "Base/Singleton.h"

#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>

class GroupTagTypeTreeControl;
class MainTitleBar;
class QAction;
class QHBoxLayout;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class WorkAreaWnd;

// The program's one top-level window: frameless, its own title bar on top,
// the group tree on the left and the work area beside it. Closing hides it to
// the tray, whose menu holds the way to end the program. Where no tray is
// there at the close, closing minimises and the title bar's menu offers
// "退出系统" too; a tray that goes away while the window is hidden in it
// brings the window back, minimised.
class MainWindow : public QWidget, public Base::Singleton<MainWindow>
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Shows `text` in the title bar: a header replaces the prefix, a detail
    // follows the prefix and a hyphen (or stands alone without a prefix).
    void showStatusMessage(const QString& text, bool header);

    const QString& currentStatusHeader() const { return statusHeader; }
    MainTitleBar* titleBar() const { return mainTitleWnd; }
    GroupTagTypeTreeControl* groupTree() const { return scrollAreaWidgetContents; }
    WorkAreaWnd* workArea() const { return widget_3; }
    QScrollArea* treeScrollArea() const { return scrollArea; }
    QSystemTrayIcon* systemTrayIcon() const { return trayIcon; }
    // "退出系统" in the title bar's menu, shown only while no tray is available.
    QAction* titleBarQuitAction() const { return titleQuitAction; }
    // Whether the last look found a tray: a close then hides the window.
    bool closesToTray() const { return trayAvailable; }

protected slots:
    void onGroupSelected(int groupId, int days);

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Whether closing hides the window to the tray (true) or minimises it.
    void setTrayAvailable(bool available);
    // Whether a system tray is there now; asked at each close and while the
    // window is hidden in the tray.
    virtual bool systemTrayPresent() const;

private slots:
    void onApplicationStateChanged(Qt::ApplicationState state);

private:
    void setupUi();
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void quit();
    void hideToTray();
    void showFromTray();
    void onTrayWatch();

    QVBoxLayout* verticalLayout = nullptr;
    MainTitleBar* mainTitleWnd = nullptr;
    QWidget* widget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QScrollArea* scrollArea = nullptr;
    GroupTagTypeTreeControl* scrollAreaWidgetContents = nullptr;
    WorkAreaWnd* widget_3 = nullptr;

    QPointer<QSystemTrayIcon> trayIcon;
    QString statusHeader;
    QAction* titleQuitAction = nullptr;
    bool trayAvailable = false;
    // Looks for the tray while the window is hidden in it.
    QTimer* trayWatch = nullptr;
};

BASE_SINGLETON_DECLARE(MainWindow)
