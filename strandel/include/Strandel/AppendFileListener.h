#pragma once

#include "Base/Logger.h"

#include <QFile>
#include <QMutex>
#include <QObject>

namespace Strandel {

// Appends each log line, UTF-8, to a file (made when missing).
class AppendFileListener : public QObject, public Base::LogListener
{
    Q_OBJECT
public:
    AppendFileListener(const QString& path, const long long& level, QObject* parent = nullptr);

    void write(long long level, const std::wstring& line) override;

private:
    QMutex m_mutex;
    QFile m_file;
};

} // namespace Strandel
