#pragma once

// The NTFS volumes written by Windows in the shared test data, unpacked into
// a temporary folder at run time, and their sleuthkit listings.

#include "TestData.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>

namespace RealVolumes {

inline QString testdata()
{
    return TestData::path(QStringLiteral("ntfs"));
}

struct Volume
{
    QString name;      // folder of its listings under reference/
    QString image;     // unpacked file
    quint64 offset = 0; // first byte of the volume in the file
    QString label;
};

// Unpacks one volume ("dfvfs_volume" or "win2003_cyrillic") into dir; an
// empty image names a missing or unusable archive.
inline Volume unpack(const QString& name, const QString& dir)
{
    Volume v;
    v.name = name;
    QProcess p;
    if (name == QLatin1String("dfvfs_volume")) {
        const QString archive = testdata() + QStringLiteral("/images/dfvfs__windows_volume.raw.gz");
        if (!QFile::exists(archive))
            return v;
        p.setStandardOutputFile(dir + QStringLiteral("/dfvfs.raw"));
        p.start(QStringLiteral("gunzip"), {"-c", archive});
        if (p.waitForFinished(60000) && p.exitCode() == 0)
            v.image = dir + QStringLiteral("/dfvfs.raw");
    } else if (name == QLatin1String("win2003_cyrillic")) {
        const QString archive = testdata() + QStringLiteral("/images/dfir_ntfs__vss_2003.tgz");
        if (!QFile::exists(archive))
            return v;
        p.setWorkingDirectory(dir);
        p.start(QStringLiteral("tar"), {"-xSzf", archive});
        if (p.waitForFinished(120000) && p.exitCode() == 0)
            v.image = dir + QStringLiteral("/vss_2003.raw");
        v.offset = 63 * 512;
        v.label = QStringLiteral("Новый том");
    }
    return v;
}

// Allocated entries of fls.txt ("type inode:<TAB>path"), streams folded into
// their file and the orphan folder left out, as "/"-separated paths.
inline QSet<QString> allocatedPaths(const QString& name)
{
    QSet<QString> paths;
    QFile file(testdata() + QStringLiteral("/reference/") + name + QStringLiteral("/fls.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return paths;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int tab = line.indexOf(QLatin1Char('\t'));
        if (tab < 0)
            continue;
        QString path = line.mid(tab + 1);
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const int colon = path.indexOf(QLatin1Char(':'), slash + 1);
        if (colon >= 0)
            path.truncate(colon);
        if (path.startsWith(QLatin1String("$OrphanFiles")))
            continue;
        paths.insert(path);
    }
    return paths;
}

} // namespace RealVolumes
