#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <limits>
#include <memory>

// Tells files that are gone from files that are only out of reach. A stored
// path belongs to the volume whose root is its longest matching prefix among
// the mounted volumes and the places where volumes are mounted at other times
// (the static mount table, the mount points of the volume table in
// TAMSEL_VOLUMES, the removable-media folders). A volume is present only when
// it is mounted at its root; a volume of the volume table only when its own
// source (device or image) is what is mounted there, not another one. A
// missing path counts as gone when its volume is present, unless the nearest
// folder above it that exists looks like the mount point of a volume mounted
// there by hand and away now: an empty folder that is not mounted and has not
// changed since the path's record was stored (unmounting leaves the mount
// point as it was; deleting the last entry of a folder changes it). Without
// a record nothing tells that the folder stayed as it was: the path is gone.
// Such a path is away, like one of a volume that is not present. So is a
// path that this process may not look at (a folder above it cannot be
// searched): it waits under that folder.
// A mount point seen once stays a root for the life of the process: a
// volume unplugged since, found in the mount table or mounted later, is
// away there, with or without a record.
// Windows paths ("C:\...", "\\server\share\...") have their drive or share
// as root; on other systems no such root is present, and their volume is
// not known.
//
// The system's mount table is read once and again only when the system says
// it changed (or when asked to, see renewed()); snapshots are shared between
// threads.
class FileVolumes
{
public:
    // A snapshot of the system's volumes.
    FileVolumes();
    // Volumes given by hand: roots mounted now, and further mount points.
    FileVolumes(const QStringList& mountedRoots, const QStringList& otherMountPoints);

    // A snapshot read from the system now, whatever the last one says: for a
    // file found missing, whose volume may have gone a moment ago.
    static FileVolumes renewed();

    // Counts the snapshots read from the system so far: a new count, a new
    // mount table.
    quint64 generation() const;

    // The root of the volume that holds `path`; empty when none is known.
    QString volumeRoot(const QString& path) const;
    bool isPresent(const QString& root) const;
    // When no record of a path is stored.
    static constexpr qint64 NoRecord = std::numeric_limits<qint64>::min();

    enum class Presence {
        There,   // the path exists
        Gone,    // it does not, and its volume is here
        Away,    // its volume is not here (see above)
        Unknown, // it does not, and no volume of it is known here
    };
    // Where `path` stands, for its record stored at `storedAtMs` (in
    // milliseconds since 1970 UTC; NoRecord when none is). `awayUnder`, for
    // a path that is away: the folder under which every path waits as well
    // (its volume's root, or the empty folder where its volume was mounted).
    Presence presence(const QString& path, qint64 storedAtMs, QString* awayUnder = nullptr) const;
    // True when `path` is gone.
    bool isMissing(const QString& path, qint64 storedAtMs = NoRecord) const;
    // False while the file system that holds `path` is away: the path lies
    // under a mount point (see above) where its volume is not mounted now.
    // True otherwise, also for paths of no known volume (a drive path on a
    // system without drives). Looks at no file.
    bool isMounted(const QString& path) const;
    // Whether `folder` still looks like an away mount point: an empty folder
    // where nothing is mounted (or one this process cannot list or search).
    bool looksAway(const QString& folder) const;
    // The nearest folder above `path` that exists, when `path` cannot be
    // looked at for want of permission (EACCES); empty otherwise.
    static QString closedFolderAbove(const QString& path);

    struct Snapshot;

private:
    explicit FileVolumes(std::shared_ptr<const Snapshot> snapshot);
    bool mayBeAwayMount(const QString& path, qint64 storedAtMs, QString* folderOut) const;

    std::shared_ptr<const Snapshot> state;
};
