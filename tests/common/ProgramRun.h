#pragma once

// Runs the real Corvane program in a folder of its own: a copy of the
// executable (so that sys.log lands there), its own database file, its own
// temporary folder, its own private runtime folder (so that its
// single-instance guard does not meet another run's) and a plug-in list
// naming the built plug-ins.

#include "IngestTestSupport.h"
#include "TestData.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

class ProgramRun
{
public:
    // The bound of a wait that only a hang reaches: what is waited for comes
    // much sooner, also on a loaded machine.
    static constexpr int HangMs = 60000;

    static QString binDir()
    {
        const QByteArray env = qgetenv("TAMSEL_BIN_DIR");
        return env.isEmpty() ? QStringLiteral(TAMSEL_BIN_DIR_PATH) : QString::fromLocal8Bit(env);
    }

    static QString testDataDir()
    {
        return TestData::root();
    }

    // withPluginList false leaves "./totxtplugins.cfg" out of the working folder.
    bool prepare(bool withPluginList = true)
    {
        if (!dir.isValid() || !QDir(dir.path()).mkpath("tmp") || !QDir(dir.path()).mkpath("files") ||
            !QDir(dir.path()).mkpath("run") ||
            !QFile::setPermissions(runtimeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
        if (!QFile::copy(binDir() + "/Corvane", program()))
            return false;
        if (withPluginList) {
            QFile built(binDir() + "/totxtplugins.cfg");
            QFile list(dir.filePath("totxtplugins.cfg"));
            if (!built.open(QIODevice::ReadOnly) || !list.open(QIODevice::WriteOnly))
                return false;
            // The built list names the plug-ins relative to the program's folder.
            for (QByteArray line : built.readAll().split('\n')) {
                if (line.startsWith("./"))
                    line = QFile::encodeName(binDir()) + line.mid(1);
                if (!line.isEmpty())
                    list.write(line + '\n');
            }
        }
        return true;
    }

    // TAMSEL_VOLUMES of the program: "X=IMAGE,MOUNTPOINT;..."; empty for none.
    QString volumes;
    // Set: the program runs as this user and group (through setpriv), and
    // the run's folder with all in it is given to that user when it starts.
    std::optional<uid_t> user;

    // Whether the program can be run as another user here.
    static bool canRunAsUser()
    {
        return ::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
    }
    // More environment of the program, name to value.
    QMap<QString, QString> environment;

    QString path(const QString& name) const { return dir.filePath(name); }
    QString program() const { return dir.filePath("Corvane"); }
    QString database() const { return dir.filePath("tamsel.db"); }
    // The run's private runtime folder (mode 0700), where its guard's locks are.
    QString runtimeFolder() const { return dir.filePath("run"); }

    // Opens this run's database in the test process too.
    bool openDatabase() { return IngestTest::openDatabase(database()); }

    QProcess* start()
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_LIBRARY_PATH", binDir());
        env.insert("TAMSEL_DB", database());
        env.insert("TMPDIR", dir.filePath("tmp"));
        env.insert("TAMSEL_RUNTIME_DIR", runtimeFolder());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // A wake-up that comes while the program announces is lost; the next
        // announcement then waits for the period. Short here, unless a test
        // sets its own.
        env.insert("TAMSEL_ANNOUNCE_PERIOD", "2000");
        // Only the volumes a test names; never the machine's own.
        env.insert("TAMSEL_VOLUMES", volumes);
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            env.insert(it.key(), it.value());
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(dir.path());
        process->setStandardOutputFile(dir.filePath("console.log"), QIODevice::Append);
        process->setStandardErrorFile(dir.filePath("console.log"), QIODevice::Append);
        if (user) {
            // The build's folder may be closed to that user (under /root):
            // the libraries and plug-ins go with the run.
            if (!copyLibraries(env) || !giveTo(dir.path(), *user))
                return nullptr;
            process->setProcessEnvironment(env);
            process->start(QStandardPaths::findExecutable(QStringLiteral("setpriv")),
                           {QStringLiteral("--reuid=%1").arg(*user), QStringLiteral("--regid=%1").arg(*user),
                            QStringLiteral("--clear-groups"), program()});
        } else {
            process->start(program(), {});
        }
        if (!process->waitForStarted(HangMs))
            return nullptr;
        processes.push_back(std::move(process));
        return processes.back().get();
    }

    // How a process that was not meant to end did end, with the last lines
    // of the run's console output: for failure messages.
    QString endedHow(QProcess* p, int lines = 15) const
    {
        QString how = p->state() != QProcess::NotRunning ? QStringLiteral("still running")
            : p->exitStatus() == QProcess::NormalExit   ? QStringLiteral("exit code %1").arg(p->exitCode())
                                                        : QStringLiteral("crashed");
        QFile console(dir.filePath("console.log"));
        if (console.open(QIODevice::ReadOnly)) {
            const QStringList all = QString::fromUtf8(console.readAll()).split('\n');
            how += "; console:\n" + all.mid(qMax(0, int(all.size()) - lines)).join('\n');
        }
        return how;
    }

    QStringList logLines() const
    {
        QFile log(dir.filePath("sys.log"));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    int startLines() const
    {
        int n = 0;
        for (const QString& line : logLines())
            n += line.endsWith("main start...") ? 1 : 0;
        return n;
    }

    // Peak resident memory of a running process in KiB, from /proc.
    static long peakMemoryKiB(QProcess* p)
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(p->processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toLong();
        }
        return -1;
    }

    // Sends a signal. SIGTERM and SIGINT, which the program handles to end
    // its event loop, go only once the program has installed its handler
    // (or has ended): sent earlier, the default action would kill it.
    static void signal(QProcess* p, int sig)
    {
        const qint64 pid = p->processId();
        if (pid <= 0)
            return;
        if (sig == SIGTERM || sig == SIGINT)
            waitForHandler(pid, sig);
        ::kill(static_cast<pid_t>(pid), sig);
    }

    // Waits until the process catches the signal (its "SigCgt" mask in /proc
    // has the signal's bit) or is gone; false when neither happens in time.
    static bool waitForHandler(qint64 pid, int sig, int timeoutMs = 120000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            QFile status(QStringLiteral("/proc/%1/status").arg(pid));
            if (!status.open(QIODevice::ReadOnly))
                return true;
            bool caught = false;
            bool ended = false;
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("State:"))
                    ended = line.contains("zombie") || line.contains("dead");
                else if (line.startsWith("SigCgt:"))
                    caught = (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (sig - 1)) & 1;
            }
            if (caught || ended)
                return true;
            if (deadline.hasExpired())
                return false;
            QThread::msleep(5);
        }
    }

    // Exit code of a process that ends on its own, -1 when it does not end
    // normally within the time given.
    static int exitCodeOf(QProcess* p, int timeoutMs = HangMs)
    {
        if (p->state() != QProcess::NotRunning && !p->waitForFinished(timeoutMs))
            return -1;
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    }

    // Waits until `count` reaches `want`, looking every `pauseMs`. Under
    // load the work is slow, not stuck: the hang bound runs from the last
    // change of the count (by the clock: a look may itself take long, so a
    // count of looks would wait far longer).
    static bool waitForCount(const std::function<int()>& count, int want, int stallMs = HangMs, int pauseMs = 20)
    {
        int last = -1;
        QDeadlineTimer stalled(stallMs);
        for (;;) {
            const int now = count();
            if (now >= want)
                return true;
            if (now != last) {
                last = now;
                stalled.setRemainingTime(stallMs);
            } else if (stalled.hasExpired()) {
                return false;
            }
            QTest::qWait(pauseMs);
        }
    }

    // Writes probe files into `folder` (a new one each 2 s) until one is
    // stored: the program's change journal is read from then on. False when
    // none is stored within the hang bound.
    static bool probeUntilStored(const QString& folder)
    {
        // Names never used before in this process: a probe stored earlier
        // would answer at once.
        static int probes = 0;
        QDeadlineTimer deadline(HangMs);
        while (!deadline.hasExpired()) {
            const QString probe = folder + QStringLiteral("/probe-%1.txt").arg(probes++);
            if (!IngestTest::writeFile(probe, "probe"))
                return false;
            const QDeadlineTimer wait(2000);
            while (!wait.hasExpired()) {
                if (IngestTest::stored(probe))
                    return true;
                QThread::msleep(20);
            }
        }
        return false;
    }

    ~ProgramRun()
    {
        for (auto& p : processes) {
            if (p->state() != QProcess::NotRunning) {
                signal(p.get(), SIGTERM);
                if (!p->waitForFinished(30000)) {
                    p->kill();
                    p->waitForFinished(5000);
                }
            }
        }
    }

private:
    // Copies the build's libraries and plug-ins into the run's "lib" and
    // points the library path and the plug-in list there.
    bool copyLibraries(QProcessEnvironment& env)
    {
        const QString lib = dir.filePath("lib");
        if (!QDir(dir.path()).mkpath("lib"))
            return false;
        for (const QString& name : QDir(binDir()).entryList({QStringLiteral("*.so")}, QDir::Files)) {
            const QString to = lib + '/' + name;
            if (!QFile::exists(to) && !QFile::copy(binDir() + '/' + name, to))
                return false;
        }
        env.insert("LD_LIBRARY_PATH", lib);
        QFile list(dir.filePath("totxtplugins.cfg"));
        if (!list.exists())
            return true;
        if (!list.open(QIODevice::ReadOnly))
            return false;
        QByteArray text = list.readAll();
        list.close();
        text.replace(QFile::encodeName(binDir()) + '/', QFile::encodeName(lib) + '/');
        return list.open(QIODevice::WriteOnly | QIODevice::Truncate) && list.write(text) == text.size();
    }

    // Gives the folder and everything in it to the user (and group) uid.
    static bool giveTo(const QString& folder, uid_t uid)
    {
        if (::chown(QFile::encodeName(folder).constData(), uid, uid) != 0)
            return false;
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            if (::lchown(QFile::encodeName(it.next()).constData(), uid, uid) != 0)
                return false;
        }
        return true;
    }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<QProcess>> processes;
};
