#include "widgets/TitleBarMover.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

TitleBarMover::TitleBarMover(QWidget* bar)
    : topWindow(nullptr)
{
    // The nearest ancestor that is a window: a bar inside a dialog moves the
    // dialog, not the window the dialog belongs to.
    for (QWidget* w = bar ? bar->parentWidget() : nullptr; w; w = w->parentWidget()) {
        topWindow = w;
        if (w->isWindow())
            break;
    }
}

bool TitleBarMover::isMaximized() const
{
    return topWindow ? topWindow->isMaximized() : maximized;
}

bool TitleBarMover::toggle()
{
    const bool wasMaximized = isMaximized();
    maximized = !wasMaximized;
    return wasMaximized;
}

void TitleBarMover::press(const QPoint& globalPos)
{
    if (isMaximized())
        return;
    dragging = true;
    systemMoveTried = false;
    pressPos = globalPos;
    if (topWindow)
        windowPos = topWindow->pos();
}

void TitleBarMover::move(const QPoint& globalPos)
{
    if (!topWindow || !dragging)
        return;
    // Where windows can be placed (X11, Windows) the window follows the
    // pointer by the distance moved; asking the window manager to move it
    // starts from where the pointer is then, and some managers put the
    // window's corner there. Wayland lets only the compositor move windows.
    if (!systemMoveTried && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        systemMoveTried = true;
        QWindow* handle = topWindow->windowHandle();
        if (handle && handle->startSystemMove()) {
            // The platform moves the window until the button is released.
            dragging = false;
            return;
        }
    }
    topWindow->move(globalPos - pressPos + windowPos);
}

void TitleBarMover::release()
{
    dragging = false;
}
