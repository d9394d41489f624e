/*
 * Upper-cases the letter first; only on non-Windows builds can a table entry with a mount point
 * replace "X:" and "\" with that point and "/".
 */
#include "VolumePaths.h"

#ifndef _WIN32
#include "VolumeTable.h"
#endif

VolumePathStyle volumePathStyle(QChar letter)
{
    const QChar upper = letter.toUpper();
#ifndef _WIN32
    if (const std::optional<VolumeEntry> entry = VolumeTable::find(upper)) {
        if (!entry->mountPoint.isEmpty()) {
            QString root = entry->mountPoint;
            // A mount point of "/" chops down to an empty root, so paths come out as "/name".
            while (root.endsWith(QLatin1Char('/')))
                root.chop(1);
            return {root, QLatin1Char('/')};
        }
    }
#endif
    return {QString(upper) + QLatin1Char(':'), QLatin1Char('\\')};
}
