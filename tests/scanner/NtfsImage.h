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

    bool mount(bool readOnly = false)
    {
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
        const QDeadlineTimer deadline(60000);
        while (served()) {
            if (deadline.hasExpired()) {
                m_error = QStringLiteral("ntfs-3g still serves %1 after its unmount").arg(path());
                return false;
            }
            QThread::msleep(20);
        }
        return true;
    }

    // Whether an ntfs-3g process still serves the image: it ends a moment
    // after the unmount, and only then may the image be mounted again.
    bool served() const
    {
        const QByteArray wanted = QFile::encodeName(path());
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!pid.at(0).isDigit() || !cmdline.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> args = cmdline.readAll().split('\0');
            if (!args.isEmpty() && args.first().endsWith("ntfs-3g") && args.contains(wanted))
                return true;
        }
        return false;
    }

    bool run(const QString& program, const QStringList& args, int timeoutMs = 60000)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            p.kill();
            p.waitForFinished(1000);
            return fail(program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ")
                        + QString::fromLocal8Bit(p.readAll()).trimmed());
        }
        return true;
    }

private:
    bool fail(const QString& text)
    {
        m_error = text;
        return false;
    }

    QString m_dir;
    QString m_error;
    bool m_mounted = false;
};
