/*
 * Builds the drive-letter table of NTFS volumes on a non-Windows host, and checks whether an entry
 * is still what is mounted. current() runs the TAMSEL_VOLUMES text through parse(); when the
 * variable is unset, it reads /proc/self/mountinfo and runs it through mountLines() and
 * fromMountInfo(). find() picks one letter from that table. mountedNow() reads mountinfo afresh
 * and lets mountedIn() find the topmost mount at the entry's mount point, comparing sources with
 * isSameSource(), which follows loop devices through sysfs to their backing file and offset.
 */
#include "VolumeTable.h"

#include "NtfsVolume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstdlib>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace VolumeTable {

namespace {

// mountinfo escapes blanks, tabs, line feeds and backslashes as \ooo.
QString unescapeMountField(const QString& field)
{
    // Works on UTF-8 bytes, so an escaped byte joins its neighbours before decoding; for example
    // "a\040b" becomes "a b", since octal 040 is 32.
    QByteArray raw = field.toUtf8();
    QByteArray out;
    out.reserve(raw.size());
    for (int i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 3 < raw.size()) {
            const QByteArray oct = raw.mid(i + 1, 3);
            bool ok = false;
            const int value = oct.toInt(&ok, 8);
            // Three octal digits reach 0777; a value of 0400 or above, or a non-digit, leaves the
            // backslash as a literal byte.
            if (ok && oct.size() == 3 && value < 256) {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(raw[i]);
    }
    return QString::fromUtf8(out);
}

} // namespace

// The well-formed lines of a mountinfo text, in order:
// id parent major:minor root mountpoint options [optional...] - fstype source superoptions
QList<MountLine> mountLines(const QString& mountInfo)
{
    QList<MountLine> mounts;
    const QStringList lines = mountInfo.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char(' '));
        const int dash = fields.indexOf(QStringLiteral("-"));
        // The first "-" field ends the optional fields, and the line needs two fields after it;
        // for example "36 35 98:0 / /mnt/d rw - ntfs3 /dev/sdb1 rw" has its dash at 6, type
        // "ntfs3" and source "/dev/sdb1".
        if (fields.size() < 5 || dash < 5 || dash + 2 >= fields.size())
            continue;
        // Only the mount point and the source are unescaped; the root is only ever compared with
        // "/".
        mounts.append({fields[3], unescapeMountField(fields[4]), fields[dash + 1], unescapeMountField(fields[dash + 2])});
    }
    return mounts;
}

QList<VolumeEntry> parse(const QString& volumes)
{
    // For "d=/img/disk.raw@1048576,/mnt/d" the loop gives letter D, mount point "/mnt/d", offset
    // 1048576 and source "/img/disk.raw"; the suffix must be the last text before the comma.
    static const QRegularExpression offsetSuffix(QStringLiteral("@([0-9]+)$"));
    QList<VolumeEntry> table;
    const QStringList entries = volumes.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& rawEntry : entries) {
        const QString entry = rawEntry.trimmed();
        // Rejects entries such as "C=" (too short) or "CC=/dev/sda1" (no "=" in second place).
        if (entry.size() < 3 || entry[1] != QLatin1Char('='))
            continue;
        const QChar letter = entry[0].toUpper();
        if (letter < QLatin1Char('A') || letter > QLatin1Char('Z'))
            continue;
        QString rest = entry.mid(2);
        VolumeEntry v;
        v.letter = letter;
        // Only the first comma splits, so a mount point may hold commas but a source may not.
        const int comma = rest.indexOf(QLatin1Char(','));
        if (comma >= 0) {
            v.mountPoint = rest.mid(comma + 1).trimmed();
            rest = rest.left(comma);
        }
        rest = rest.trimmed();
        const QRegularExpressionMatch m = offsetSuffix.match(rest);
        if (m.hasMatch()) {
            bool ok = false;
            // A number too large for 64 bits fails the conversion and drops the whole entry.
            v.offset = m.captured(1).toULongLong(&ok);
            if (!ok)
                continue;
            rest.chop(m.capturedLength(0));
        }
        v.source = rest;
        if (v.source.isEmpty())
            continue;
        // The first entry for a letter wins; later ones are dropped.
        const bool taken = std::any_of(table.begin(), table.end(),
                                       [&](const VolumeEntry& e) { return e.letter == letter; });
        if (!taken)
            table.append(v);
    }
    return table;
}

QList<VolumeEntry> fromMountInfo(const QString& mountInfo, bool (*isNtfs)(const QString& source))
{
    QList<VolumeEntry> mounts;
    for (const MountLine& line : mountLines(mountInfo)) {
        if (line.root != QLatin1String("/"))
            continue; // a bind mount of a folder inside a volume
        const QString& fsType = line.fsType;
        const QString& source = line.source;
        bool ntfs = fsType == QLatin1String("ntfs3") || fsType == QLatin1String("ntfs");
        // Other FUSE file systems count only when a probe is given and it reads an NTFS boot
        // sector from the source; a null probe leaves them out.
        if (!ntfs && fsType.startsWith(QLatin1String("fuse")))
            ntfs = isNtfs && isNtfs(source);
        if (!ntfs)
            continue;
        // A source mounted at several points is kept once, at its first line in mountinfo order,
        // before sorting.
        const bool seen = std::any_of(mounts.begin(), mounts.end(),
                                      [&](const VolumeEntry& e) { return e.source == source; });
        if (seen)
            continue;
        VolumeEntry v;
        v.source = source;
        v.mountPoint = line.mountPoint;
        mounts.append(v);
    }
    // Letters follow the mount points' string order; for example "/media/x" sorts before "/mnt/a"
    // and gets C. Stable sorting keeps mountinfo order among equal points.
    std::stable_sort(mounts.begin(), mounts.end(),
                     [](const VolumeEntry& a, const VolumeEntry& b) { return a.mountPoint < b.mountPoint; });
    QList<VolumeEntry> table;
    char16_t letter = u'C';
    for (VolumeEntry& v : mounts) {
        // Only the 24 letters C to Z are given out; volumes past the 24th are left out.
        if (letter > u'Z')
            break;
        v.letter = QChar(letter++);
        table.append(v);
    }
    return table;
}

bool mountedIn(const QString& mountInfo, const VolumeEntry& entry,
               bool (*sameSource)(const QString& mounted, const VolumeEntry& entry))
{
    if (entry.mountPoint.isEmpty())
        return false;
    // cleanPath makes "/mnt/d/" and "/mnt/d" compare equal.
    const QString wanted = QDir::cleanPath(entry.mountPoint);
    // Later lines are mounted later: the last one at the mount point is on top.
    bool mounted = false;
    for (const MountLine& line : mountLines(mountInfo)) {
        // Each match overwrites the result, so a bind mount of a subfolder on top, or a null
        // sameSource, gives false.
        if (QDir::cleanPath(line.mountPoint) == wanted)
            mounted = line.root == QLatin1String("/") && sameSource && sameSource(line.source, entry);
    }
    return mounted;
}

namespace {

QByteArray sysText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().trimmed();
}

} // namespace

bool isSameSource(const QString& mounted, const VolumeEntry& entry)
{
    // The same path matches only at offset 0, since a mount of the path itself starts at its first
    // byte.
    if (mounted == entry.source)
        return entry.offset == 0;
    struct stat a;
    struct stat b;
    if (::stat(QFile::encodeName(mounted).constData(), &a) != 0
        || ::stat(QFile::encodeName(entry.source).constData(), &b) != 0)
        return false;
    if (S_ISBLK(a.st_mode)) {
        if (S_ISBLK(b.st_mode))
            return a.st_rdev == b.st_rdev && entry.offset == 0;
        // A loop device over the entry's image file.
        const QString loop = QStringLiteral("/sys/dev/block/%1:%2/loop/").arg(major(a.st_rdev)).arg(minor(a.st_rdev));
        // Read through sysfs; a block device with no backing_file there gives false.
        const QByteArray backing = sysText(loop + QStringLiteral("backing_file"));
        if (backing.isEmpty())
            return false;
        struct stat c;
        // Example: a loop device over /img/disk.raw at offset 1048576 matches the entry
        // "/img/disk.raw@1048576" when the backing file's device and inode agree with the entry's
        // file.
        return ::stat(backing.constData(), &c) == 0 && c.st_dev == b.st_dev && c.st_ino == b.st_ino
            && sysText(loop + QStringLiteral("offset")).toULongLong() == entry.offset;
    }
    // A mount source that is not a block device matches by device and inode, and only at offset 0.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && entry.offset == 0;
}

bool mountedNow(const VolumeEntry& entry)
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return mountedIn(QString::fromUtf8(file.readAll()), entry, &isSameSource);
}

bool sourceIsNtfs(const QString& source, quint64 offset)
{
    auto file = Ntfs::FileSource::open(QFile::encodeName(source).toStdString(), offset);
    uint8_t sector[512];
    return file && file->readAt(0, sector, sizeof sector) && Ntfs::hasNtfsSignature(sector, sizeof sector);
}

QList<VolumeEntry> current()
{
    const char* volumes = std::getenv("TAMSEL_VOLUMES");
    if (volumes)
        return parse(QString::fromLocal8Bit(volumes));
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return fromMountInfo(QString::fromUtf8(file.readAll()),
                         [](const QString& source) { return sourceIsNtfs(source); });
}

std::optional<VolumeEntry> find(QChar letter)
{
    const QChar wanted = letter.toUpper();
    // Rebuilds the whole table on each call, reading the variable or mountinfo and probing FUSE
    // sources again.
    for (const VolumeEntry& v : current()) {
        if (v.letter == wanted)
            return v;
    }
    return std::nullopt;
}

} // namespace VolumeTable
