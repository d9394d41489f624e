#pragma once

#include <QChar>
#include <QString>

// How rebuilt paths of a drive are written: the root text and the separator
// put between components. Windows: "X:" and "\". Linux: a volume with a mount
// point gives its mount point (without a trailing "/") and "/", so that the
// files can be opened; a volume without one gives "X:" and "\".
struct VolumePathStyle
{
    QString root;
    QChar separator;
};

VolumePathStyle volumePathStyle(QChar letter);
