#pragma once

#include "widgets/FrameLessTitleBar.h"

#include "Base/Logger.h"

#include <QMainWindow>
#include <QVBoxLayout>

// Mixed into a window class T (a QWidget subclass): puts a FrameLessTitleBar at
// the top of the window's vertical layout.
template <typename T>
class WidgetThemeBase
{
public:
    virtual ~WidgetThemeBase() {}

    virtual bool hasTitleBar() { return false; }

    // Call after the window's own layout exists. A window (or, for a main
    // window, its central widget) without a QVBoxLayout gets no bar.
    virtual void installTitleBar()
    {
        QWidget* widget = static_cast<T*>(this);
        if (auto* mainWindow = qobject_cast<QMainWindow*>(widget)) {
            widget = mainWindow->centralWidget();
            if (!widget)
                return;
        }
        if (!hasTitleBar())
            return;
        auto* layout = qobject_cast<QVBoxLayout*>(widget->layout());
        if (!layout)
            return;
        if (Base::Logger* logger = Base::Logger::getSingletonPtr())
            logger->writeDebug(layout->objectName().toStdWString());
        titleBar = new FrameLessTitleBar(widget);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(titleBar->sizePolicy().hasHeightForWidth());
        titleBar->setSizePolicy(policy);
        layout->insertWidget(0, titleBar);
    }

protected:
    FrameLessTitleBar* titleBar = nullptr;
};
