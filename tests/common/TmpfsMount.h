/*
 * Mounts a tmpfs of a fixed size on a folder by running the mount tool as a child process, and
 * unmounts it when the object goes. mount() must come first; remount() then switches the mounted
 * filesystem between read-only and read-write. unmount() clears the mounted flag only when umount
 * succeeds. A command that fails leaves its command line and its merged output in error().
 */
#pragma once

// A tmpfs of a given size mounted on a folder (root only), unmounted when it
// goes: a small disk that fills up, turns read-only, or a share mounted by
// hand that no volume table knows.

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <unistd.h>

class TmpfsMount
{
public:
    TmpfsMount(const QString& folder, int kilobytes)
        : m_folder(folder)
        , m_kilobytes(kilobytes)
    {
    }
    ~TmpfsMount()
    {
        // A lazy umount detaches the filesystem even while it is busy, so a failed plain unmount
        // does not leave the folder mounted after the object goes.
        if (!unmount())
            run(QStringLiteral("umount"), {"-l", m_folder});
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mount()
    {
        if (::geteuid() != 0) {
            m_error = QStringLiteral("a tmpfs can be mounted only as root");
            return false;
        }
        QDir().mkpath(m_folder);
        // mode=0700 makes the filesystem's root reachable by its owner only.
        m_mounted = run(QStringLiteral("mount"), {"-t", "tmpfs", "-o",
                                                  QStringLiteral("size=%1k,mode=0700").arg(m_kilobytes), "tmpfs",
                                                  m_folder});
        return m_mounted;
    }
    bool unmount()
    {
        if (m_mounted && run(QStringLiteral("umount"), {m_folder}))
            m_mounted = false;
        // True also when nothing was mounted.
        return !m_mounted;
    }
    bool remount(bool readOnly)
    {
        return run(QStringLiteral("mount"), {"-o", readOnly ? "remount,ro" : "remount,rw", m_folder});
    }
    const QString& error() const { return m_error; }

private:
    bool run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        // A run that takes over 60 s, crashes or exits non-zero counts as failed, and its output
        // goes into m_error.
        const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!ok)
            m_error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ")
                + QString::fromLocal8Bit(p.readAll()).trimmed();
        return ok;
    }

    QString m_folder;
    int m_kilobytes;
    QString m_error;
    bool m_mounted = false;
};
