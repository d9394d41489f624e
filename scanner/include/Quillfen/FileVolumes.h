#pragma once

#include <QString>
#include <QStringList>

// Tells files that are gone from files that are only out of reach. A stored
// path belongs to the volume whose root is its longest matching prefix among
// the mounted volumes and the places where volumes are mounted at other times
// (the static mount table, the removable-media folders); the file counts as
// missing only when that volume is mounted, the path does not exist and its
// folder does.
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
    // True when `path` does not exist while its volume is present and the
    // folder that holds it exists.
    bool isMissing(const QString& path) const;
    // False while the file system that holds `path` is away: the path lies
    // under a mount point (of the volume table or the ones above) where
    // nothing is mounted now. True otherwise, also for paths of no known
    // volume (a drive path on a system without drives).
    bool isMounted(const QString& path) const;

private:
    static QString cleanRoot(const QString& root);

    QStringList mounted;
    QStringList others;
};
