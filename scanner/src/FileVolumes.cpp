#include "Quillfen/FileVolumes.h"

#include "VolumeTable.h"

#include "Base/StringUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QHash>

#include <algorithm>
#include <mutex>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(Q_OS_LINUX)
#include <mntent.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/statfs.h>
#include <unistd.h>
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

} // namespace

struct FileVolumes::Snapshot
{
    QSet<QString> mounted; // roots where their own volume is mounted now
    QStringList roots;     // every root: mounted ones, then further mount points
    QSet<QString> seen;    // every mount point of the mount table so far
    quint64 generation = 0;
    QString table;         // the TAMSEL_VOLUMES it was read with
    bool tableSet = false;
};

namespace {

#if defined(Q_OS_LINUX)
// The mount table, kept until the system says it changed.
struct MountWatch
{
    std::mutex lock;
    int fd = -1;
    std::shared_ptr<const FileVolumes::Snapshot> last;
    quint64 generation = 0;
};

MountWatch& mountWatch()
{
    static MountWatch watch;
    return watch;
}

QByteArray readAll(int fd)
{
    QByteArray text;
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<int>(n));
    }
    return text;
}

// A FUSE mount whose server has gone stays in the table; it answers nothing.
bool answers(const VolumeTable::MountLine& mount)
{
    if (!mount.fsType.startsWith(QLatin1String("fuse")))
        return true;
    struct statfs info = {};
    return ::statfs(QFile::encodeName(mount.mountPoint).constData(), &info) == 0;
}

QStringList fstabMountPoints()
{
    QStringList points;
    if (FILE* table = ::setmntent("/etc/fstab", "r")) {
        mntent entry{};
        char buffer[4096];
        while (::getmntent_r(table, &entry, buffer, sizeof(buffer))) {
            const QString dir = QFile::decodeName(entry.mnt_dir);
            if (dir.startsWith(QLatin1Char('/')))
                points << dir;
        }
        ::endmntent(table);
    }
    return points;
}
#endif

QString cleanPathRoot(const QString& root)
{
    QString clean = QDir::cleanPath(root);
    return clean.isEmpty() ? QStringLiteral("/") : clean;
}

void addRoot(FileVolumes::Snapshot& snapshot, const QString& root)
{
    const QString clean = cleanPathRoot(root);
    if (!snapshot.roots.contains(clean))
        snapshot.roots << clean;
}

#if defined(Q_OS_LINUX)
std::shared_ptr<const FileVolumes::Snapshot> readSnapshot(const QByteArray& mountInfo, const QString& tableText,
                                                         bool tableSet)
{
    auto snapshot = std::make_shared<FileVolumes::Snapshot>();
    snapshot->table = tableText;
    snapshot->tableSet = tableSet;
    const QString info = QString::fromUtf8(mountInfo);
    // The topmost mount at each point is what is seen there.
    QHash<QString, VolumeTable::MountLine> top;
    for (const VolumeTable::MountLine& line : VolumeTable::mountLines(info))
        top.insert(cleanPathRoot(line.mountPoint), line);
    // The volume table's mount points, mounted or not. Unset, the table is
    // the mounted NTFS volumes, which are among the mounted ones already.
    QHash<QString, QList<VolumeEntry>> table;
    if (tableSet) {
        for (const VolumeEntry& entry : VolumeTable::parse(tableText)) {
            if (entry.mountPoint.startsWith(QLatin1Char('/')))
                table[cleanPathRoot(entry.mountPoint)].append(entry);
        }
    }
    for (auto it = top.cbegin(); it != top.cend(); ++it) {
        const auto own = table.constFind(it.key());
        bool present = answers(it.value());
        if (present && own != table.cend()) {
            // Another volume mounted where a volume of the table belongs
            // leaves that volume away.
            present = std::any_of(own->begin(), own->end(), [&](const VolumeEntry& entry) {
                return VolumeTable::mountedIn(info, entry, &VolumeTable::isSameSource);
            });
        }
        if (present)
            snapshot->mounted.insert(it.key());
        snapshot->seen.insert(it.key());
        addRoot(*snapshot, it.key());
    }
    for (const QString& point : fstabMountPoints())
        addRoot(*snapshot, point);
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        addRoot(*snapshot, it.key());
    return snapshot;
}

std::shared_ptr<const FileVolumes::Snapshot> systemSnapshot(bool renew)
{
    MountWatch& watch = mountWatch();
    const bool tableSet = qEnvironmentVariableIsSet("TAMSEL_VOLUMES");
    const QString tableText = qEnvironmentVariable("TAMSEL_VOLUMES");
    std::lock_guard<std::mutex> locked(watch.lock);
    bool changed = renew || !watch.last || watch.last->tableSet != tableSet || watch.last->table != tableText;
    if (watch.fd < 0) {
        watch.fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        changed = true;
    }
    if (watch.fd >= 0 && !changed) {
        // A mount or an unmount since the last read shows as a priority event.
        pollfd event = {watch.fd, POLLPRI, 0};
        if (::poll(&event, 1, 0) > 0 && (event.revents & (POLLPRI | POLLERR)))
            changed = true;
    }
    if (!changed)
        return watch.last;
    const QByteArray mountInfo = watch.fd >= 0 ? readAll(watch.fd) : QByteArray();
    auto snapshot = std::const_pointer_cast<FileVolumes::Snapshot>(readSnapshot(mountInfo, tableText, tableSet));
    // A mount point seen before stays a root: a volume unplugged since is
    // away there, not gone.
    if (watch.last) {
        for (const QString& root : watch.last->roots) {
            if (!watch.last->seen.contains(root))
                continue;
            snapshot->seen.insert(root);
            addRoot(*snapshot, root);
        }
    }
    // A new generation only for a new answer.
    if (watch.last && watch.last->mounted == snapshot->mounted && watch.last->roots == snapshot->roots
        && watch.last->tableSet == tableSet && watch.last->table == tableText)
        return watch.last;
    snapshot->generation = ++watch.generation;
    watch.last = snapshot;
    return watch.last;
}
#endif

} // namespace

FileVolumes::FileVolumes()
#if defined(Q_OS_LINUX)
    : state(systemSnapshot(false))
#else
    : state(std::make_shared<Snapshot>())
#endif
{
}

FileVolumes::FileVolumes(std::shared_ptr<const Snapshot> snapshot)
    : state(std::move(snapshot))
{
}

FileVolumes FileVolumes::renewed()
{
#if defined(Q_OS_LINUX)
    return FileVolumes(systemSnapshot(true));
#else
    return FileVolumes();
#endif
}

FileVolumes::FileVolumes(const QStringList& mountedRoots, const QStringList& otherMountPoints)
{
    auto snapshot = std::make_shared<Snapshot>();
    for (const QString& root : mountedRoots) {
        snapshot->mounted.insert(cleanPathRoot(root));
        addRoot(*snapshot, root);
    }
    for (const QString& root : otherMountPoints)
        addRoot(*snapshot, root);
    state = snapshot;
}

quint64 FileVolumes::generation() const
{
    return state->generation;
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
        const bool holds = clean == root || Base::StringUtil::isUnder(clean, root, QLatin1Char('/'));
        if (holds && root.size() > best.size())
            best = root;
    };
    for (const QString& root : state->roots)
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
    // Windows roots are never present here; Unix roots only while their
    // own volume is mounted.
    return state->mounted.contains(root);
#endif
}

FileVolumes::Presence FileVolumes::presence(const QString& path, qint64 storedAtMs, QString* awayUnder) const
{
    if (path.isEmpty() || QFileInfo::exists(path))
        return Presence::There;
    // Not to be looked at is not gone: out of reach under the folder that
    // cannot be searched.
    const QString closed = closedFolderAbove(path);
    if (!closed.isEmpty()) {
        if (awayUnder)
            *awayUnder = closed;
        return Presence::Away;
    }
    const QString root = volumeRoot(path);
    if (root.isEmpty())
        return Presence::Unknown;
    QString folder = root;
    if (isPresent(root) && QFileInfo(root).isDir()) {
        if (!mayBeAwayMount(path, storedAtMs, &folder))
            return Presence::Gone;
    } else if (isMounted(path)) {
        // A drive path here, or a mounted root that answers nothing.
        return Presence::Unknown;
    }
    if (awayUnder)
        *awayUnder = folder;
    return Presence::Away;
}

bool FileVolumes::isMissing(const QString& path, qint64 storedAtMs) const
{
    return presence(path, storedAtMs) == Presence::Gone;
}

bool FileVolumes::mayBeAwayMount(const QString& path, qint64 storedAtMs, QString* folderOut) const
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
    if (!looksAway(folder))
        return false;
    // Unmounting leaves the mount point as it was before the volume came;
    // deleting the last entry of a folder changes it.
    if (QFileInfo(folder).lastModified().toMSecsSinceEpoch() > storedAtMs)
        return false;
    if (folderOut)
        *folderOut = folder;
    return true;
}

QString FileVolumes::closedFolderAbove(const QString& path)
{
#if defined(Q_OS_UNIX)
    struct stat entry = {};
    if (!path.startsWith(QLatin1Char('/')) || ::stat(QFile::encodeName(path).constData(), &entry) == 0
        || errno != EACCES)
        return QString();
    // The nearest folder above that can be looked at is the one closed.
    QString folder = QDir::cleanPath(path);
    for (;;) {
        const QString up = QFileInfo(folder).path();
        if (up == folder)
            return QString();
        folder = up;
        if (::stat(QFile::encodeName(folder).constData(), &entry) == 0)
            return folder;
    }
#else
    Q_UNUSED(path);
    return QString();
#endif
}

bool FileVolumes::looksAway(const QString& folder) const
{
    const QFileInfo info(folder);
    if (!info.isDir() || state->mounted.contains(cleanPathRoot(folder)))
        return false;
    // A folder that cannot be listed counts as empty: nothing is removed
    // for a folder this process cannot see into. Nor for one it cannot
    // search.
#if defined(Q_OS_UNIX)
    if (::access(QFile::encodeName(folder).constData(), X_OK) != 0 && errno == EACCES)
        return true;
#endif
    return QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

bool FileVolumes::isMounted(const QString& path) const
{
    if (!path.startsWith(QLatin1Char('/')))
        return true;
    const QString root = volumeRoot(path);
    return root.isEmpty() || isPresent(root);
}
