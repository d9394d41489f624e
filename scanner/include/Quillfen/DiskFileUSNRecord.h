#pragma once

#include <QString>
#include <QtGlobal>

// One directory entry of a volume, from the master file table or the change
// journal. Always held through QSharedPointer.
struct DiskFileUSNRecord
{
    QString fileName;     // one path component
    quint64 fileRef = 0;  // sequence number << 48 | record number
    quint64 parentRef = 0;
    quint32 attributes = 0; // change-journal entries only
    quint32 reason = 0;     // change-journal entries only
};
