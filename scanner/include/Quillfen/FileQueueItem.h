#pragma once

#include <QDateTime>
#include <QString>

// A queued file as a plain value: when it was queued, its path, the change
// reason bits and whether its text is to be stored again.
class FileQueueItem
{
public:
    FileQueueItem() = default;
    FileQueueItem(const FileQueueItem&) = default;
    FileQueueItem(FileQueueItem&&) = default;
    FileQueueItem& operator=(const FileQueueItem&) = default;
    FileQueueItem& operator=(FileQueueItem&&) = default;
    ~FileQueueItem() = default;

    QDateTime queueTime;
    QString fullPath;
    int reason = 0;
    int forceUpdate = 0;
};
