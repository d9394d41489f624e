/*
 * Passes status texts to the main window: dispatch, callable from any thread, invokes onDispatch
 * by name in this object's thread, which drops the text once the window is gone.
 */
#include "shell/MainMessagelistener.h"

#include "shell/MainWindow.h"

MainMessagelistener::MainMessagelistener(MainWindow* window, QObject* parent)
    : QObject(parent)
    , window(window)
{
}

MainMessagelistener::~MainMessagelistener() = default;

void MainMessagelistener::dispatch(const QString& message, bool header)
{
    QMetaObject::invokeMethod(this, "onDispatch", Qt::AutoConnection, Q_ARG(QString, message), Q_ARG(bool, header));
}

void MainMessagelistener::onDispatch(QString message, bool header)
{
    if (window)
        window->showStatusMessage(message, header);
}
