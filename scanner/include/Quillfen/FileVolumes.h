#pragma once

#include <QString>
#include <QStringList>

#include <limits>

// Tells files that are gone from files that are only out of reach. A stored
// path belongs to the volume whose root is its longest matching prefix among
// the mounted volumes and the places where volumes are mounted at other times
// (the static mount table, the mount points of the volume table in
// TAMSEL_VOLUMES, the removable-media folders). A missing path counts as gone
// when that volume is mounted, unless the nearest folder above it that exists
// looks like the mount point of a volume mounted there by hand and away now:
// an empty folder that is not mounted and has not changed since the record
// was stored (a deleted folder changes the folder that held it).
// Windows paths ("C:\...", "\\server\share\...") have their drive or share
// as root; on other systems no such root is present.
class FileVolumes
{
public:
    // A snapshot of the system's volumes.
    FileVolumes();
    // Volumes given by hand: roots mounted now, and further mount points.
    FileVolumes(const QStringList& mountedRoots, const QStringList& otherMountPoints);

    // The root of the volume that holds `path`; empty when none is known.
    QString volumeRoot(const QString& path) const;
    bool isPresent(const QString& root) const;
    // True when `path` is gone (see above). `storedAtMs`: when its record was
    // stored, in milliseconds since 1970 UTC; by default no change of an
    // empty folder tells that something was deleted in it.
    bool isMissing(const QString& path, qint64 storedAtMs = std::numeric_limits<qint64>::max()) const;
    // False while the file system that holds `path` is away: the path lies
    // under a mount point (see above) where nothing is mounted now. True
    // otherwise, also for paths of no known volume (a drive path on a system
    // without drives).
    bool isMounted(const QString& path) const;

private:
    static QString cleanRoot(const QString& root);
    bool mayBeAwayMount(const QString& path, qint64 storedAtMs) const;

    QStringList mounted;
    QStringList others;
};
