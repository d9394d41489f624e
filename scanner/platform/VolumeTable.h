#pragma once

// Which drive letter is which NTFS volume.
//
// TAMSEL_VOLUMES holds entries separated by ";", each "X=SOURCE" or
// "X=SOURCE,MOUNTPOINT": a drive letter, a block device or image file
// (optionally "@OFFSET", the volume's first byte in the file, in decimal
// bytes), and where that volume is mounted, if it is. When the variable is
// unset, the table is every mounted NTFS file system of /proc/self/mountinfo
// (ntfs3, ntfs, or a FUSE mount whose source's boot sector says NTFS), given
// the letters C, D, E ... in the order of their mount points.

#include <QChar>
#include <QList>
#include <QString>

#include <optional>

struct VolumeEntry
{
    QChar letter;        // upper case
    QString source;      // device or image file
    quint64 offset = 0;  // byte offset of the volume in the source
    QString mountPoint;  // empty when not mounted

    bool operator==(const VolumeEntry& o) const
    {
        return letter == o.letter && source == o.source && offset == o.offset && mountPoint == o.mountPoint;
    }
};

namespace VolumeTable {

// One line of a mountinfo text.
struct MountLine
{
    QString root;       // the folder of the file system mounted (a bind mount's is not "/")
    QString mountPoint;
    QString fsType;
    QString source;
};
// The well-formed lines of a mountinfo text, in order (later lines are mounted later).
QList<MountLine> mountLines(const QString& mountInfo);

// Entries of a TAMSEL_VOLUMES text; malformed entries and repeated letters are skipped.
QList<VolumeEntry> parse(const QString& volumes);
// NTFS mounts of a mountinfo text, lettered from C in mount-point order.
// `isNtfs` decides FUSE mounts by their source.
QList<VolumeEntry> fromMountInfo(const QString& mountInfo, bool (*isNtfs)(const QString& source));
// The table in force: TAMSEL_VOLUMES when set, else the mounted NTFS volumes.
QList<VolumeEntry> current();
std::optional<VolumeEntry> find(QChar letter);
// Whether the volume of `entry` is what is mounted at its mount point now:
// the topmost whole-volume mount there has the entry's source (the same
// file or device, or a loop device backed by it at the entry's offset).
bool mountedNow(const VolumeEntry& entry);
// The same decided on a mountinfo text; `sameSource` compares a mount's
// source with the entry's.
bool mountedIn(const QString& mountInfo, const VolumeEntry& entry,
               bool (*sameSource)(const QString& mounted, const VolumeEntry& entry));
// Whether a mount's source is the entry's source.
bool isSameSource(const QString& mounted, const VolumeEntry& entry);
// Whether the boot sector of a device or image file (at offset) says NTFS.
bool sourceIsNtfs(const QString& source, quint64 offset = 0);

} // namespace VolumeTable
