#pragma once

#include "widgets/TitleBarMover.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;

// The main window's title bar: logo, title, status line, a menu with the two
// picture dialogs, and minimise, maximise/restore and close buttons. Dragging
// it moves the window; a double click toggles maximised and normal.
class MainTitleBar : public QWidget
{
    Q_OBJECT
public:
    explicit MainTitleBar(QWidget* parent = nullptr);
    ~MainTitleBar() override;

    void setMessage(const QString& message);
    void setLogo(const QString& resourcePath);

signals:
    void sigMax();
    void sigMin();
    void sigRestore();
    void sigClose();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUi();
    void retranslateUi();
    void toggleMaximized();
    void openContactDialog();
    void openPaymentDialog();

    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* logoLabel = nullptr;
    QLabel* titleBarAppTitle = nullptr;
    QLabel* messageLabel = nullptr;
    QPushButton* pushButton = nullptr;
    QPushButton* titleBarMinBtn = nullptr;
    QPushButton* titleBarRestoreBtn = nullptr;
    QPushButton* titleBarCloseBtn = nullptr;

    TitleBarMover mover;
    QMenu* menu = nullptr;
};
