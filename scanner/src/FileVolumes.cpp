#include "Quillfen/FileVolumes.h"

#include "VolumeTable.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>

#if defined(Q_OS_LINUX)
#include <mntent.h>
#include <cstdio>
#endif

namespace {

bool isWindowsPath(const QString& path)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    return drive.match(path).hasMatch() || path.startsWith(QStringLiteral("\\\\"));
}

// "C:/" for a drive path, "//server/share/" for a share; empty otherwise.
QString windowsRoot(const QString& path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (p.size() >= 3 && p.at(1) == QLatin1Char(':'))
        return p.left(2).toUpper() + QLatin1Char('/');
    if (p.startsWith(QStringLiteral("//"))) {
        const QStringList parts = p.mid(2).split(QLatin1Char('/'));
        if (parts.size() >= 3 && !parts.at(0).isEmpty() && !parts.at(1).isEmpty())
            return QStringLiteral("//%1/%2/").arg(parts.at(0), parts.at(1));
    }
    return QString();
}

// Folders under which removable media are mounted by the desktop:
// /media/NAME, /media/USER/NAME, /run/media/USER/NAME and /mnt/NAME.
QStringList removableMediaFolders(const QString& path)
{
    QStringList folders;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The last part is the file itself and never a mount point of its own.
    const auto prefix = [&](int n) { return QLatin1Char('/') + parts.mid(0, n).join(QLatin1Char('/')); };
    if (parts.size() >= 3 && parts.at(0) == QLatin1String("media")) {
        folders << prefix(2);
        if (parts.size() >= 4)
            folders << prefix(3);
    } else if (parts.size() >= 5 && parts.at(0) == QLatin1String("run") && parts.at(1) == QLatin1String("media")) {
        folders << prefix(4);
    } else if (parts.size() >= 3 && parts.at(0) == QLatin1String("mnt")) {
        folders << prefix(2);
    }
    return folders;
}

bool isUnder(const QString& path, const QString& root)
{
    if (root == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

} // namespace

FileVolumes::FileVolumes()
{
#if !defined(Q_OS_WIN)
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady())
            mounted << cleanRoot(volume.rootPath());
    }
#endif
#if defined(Q_OS_LINUX)
    if (FILE* table = ::setmntent("/etc/fstab", "r")) {
        // The reentrant form: page queries run on several threads at once.
        mntent entry{};
        char buffer[4096];
        while (::getmntent_r(table, &entry, buffer, sizeof(buffer))) {
            const QString dir = QFile::decodeName(entry.mnt_dir);
            if (dir.startsWith(QLatin1Char('/')))
                others << cleanRoot(dir);
        }
        ::endmntent(table);
    }
#endif
    // The volume table's mount points, mounted or not. Unset, the table is
    // the mounted NTFS volumes, which are among the mounted ones already.
    if (qEnvironmentVariableIsSet("TAMSEL_VOLUMES")) {
        for (const VolumeEntry& entry : VolumeTable::parse(qEnvironmentVariable("TAMSEL_VOLUMES"))) {
            if (entry.mountPoint.startsWith(QLatin1Char('/')))
                others << cleanRoot(entry.mountPoint);
        }
    }
}

FileVolumes::FileVolumes(const QStringList& mountedRoots, const QStringList& otherMountPoints)
{
    for (const QString& root : mountedRoots)
        mounted << cleanRoot(root);
    for (const QString& root : otherMountPoints)
        others << cleanRoot(root);
}

QString FileVolumes::cleanRoot(const QString& root)
{
    QString clean = QDir::cleanPath(root);
    return clean.isEmpty() ? QStringLiteral("/") : clean;
}

QString FileVolumes::volumeRoot(const QString& path) const
{
    if (isWindowsPath(path))
        return windowsRoot(path);
    if (!path.startsWith(QLatin1Char('/')))
        return QString();
    const QString clean = QDir::cleanPath(path);
    QString best;
    const auto consider = [&](const QString& root) {
        if (isUnder(clean, root) && root.size() > best.size())
            best = root;
    };
    for (const QString& root : mounted)
        consider(root);
    for (const QString& root : others)
        consider(root);
    for (const QString& folder : removableMediaFolders(clean))
        consider(folder);
    return best;
}

bool FileVolumes::isPresent(const QString& root) const
{
    if (root.isEmpty())
        return false;
#if defined(Q_OS_WIN)
    return QFileInfo(root).isDir();
#else
    // Windows roots are never present here; Unix roots only while mounted.
    return mounted.contains(root);
#endif
}

bool FileVolumes::isMissing(const QString& path, qint64 storedAtMs) const
{
    if (path.isEmpty() || QFileInfo::exists(path))
        return false;
    const QString root = volumeRoot(path);
    if (!isPresent(root) || !QFileInfo(root).isDir())
        return false;
    return !mayBeAwayMount(path, storedAtMs);
}

bool FileVolumes::mayBeAwayMount(const QString& path, qint64 storedAtMs) const
{
    // The nearest folder above the path that exists.
    QString folder = QDir::cleanPath(path);
    for (;;) {
        const QString up = QFileInfo(folder).path();
        if (up == folder)
            return false;
        folder = up;
        if (QFileInfo::exists(folder))
            break;
    }
    const QFileInfo info(folder);
    if (!info.isDir() || mounted.contains(cleanRoot(folder)))
        return false;
    // A folder that cannot be listed counts as empty: nothing is removed
    // for a folder this process cannot see into.
    if (!QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return false;
    // Unmounting leaves the mount point as it was before the volume came;
    // deleting the last entry of a folder changes it.
    return info.lastModified().toMSecsSinceEpoch() <= storedAtMs;
}

bool FileVolumes::isMounted(const QString& path) const
{
    if (!path.startsWith(QLatin1Char('/')))
        return true;
    const QString root = volumeRoot(path);
    return root.isEmpty() || isPresent(root);
}
