/*
 * Appends log lines to one file and counts its bytes in m_size, so a line that would carry the
 * file past kRollOverSize first moves the file aside. The mutex keeps the size check, the
 * roll-over and the write of each line together across threads.
 */
#include "Strandel/AppendFileListener.h"

#include <QMutexLocker>

namespace Strandel {

AppendFileListener::AppendFileListener(const QString& path, const long long& level, QObject* parent)
    : QObject(parent), Base::LogListener(level), m_file(path)
{
    openFile();
}

bool AppendFileListener::openFile()
{
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append, kNewFilePermissions))
        return false;
    // The file is opened for append, so the count starts from the size it already has, not from
    // zero.
    m_size = m_file.size();
    return true;
}

void AppendFileListener::rollOver()
{
    m_file.close();
    const QString path = m_file.fileName();
    const QString older = path + QStringLiteral(".1");
    QFile::remove(older);
    if (QFile::rename(path, older)) {
        openFile();
        return;
    }
    // The file cannot be moved aside: start it again rather than let it grow.
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Truncate, kNewFilePermissions))
        m_size = 0;
}

void AppendFileListener::write(long long, const std::wstring& line)
{
    QByteArray bytes = QString::fromStdWString(line).toUtf8();
    bytes.append('\n');
    QMutexLocker lock(&m_mutex);
    // A failed open in the constructor or in a roll-over is tried again on each write; lines are
    // dropped while it keeps failing.
    if (!m_file.isOpen() && !openFile())
        return;
    // The m_size > 0 test lets a single line longer than the limit go whole into an empty file
    // instead of rolling over again on every write.
    if (m_size > 0 && m_size + bytes.size() > kRollOverSize) {
        rollOver();
        if (!m_file.isOpen())
            return;
    }
    const qint64 written = m_file.write(bytes);
    if (written > 0)
        m_size += written;
    m_file.flush();
}

} // namespace Strandel
