/*
 * Keeps listeners in a list guarded by a mutex and hands each message to all of them in the thread
 * that sends it.
 */
#include "Strandel/MessageDispatcher.h"

#include <QMutexLocker>

BASE_SINGLETON_DEFINE(Strandel::MessageDispatcher)

namespace Strandel {

MessageDispatcher::MessageDispatcher(QObject* parent) : QObject(parent)
{
}

void MessageDispatcher::addListener(QSharedPointer<MessageListener> listener)
{
    if (!listener)
        return;
    QMutexLocker lock(&m_mutex);
    m_listeners.append(listener);
}

void MessageDispatcher::showMessage(const QString& message, bool header)
{
    QList<QSharedPointer<MessageListener>> listeners;
    {
        QMutexLocker lock(&m_mutex);
        // The list is copied under the lock and called outside it, so a listener may add listeners
        // or send messages without deadlocking.
        listeners = m_listeners;
    }
    for (const auto& listener : listeners)
        listener->dispatch(message, header);
}

} // namespace Strandel
