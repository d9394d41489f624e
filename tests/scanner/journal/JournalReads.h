#pragma once

// Reads of the in-memory change journal as the journal tests make and take
// them: a READ_USN_JOURNAL_DATA request and the names of the records read.

#include "UsnRecord.h"

#include <QByteArray>
#include <QStringList>
#include <QtEndian>

#include <cstdint>

inline QByteArray readRequest(qint64 start, quint64 id, quint32 mask = 0xFFFFFFFF, bool onlyOnClose = false,
                       quint64 timeout = 0, quint64 bytesToWaitFor = 0, int size = 48)
{
    QByteArray in(size, '\0');
    qToLittleEndian<qint64>(start, in.data());
    qToLittleEndian<quint32>(mask, in.data() + 8);
    qToLittleEndian<quint32>(onlyOnClose ? 1 : 0, in.data() + 12);
    qToLittleEndian<quint64>(timeout, in.data() + 16);
    qToLittleEndian<quint64>(bytesToWaitFor, in.data() + 24);
    qToLittleEndian<quint64>(id, in.data() + 32);
    if (size >= 48) {
        qToLittleEndian<quint16>(2, in.data() + 40);
        qToLittleEndian<quint16>(2, in.data() + 42);
    }
    return in;
}

inline const uint8_t* bytes(const QByteArray& b)
{
    return reinterpret_cast<const uint8_t*>(b.constData());
}

inline QStringList names(const UsnRecord::ReadOutput& out)
{
    QStringList list;
    for (const auto& e : out.records)
        list << QString::fromStdU16String(e.fileName);
    return list;
}
