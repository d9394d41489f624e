// A process that holds the single-instance guard of a key until "quit" or
// end of input on stdin. Exit code 1 when another instance holds the key.
// "probe KEY cleanup" removes the semaphore of the key and the calling user.

#include "ingest/SingleInstanceGuard.h"

#include <QCoreApplication>
#include <QSystemSemaphore>

#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString key = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("Emberkeep");

    if (argc > 2 && std::strcmp(argv[2], "cleanup") == 0) {
        // Create mode takes ownership: the semaphore is removed on destruction.
        QSystemSemaphore semaphore(SingleInstanceGuard::semaphoreNameOf(key), 1, QSystemSemaphore::Create);
        return 0;
    }

    SingleInstanceGuard guard(key);
    if (!guard.tryRun())
        return 1;
    std::cout << "running" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit")
            break;
    }
    return 0;
}
