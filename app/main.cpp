// Corvane: builds every process-wide service in a fixed order, starts the
// worker threads and runs the event loop.

#include "FileTypeLoader.h"
#include "ReceiveFileWorker.h"
#include "SingleInstanceGuard.h"
#include "StatusLogListener.h"
#include "TerminationSignals.h"
#include "XlsxCreator.h"

#include "Base/GlobalEnv.h"
#include "Base/Logger.h"
#include "Ledgerwick/DatabasePool.h"
#include "Ledgerwick/DiskScanCacheService.h"
#include "Ledgerwick/FileDataService.h"
#include "Ledgerwick/FileItemCacheSerivice.h"
#include "Ledgerwick/GroupTagTypeService.h"
#include "Quillfen/FileQueue.h"
#include "Quillfen/SendFileWorkerV2.h"
#include "Strandel/AppendFileListener.h"
#include "Strandel/MessageDispatcher.h"
#include "ToText/CreatorManager.h"

// Set by the build once Quillfen has its disk scan worker.
#if defined(CORVANE_HAS_DISK_SCAN) && CORVANE_HAS_DISK_SCAN
#include "Quillfen/DiskFileScanWorker.h"
#else
#undef CORVANE_HAS_DISK_SCAN
#define CORVANE_HAS_DISK_SCAN 0
#endif

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QSharedPointer>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// How long shut-down waits for the running batch of the ingestion thread.
constexpr int WorkerStopTimeoutMs = 20000;

// Ends the announcing and ingestion threads so that no thread works on the
// database while the process tears down. False when a worker thread still
// runs.
bool stopWorkers()
{
    bool stopped = true;
    if (SendFileWorkerV2* announcer = SendFileWorkerV2::getSingletonPtr()) {
        announcer->requestInterruption();
        // A wake-up that comes while the loop is not waiting is lost: repeat it.
        const QDeadlineTimer deadline(WorkerStopTimeoutMs);
        bool ended = false;
        while (!ended && !deadline.hasExpired()) {
            announcer->wakeup();
            ended = announcer->QThread::wait(QDeadlineTimer(100));
        }
        stopped = ended && stopped;
    }
    if (ReceiveFileWorker* worker = ReceiveFileWorker::getSingletonPtr())
        stopped = worker->stopWork(WorkerStopTimeoutMs) && stopped;
#if CORVANE_HAS_DISK_SCAN
    // Change-journal watchers never end, and a full scan may still run.
    stopped = false;
#endif
    return stopped;
}

} // namespace

int main(int argc, char** argv)
{
    // Without a display (a server, a service), run on the offscreen platform
    // instead of aborting: the program's work needs no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);

    int exitCode = 1;
    bool workersStopped = true;
    {
        SingleInstanceGuard guard(QStringLiteral("Emberkeep"));
        if (!guard.tryRun())
            return exitCode;

        // Until the window's tray action exists, SIGINT and SIGTERM end the
        // event loop with exit code 0.
        TerminationSignals terminationSignals;

        // [user interface] icon fonts, application style, application font.

        const QString appDir = QCoreApplication::applicationDirPath();
        new Base::GlobalEnv();
        new Base::Logger(15);
        Base::GlobalEnv::getSingleton().setWorkDirectory(appDir.toStdWString());
        Base::GlobalEnv::getSingleton().setThemePath(QStringLiteral("%1/theme/default").arg(appDir).toStdWString());

        // [user interface] theme manager, loading the theme folder.

        Base::Logger& logger = Base::Logger::getSingleton();
        logger.addListener(new Base::ConsoleLoglistener(15));
        logger.addListener(new Strandel::AppendFileListener(appDir + QDir::separator() + QStringLiteral("sys.log"),
                                                            15, nullptr));
        logger.writeDebug(L"main start...");

        new Strandel::MessageDispatcher(nullptr);

        new DatabasePool();
        DatabasePool::getSingleton().initialize();
        new GroupTagTypeService();
        new FileDataService();
        new FileItemCacheSerivice();
        new DiskScanCacheService();
        GroupTagTypeService::getSingleton().createTable();
        FileDataService::getSingleton().createTable();
        FileItemCacheSerivice::getSingleton().createTable();
        DiskScanCacheService::getSingleton().createTable();

        new ToText::CreatorManager();
        ToText::CreatorManager::getSingleton().loadPugins(L"./totxtplugins.cfg");
        ToText::CreatorManager::getSingleton().addCreator(new XlsxCreator(L"xlsx", nullptr));

        new FileQueue(nullptr);
        new SendFileWorkerV2(nullptr);
        new ReceiveFileWorker(nullptr);
#if CORVANE_HAS_DISK_SCAN
        new DiskFileScanWorker(nullptr);
#endif

        {
            FileTypeLoader loader(nullptr);
            loader.load();
        }

        // [user interface] query state and message manager; main window
        // (loads the group tree, which asks the ingestion worker to index the
        // group rules, and starts the first page query); status listener,
        // window shown, first status text "系统正在启动...".
        // Until the window exists, status messages go to the log.
        Strandel::MessageDispatcher::getSingleton().addListener(
            QSharedPointer<StatusLogListener>(new StatusLogListener()));
        Strandel::MessageDispatcher::getSingleton().showMessage(QStringLiteral("系统正在启动..."), false);

        SendFileWorkerV2::getSingleton().start(QThread::InheritPriority);
        ReceiveFileWorker::getSingleton().startWork();
#if CORVANE_HAS_DISK_SCAN
        DiskFileScanWorker::getSingleton().startWork();
#else
        // Disk discovery, change-journal watchers and full scans start here
        // once the disk scan worker is part of Quillfen.
#endif

        exitCode = QApplication::exec();

        // [user interface] the main window is destroyed here.

        // The running batch is finished before the guard lets another
        // instance start.
        workersStopped = stopWorkers();
    }

    if (!workersStopped) {
        // A worker thread still runs: leave without running the destructors
        // of objects it may be using. Every record is already committed.
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    return exitCode;
}
