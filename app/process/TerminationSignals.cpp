/*
 * Turns SIGINT and SIGTERM into a normal Qt exit through a pipe. The handler only writes one byte,
 * since a signal handler may only make async-signal-safe calls. A QSocketNotifier on the read end
 * then wakes the event loop, and onSignal drains the pipe and calls QCoreApplication::exit(0).
 */
#include "process/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Shared by every instance and never closed, so a later object reuses the pipe made by the first.
int signalPipe[2] = {-1, -1};

void handleSignal(int)
{
    // write may change errno, so it is restored for the code the signal interrupted.
    const int savedErrno = errno;
    const char byte = 1;
    // Nothing to do when the pipe is full: a quit is already pending.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

#endif

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
#ifdef Q_OS_UNIX
    // Non-blocking, so a full pipe cannot stall the handler and the drain loop stops once the pipe
    // is empty.
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }

    notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::onSignal);

    struct sigaction action = {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets most interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
#endif
}

TerminationSignals::~TerminationSignals()
{
#ifdef Q_OS_UNIX
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
#endif
}

void TerminationSignals::onSignal()
{
#ifdef Q_OS_UNIX
    char buffer[64];
    // Several signals may have queued several bytes; one exit covers them all.
    while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
    }
#endif
    QCoreApplication::exit(0);
}
