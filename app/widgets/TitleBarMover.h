#pragma once

#include <QPoint>

class QWidget;

// The window handling shared by the title bars: which window a bar moves,
// whether that window is maximised, and dragging it by the bar.
//
// The maximised state is read from the window itself, so it stays right when
// the window is maximised or restored by other means (tray, window manager);
// only a bar without a window keeps its own flag. Dragging hands the move to
// the platform (QWindow::startSystemMove, the only way on Wayland) and moves
// the window by hand where the platform has no system move.
class TitleBarMover
{
public:
    // The window is the window ancestor of `bar` at this moment; none when
    // `bar` has no parent.
    explicit TitleBarMover(QWidget* bar);

    QWidget* window() const { return topWindow; }
    bool isMaximized() const;
    // Records a toggle; returns true when it means "restore" (the window was
    // maximised) and false for "maximise".
    bool toggle();

    void press(const QPoint& globalPos);
    void move(const QPoint& globalPos);
    void release();

private:
    QWidget* topWindow;
    bool maximized = false;
    bool dragging = false;
    bool systemMoveTried = false;
    QPoint pressPos;
    QPoint windowPos;
};
