#pragma once

#include "VolumeApi.h"

#include <QChar>
#include <QString>

#include <string>

// Opens the device path of a drive letter ("\\.\c:" with the letter in place
// of "c") for the volume controls; flags 0 for table reads,
// FILE_ATTRIBUTE_READONLY for the change-journal handle.
inline HANDLE openVolumeDevice(QChar letter, DWORD flags)
{
    QString device = QStringLiteral("\\\\.\\c:");
    device[4] = letter;
    const std::wstring path = device.toStdWString();
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}
