#pragma once

#include "Base/Singleton.h"
#include "common/WaitingMessageBox.h"

#include <QObject>
#include <QPointer>
#include <QString>

class MainWindow;
class QWidget;

// Shows and hides the one waiting box over the main window. Both requests may
// come from any thread; they run in the GUI thread in the order made.
class MessageManager : public QObject, public Base::Singleton<MessageManager>
{
    Q_OBJECT
public:
    explicit MessageManager(QObject* parent = nullptr);
    ~MessageManager() override;

    // The window the box is shown over; none until set. The main window's
    // constructor calls it. (Defined beside the main window, the one place
    // that knows it for a widget: this folder names it only.)
    void setMainWindow(MainWindow* mainWindow);
    void showWaitingMessage(const QString& text);
    void hideWaitingMessage();

    // The box, none before the first waiting message.
    WaitingMessageBox* waitingBox() const { return box; }

protected slots:
    void onShowWaitingMessage(QString msg);
    void onHideWaitingMessage();

private:
    void centre();

    QPointer<WaitingMessageBox> box;
    QPointer<QWidget> window;
};

BASE_SINGLETON_DECLARE(MessageManager)
