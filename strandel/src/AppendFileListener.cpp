#include "Strandel/AppendFileListener.h"

#include <QMutexLocker>

namespace Strandel {

AppendFileListener::AppendFileListener(const QString& path, const long long& level, QObject* parent)
    : QObject(parent), Base::LogListener(level), m_file(path)
{
    m_file.open(QIODevice::WriteOnly | QIODevice::Append);
}

void AppendFileListener::write(long long, const std::wstring& line)
{
    QByteArray bytes = QString::fromStdWString(line).toUtf8();
    bytes.append('\n');
    QMutexLocker lock(&m_mutex);
    if (!m_file.isOpen() && !m_file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    m_file.write(bytes);
    m_file.flush();
}

} // namespace Strandel
