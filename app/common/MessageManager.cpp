/*
 * Sends waiting-box requests to the manager's thread, creates the box over the main window once,
 * and then reuses it.
 */
#include "common/MessageManager.h"

#include "common/WaitingMessageBox.h"

BASE_SINGLETON_DEFINE(MessageManager)

MessageManager::MessageManager(QObject* parent)
    : QObject(parent)
{
}

MessageManager::~MessageManager() = default;

void MessageManager::showWaitingMessage(const QString& text)
{
    // AutoConnection runs the slot at once on the manager's own thread and queues it otherwise.
    // The slot is looked up by its name.
    QMetaObject::invokeMethod(this, "onShowWaitingMessage", Qt::AutoConnection, Q_ARG(QString, text));
}

void MessageManager::hideWaitingMessage()
{
    QMetaObject::invokeMethod(this, "onHideWaitingMessage", Qt::AutoConnection);
}

void MessageManager::onShowWaitingMessage(QString msg)
{
    // Until a window is set, show requests are dropped.
    if (!window)
        return;
    if (box) {
        centre();
        box->setText(msg);
        box->show();
        box->raise();
        return;
    }
    box = new WaitingMessageBox(window);
    box->setText(msg);
    box->show();
    box->raise();
    // Centring comes after show(), so it uses the box's size at that point.
    centre();
}

void MessageManager::onHideWaitingMessage()
{
    if (box)
        box->hide();
}

void MessageManager::centre()
{
    const QPoint centre = window->rect().center();
    box->move(centre.x() - box->width() / 2, centre.y() - box->height() / 2);
}
