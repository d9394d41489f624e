#pragma once

#include "Base/Logger.h"

#include <QFile>
#include <QMutex>
#include <QObject>

namespace Strandel {

// Appends each log line, UTF-8, to a file (made when missing). A file that
// would pass kRollOverSize is first renamed to the same name with ".1" (an
// older one of that name is replaced) and a new one started. The lines hold
// the texts of the documents read, so a file made here is the user's alone
// (kNewFilePermissions, as the store); a file that exists keeps its mode.
class AppendFileListener : public QObject, public Base::LogListener
{
    Q_OBJECT
public:
    static constexpr qint64 kRollOverSize = 16 * 1024 * 1024;
    static constexpr QFileDevice::Permissions kNewFilePermissions{QFileDevice::ReadOwner | QFileDevice::WriteOwner};

    AppendFileListener(const QString& path, const long long& level, QObject* parent = nullptr);

    void write(long long level, const std::wstring& line) override;

private:
    bool openFile();
    void rollOver();

    QMutex m_mutex;
    QFile m_file;
    qint64 m_size = 0;
};

} // namespace Strandel
