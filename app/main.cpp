// Corvane: builds every process-wide service in a fixed order, starts the
// worker threads and runs the event loop.

#include "common/FileGroupConditionManager.h"
#include "common/GroupTreeNotice.h"
#include "common/MessageManager.h"
#include "ingest/FileTypeLoader.h"
#include "ingest/ReceiveFileWorker.h"
#include "ingest/xlsx/XlsxCreator.h"
#include "process/SingleInstanceGuard.h"
#include "process/StatusLogListener.h"
#include "process/StoreLock.h"
#include "process/StoreStatus.h"
#include "process/TerminationSignals.h"
#include "shell/MainMessagelistener.h"
#include "browser/BrowserMetaTypes.h"
#include "shell/DesktopConventions.h"
#include "shell/MainWindow.h"
#include "shell/PlatformFonts.h"
#include "shell/ThemeManager.h"
#include "tree/TreeMetaTypes.h"
#include "widgets/AppStyle.h"
#include "widgets/IconFontNames.h"
#include "widgets/WidgetMetaTypes.h"
#include "widgets/ZFontIcon.h"

#include "Base/GlobalEnv.h"
#include "Base/Logger.h"
#include "Ledgerwick/DatabasePool.h"
#include "Ledgerwick/DiskScanCacheService.h"
#include "Ledgerwick/FileDataService.h"
#include "Ledgerwick/FileItemCacheSerivice.h"
#include "Ledgerwick/GroupTagTypeService.h"
#include "Quillfen/DiskFileScanWorker.h"
#include "Quillfen/FileQueue.h"
#include "Quillfen/FileVolumes.h"
#include "Quillfen/SendFileWorkerV2.h"
#include "Strandel/AppendFileListener.h"
#include "Strandel/MessageDispatcher.h"
#include "ToText/CreatorManager.h"


#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// How long shut-down waits for each worker thread.
constexpr int WorkerStopTimeoutMs = 20000;
// How long the UI thread's start-up statements wait for another process's lock.
constexpr int StartUpBusyTimeoutMs = 200;

// Ends the announcing and ingestion threads (the ingestion thread between two
// files; what it has not stored stays queued for the next start) so that no
// thread works on the database while the process tears down.
void stopWorkers()
{
    if (SendFileWorkerV2* announcer = SendFileWorkerV2::getSingletonPtr())
        announcer->stop(WorkerStopTimeoutMs);
    if (ReceiveFileWorker* worker = ReceiveFileWorker::getSingletonPtr())
        worker->stopWork(WorkerStopTimeoutMs);
}

// Moves of renamed files and files to queue that the store refused: a last
// try before the process ends, and a line for those left, kept for the next
// start (saved in the user's private runtime folder) or lost.
void writeKeptMoves()
{
    FileDataService* files = FileDataService::getSingletonPtr();
    if (!files || files->writePendingMoves())
        return;
    if (Base::Logger* logger = Base::Logger::getSingletonPtr())
        logger->writeError(L"changes the store refused are not written: " + files->pendingChangesNote());
}

// TAMSEL_ANNOUNCE_PERIOD: the announcer's longest wait in milliseconds, for
// tests that restart the program often; unset, the program's own period.
void applyAnnouncePeriod()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("TAMSEL_ANNOUNCE_PERIOD", &ok);
    if (ok && ms > 0)
        SendFileWorkerV2::getSingleton().setAnnouncePeriod(ms);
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
    {
        SingleInstanceGuard guard(QStringLiteral("Emberkeep"));
        if (!guard.tryRun())
            return exitCode;
        // One program per store as well: the guard's folder may have been
        // made, or made again, since another program of the user started.
        StoreLock storeLock(QFile::decodeName(QByteArray::fromStdString(DatabasePool::defaultPath())));
        if (!storeLock.tryLock())
            return exitCode;

        // Besides the tray's action, SIGINT and SIGTERM end the event loop
        // with exit code 0.
        TerminationSignals terminationSignals;

        // Icon fonts, application style and font, before any widget exists.
        ZFontIcon::addFont(QString::fromLatin1(IconFontNames::FileFreeSolid));
        ZFontIcon::addFont(QString::fromLatin1(IconFontNames::FileFreeRegular));
        ZFontIcon::addFont(QString::fromLatin1(IconFontNames::FileBrandsRegular));
        QApplication::setStyle(new AppStyle());
        installPlatformFontSubstitutions();
        const QFont appFont(QStringLiteral("微软雅黑"), QApplication::font().pointSize());
        QApplication::setFont(appFont);
        // Qt's own dialogs in the window's language; file-type icons from an
        // icon theme.
        DesktopConventions::installQtTranslations(DesktopConventions::uiLanguage());
        DesktopConventions::installIconTheme();
        // Classes made by type name.
        registerWidgetMetaTypes();
        registerTreeMetaTypes();
        registerBrowserMetaTypes();

        const QString appDir = QCoreApplication::applicationDirPath();
        new Base::GlobalEnv();
        new Base::Logger(15);
        Base::GlobalEnv::getSingleton().setWorkDirectory(appDir.toStdWString());
        Base::GlobalEnv::getSingleton().setThemePath(QStringLiteral("%1/theme/default").arg(appDir).toStdWString());

        new ThemeManager(nullptr);
        ThemeManager::getSingleton().loadTheme(QString::fromStdWString(Base::GlobalEnv::getSingleton().getThemePath()));

        Base::Logger& logger = Base::Logger::getSingleton();
        logger.addListener(new Base::ConsoleLoglistener(15));
        logger.addListener(new Strandel::AppendFileListener(appDir + QDir::separator() + QStringLiteral("sys.log"),
                                                            15, nullptr));
        logger.writeDebug(L"main start...");

        new Strandel::MessageDispatcher(nullptr);

        new DatabasePool();
        // Until the window shows, a store locked by another process fails at
        // once instead of holding the UI thread; the status line says so.
        std::optional<DatabasePool::ShortWaits> startUpWaits;
        startUpWaits.emplace(StartUpBusyTimeoutMs);
        DatabasePool::getSingleton().initialize();
        new GroupTagTypeService();
        new FileDataService();
        new FileItemCacheSerivice();
        new DiskScanCacheService();
        GroupTagTypeService::getSingleton().createTable();
        FileDataService::getSingleton().createTable();
        FileItemCacheSerivice::getSingleton().createTable();
        DiskScanCacheService::getSingleton().createTable();
        // Moves an earlier run could not write, before the first page drops
        // records whose files are gone from their old paths.
        const FileVolumes volumes;
        FileDataService::getSingleton().restoreKeptMoves([&volumes](const std::wstring& path) {
            return volumes.volumeRoot(QString::fromStdWString(path)).toStdWString();
        });

        new ToText::CreatorManager();
        ToText::CreatorManager::getSingleton().loadPugins(L"./totxtplugins.cfg");
        ToText::CreatorManager::getSingleton().addCreator(new XlsxCreator(L"xlsx", nullptr));

        new FileQueue(nullptr);
        new SendFileWorkerV2(nullptr);
        applyAnnouncePeriod();
        new ReceiveFileWorker(nullptr);
        new DiskFileScanWorker(nullptr);

        {
            FileTypeLoader loader(nullptr);
            loader.load();
        }

        new FileGroupConditionManager(nullptr);
        new MessageManager(nullptr);
        // Every load of the group tree has the ingestion worker index the
        // group rules again.
        QObject::connect(new GroupTreeNotice(nullptr), SIGNAL(sigTreeLoaded()), ReceiveFileWorker::getSingletonPtr(),
                         SLOT(onReloadGroupTagTypeData()));
        // Building the window loads the group tree (and so indexes the group
        // rules) and starts the first page query.
        std::optional<MainWindow> window;
        window.emplace(nullptr);
        QSharedPointer<MainMessagelistener> statusListener(new MainMessagelistener(&*window, nullptr));
        Strandel::MessageDispatcher::getSingleton().addListener(statusListener);
        // Status messages go to the log as well.
        Strandel::MessageDispatcher::getSingleton().addListener(
            QSharedPointer<StatusLogListener>(new StatusLogListener()));
        window->show();
        startUpWaits.reset();
        Strandel::MessageDispatcher::getSingleton().showMessage(QStringLiteral("系统正在启动..."), false);
        // A store that cannot be used is said once the window is up.
        QTimer::singleShot(500, &*window, []() { StoreStatus::check(); });

        SendFileWorkerV2::getSingleton().start(QThread::InheritPriority);
        ReceiveFileWorker::getSingleton().startWork();
        DiskFileScanWorker::getSingleton().startWork();

        exitCode = QApplication::exec();

        // No thread writes any more when the guard lets another instance start.
        stopWorkers();
        writeKeptMoves();
        window.reset();
    }

    // Change-journal watchers never end and a full scan may still run: leave
    // without running the destructors of objects they may be using. Every
    // record is already committed.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
