#pragma once

#include "Strandel/MessageListener.h"

#include <QObject>
#include <QPointer>
#include <QString>

class MainWindow;

// Hands status messages of any thread to the main window's title bar, in the
// GUI thread and in the order each thread sent them.
class MainMessagelistener : public QObject, public Strandel::MessageListener
{
    Q_OBJECT
public:
    explicit MainMessagelistener(MainWindow* window, QObject* parent = nullptr);
    ~MainMessagelistener() override;

    void dispatch(const QString& message, bool header) override;

protected slots:
    void onDispatch(QString message, bool header);

private:
    // Cleared when the window is destroyed: texts still queued then go nowhere.
    QPointer<MainWindow> window;
};
