// A process that holds the single-instance guard of a key until "quit" or
// end of input on stdin. Exit code 1 when another instance holds the key.
// "probe KEY child" also starts a detached "sleep 600" once it holds the key
// and says "running child PID". "probe KEY store PATH" also takes the lock
// of the store at PATH once it holds the key, as the program does: exit code
// 1 when another process holds it.

#include "process/SingleInstanceGuard.h"
#include "process/StoreLock.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString key = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("Emberkeep");

    SingleInstanceGuard guard(key);
    if (!guard.tryRun())
        return 1;
    const bool onStore = argc > 3 && std::strcmp(argv[2], "store") == 0;
    StoreLock storeLock(onStore ? QString::fromLocal8Bit(argv[3]) : QString());
    if (onStore && !storeLock.tryLock())
        return 1;
    if (argc > 2 && std::strcmp(argv[2], "child") == 0) {
        qint64 pid = 0;
        if (!QProcess::startDetached(QStringLiteral("sleep"), {QStringLiteral("600")}, QString(), &pid))
            return 2;
        std::cout << "running child " << pid << std::endl;
    } else {
        std::cout << "running" << std::endl;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit")
            break;
    }
    return 0;
}
