#pragma once

#include <QObject>

class QSocketNotifier;

// Ends the application's event loop with exit code 0 when the process gets
// SIGINT or SIGTERM. The signal handler only writes to a pipe; the event loop
// reads it and quits, so nothing unsafe runs inside the handler. Does nothing
// where there are no POSIX signals.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // False when the pipe or the handlers could not be set up.
    bool isActive() const { return notifier != nullptr; }

private:
    void onSignal();

    QSocketNotifier* notifier = nullptr;
};
