/*
 * Declares the title bar. Its mouse handlers feed the TitleBarMover member, which moves the
 * window. The four signals leave minimising, maximising, restoring and closing to whoever owns the
 * bar. Member names double as object names set in setupUi, which style sheets can match.
 */
#pragma once

#include "widgets/TitleBarMover.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The title bar of a frameless window: logo, title, minimise, maximise/restore
// and close. Dragging it moves its window; everything else is signalled.
class FrameLessTitleBar : public QWidget
{
    Q_OBJECT
public:
    explicit FrameLessTitleBar(QWidget* parent = nullptr);
    ~FrameLessTitleBar() override;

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

private:
    void setupUi();
    void retranslateUi();
    void toggleMaximized();

    QVBoxLayout* verticalLayout = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QLabel* label = nullptr;
    QLabel* titleBarAppTitle = nullptr;
    QPushButton* pushButton = nullptr;
    QWidget* widget_4 = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QPushButton* titleBarMinBtn = nullptr;
    QPushButton* titleBarRestoreBtn = nullptr;
    QPushButton* titleBarCloseBtn = nullptr;

    // Receives the global cursor positions from the mouse handlers, and its toggle result chooses
    // between sigRestore and sigMax.
    TitleBarMover mover;
};
