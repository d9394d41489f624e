#pragma once

// Real NTFS images for the tests: made with mkntfs, filled through an ntfs-3g
// FUSE mount, scanned through the volume table (TAMSEL_VOLUMES).

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

class NtfsImage
{
public:
    explicit NtfsImage(const QString& dir) : m_dir(dir) {}
    ~NtfsImage() { unmount(); }

    QString path() const { return m_dir + QStringLiteral("/volume.img"); }
    QString mountPoint() const { return m_dir + QStringLiteral("/mnt"); }
    const QString& error() const { return m_error; }

    // Why images cannot be made or mounted here; empty when they can.
    static QString unavailable(bool needMount)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("mkntfs"), {"/usr/sbin", "/sbin", "/usr/bin"}).isEmpty())
            return QStringLiteral("mkntfs (package ntfs-3g) is not installed");
        if (!needMount)
            return {};
        if (QStandardPaths::findExecutable(QStringLiteral("ntfs-3g"), {"/usr/bin", "/bin"}).isEmpty())
            return QStringLiteral("ntfs-3g is not installed");
        if (!QFile::exists(QStringLiteral("/dev/fuse")))
            return QStringLiteral("FUSE is not available (no /dev/fuse)");
        return {};
    }

    bool create(int megabytes, const QStringList& options = {})
    {
        QFile file(path());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(qint64(megabytes) << 20))
            return fail(QStringLiteral("cannot make ") + path());
        file.close();
        QStringList args{"-F", "-f", "-q"};
        args << options << path();
        return run(QStringLiteral("mkntfs"), args);
    }

    // Mounts the image once an earlier ntfs-3g of it has ended.
    bool mount(bool readOnly = false)
    {
        if (!letGo())
            return false;
        QDir().mkpath(mountPoint());
        QStringList args;
        if (readOnly)
            args << "-o" << "ro";
        args << path() << mountPoint();
        if (!run(QStringLiteral("ntfs-3g"), args))
            return false;
        m_mounted = true;
        return true;
    }

    // Flushes everything to the image; safe to call when not mounted. Returns
    // once the ntfs-3g process has let the image go, so that it can be
    // mounted again at once.
    bool unmount()
    {
        if (!m_mounted)
            return true;
        // A reader of the volume (a journal reading a folder) makes it busy
        // for a moment: tried again until it lets go.
        const QDeadlineTimer busy(30000);
        while (!run(QStringLiteral("fusermount"), {"-u", mountPoint()})
               && !run(QStringLiteral("umount"), {mountPoint()})) {
            if (busy.hasExpired()) {
                run(QStringLiteral("umount"), {"-l", mountPoint()});
                m_mounted = false;
                return false;
            }
            QThread::msleep(100);
        }
        m_mounted = false;
        return letGo();
    }

    // Waits until no ntfs-3g serves the image any more: one ends a moment
    // after its unmount, once it has written the image out, and only then may
    // the image be mounted again. On a loaded machine that takes long: false
    // only when the ntfs-3g did no work for a minute.
    bool letGo()
    {
        Stall stall;
        for (QList<qint64> pids = servers(); !pids.isEmpty(); pids = servers()) {
            if (stall.reached(pids))
                return fail(QStringLiteral("ntfs-3g still serves %1 and does nothing (%2)")
                                .arg(path(), QString::fromLatin1(stall.work.simplified())));
            QThread::msleep(20);
        }
        return true;
    }

    // The ntfs-3g processes that serve the image.
    QList<qint64> servers() const
    {
        QList<qint64> found;
        const QByteArray wanted = QFile::encodeName(path());
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!pid.at(0).isDigit() || !cmdline.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> args = cmdline.readAll().split('\0');
            if (!args.isEmpty() && args.first().endsWith("ntfs-3g") && args.contains(wanted))
                found << pid.toLongLong();
        }
        return found;
    }

    // How long a mount helper may do no work before it counts as stuck.
    static constexpr int StallMs = 60000;

    // Runs a helper to its end; it fails once it did no work for StallMs.
    bool run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        Stall stall;
        bool stuck = false;
        while (!p.waitForFinished(20) && p.state() != QProcess::NotRunning && !stuck)
            stuck = stall.reached({p.processId()});
        if (stuck || p.error() == QProcess::FailedToStart || p.exitStatus() != QProcess::NormalExit
            || p.exitCode() != 0) {
            p.kill();
            p.waitForFinished(1000);
            return fail(program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ")
                        + QString::fromLocal8Bit(p.readAll()).trimmed() + (stuck ? " (did nothing)" : ""));
        }
        return true;
    }

private:
    // Tells a helper process that works slowly, on a loaded machine, from
    // one that does nothing: reached once its work has not changed for
    // StallMs.
    struct Stall
    {
        QByteArray work;
        QDeadlineTimer timer{StallMs};

        bool reached(const QList<qint64>& pids)
        {
            bool busy = false;
            QByteArray now;
            for (qint64 pid : pids)
                now += workOf(pid, busy);
            if (busy || now != work) {
                work = now;
                timer.setRemainingTime(StallMs);
                return false;
            }
            return timer.hasExpired();
        }
    };

    // What shows a process at work: its processor time and the bytes it read
    // and wrote. `busy` is set while it runs or waits for the disk.
    static QByteArray workOf(qint64 pid, bool& busy)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile io(QStringLiteral("/proc/%1/io").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return {};
        const QByteArray line = stat.readAll();
        // pid (name) state ... utime stime: after the name, fields 0, 11 and 12.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            return {};
        busy = busy || fields[0] == "R" || fields[0] == "D";
        QByteArray work = fields[0] + ' ' + fields[11] + ' ' + fields[12] + '\n';
        if (io.open(QIODevice::ReadOnly))
            work += io.readAll();
        return work;
    }

    bool fail(const QString& text)
    {
        m_error = text;
        return false;
    }

    QString m_dir;
    QString m_error;
    bool m_mounted = false;
};
