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
// changed since the record was stored (a deleted folder changes the folder
// that held it). Such a path is away, like one of a volume that is not present.
// Windows paths ("C:\...", "\\server\share\...") have their drive or share
// as root; on other systems no such root is present.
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
    // True when `path` is gone (see above). `storedAtMs`: when its record was
    // stored, in milliseconds since 1970 UTC; by default no change of an
    // empty folder tells that something was deleted in it.
    bool isMissing(const QString& path, qint64 storedAtMs = std::numeric_limits<qint64>::max()) const;
    // False while the file system that holds `path` is away: the path lies
    // under a mount point (see above) where its volume is not mounted now.
    // True otherwise, also for paths of no known volume (a drive path on a
    // system without drives). Looks at no file.
    bool isMounted(const QString& path) const;
    // The same, and for a path that does not exist, false also where it lies
    // under a folder that looks like an away mount point (see above): for a
    // missing path of a present volume, the same answer as isMissing.
    bool isMounted(const QString& path, qint64 storedAtMs) const;
    // That folder, for a missing path under one; empty otherwise.
    QString awayMountFolder(const QString& path, qint64 storedAtMs) const;
    // Whether `folder` still looks like an away mount point: an empty folder
    // where nothing is mounted.
    bool looksAway(const QString& folder) const;

    struct Snapshot;

private:
    explicit FileVolumes(std::shared_ptr<const Snapshot> snapshot);
    static QString cleanRoot(const QString& root);
    bool mayBeAwayMount(const QString& path, qint64 storedAtMs, QString* folderOut = nullptr) const;

    std::shared_ptr<const Snapshot> state;
};
